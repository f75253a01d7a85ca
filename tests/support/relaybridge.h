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

// Nothing is on its way between a console, the bridge program (pid, on
// bridgePort) and the simulator's endpoint behind it (relayPort): or else
// the console has bytes to read. At rest, no socket of either port holds
// bytes or a connection not yet taken, every thread of the bridge sleeps,
// and the simulator has nothing to read and nothing to send within
// withinUs. A console wait that is cut short only then misses nothing that
// a real line would have brought, however late a busy machine runs the
// three programs. relayPort 0 leaves the endpoint's sockets out: a stopped
// simulator keeps what they hold unread. IPv4 loopback only, as the tests
// use it.
inline bool RelayAtRestOrAnswered(qint64 pid, quint16 bridgePort, quint16 relayPort, pvsim::Simulator &sim,
                                  qint64 withinUs)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (pid <= 0 || !tcp.open(QIODevice::ReadOnly))
        return true;
    bool queued = false;
    tcp.readLine(); // the header
    for (QByteArray line = tcp.readLine(); !line.isEmpty(); line = tcp.readLine()) {
        // sl local rem st tx_queue:rx_queue ...
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5)
            continue;
        const quint16 local = quint16(f[1].mid(f[1].indexOf(':') + 1).toUInt(nullptr, 16));
        const quint16 remote = quint16(f[2].mid(f[2].indexOf(':') + 1).toUInt(nullptr, 16));
        const QList<QByteArray> q = f[4].split(':');
        const bool holds = q.size() == 2 && (q[0].toUInt(nullptr, 16) > 0 || q[1].toUInt(nullptr, 16) > 0);
        if (remote == bridgePort && f[3] == "01" && q.size() == 2 && q[1].toUInt(nullptr, 16) > 0)
            return true; // the console's side has an answer to read
        // Live connections and listeners only: a connection one side has
        // left may keep bytes nobody reads.
        const bool live = f[3] == "01" || f[3] == "0A";
        queued = queued || (holds && live &&
                            (local == bridgePort || remote == bridgePort || local == relayPort || remote == relayPort));
    }
    if (queued)
        return false;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + t + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size() && (text.at(close + 2) == 'R' || text.at(close + 2) == 'D'))
            return false;
    }
    const pvsim::Simulator::Backlog b = sim.backlog();
    return !b.unread && (b.nextDueUs < 0 || b.nextDueUs - b.nowUs > withinUs);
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
