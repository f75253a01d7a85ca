// The reactive-power blocks end to end against the simulated inverter: a
// value typed (or chosen) with its sign list goes out scaled and signed,
// the label is red until the next pass shows the inverter's value in blue,
// under both sign conventions and both cos phi resolutions; the curve
// tables round trip point by point; the VDE display variants hold.

#include "e2e/readers/showblocks.h"
#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "tools/datalogcolumns.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

constexpr int kInd = 0, kCap = 1;

// One setting: what the user does, what the inverter then holds, what the
// next pass shows.
struct Leg {
    QString control; // an edit, or a combo box whose item `typed` names
    QString list;    // the sign list beside it, or empty
    int listRow;
    QString typed;
    int reg;
    quint16 held;
    QString label;
    QString shown;
};

// The window state the legs of one group share.
struct WindowState {
    int convention = 0, cosPhiSet = 0, variant = 0;
};

class ReactiveSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, 1, 1));
        readertest::ShowOnlyBlocks(w, {w.Group_ReactivePower, w.Group_NightTimeReactive, w.Group_QbyNight,
                                       w.Group_QUCtrl, w.Group_CosphiOfU, w.Group_QofP, w.Group_QofP_247,
                                       w.Group_ExtendCosphiP, w.Group_CosPCtrl, w.Group_VoltageSuppression});
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    quint16 hr(int reg) const { return sim.value(0, pvsim::Space::Holding, reg).value_or(0xDEAD); }
    template <class T>
    T *control(const QString &name)
    {
        T *c = w.findChild<T *>(name);
        EXPECT_NE(c, nullptr) << qPrintable(name);
        return c;
    }

    // Each leg is done and written in turn (red until read); then one pass
    // shows them all.
    void roundTrip(const WindowState &s, const std::vector<Leg> &legs)
    {
        w.ReactiveSignConvention = s.convention;
        w.CosPhiSet = s.cosPhiSet;
        w.ReactivePowerMode = s.variant;
        for (const Leg &leg : legs) {
            SCOPED_TRACE(qPrintable(leg.control + u' ' + leg.typed));
            if (!leg.list.isEmpty()) {
                auto *list = control<QListWidget>(leg.list);
                list->resize(40, 20);
                list->scrollToItem(list->item(leg.listRow), QAbstractItemView::PositionAtTop);
            }
            if (auto *combo = w.findChild<QComboBox *>(leg.control)) {
                const int index = combo->findText(leg.typed);
                combo->setCurrentIndex(index);
                emit combo->activated(index);
            } else {
                usertest::TypeEnter(control<QLineEdit>(leg.control), leg.typed);
            }
            EXPECT_EQ(vcl::fontColor(control<QLabel>(leg.label)), vcl::clRed);
            EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
            EXPECT_EQ(hr(leg.reg), leg.held) << "HR " << leg.reg;
        }
        ASSERT_EQ(readertest::RunPass(w), 0);
        for (const Leg &leg : legs) {
            SCOPED_TRACE(qPrintable(leg.control + u' ' + leg.typed));
            const QLabel *label = control<QLabel>(leg.label);
            EXPECT_EQ(vcl::caption(label), leg.shown);
            EXPECT_EQ(vcl::fontColor(label), vcl::clBlue);
        }
    }

    linktest::HybridClock clk;
    ScopedClock scopedClock{clk};
    pvsim::Simulator sim;
    QString pty;
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

Leg plain(const char *control, const char *typed, int reg, quint16 held, const char *label, const char *shown)
{
    return {QString::fromLatin1(control), QString(), 0, QString::fromUtf8(typed), reg, held,
            QString::fromLatin1(label), QString::fromUtf8(shown)};
}
Leg signedBy(const char *control, const char *list, int row, const char *typed, int reg, quint16 held,
             const char *label, const char *shown)
{
    Leg l = plain(control, typed, reg, held, label, shown);
    l.list = QString::fromLatin1(list);
    l.listRow = row;
    return l;
}

