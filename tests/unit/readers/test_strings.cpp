// String currents: the signed texts at each scale, which reply word goes to
// which label, which blocks are read, and the blue repaint after a bad reply.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_strings.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

using vcl::text;

// Checks the three string-current readers, which turn 16-bit input registers into ampere texts on
// the first panel, the second panel and the calibration column. The window is shared within a test
// while links are made as needed, so label texts and colours carry over from one reader run to the
// next, and the last test relies on that. The first panel and the calibration column are fed from
// the same 24 registers, each by a read of its own.
class Strings : public ::testing::Test {
protected:
    void SetUp() override { readertest::SetStartScales(w); }
    TForm_Main w;
};

TEST_F(Strings, SignedWhateverThePowerSignFlagAtEveryScale)
{
    struct Case {
        int scale;
        quint16 word;
        const char *text;
    };
    // The word is taken as two's complement and divided by the scale, and the scale also sets the
    // decimals: 0xFFF6 is -10, so at 100 it reads "-0.10 A", while 523 at 10 reads "52.3 A".
    // 0x8000 and 0x7FFF are the two ends of the range.
    const Case cases[] = {
        {100, 523, "5.23 A"},     {100, 0xFFF6, "-0.10 A"}, {100, 0x8000, "-327.68 A"},
        {100, 0x7FFF, "327.67 A"}, {10, 523, "52.3 A"},      {1, 523, "523 A"},
        {1000, 0xFFFF, "-0.001 A"},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_StringCurr, w.Group_StringCurr2, w.Group_CalibrateSC});
    // Both values of the flag must give the same texts, since these currents are signed in either
    // case.
    for (int sign : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.scale << " " << c.word << " signed flag " << sign);
            w.PowerSigned = sign;
            w.IdcScale = c.scale;
            FakeLink link;
            // Register 53776 + k belongs to string k + 1, so offset 23 is string 24, 53800 is
            // string 25 and offset 19 is string 20 of the calibration column.
            link.setIr(53776 + 23, {c.word});
            link.setIr(53800, {c.word});
            link.setIr(53776 + 19, {c.word});
            ASSERT_EQ(RunReader(StringCurrent1to24Reader(), w, link, 0), 0);
            ASSERT_EQ(RunReader(StringCurrent25to48Reader(), w, link, 0), 0);
            ASSERT_EQ(RunReader(StringCurrentCalReader(), w, link, 0), 0);
            EXPECT_EQ(text(w.Label_StringCurr24), c.text);
            EXPECT_EQ(text(w.Label_StringCurr25), c.text);
            EXPECT_EQ(text(w.Label_CaliStringCurr20), c.text);
        }
    }
}

TEST_F(Strings, WordsGoToTheirStringsInOrder)
{
    FakeLink link;
    // The words make a wrong index visible: string k + 1 holds 100 x (k + 1), which the start
    // scale shows as k + 1 amperes, so string 13 reads "13.00 A".
    for (int k = 0; k < 48; ++k)
        link.setIr(53776 + k, {quint16(100 * (k + 1))});
    readertest::ShowOnlyBlocks(w, {w.Group_StringCurr, w.Group_StringCurr2, w.Group_CalibrateSC});
    ASSERT_EQ(RunReader(StringCurrent1to24Reader(), w, link, 0), 0);
    ASSERT_EQ(RunReader(StringCurrent25to48Reader(), w, link, 0), 0);
    ASSERT_EQ(RunReader(StringCurrentCalReader(), w, link, 0), 0);
    // The block at 53776 appears twice because the calibration reader asks for it again instead of
    // using the first panel's reply.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{53776, 24, 4}, {53800, 24, 4}, {53776, 24, 4}}));
    struct Case {
        QLabel *label;
        const char *text;
    };
    for (const Case &c : {Case{w.Label_StringCurr1, "1.00 A"}, Case{w.Label_StringCurr13, "13.00 A"},
                          Case{w.Label_StringCurr24, "24.00 A"}, Case{w.Label_StringCurr25, "25.00 A"},
                          Case{w.Label_StringCurr48, "48.00 A"}, Case{w.Label_CaliStringCurr1, "1.00 A"},
                          Case{w.Label_CaliStringCurr20, "20.00 A"}})
        EXPECT_EQ(text(c.label), c.text) << qPrintable(c.label->objectName());
    EXPECT_EQ(w.StatusBar->panelText(2), "SC...");
}

