// The readers' tables against the window: every label a field paints stands
// in one of the reader's blocks (or a block it names), every field lies
// inside the words its request asks for, and the controls the readers rely
// on have the state the layout must give them.

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/readers.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <set>

using namespace pv;
using namespace pv::readers;

namespace {

// The block panel a control stands in.
const QWidget *blockOf(const QWidget *c)
{
    for (const QWidget *p = c->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const VclPanel *>(p) && vcl::tag(p) != 0)
            return p;
    return nullptr;
}

TEST(ReaderForms, FieldsStandInTheirBlocksAndWithinTheirRequests)
{
    TForm_Main w;
    std::set<QString> names;
    for (const ReaderDesc *d : AllReaders()) {
        SCOPED_TRACE(d->name);
        EXPECT_TRUE(names.insert(QString::fromLatin1(d->name)).second) << "described twice";
        EXPECT_FALSE(d->gates.empty());
        EXPECT_FALSE(d->progress.isEmpty());
        std::set<const QWidget *> blocks;
        for (BlockRef b : d->gates) {
            ASSERT_NE(w.*b, nullptr);
            EXPECT_GT(vcl::tag(w.*b), 100) << "a gate is a block panel at its full height";
            blocks.insert(w.*b);
        }
        for (BlockRef b : d->alsoPaints)
            blocks.insert(w.*b);
        for (const Step &s : d->steps) {
            for (const Field &f : s.fields) {
                QLabel *label = w.*f.label;
                ASSERT_NE(label, nullptr);
                EXPECT_TRUE(blocks.count(blockOf(label))) << qPrintable(label->objectName()) << " stands elsewhere";
                EXPECT_LE(f.wordsUsed(), s.countOrValue)
                    << qPrintable(label->objectName()) << " reads past the reply of " << s.reg;
            }
            // The radios, check boxes and colour labels a step sets stand in its blocks too.
            for (const StateField &st : s.states) {
                for (RadioRef r : {st.on, st.off}) {
                    if (r) {
                        EXPECT_TRUE(blocks.count(blockOf(w.*r))) << qPrintable((w.*r)->objectName());
                    }
                }
                if (st.check) {
                    EXPECT_TRUE(blocks.count(blockOf(w.*st.check))) << qPrintable((w.*st.check)->objectName());
                }
                if (st.from == BitOf::Word) {
                    EXPECT_LT(st.index, s.countOrValue);
                }
            }
            for (const ColourField &c : s.colours) {
                ASSERT_NE(w.*c.label, nullptr);
                EXPECT_TRUE(blocks.count(blockOf(w.*c.label))) << qPrintable((w.*c.label)->objectName());
                EXPECT_LT(c.word, s.countOrValue);
            }
            if (s.pageEcho) {
                EXPECT_EQ(s.reg, kPageWindowFirst);
            }
        }
    }
}

TEST(ReaderForms, DesignStateTheReadersRelyOn)
{
    TForm_Main w;
    // The output rows start as the -1 captions give them.
    for (QLabel *l : {w.Label19, w.Label153, w.Label54})
        EXPECT_EQ(vcl::caption(l), "Voltage");
    for (QLabel *l : {w.Label_VacR_Out, w.Label_VacS_GridRed, w.Label_FacT_Red, w.Label46, w.Label158, w.Label65})
        EXPECT_FALSE(vcl::visible(l)) << qPrintable(l->objectName());
    // The meter's slave ID box.
    ASSERT_EQ(w.Combo_PowerMeter_ID->count(), 3);
    EXPECT_EQ(w.Combo_PowerMeter_ID->itemText(0), "252");
    EXPECT_EQ(w.Combo_PowerMeter_ID->itemText(2), "254");
    EXPECT_EQ(vcl::text(w.Combo_PowerMeter_ID), "252");
    // The controls the identity reader rearranges stand in the meter block.
    const QWidget *rearranged[] = {w.Group_PowerMeterOutput2, w.Group_PowerMeterOutput3, w.Group_PowerMeterGainReocrd,
                                   w.Label_PowerMeterInfo, w.Btn_P3_SyncClock};
    for (const QWidget *c : rearranged)
        EXPECT_EQ(blockOf(c), w.Group_PowerMeterInfo) << qPrintable(c->objectName());
    EXPECT_FALSE(vcl::visible(w.Image_SunKorvo));
    EXPECT_TRUE(vcl::visible(w.Image_KorvoSun));
    // The repair record and workbook find the serial number by its tag.
    EXPECT_EQ(vcl::tag(w.Label_KorvoSN), 1401);
}

} // namespace
