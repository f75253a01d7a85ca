// The battery, EV and derating-record blocks against the simulated hybrid
// inverter on the pseudo-terminal: one pass of the installed readers finds
// each reader at its place and the simulator's registers in the labels, the
// battery's power alike on both battery panels.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;

namespace {

TEST(BatterySim, OnePassOfTheBatteryEvAndDeratingBlocks)
{
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2, 19200 baud
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, 2, 2,
                                       {w.Group_Version, w.Group_BT_Info, w.Group_HyBT_Info, w.Group_Version_BTDD,
                                        w.Group_Information_EV, w.Group_BT_Module1, w.Group_SlaveDCB,
                                        w.Group_DeratingRecordsThermal, w.Group_DeratingRecordsOthers}));
    EXPECT_EQ(readertest::RunPass(w), 0);

    using vcl::text;
    // The hybrid's power words count in tens of watts; the battery's own
    // power does not, on either panel: 204.8 V x -15.20 A.
    EXPECT_EQ(w.PowerScale, 10);
    EXPECT_EQ(text(w.Label_BT_Voltage), "204.8 V");
    EXPECT_EQ(text(w.Label_BT_Current), "-15.20 A");
    EXPECT_EQ(text(w.Label_BT_Power), "-3113 W");
    EXPECT_EQ(text(w.Label_HyBT_Volt), "204.8 V");
    EXPECT_EQ(text(w.Label_HyBT_Current), "-15.20 A");
    EXPECT_EQ(text(w.Label_HyBT_Power), "-3113 W");
    EXPECT_EQ(text(w.Label_BTVersion_DD1), "V1.05");
    EXPECT_EQ(text(w.Label_BTDate_DD2), "Y23W32");
    EXPECT_EQ(text(w.Label_EVInformation_Volt), "398.5 V");
    EXPECT_EQ(text(w.Label_EVInformation_Power), "4980 W");
    EXPECT_EQ(text(w.Label_BTM1_Current), "-12.50 A");
    EXPECT_EQ(text(w.Label_BTM1_SOC), "85.6 %");
    EXPECT_EQ(text(w.Label_BTM1_SN), "BTM2309A00012301");
    EXPECT_EQ(text(w.Label_SlaveDCB_BarcodeLabel), "DCB2310S00004522");
    EXPECT_EQ(text(w.Label_SlaveDCB_OutputCapacity), "9600");
    EXPECT_EQ(text(w.Label_RecordsThermalStart01), "2024/03/10 09:30:00");
    EXPECT_EQ(text(w.Label_RecordsThermalAddUp02), "65535 sec");
    EXPECT_EQ(text(w.Label_RecordsThermalStart03), "");
    EXPECT_EQ(text(w.Label_RecordsOthersAddUp12), "");
    sim.stop();
}

} // namespace