TEST_F(Strings, EachPanelIsReadOnItsOwn)
{
    struct Case {
        VclPanel *shown;
        std::vector<Asked> reads;
    };
    // The last row shows a panel that none of the three readers serves, so nothing may be sent.
    const Case cases[] = {
        {w.Group_StringCurr2, {{53800, 24, 4}}},
        {w.Group_StringCurr, {{53776, 24, 4}}},
        {w.Group_CalibrateSC, {{53776, 24, 4}}},
        {w.Group_GetDC1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.shown->objectName()));
        readertest::ShowOnlyBlocks(w, {c.shown});
        FakeLink link;
        // All three readers run in each case. One whose panel is hidden must return 0 without a
        // request, so the list holds only the reads of the panel shown.
        for (const ReaderDesc *d : {&StringCurrent1to24Reader(), &StringCurrent25to48Reader(), &StringCurrentCalReader()})
            ASSERT_EQ(RunReader(*d, w, link, 0), 0);
        EXPECT_EQ(link.reads(), c.reads);
    }
}

// After a link loss the labels are red "??": a bad reply leaves them so,
// though the first panel and the calibration column turn blue after any
// reply (no value must look current); a transport failure paints nothing.
TEST_F(Strings, ABadReplyLeavesTheMarkAndAGoodOneRepaintsTheFirstPanelBlue)
{
    readertest::ShowOnlyBlocks(w, {w.Group_StringCurr, w.Group_StringCurr2, w.Group_CalibrateSC});
    struct Case {
        std::set<int> FakeLink::*fault;
        int result;
    };
    // A reply that arrives but is unusable still ends the reader with 0; only a transport failure
    // gives 1.
    for (const Case &c : {Case{&FakeLink::checkFails, 0}, Case{&FakeLink::wrongFunction, 0},
                          Case{&FakeLink::shortReplies, 0}, Case{&FakeLink::transportFails, 1}}) {
        QLabel *const labels[] = {w.Label_StringCurr1, w.Label_StringCurr24, w.Label_StringCurr25,
                                  w.Label_StringCurr48, w.Label_CaliStringCurr1, w.Label_CaliStringCurr20};
        for (QLabel *l : labels) {
            vcl::setCaption(l, QStringLiteral("??"));
            vcl::setFontColor(l, vcl::clRed);
        }
        for (const ReaderDesc *d : {&StringCurrent1to24Reader(), &StringCurrent25to48Reader(), &StringCurrentCalReader()}) {
            // A new link per reader, so that the fault on request 1 hits the only read each of
            // them makes.
            FakeLink link;
            link.setIr(53776, std::vector<quint16>(48, 500));
            (link.*c.fault).insert(1);
            EXPECT_EQ(RunReader(*d, w, link, 0), c.result) << d->name;
        }
        for (QLabel *l : labels) {
            EXPECT_EQ(text(l), "??") << qPrintable(l->objectName());
            EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
        }
    }

    // A good read paints the first panel and the calibration column blue
    // and leaves the second panel's colour alone.
    FakeLink link;
    for (const ReaderDesc *d : {&StringCurrent1to24Reader(), &StringCurrent25to48Reader(), &StringCurrentCalReader()})
        ASSERT_EQ(RunReader(*d, w, link, 0), 0);
    EXPECT_EQ(text(w.Label_StringCurr25), "0.00 A");
    // The red is left over from the loop. The text beside it has changed, which shows that the
    // reader did write this label and only kept its colour.
    EXPECT_EQ(vcl::fontColor(w.Label_StringCurr25), vcl::clRed);
    EXPECT_EQ(vcl::fontColor(w.Label_StringCurr1), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_CaliStringCurr20), vcl::clBlue);
}

} // namespace
