// The reactive-power blocks end to end against the simulated inverter: a
// value typed (or chosen) with its sign list goes out scaled and signed,
// the label is red until the next pass shows the inverter's value in blue,
// under both sign conventions and both cos phi resolutions; the curve
// tables round trip point by point; the VDE display variants hold.

#include "e2e/readers/datalogpairs.h"
#include "e2e/readers/reactivelegs.h"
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

using namespace reactivetest;

// Adds the reactive-power blocks to the shared round-trip fixture, which supplies the window, the
// simulator, the recorded dialogs and the roundTrip helper used below.
class ReactiveSim : public SimRoundTrip {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so the blocks are shown on a window whose fixture is
        // already prepared.
        SimRoundTrip::SetUp();
        ShowReactiveBlocks(w);
    }
};

// Each leg gives the edit, the typed text, the register, the word expected there and the label's
// final text. Under convention 0 Ind is positive and Cap negative: Ind 0.95 goes out as 95 and Cap
// 30 as -30, cast to quint16 because the register holds an unsigned word. Under convention 1 the
// signs swap, so Cap 30 is 30 and Ind 25 is -25. With the finer cos phi registers 0.95 becomes 950
// at another address, and the label gains a third decimal. At cos phi 1 the label drops the sign
// word.
TEST_F(ReactiveSim, SettingsTravelSignedAndScaledAndComeBackBlue)
{
    // Convention 0, 1 % cos phi registers.
    roundTrip({0, 0, 0},
              {
                  SignedBy("Edit_FixCos", "List_CosRange", kInd, "0.95", 33617, 95, "Label_FixCos", "Ind 0.95"),
                  SignedBy("Edit_FixKvar", "List_FixKvar", kCap, "30", 33624, quint16(-30), "Label_FixKvar", "Cap 30%"),
                  Plain("Edit_ReDelayT", "1.5", 33633, 150, "Label_ReDelayT", "1.50 sec"),
                  Plain("Combo_ReactiveMode", "Extend Cos(φ) of P Control", 33616, 11, "Label_ReactiveMode",
                        "Extend Cos(φ) of P Control"),
                  SignedBy("Edit_CosUp", "List_CosUp", kCap, "0.9", 33619, quint16(-90), "Label_CosUp", "Cap 0.90"),
                  SignedBy("Edit_CosLow", "List_CosLow", kInd, "1", 33620, 100, "Label_CosLow", "1"),
                  Plain("Edit_PowerLow", "-20", 33621, quint16(-20), "Label_PowerLow", "-20 %"),
                  Plain("Edit_CosLockInVolt", "231", 48786, 2310, "Label_CosLockInVolt", "231.0 V"),
                  SignedBy("Edit_KvarUp", "List_KvarUp", kInd, "25", 33626, 25, "Label_KvarUp", "Ind 25%"),
                  Plain("Edit_UacMin", "207", 33628, 2070, "Label_UacMin", "207.0 V"),
                  Plain("Edit_UacMax", "253", 33629, 2530, "Label_UacMax", "253.0 V"),
                  Plain("Edit_Hystersis", "2.5", 33632, 25, "Label_Hystersis", "2.5 V"),
                  Plain("Combo_ResponseDelay", "3", 33638, 300, "Label_ResponseDelay", "3 sec"),
                  Plain("Edit_QofU_Q2", "10", 48688, 10, "Label_QofU_Q2", "10 %"),
                  Plain("Combo_QofU_Vref_Mode", "ON", 48888, 1, "Label_QofU_Vref_Mode", "ON"),
                  SignedBy("Edit_CosphiOfU_UpperLimit", "List_CosphiOfU_UpperLimit", kInd, "0.95", 48817, 950,
                           "Label_CosphiOfU_UpperLimit", "Ind 0.950"),
                  SignedBy("Edit_CosphiOfU_LowerLimit", "List_CosphiOfU_LowerLimit", kCap, "0", 48818, 0,
                           "Label_CosphiOfU_LowerLimit", "Cap 0.000"),
                  Plain("Combo_ReactiveNightMode", "Q(U) Night Time", 48766, 14, "Label_ReactiveNightMode",
                        "Q(U) Night Time"),
                  Plain("Edit_VoltageSuppression_PF", "0.9", 48791, 90, "Label_VoltageSuppression_PF", "0.90"),
                  Plain("Edit_VoltageSuppression_PL", "50", 48793, 50, "Label_VoltageSuppression_PL", "50 %"),
                  Plain("Edit_ConstQ_Percent", "-10", 48799, quint16(-10), "Label_ConstQ_Percent", "-10 %"),
                  Plain("Edit_QU_Vmax", "253", 48809, 2530, "Label_QU_Vmax", "253.0V"),
                  Plain("Edit_Response_Delay", "1.5", 48815, 150, "Label_Response_Delay", "1.50 sec"),
                  Plain("Combo_QTMode", "Disable", 48798, 0, "Label_QTMode", "Disable"),
                  Plain("Edit_QU247_UQ0", "99.5", 33646, 995, "Label_QU247_UQ0", "99.5%"),
              });
    // Convention 1 and the 0.1 % registers: the same lists read the other way.
    roundTrip({1, 1, 0},
              {
                  SignedBy("Edit_FixCos", "List_CosRange", kCap, "0.95", 48795, 950, "Label_FixCos", "Cap 0.950"),
                  SignedBy("Edit_FixKvar", "List_FixKvar", kCap, "30", 33624, 30, "Label_FixKvar", "Cap 30%"),
                  SignedBy("Edit_KvarUp", "List_KvarUp", kInd, "25", 33626, quint16(-25), "Label_KvarUp", "Ind 25%"),
                  SignedBy("Edit_CosUp", "List_CosUp", kInd, "0.95", 48796, quint16(-950), "Label_CosUp", "Ind 0.950"),
                  SignedBy("Edit_CosLow", "List_CosLow", kCap, "0.9", 48797, 900, "Label_CosLow", "Cap 0.900"),
                  SignedBy("Edit_CosphiOfU_UpperLimit", "List_CosphiOfU_UpperLimit", kInd, "0.95", 48817,
                           quint16(-950), "Label_CosphiOfU_UpperLimit", "Ind 0.950"),
              });
}