TEST_F(ReactiveSim, SettingsTravelSignedAndScaledAndComeBackBlue)
{
    // Convention 0, 1 % cos phi registers.
    roundTrip({0, 0, 0},
              {
                  signedBy("Edit_FixCos", "List_CosRange", kInd, "0.95", 33617, 95, "Label_FixCos", "Ind 0.95"),
                  signedBy("Edit_FixKvar", "List_FixKvar", kCap, "30", 33624, quint16(-30), "Label_FixKvar", "Cap 30%"),
                  plain("Edit_ReDelayT", "1.5", 33633, 150, "Label_ReDelayT", "1.50 sec"),
                  plain("Combo_ReactiveMode", "Extend Cos(φ) of P Control", 33616, 11, "Label_ReactiveMode",
                        "Extend Cos(φ) of P Control"),
                  signedBy("Edit_CosUp", "List_CosUp", kCap, "0.9", 33619, quint16(-90), "Label_CosUp", "Cap 0.90"),
                  signedBy("Edit_CosLow", "List_CosLow", kInd, "1", 33620, 100, "Label_CosLow", "1"),
                  plain("Edit_PowerLow", "-20", 33621, quint16(-20), "Label_PowerLow", "-20 %"),
                  plain("Edit_CosLockInVolt", "231", 48786, 2310, "Label_CosLockInVolt", "231.0 V"),
                  signedBy("Edit_KvarUp", "List_KvarUp", kInd, "25", 33626, 25, "Label_KvarUp", "Ind 25%"),
                  plain("Edit_UacMin", "207", 33628, 2070, "Label_UacMin", "207.0 V"),
                  plain("Edit_UacMax", "253", 33629, 2530, "Label_UacMax", "253.0 V"),
                  plain("Edit_Hystersis", "2.5", 33632, 25, "Label_Hystersis", "2.5 V"),
                  plain("Combo_ResponseDelay", "3", 33638, 300, "Label_ResponseDelay", "3 sec"),
                  plain("Edit_QofU_Q2", "10", 48688, 10, "Label_QofU_Q2", "10 %"),
                  plain("Combo_QofU_Vref_Mode", "ON", 48888, 1, "Label_QofU_Vref_Mode", "ON"),
                  signedBy("Edit_CosphiOfU_UpperLimit", "List_CosphiOfU_UpperLimit", kInd, "0.95", 48817, 950,
                           "Label_CosphiOfU_UpperLimit", "Ind 0.950"),
                  signedBy("Edit_CosphiOfU_LowerLimit", "List_CosphiOfU_LowerLimit", kCap, "0", 48818, 0,
                           "Label_CosphiOfU_LowerLimit", "Cap 0.000"),
                  plain("Combo_ReactiveNightMode", "Q(U) Night Time", 48766, 14, "Label_ReactiveNightMode",
                        "Q(U) Night Time"),
                  plain("Edit_VoltageSuppression_PF", "0.9", 48791, 90, "Label_VoltageSuppression_PF", "0.90"),
                  plain("Edit_VoltageSuppression_PL", "50", 48793, 50, "Label_VoltageSuppression_PL", "50 %"),
                  plain("Edit_ConstQ_Percent", "-10", 48799, quint16(-10), "Label_ConstQ_Percent", "-10 %"),
                  plain("Edit_QU_Vmax", "253", 48809, 2530, "Label_QU_Vmax", "253.0V"),
                  plain("Edit_Response_Delay", "1.5", 48815, 150, "Label_Response_Delay", "1.50 sec"),
                  plain("Combo_QTMode", "Disable", 48798, 0, "Label_QTMode", "Disable"),
                  plain("Edit_QU247_UQ0", "99.5", 33646, 995, "Label_QU247_UQ0", "99.5%"),
              });
    // Convention 1 and the 0.1 % registers: the same lists read the other way.
    roundTrip({1, 1, 0},
              {
                  signedBy("Edit_FixCos", "List_CosRange", kCap, "0.95", 48795, 950, "Label_FixCos", "Cap 0.950"),
                  signedBy("Edit_FixKvar", "List_FixKvar", kCap, "30", 33624, 30, "Label_FixKvar", "Cap 30%"),
                  signedBy("Edit_KvarUp", "List_KvarUp", kInd, "25", 33626, quint16(-25), "Label_KvarUp", "Ind 25%"),
                  signedBy("Edit_CosUp", "List_CosUp", kInd, "0.95", 48796, quint16(-950), "Label_CosUp", "Ind 0.950"),
                  signedBy("Edit_CosLow", "List_CosLow", kCap, "0.9", 48797, 900, "Label_CosLow", "Cap 0.900"),
                  signedBy("Edit_CosphiOfU_UpperLimit", "List_CosphiOfU_UpperLimit", kInd, "0.95", 48817,
                           quint16(-950), "Label_CosphiOfU_UpperLimit", "Ind 0.950"),
              });
}

