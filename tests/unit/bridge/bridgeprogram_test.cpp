/*
 * Exercises the bridge in process, as a window with its Bluetooth backend, and as a real
 * executable started twice on one port. The program test builds its chain in order: the simulated
 * inverter, the environment that names its port, the two processes, then a TCP client that polls
 * readiness. Both processes share one environment, so the second finds the port already held.
 */
#include "support/relaybridge.h"

#include "lib/bridgewindow.h"
#ifdef PVBRIDGE_HAS_BLE
#include "ble/blebackend.h"
#endif

#include "link/crc.h"
#include "platform/clock.h"

#include "lib/simulator.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace pv {
namespace {

#ifdef PVBRIDGE_HAS_BLE
TEST(BleBackend, WithoutAnAdapterTheWindowSaysSo)
{
    if (BleBackend::adapterPresent())
        GTEST_SKIP() << "this host has a Bluetooth adapter";
    BridgeWindow window;
    BleBackend ble(&window);
    window.show();
    // The status is read straight after open() returns, so the message must be set by then.
    ble.open();
    EXPECT_EQ(window.status(), QStringLiteral("No Bluetooth adapter found"));
    EXPECT_FALSE(ble.isUp());
}
#endif

QByteArray readiness()
{
    QByteArray f = QByteArray::fromHex("ff03006500010000");
    // The hex ends in two zero bytes that only make room: the CRC of the first six goes into bytes
    // 6 and 7.
    AppendCrc16(reinterpret_cast<uint8_t *>(f.data()), 6);
    return f;
}

// The program as the console starts it: twice per opening. The second copy
// must leave quietly and the first keep serving.
TEST(BridgeProgram, SecondStartExitsQuietlyAndTheFirstKeepsServing)
{
    const QString exe = testsupport::kBridgeProgram;
    if (!QFileInfo::exists(exe))
        GTEST_SKIP() << "QRW_BLE.exe not built";

    pvsim::Simulator sim;
    const int wifi = testsupport::StartWifiInverter(sim);
    ASSERT_GT(wifi, 0);

    const quint16 port = testsupport::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    QProcessEnvironment env = testsupport::BridgeEnvironment(port);
    // Without parameters, as the console starts it; the relay target comes
    // from the environment.
    env.insert(QStringLiteral("PVCONSOLE_BRIDGE_RELAY"), QStringLiteral("127.0.0.1:%1").arg(wifi));
    const QStringList args;

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(exe, args);
    // The first output proves the port is held before the second copy starts; otherwise either
    // could win it.
    ASSERT_TRUE(first.waitForReadyRead(10000));
    EXPECT_TRUE(first.readAllStandardOutput().startsWith("listening 127.0.0.1:"));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, args);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(c.waitForConnected(3000));
    int low = -1;
    const qint64 end = pv::clock().monotonicMs() + 5000;
    while (low != 1 && pv::clock().monotonicMs() < end) {
        c.write(readiness());
        QByteArray r;
        // A one-register reply has 7 bytes: address, function, byte count, two data, two CRC. A
        // short one counts as -1 and is asked again.
        while (r.size() < 7 && c.waitForReadyRead(1000))
            r += c.readAll();
        low = r.size() == 7 ? quint8(r[4]) : -1;
        if (low != 1)
            pv::clock().sleepMs(50);
    }
    EXPECT_EQ(low, 1);

    first.terminate();
    if (!first.waitForFinished(5000))
        first.kill();
    first.waitForFinished(2000);
    sim.stop();
}

} // namespace
} // namespace pv
