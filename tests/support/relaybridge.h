#pragma once
// The real bridge program (QRW_BLE.exe from the build tree) in relay mode
// to an RTU-in-TCP endpoint on loopback, on a free port of its own.

#include "lib/simulator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

namespace testsupport {

inline const QString kBridgeProgram = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/QRW_BLE.exe");

// A loopback port that nobody listens on just now; 0 when none was given.
inline quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The program's environment: its own port, and no screen.
inline QProcessEnvironment BridgeEnvironment(quint16 port)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PVCONSOLE_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// One single-phase inverter behind the simulator's Wi-Fi endpoint, the
// simulator started: what the program relays to. The endpoint's port, or 0
// when the device or the endpoint could not be set up.
inline int StartWifiInverter(pvsim::Simulator &sim)
{
    if (sim.addDeviceFile(QStringLiteral(PVCONSOLE_SIM_DATA_DIR "/inverter-1p.txt")) < 0)
        return 0;
    const int wifi = sim.listenWifi(0, 0);
    if (wifi <= 0)
        return 0;
    sim.start();
    return wifi;
}

// Starts it relaying to relayPort; true once it says it listens. Its port
// goes to *port, what it printed so far to *out.
inline bool StartRelayBridge(QProcess &bridge, int relayPort, quint16 *port, QByteArray *out)
{
    *port = FreeLoopbackPort();
    if (*port == 0)
        return false;
    bridge.setProcessEnvironment(BridgeEnvironment(*port));
    bridge.start(kBridgeProgram, {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(relayPort)});
    if (!bridge.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100 && !out->contains("listening"); ++i) {
        bridge.waitForReadyRead(50);
        *out += bridge.readAllStandardOutput();
    }
    return out->contains("listening");
}

// The live children of this process whose command name is name.
inline QList<qint64> ChildrenNamed(const QByteArray &name, qint64 parent)
{
    QList<qint64> out;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest[1].toLongLong() == parent
            && rest[0] != "Z")
            out.push_back(pid.toLongLong());
    }
    return out;
}

} // namespace testsupport