TEST_F(ReactiveSim, CurveTablesRoundTripPointByPoint)
{
    for (int convention : {0, 1}) {
        SCOPED_TRACE(convention);
        std::vector<Leg> legs;
        for (const QString suffix : {QString(), QStringLiteral("_247")}) {
            const int first = suffix.isEmpty() ? 48828 : 48867;
            for (int k = 0; k < 10; ++k) {
                const QString n = QString::number(k) + suffix;
                const int p = 10 * k - 20; // -20 .. 70 %
                legs.push_back({"Edit_QofP_P" + n, QString(), 0, QString::number(p), first + 2 * k,
                                quint16(p * 10), "Label_QofP_P" + n, QString::number(p) + ".0%"});
                // Q 0, 2.5, 5.0, ... with "Ind" on the even points, "Cap" on the odd ones.
                const int tenths = 25 * k;
                const int row = k % 2;
                const bool negative = (row == kCap) == (convention == 0);
                const QString prefix = (row == kInd) ? "Ind  " : "Cap  ";
                legs.push_back({"Edit_QofP_Q" + n, "List_QofP_RangeQ" + n, row,
                                QString::number(tenths / 10.0, 'f', 1), first + 2 * k + 1,
                                quint16(negative ? -tenths : tenths), "Label_QofP_Q" + n,
                                tenths == 0 ? QStringLiteral("Cap 0")
                                            : prefix + QString::number(tenths / 10.0, 'f', 1) + u'%'});
            }
        }
        for (int k = 1; k <= 8; ++k) {
            const QString n = QString::number(k);
            legs.push_back({"Edit_ExtendCosphiP_P" + n, QString(), 0, QString::number(10 * k), 48847 + 2 * k,
                            quint16(100 * k), "Label_ExtendCosphiP_P" + n, QString::number(10 * k) + ".0%"});
            const int row = k % 2;
            const bool negative = (row == kCap) == (convention == 0);
            legs.push_back({"Edit_ExtendCosphiP_CosP" + n, "Combo_ExtendCosphiP_CosP" + n, row, "95", 48848 + 2 * k,
                            quint16(negative ? -950 : 950), "Label_ExtendCosphiP_CosP" + n,
                            row == kInd ? "Ind  95.0%" : "Cap  95.0%"});
        }
        legs.push_back(plain("Edit_QofP_SetPoint", "10", 48827, 10, "Label_QofP_SetPoint", "10"));
        legs.push_back(plain("Edit_QofP_LockoutV", "240", 48891, 2400, "Label_QofP_LockoutV", "240.0 V"));
        legs.push_back(plain("Edit_ExtendCosphiP_SetPoint", "4", 48848, 4, "Label_ExtendCosphiP_SetPoint", "4"));
        legs.push_back(plain("Edit_CosLockInVolt_ext", "229", 48786, 2290, "Label_CosLockInVolt_Ext", "229.0 V"));
        legs.push_back(plain("Combo_QofP_Mode_247", "Actual", 48865, 1, "Label_QofP_Mode_247", "Actual"));
        roundTrip({convention, 0, 0}, legs);
    }
}

