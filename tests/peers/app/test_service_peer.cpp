// The service pages against peers that nobody here wrote. The readers show
// the same texts and states from a pymodbus RTU slave on a socat
// pseudo-terminal pair as from the simulated inverter, given the same
// registers; and what codes 5412 and 5426 wrote to the simulator over the
// serial bus, mbpoll reads back on its Modbus TCP port and the pymodbus
// client on the bus.

#include "peers/app/blockpeer.h"
#include "peers/sim/peerclients.h"
#include "support/useractions.h"

#include "forms/vcl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QRadioButton>

using namespace pv;
using namespace blockpeer;

namespace {

const Preset kPresets[] = {
    {"hr", 48160, {3}},                        // enter service: cease to energize
    {"hr", 48188, {2530}},                     // its high voltage limit
    {"co", 24578, {1, 1, 0, 1, 1, 1}},         // MPPT switch 3 off
    {"hr", 48158, {0x8002}},                   // grid lock
    {"hr", 25412, {1, 60}},                    // comm-loss protection on, 60 s
    {"hr", 25426, {0x803C}},                   // fan noise 60 %, on
    {"hr", 25428, {0x2028}},                   // fan cleaning every 40 s
    {"hr", 807, {0x8050}},                     // fan test on at duty 80
    {"hr", 48436, {0x8C0A, 3}},                // shadow slot 2: 06:00 to 11:00
    {"hr", 24858, {1242}},                     // K340 preset
    {"hr", 832, {3105}},                       // ride-through page
    {"ir", 1121, {2310}},                      // ... and a value on it
    {"hr", 48976, {0x0003, 1, 2, 100, 3600}},  // dark current on, standby for power on
    {"ir", 49255, {1234, 0, 3725, 0}},         // its energy and run time
    {"co", 24652, {1}},                        // arc detection disabled
    {"hr", 48384, {1}},                        // arc locked
    {"co", 24635, {0}},                        // DC switch off
    {"ir", 24256, {0xFFFF, 0xFFFF, 7, 1}},     // DC relay counters
    {"hr", 25419, {60, 4}},                    // anti-PID trip time, state
};

const Shown kShown[] = {
    {"Label_EnterService_Mode", "Cease to Energize"},
    {"Label_ES_VoltHighOFF", "253.0 V"},
    {"Radio_MPPTSwitchOFF3", "checked"},
    {"Radio_MPPTSwitchON4", "checked"},
    {"Label_GridLockON", "checked"},
    {"Label_VDE4110RescueMode", "ON"},
    {"Label_VDE4110RescueDisConnectTime", "60 sec"},
    {"Label_FanNoiseCtrl_Level", "60 %"},
    {"Radio_FanNoiseCtrl_ON", "checked"},
    {"Label_FanCleanTimerSet", "40 Sec"},
    {"Radio_FanON", "checked"},
    {"Label_FanDuty", "80"},
    {"Label_ShadowMPPT_Time2", "06:00 ~ 11:00"},
    {"Label_MaxApparentPowerK340TR", "125KW/132KVA/127.5A"},
    {"Label_RideThroughPage", "3105"},
    {"Label_RideThrough1121", "2310"},
    {"Radio_DarkCurrentEnable", "checked"},
    {"Radio_DarkCurrentPowerON", "checked"},
    {"Radio_DarkCurrentTime60Min", "checked"},
    {"Label_DarkCurrentState", "Dark Current Standby for Night"},
    {"Label_DarkCurrentStringCurrent", "1.00 A"},
    {"Label_DarkCurrentEnergy", "12340"},
    {"Label_DarkCurrentRuntime", "1:2:5"},
    {"Radio_ARC_Disable", "checked"},
    {"Label_ARC_FaultStatus", "Lock"},
    {"Radio_DC_SwitchOFF", "checked"},
    {"Label_DCRelayTimesP1", "4294967295"},
    {"Label_DCRelayTimesN1", "65543"},
    {"Label_AntiPidTripTime", "60"},
    {"Label_AntiPidState", "In_Progress"},
};


using ServicePeer = BlockPeer;

TEST_P(ServicePeer, ReadersShowTheSameTextsFromEitherSlave)
{
    ASSERT_NO_FATAL_FAILURE(startSlave("inverter-1p.txt", kPresets));
    expectShown({w.Group_EnterService, w.Group_MPPTSwitch, w.Group_Factory, w.Group_VDE4110Rescue, w.Group_FanTest,
                 w.Group_FanNoiseCtrl, w.Group_FanCleanMode, w.Group_ShadowMPPT, w.Group_MaxApparentPowerK340TR,
                 w.Group_RideThroughCheck, w.Group_DarkCurrent, w.Group_ARCTest, w.Group_DC_SwitchState,
                 w.Group_DcRelayAccTimes, w.Group_AntiPid},
                kShown);
}

INSTANTIATE_TEST_SUITE_P(Slaves, ServicePeer, ::testing::Values(Slave::Simulator, Slave::Pymodbus),
                         [](const auto &info) { return SlaveName(info.param); });

// What codes 5412 and 5426 wrote to the simulator over the serial bus, read
// back by mbpoll on its Modbus TCP port and by the pymodbus client on the
// bus once the console has let go of it.
using ServicePeerClients = SimForClients;

TEST_F(ServicePeerClients, ReadWhatCommLossAndFanNoiseCodesWrote)
{
    using namespace peerclients;
    const bool haveMbpoll = MbpollPresent();
    const bool havePymodbus = QFileInfo::exists(kPython) && PymodbusPresent();
    if (!haveMbpoll && !havePymodbus)
        GTEST_SKIP() << "neither mbpoll nor python3-pymodbus is installed";
    ASSERT_NO_FATAL_FAILURE(startSim("inverter-1p.txt"));

    // Continue with Q after a loss, unlocking by itself: code 5412.
    vcl::setChecked(w.Check_CommProtect_AutoUnlock, true);
    w.Radio_CommProtectMode_Q->click();
    ASSERT_EQ(w.ModbusLink.PendingCode(), 5412u);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    // The fan noise level 60 % with the limit on: code 5426.
    vcl::setChecked(w.Radio_FanNoiseCtrl_ON, true);
    usertest::Choose(w.Combo_FanNoiseCtrl_Level, 3);
    ASSERT_EQ(w.ModbusLink.PendingCode(), 5426u);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    w.ModbusLink.Comm.Close();
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));

    const QStringList written = {"25412=2", "25422=100", "25426=32828"};
    if (haveMbpoll) {
        EXPECT_EQ(MbpollTcpHolding(tcpPort, {25412, 25422, 25426}), written) << "mbpoll on Modbus TCP";
    }
    if (havePymodbus) {
        const QList<QJsonObject> r = RunPymodbus(
            {QStringLiteral("--serial"), bus, QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--slave"),
             QStringLiteral("1")},
            {QStringLiteral("holding:25412:1"), QStringLiteral("holding:25422:1"), QStringLiteral("holding:25426:1")});
        QStringList read;
        for (int k = 0; k < int(r.size()); ++k)
            read << QStringLiteral("%1=%2").arg(r[k].value(QStringLiteral("op")).toString().section(u':', 1, 1))
                        .arg(Values(r[k]).value(0, -1));
        EXPECT_EQ(read, written) << "pymodbus over the bus";
    }
}

} // namespace
