#pragma once
// The real bridge program (QRW_BLE.exe from the build tree) in relay mode
// to an RTU-in-TCP endpoint on loopback, on a free port of its own.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

namespace testsupport {

inline const QString kBridgeProgram = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/QRW_BLE.exe");

// Starts it relaying to relayPort; true once it says it listens. Its port
// goes to *port, what it printed so far to *out.
inline bool StartRelayBridge(QProcess &bridge, int relayPort, quint16 *port, QByteArray *out)
{
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        *port = probe.serverPort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PVCONSOLE_BRIDGE_PORT"), QString::number(*port));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bridge.setProcessEnvironment(env);
    bridge.start(kBridgeProgram, {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(relayPort)});
    if (!bridge.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100 && !out->contains("listening"); ++i) {
        bridge.waitForReadyRead(50);
        *out += bridge.readAllStandardOutput();
    }
    return out->contains("listening");
}

} // namespace testsupport
