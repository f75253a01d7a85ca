// The relay and battery-control blocks against peers that nobody here
// wrote: the readers show the same texts from a pymodbus RTU slave on a
// socat pseudo-terminal pair as from the simulated hybrid, given the same
// registers; and what code 5659 wrote to the simulator over the serial bus,
// mbpoll reads back on its Modbus TCP port.

#include "peers/app/blockpeer.h"
#include "peers/sim/peerclients.h"
#include "support/useractions.h"

#include <QComboBox>

using namespace pv;
using namespace blockpeer;

namespace {

const Preset kHybridPresets[] = {
    {"hr", 52738, {2, 101, 202, 303}},                           // relay 1: power production, three codes
    {"hr", 52742, {1, 250, 5, 10, 457, 0, 5}},                   // ... enabled, 2.50 kW, delays, 45.7 degC, mask 5
    {"hr", 25617, {80, 0, 0, 12, 40}},                           // SOC limit, peak cut, AC breaker
    {"hr", 48498, {7}},                                          // sign capacity
    {"hr", 25627, {4}},                                          // charge first
    {"hr", 25635, {730, 1600, 0, 0, 0, 0, 2200, 630, 0, 0, 0, 0}}, // charge 1 and discharge 1 slots
};

const Shown kHybridShown[] = {
    {"Label_SelectRelay", "Relay 1"},
    {"Label_MultiRelay1", "2: Power Production"},
    {"Label_Relay1_FEW1", "101"},
    {"Label_Relay1_FEW3", "303"},
    {"Label_PowerPro1", "1: Enable"},
    {"Label_RelayOP1", "2.50 KW"},
    {"Label_RelayDuration1", "5 min"},
    {"Label_RelayMD1", "10 min"},
    {"Label_Relay1Temp1", "45.7 \u00B0C"},
    {"Check_Relay1AllError", "checked"},
    {"Check_Relay1AllFault", "unchecked"},
    {"Check_Relay1AllWarning", "checked"},
    {"Label_SOC_Limit", "80 %"},
    {"Label_Peak_Cut_Power", "12 kW"},
    {"Label_ExtAcBreakerCap", "40 A"},
    {"Label_BtCtrl_SignCapacity", "7"},
    {"Label_BT_CtrlMode", "Charge First"},
    {"Label_BT_Charge_T1Start", "07:30"},
    {"Label_BT_Charge_T1Stop", "16:00"},
    {"Label_BT_DCHG_T1Start", "22:00"},
    {"Label_BT_DCHG_T1Stop", "06:30"},
};

using HybridPeer = BlockPeer;

TEST_P(HybridPeer, RelayAndBatteryControlShowTheSameTextsFromEitherSlave)
{
    ASSERT_NO_FATAL_FAILURE(startSlave("inverter-3p.txt", kHybridPresets));
    expectShown({w.Group_RelayFunction1, w.Group_BT_CTRL}, kHybridShown);
    EXPECT_EQ(w.Relay1AllMask, 5);
}

INSTANTIATE_TEST_SUITE_P(Slaves, HybridPeer, ::testing::Values(Slave::Simulator, Slave::Pymodbus),
                         [](const auto &info) { return SlaveName(info.param); });

using HybridPeerClients = SimForClients;

TEST_F(HybridPeerClients, MbpollReadsWhatTheModelTypeCodeWrote)
{
    using namespace peerclients;
    if (!MbpollPresent())
        GTEST_SKIP() << "mbpoll is not installed";
    ASSERT_NO_FATAL_FAILURE(startSim("inverter-3p.txt"));

    // "TRP7.0C2": three words by the model table.
    usertest::Choose(w.Combo_HybridSystem_ModelType, 5);
    ASSERT_EQ(w.ModbusLink.PendingCode(), 5659u);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    w.ModbusLink.Comm.Close();
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));

    EXPECT_EQ(MbpollTcpHolding(tcpPort, {33597, 25659, 24896}), QStringList({"33597=55403", "25659=1", "24896=60020"}));
}

} // namespace
