// The bridge program's upgrade-mode register against a Modbus master that
// nobody here wrote: pymodbus, speaking RTU frames on the bridge's TCP port
// as the console does.
#include "peers/sim/peerclients.h"
#include "support/relaybridge.h"

#include "lib/simulator.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace peerclients;

TEST(BridgePeer, PymodbusSwitchesUpgradeModeByRegister103AndStillReadsTheSignal)
{
    if (!QFileInfo::exists(testsupport::kBridgeProgram))
        GTEST_SKIP() << "QRW_BLE.exe not built";
    if (!PymodbusPresent())
        GTEST_SKIP() << "pymodbus not installed";

    pvsim::Simulator sim;
    const int wifi = testsupport::StartWifiInverter(sim);
    ASSERT_GT(wifi, 0);
    quint16 port = 0;
    QProcess bridge;
    QByteArray said;
    ASSERT_TRUE(testsupport::StartRelayBridge(bridge, wifi, &port, &said)) << said.constData();
    ASSERT_TRUE(said.startsWith("listening 127.0.0.1:")) << said.constData();

    // One connection, registers one-based as the console names them: upgrade
    // mode on (103, echoed), 103 read back (the relay's signal strength, 0,
    // not the 1 written), upgrade mode off, and readiness (102), which stays
    // read only.
    const QList<QJsonObject> r =
        RunPymodbus({QStringLiteral("--rtutcp"), QString::number(port), QStringLiteral("--slave"), QStringLiteral("255")},
                    {QStringLiteral("writereg:103:1"), QStringLiteral("holding:103:1"), QStringLiteral("writereg:103:0"),
                     QStringLiteral("writereg:102:1")});
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(Values(r[0]), QList<int>{1}) << QJsonDocument(r[0]).toJson().constData();
    EXPECT_EQ(r[0].value(QStringLiteral("address")).toInt(), 103);
    EXPECT_EQ(Values(r[1]), QList<int>{0}) << QJsonDocument(r[1]).toJson().constData();
    EXPECT_EQ(Values(r[2]), QList<int>{0}) << QJsonDocument(r[2]).toJson().constData();
    EXPECT_EQ(r[3].value(QStringLiteral("exception")).toInt(), 2) << QJsonDocument(r[3]).toJson().constData();

    for (int i = 0; i < 40 && !said.contains("Upgrade mode off"); ++i) {
        bridge.waitForReadyRead(50);
        said += bridge.readAllStandardOutput();
    }
    const qsizetype on = said.indexOf("Upgrade mode on");
    EXPECT_GE(on, 0) << said.constData();
    EXPECT_GT(said.indexOf("Upgrade mode off"), on) << said.constData();
    bridge.kill();
    bridge.waitForFinished(3000);
    sim.stop();
}

} // namespace