TEST_F(ReactiveSim, CurveTablesRoundTripPointByPoint)
{
    // Both conventions run on the same window and simulator, so the second set of curves is
    // written over what the first left behind.
    for (int convention : {0, 1}) {
        SCOPED_TRACE(convention);
        // The legs are built for the convention, since the expected words depend on it as well as
        // the typed values.
        roundTrip({convention, 0, 0}, CurveLegs(convention));
    }
}

TEST_F(ReactiveSim, VdeVariantsHoldWhateverTheRepliesAndHalveTheHysteresis)
{
    // In variant 3 the register counts twentieths of a volt: 2.5 V goes out as 50, where variant 0
    // sends 25. The label must undo this and still read 2.5 V.
    roundTrip({0, 0, 3}, {Plain("Edit_Hystersis", "2.5", 33632, 50, "Label_Hystersis", "2.5 V")});
    // The old word 25 now means 25 / 20 = 1.25 V. This lies exactly between two one-decimal texts,
    // and the expected one is the lower, 1.2.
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
    // Choosing the variant changes the window's own state only, so no command may be left waiting
    // for the next ExecuteCommand.
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
    EXPECT_EQ(int(sim.journal().size()), journal) << "nothing sent";
    pvsim::Fault refused(pvsim::FaultKind::Exception);
    // No register is named, so the refusal isn't tied to a single block's read; function 3 is the
    // Modbus read of holding registers.
    refused.function = 3;
    sim.addFault(refused);
    // An exception reply is still an answer from the inverter, so the pass returns 0 and goes on.
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_TRUE(w.Radio_VDE_QofU_Qref->isChecked());
    EXPECT_FALSE(vcl::visible(w.Item_ResponseDelay)) << "an exception reply to HR 33638 hides the row";
    sim.clearFaults();
    sim.setValue(0, pvsim::Space::Holding, 33630, 2250);
    // The caption is taken before the pass because the register now holds 2250, which would read
    // 225.0 V if the label followed it.
    const QString lowBefore = vcl::caption(w.Label_UacLow);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_TRUE(vcl::visible(w.Item_ResponseDelay));
    EXPECT_EQ(vcl::caption(w.Label_UacLow), lowBefore) << "nothing typed in variant 2 yet: not the register";

    // A mode-2 write of the lower voltage: the label shows what was typed.
    sim.setValue(0, pvsim::Space::Holding, 48688, 10);
    // The word sent in variant 2 is calculated, not just scaled, so the other curve values are
    // fixed first to make the result predictable. With these three registers a typed 220 goes out
    // as 2300, not 2200.
    sim.setValue(0, pvsim::Space::Holding, 33626, 20);
    sim.setValue(0, pvsim::Space::Holding, 33628, 2000);
    usertest::TypeEnter(w.Edit_UacLow, QStringLiteral("220"));
    // Typing only queues the command; this call carries it out, and the register is checked after
    // it.
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(hr(33630), 2300);
    EXPECT_TRUE(dialogs.saw("HR33630:2300"));
    ASSERT_EQ(readertest::RunPass(w), 0);
    // The register holds 2300, yet the label must not turn to 230.0 V: in this variant it keeps
    // the typed voltage, and blue shows that the pass has confirmed it.
    EXPECT_EQ(vcl::caption(w.Label_UacLow), "220.0 V");
    EXPECT_EQ(vcl::fontColor(w.Label_UacLow), vcl::clBlue);
}

