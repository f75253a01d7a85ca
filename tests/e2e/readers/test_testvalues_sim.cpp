// The maximum-value record and the test pages against the simulated
// three-phase inverter on the pseudo-terminal: one pass of the installed
// readers with the identity block first, so the scale and sign it sets
// reach the maxima, and the test-page register ends where the page-6
// reader put it.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/readers.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;

namespace {

TEST(TestValuesSim, OnePassOfTheMaximaAndTheTestPages)
{
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2, 19200 baud
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, 2, 2, {w.Group_Version, w.Group_MaxOutputValue,
                                                      w.Group_MaxOutputOccurTime, w.Group_MaxInputOccurTime1,
                                                      w.Group_TestValuePage6, w.Group_TestValueSpecify,
                                                      w.Group_WarnEvent}));
    EXPECT_EQ(readertest::RunPass(w), 0);

    using vcl::text;
    EXPECT_EQ(text(w.Label_MaxVac1), "239.8 V");
    EXPECT_EQ(text(w.Label_MaxIac3), "25.20 A");
    EXPECT_EQ(text(w.Label_MaxPac2), "52280 W") << "power x10 from the identity block";
    EXPECT_EQ(text(w.Label_MaxFac1), "50.24 Hz");
    EXPECT_EQ(text(w.Label_MaxOccurTimeDSP_MinFac), "2024/03/09 17:06:40");
    EXPECT_EQ(text(w.Label_MaxOccurTime_Pdc2), "2024/03/09 16:26:40");
    EXPECT_EQ(text(w.Label_MaxOccurTime_Vdc3), "");
    EXPECT_EQ(text(w.Label_WarnEvent01), "W7-Derating");
    EXPECT_EQ(text(w.Label_WarnEvent02), "");
    EXPECT_EQ(text(w.Label_TestVal6_0), "-8");
    EXPECT_EQ(text(w.Label_TestValFix00), "1502");
    EXPECT_EQ(text(w.Label_TestValFix12), "28");
    EXPECT_EQ(text(w.Label_TestValFix13), "-3");
    EXPECT_EQ(sim.value(0, pvsim::Space::Holding, 33595), 1906) << "page 6 stays selected";
    EXPECT_GE(clk.waitedMs(), 6000);

    w.ModbusLink.Comm.Close();
    sim.stop();
}

} // namespace