TEST_F(ReactiveSim, VdeVariantsHoldWhateverTheRepliesAndHalveTheHysteresis)
{
    roundTrip({0, 0, 3}, {plain("Edit_Hystersis", "2.5", 33632, 50, "Label_Hystersis", "2.5 V")});
    sim.setValue(0, pvsim::Space::Holding, 33632, 25);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(vcl::caption(w.Label_Hystersis), "1.2 V");
    EXPECT_TRUE(w.Radio_VDE_QofU->isChecked());

    // Variant 2 from its radio: no command; the pass keeps the radio even
    // when every reactive-power reply is refused.
    const int journal = int(sim.journal().size());
    vcl::setVisible(w.Radio_VDE_QofU_Qref, true);
    usertest::Press(w.Radio_VDE_QofU_Qref);
    EXPECT_EQ(w.ReactivePowerMode, 2);
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    EXPECT_EQ(int(sim.journal().size()), journal) << "nothing sent";
    pvsim::Fault refused(pvsim::FaultKind::Exception);
    refused.function = 3;
    sim.addFault(refused);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_TRUE(w.Radio_VDE_QofU_Qref->isChecked());
    EXPECT_FALSE(vcl::visible(w.Item_ResponseDelay)) << "an exception reply to HR 33638 hides the row";
    sim.clearFaults();
    sim.setValue(0, pvsim::Space::Holding, 33630, 2250);
    const QString lowBefore = vcl::caption(w.Label_UacLow);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_TRUE(vcl::visible(w.Item_ResponseDelay));
    EXPECT_EQ(vcl::caption(w.Label_UacLow), lowBefore) << "nothing typed in variant 2 yet: not the register";

    // A mode-2 write of the lower voltage: the label shows what was typed.
    sim.setValue(0, pvsim::Space::Holding, 48688, 10);
    sim.setValue(0, pvsim::Space::Holding, 33626, 20);
    sim.setValue(0, pvsim::Space::Holding, 33628, 2000);
    usertest::TypeEnter(w.Edit_UacLow, QStringLiteral("220"));
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(hr(33630), 2300);
    EXPECT_TRUE(dialogs.saw("HR33630:2300"));
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(vcl::caption(w.Label_UacLow), "220.0 V");
    EXPECT_EQ(vcl::fontColor(w.Label_UacLow), vcl::clBlue);
}

TEST_F(ReactiveSim, BadInputWritesNothing)
{
    struct Bad {
        QLineEdit *edit;
        const char *typed;
        const char *message;
    } const cases[] = {
        {w.Edit_FixKvar, "abc", "not a valid number"}, {w.Edit_FixKvar, "", "Please input a value"},
        {w.Edit_UacMin, "1e9", "out of range"},        {w.Edit_UacMax, "7000", "out of range"},
        {w.Edit_QofP_Q0, "x1", "not a valid number"},  {w.Edit_QofP_SetPoint, "", "Please input a value"},
    };
    const int journal = int(sim.journal().size());
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs.clear();
        usertest::TypeEnter(c.edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
        EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(dialogs.texts().size(), 1);
        EXPECT_TRUE(dialogs.texts().value(0).contains(QLatin1String(c.message)))
            << qPrintable(dialogs.texts().join(u'|'));
    }
    // CosPhiSet other than 0 and 1 queues nothing.
    w.CosPhiSet = 2;
    usertest::TypeEnter(w.Edit_FixCos, QStringLiteral("0.95"));
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    EXPECT_EQ(int(sim.journal().size()), journal) << "nothing went out";

    // Variant 2 with a Q of 0: the 4120 message, reads only.
    w.ReactivePowerMode = 2;
    sim.setValue(0, pvsim::Space::Holding, 33626, 0);
    dialogs.clear();
    usertest::TypeEnter(w.Edit_UacLow, QStringLiteral("220"));
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(dialogs.texts(), QStringList{"HR33630: not written (division by zero)"});
    for (const pvsim::JournalEntry &e : sim.journalSince(journal))
        EXPECT_NE(e.kind, pvsim::JournalEntry::Write);
}

// The data log's columns of these blocks, read back by Python's csv module:
// each value is the label's whole text, blanks and signs included.
TEST_F(ReactiveSim, DataLogColumnsHoldTheWholeTexts)
{
    readertest::ShowOnlyBlocks(w, {w.Group_ReactivePower, w.Group_QbyNight});
    ASSERT_EQ(readertest::RunPass(w), 0);
    const DataLogCatalogue &catalogue = DataLogBlocks();
    const std::vector<int> blocks = VisibleDataLogBlocks(w, catalogue);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("log.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((DataLogHeaderLine(w, catalogue, blocks) + "\r\n" +
                DataLogRowLine(w, catalogue, blocks, 1, QTime(12, 0, 0)) + "\r\n")
                   .toUtf8());
    file.close();

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,sys\n"
                                 "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                                 "for name,value in zip(rows[0][4:],rows[1][4:]):\n    if name:\n"
                                 "        print(name+'='+value)\n"),
                  file.fileName()});
    ASSERT_TRUE(python.waitForFinished(10000));
    const QStringList pairs = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(pairs, (QStringList{"Reactive Power=Q(U) Control", "Fix Q(%)=Cap 30%", "ConstQ_Percent=-10 %"}));
}

} // namespace