// Checks rejection at two stages: bad text is refused as it is entered and queues nothing, while a
// zero divisor is found only when the queued command runs.
TEST_F(ReactiveSim, BadInputWritesNothing)
{
    // The cases cover text that isn't a number, empty input and numbers that are too large. In a
    // voltage edit 7000 would scale by ten to 70000, more than the 65535 a 16-bit register can
    // hold.
    struct Bad {
        QLineEdit *edit;
        const char *typed;
        const char *message;
    } const cases[] = {
        {w.Edit_FixKvar, "abc", "not a valid whole number"}, {w.Edit_FixKvar, "", "Please input a value"},
        {w.Edit_UacMin, "1e9", "out of range"},        {w.Edit_UacMax, "7000", "out of range"},
        {w.Edit_QofP_Q0, "x1", "not a valid number"},  {w.Edit_QofP_SetPoint, "", "Please input a value"},
    };
    // This mark is used twice: for the check that the journal hasn't grown, and at the end to look
    // for writes over the whole test.
    const int journal = int(sim.journal().size());
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.typed);
        // Messages of the previous case must go first, or the count of exactly one below would
        // fail.
        dialogs.clear();
        usertest::TypeEnter(c.edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
        // With nothing pending the call has no command to send, and it must neither fail nor add a
        // second message.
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
    // The register that serves as divisor in variant 2 is zeroed, so the calculation can't be made
    // for any typed voltage.
    sim.setValue(0, pvsim::Space::Holding, 33626, 0);
    dialogs.clear();
    usertest::TypeEnter(w.Edit_UacLow, QStringLiteral("220"));
    // The refusal is reported by message and not by the return value, which stays 0.
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(dialogs.texts(), QStringList{"HR33630: not written (division by zero)"});
    // The journal may have grown here, since the command reads registers before it gives up, so
    // the entries are checked by kind instead of by count.
    for (const pvsim::JournalEntry &e : sim.journalSince(journal))
        EXPECT_NE(e.kind, pvsim::JournalEntry::Write);
}

// The data log's columns of these blocks, read back by Python's csv module:
// each value is the label's whole text, blanks and signs included.
TEST_F(ReactiveSim, DataLogColumnsHoldTheWholeTexts)
{
    // Only the shown blocks feed the log, so two groups keep the expected list short.
    readertest::ShowOnlyBlocks(w, {w.Group_ReactivePower, w.Group_QbyNight});
    ASSERT_EQ(readertest::RunPass(w), 0);
    // The whole list is compared, so a missing, extra or reordered column fails too, as does a
    // lost blank in "Cap 30%" or a lost minus in "-10 %".
    EXPECT_EQ(readertest::DataLogPairsByPython(w), (QStringList{"Reactive Power=Q(U) Control", "Fix Q(%)=Cap 30%", "ConstQ_Percent=-10 %"}));
}

} // namespace
