// The insulation, ground-current, DC-injection, communication-protection and
// dry-contact blocks against the simulated single-phase inverter on the
// pseudo-terminal: one pass of the installed readers with the present
// leakage resistance from the debug page, one from the measurement
// registers.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"

#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// The same window goes through two passes, with InverterState and two registers changed in
// between, so the second set of texts has to replace the first.
TEST(ProtectionInfoSim, OnePassOfTheProtectionFunctionBlocks)
{
    pvsim::Simulator sim;
    // The clock refers to the simulator and the scoped clock to the fake clock, so they are
    // declared in this order and destroyed in the reverse one, after the window.
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    sim.addDevice(SimDevice("inverter-1p.txt"));
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, 1, 1, {w.Group_Insulation, w.Group_GroundCurr, w.Group_DcInj,
                                                      w.Group_CommProtection, w.Group_DryContact}));
    auto pass = [&w] { return readertest::RunPass(w); };
    using vcl::text;

    w.InverterState = 1;
    ASSERT_EQ(pass(), 0);
    EXPECT_TRUE(w.Radio_InsulatON->isChecked());
    EXPECT_EQ(text(w.Label_LeakageR1_Avg), "3200");
    // With InverterState at 1 the present value fills the R1 label alone, and R2 stays blank until
    // the second pass, where both get a number.
    EXPECT_EQ(text(w.Label_LeakageR2_Avg), "");
    EXPECT_EQ(text(w.Label_LeakageR1_Max), "4100");
    EXPECT_EQ(text(w.Label_LeakageR2_Min), "1875");
    EXPECT_EQ(text(w.Label_RLimit), "1000");
    EXPECT_TRUE(w.Radio_GroundCurrON->isChecked());
    EXPECT_EQ(text(w.Label_GroundCurrAmp), "2.0 A");
    EXPECT_EQ(text(w.Label_GroundCurrTime), "2.0 Sec");
    EXPECT_EQ(text(w.Label_RCMU_RMS), "12 mA");
    EXPECT_EQ(text(w.Label_RCMU_AVG), "-3 mA");
    EXPECT_TRUE(w.Radio_DcInjON->isChecked());
    EXPECT_EQ(text(w.Label_DcInjAmp), "0.50 A");
    EXPECT_EQ(text(w.Label_DcInjTime), "2.0 Sec");
    EXPECT_TRUE(w.Radio_CommProtectionON->isChecked());
    EXPECT_EQ(text(w.Label_CommProDisTime), "60 Sec");
    EXPECT_EQ(text(w.Label_DryContact1_Mode), "Disable");
    EXPECT_EQ(text(w.Label_DryContact2_Mode), "On Grid");
    EXPECT_EQ(vcl::fontColor(w.Label_DryContact2_Mode), vcl::clBlue);

    w.InverterState = 0;
    // Both values are set in the simulator, not through the window, so the new dry contact text
    // and the cleared protection radio can come only from the next pass.
    sim.setValue(0, pvsim::Space::Holding, 48173, 8);
    sim.setValue(0, pvsim::Space::Holding, 25412, 0);
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(text(w.Label_LeakageR1_Avg), "2850");
    EXPECT_EQ(text(w.Label_LeakageR2_Avg), "2710");
    EXPECT_EQ(text(w.Label_DryContact1_Mode), "Rapid Shut-down");
    EXPECT_TRUE(w.Radio_CommProtectionOFF->isChecked());

    // The window lets go of the port before the simulator behind it stops, the same order as a
    // fixture's tear-down would use.
    w.ModbusLink.Comm.Close();
    sim.stop();
}

} // namespace
