// The active-power and grid-support blocks end to end against the simulated
// inverter: a value typed (or chosen) goes out scaled, the label is red
// until the next pass shows the inverter's value in blue; gradients become
// a droop in the VDE variants both ways; the data log's column holds the
// label's whole text.

#include "e2e/readers/datalogpairs.h"
#include "e2e/readers/frtlegs.h"
#include "e2e/readers/reactivelegs.h"
#include "e2e/readers/showblocks.h"
#include "support/simdevice.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "tools/datalogcolumns.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

using namespace pv;
using namespace reactivetest;

namespace {

// Runs the active-power and grid-support settings through the round trip inherited from
// SimRoundTrip, which brings the simulator, the window on its bus and the scripted dialogs. A leg
// goes from the edit or combo box through ExecuteCommand into the simulator's holding register,
// and one RunPass afterwards brings the registers back into the labels. The tests share this state
// within one fixture: the variant set by the last round trip stays in the window until something
// sets it again. The bad-input test uses the same path to show that a refused value stops before
// the link.
class ActivePowerSim : public SimRoundTrip {
protected:
    void SetUp() override
    {
        // The base comes first because it adds the device and opens the link. A fatal assertion in
        // there leaves only the base function, and the block list below is still set.
        SimRoundTrip::SetUp();
        readertest::ShowOnlyBlocks(w, {w.Group_ActivePower, w.Group_PUFunction, w.Group_PFCtrl, w.Group_FSM,
                                       w.Group_ROCOF, w.Group_LVFR, w.Group_Islanding, w.Group_JapanActivePower,
                                       w.Group_Japan_RemoteCtrl});
    }
    // This overload hides the base's roundTrip, so the call has to be qualified. Sign convention
    // and cos phi setting stay 0; only the variant differs, and it reaches ReactivePowerMode
    // before the first leg is typed.
    void roundTrip(int variant, const std::vector<Leg> &legs) { SimRoundTrip::roundTrip({0, 0, variant}, legs); }
};

TEST_F(ActivePowerSim, SettingsTravelScaledAndComeBackBlue)
{
    // The scale differs from row to row. 51.5 Hz is held in hundredths as 5150, 253 V in tenths as
    // 2530, and -50 % as the 16-bit pattern of -50, which is 65486. Two rows are more than a power
    // of ten: the ramp 1.5 is held as 90 (times 60), and the slope 2.5 as 40 (100 / 2.5). The
    // ROCOF item "Invalid" writes 0xFFFF, which the label shows as "Enable", so typed and shown
    // text differ there.
    roundTrip(0, {
                     Plain("Combo_PowerManageMode", "ZeroExport", 798, 4, "Label_PowerManageMode", "ZeroExport"),
                     Plain("Edit_PowerManage", "-50", 799, quint16(-50), "Label_PowerManage", "-50 %"),
                     Plain("Edit_RampUp_Sec", "1.5", 864, 90, "Label_RampUp_Sec", "1.50"),
                     Plain("Edit_ActiveSlope_Percent", "2.5", 48514, 40, "Label_ActiveSlope_Percent", "2.50"),
                     Plain("Edit_ActiveSlopeFall", "12", 48527, 12, "Label_ActiveSlopeFall", "12 sec"),
                     Plain("Edit_ActiveNormalRampRate", "10", 48530, 1000, "Label_ActiveNormalRampRate", "10.00 %"),
                     Plain("Edit_FHighOFF1", "51.5", 33568, 5150, "Label_FHighOFF1", "51.50 Hz"),
                     Plain("Combo_PROFRMode", "Limit via Current Power", 48640, 2, "Label_PROFRMode",
                           "Limit via Current Power"),
                     Plain("Edit_PROFRGradient", "40", 48641, 40, "Label_PROFRGradient", "40 %"),
                     Plain("Edit_FacStart", "50.2", 48642, 5020, "Label_FacStart", "50.20 Hz"),
                     Plain("Edit_PF_ReocveryTime", "600", 48646, 60000, "Label_PF_ReocveryTime", "600.00 sec"),
                     Plain("Edit_Statism", "5", 48647, 50, "Label_Statism", "5.0 %"),
                     Plain("Edit_PminPercent", "25", 48652, 25, "Label_PminPercent", "25 %"),
                     Plain("Combo_PROFRMode_Under", "Disable", 48653, 0, "Label_PROFRMode_Under", "Disable"),
                     Plain("Edit_PF_ReocveryTime_Under", "30", 48654, 3000, "Label_PF_ReocveryTime_Under",
                           "30.00 sec"),
                     Plain("Combo_ProvrMode", "Disable", 48544, 0, "Label_ProvrMode", "Disable"),
                     Plain("Edit_ProvrLockInV", "253", 48548, 2530, "Label_ProvrLockInV", "253.0 V"),
                     Plain("Edit_PofU_ResponseTime", "2", 48558, 200, "Label_PofU_ResponseTime", "2.00 Sec"),
                     Plain("Combo_FSM_Mode", "Disable", 48253, 0, "Label_FSM_Mode", "Disable"),
                     Plain("Edit_FSM_FreqDeadband", "0.3", 48255, 30, "Label_FSM_FreqDeadband", "0.30 Hz"),
                     Plain("Edit_FSM_Gradient", "25", 48256, 25, "Label_FSM_Gradient", "25 %"),
                     Plain("Combo_ROCOF_Mode", "Invalid", 48238, 0xFFFF, "Label_ROCOF_Mode", "Enable"),
                     Plain("Edit_ROCOF_FreqSlope", "2.5", 48239, 25, "Label_ROCOF_FreqSlope", "2.5 Hz"),
                     Plain("Edit_ROCOF_TripTime", "300", 48240, 300, "Label_ROCOF_TripTime", "300 ms"),
                     Plain("Combo_IslandingMode", "OFF", 33580, 0, "Label_IslandingMode", "OFF"),
                     Plain("Combo_JapanActiveSlope", "300", 25363, 300, "Label_JapanActiveSlope", "300"),
                     Plain("Combo_Japan_RemoteCtrlMode", "Stand Alone", 25409, 2, "Label_Japan_RemoteCtrlMode",
                           "Stand Alone"),
                 });
    // A second round trip on the same window, with its own writes and its own closing pass.
    roundTrip(0, FrtLegs());
}

// The droop is 200 divided by the gradient, so 40 gives 5 and 20 gives 10. The same division
// undoes itself on the way back.
TEST_F(ActivePowerSim, GradientsAreADroopBothWaysInTheVdeVariants)
{
    // Variant 2: 40 typed is held as 5 and read back as 40.
    roundTrip(2, {
                     Plain("Edit_PROFRGradient", "40", 48641, 5, "Label_PROFRGradient", "40 %"),
                     Plain("Edit_PROFRGradient_Under", "20", 48649, 10, "Label_PROFRGradient_Under", "20 %"),
                     Plain("Edit_FSM_Gradient", "40", 48256, 5, "Label_FSM_Gradient", "40 %"),
                 });
    // The register is changed behind the window's back, with nothing typed, so the next pass tests
    // the reading direction on its own: 200 / 40 is shown as 5 %. Variant 2 is still in force from
    // the round trip above.
    sim.setValue(0, pvsim::Space::Holding, 48641, 40);
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(vcl::caption(w.Label_PROFRGradient), "5 %");
    // Variant 0: 40 stays 40 both ways.
    roundTrip(0, {Plain("Edit_PROFRGradient", "40", 48641, 40, "Label_PROFRGradient", "40 %")});
}

TEST_F(ActivePowerSim, BadInputWritesNothing)
{
    // The message is only a fragment that the dialog's text must contain. 70000 does not fit a
    // 16-bit register, and 600.01 scaled by 100 is 60001, just past the 60000 that the round trip
    // above writes for 600. A gradient of 0 is tried in variants 2 and 3, where it is a divisor;
    // the slope divides in variant 0 too.
    struct Bad {
        QLineEdit *edit;
        int variant;
        const char *typed, *message;
    } const cases[] = {
        {w.Edit_PowerManage, 0, "abc", "not a valid whole number"},
        {w.Edit_T1Time, 0, "", "Please input a value"},
        {w.Edit_ROCOF_TripTime, 0, "70000", "out of range"},
        {w.Edit_PROFRGradient, 2, "0", "Division by zero"},
        {w.Edit_FSM_Gradient, 3, "0", "Division by zero"},
        {w.Edit_ActiveSlope_Percent, 0, "0", "Division by zero"},
        {w.Edit_PF_ReocveryTime, 0, "600.01", "out of range"},
    };
    // Counted after SetUp, so that only traffic caused by the cases below can change it.
    const int journal = int(sim.journal().size());
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.typed);
        // Without this the dialogs of earlier cases would add up, and the count of one and the
        // text at index 0 would not belong to this case.
        dialogs.clear();
        // Set before typing, because the variant decides how the typed value is converted.
        w.ReactivePowerMode = c.variant;
        usertest::TypeEnter(c.edit, QString::fromLatin1(c.typed));
        // The refusal must come on Enter: no command is left pending, so ExecuteCommand has
        // nothing to send and returns 0.
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
        EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(dialogs.texts().size(), 1);
        // value(0) yields an empty string when no dialog came up, so the check fails with a
        // message instead of reading past the list.
        EXPECT_TRUE(dialogs.texts().value(0).contains(QLatin1String(c.message)))
            << qPrintable(dialogs.texts().join(u'|'));
    }
    EXPECT_EQ(int(sim.journal().size()), journal) << "nothing went out";
}

// The data log's column of the block, read back by Python's csv module.
TEST_F(ActivePowerSim, DataLogColumnHoldsTheWholeText)
{
    // Narrowed to one block so that the comparison below can name the complete list of pairs. The
    // pass must follow, since the row is made from what the labels then hold.
    readertest::ShowOnlyBlocks(w, {w.Group_ActivePower});
    ASSERT_EQ(readertest::RunPass(w), 0);
    EXPECT_EQ(readertest::DataLogPairsByPython(w), QStringList{"PM(%)=-100 %"});
}

} // namespace
