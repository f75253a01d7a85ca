#pragma once
// Test tooling, not shipped: Modbus masters that nobody here wrote, run as
// programs against a slave: the pymodbus client script (modbus_peer.py
// beside this file, with the system's Python) and mbpoll.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>

namespace peerclients {

inline const QString kPython = QStringLiteral("/usr/bin/python3");

inline bool PymodbusPresent()
{
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The script's JSON line for each op (see modbus_peer.py for target and ops).
inline QList<QJsonObject> RunPymodbus(const QStringList &target, const QStringList &ops)
{
    QProcess p;
    p.start(kPython, QStringList{QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/sim/modbus_peer.py")} + target + ops);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QList<QJsonObject> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// The values of one of its lines.
inline QList<int> Values(const QJsonObject &o)
{
    QList<int> v;
    for (const QJsonValue &x : o.value(QStringLiteral("values")).toArray())
        v << x.toInt();
    return v;
}

inline bool MbpollPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

// One mbpoll poll (-1, two-second time-out) with args; its "[reg]: value"
// lines as "reg=value".
inline QStringList Mbpoll(const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("mbpoll"), QStringList{QStringLiteral("-1"), QStringLiteral("-o"), QStringLiteral("2")} + args);
    EXPECT_TRUE(p.waitForFinished(20000));
    if (exitCode)
        *exitCode = p.exitCode();
    QStringList values;
    const QRegularExpression re(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"), QRegularExpression::MultilineOption);
    auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
    while (it.hasNext()) {
        const auto m = it.next();
        values << m.captured(1) + QLatin1Char('=') + m.captured(2);
    }
    return values;
}

// Holding registers of unit 1 on a Modbus TCP slave on loopback, one mbpoll
// poll each: "reg=value" each.
inline QStringList MbpollTcpHolding(int port, std::initializer_list<int> regs)
{
    QStringList read;
    for (int reg : regs)
        read << Mbpoll({QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                        QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("4"),
                        QStringLiteral("-r"), QString::number(reg), QStringLiteral("127.0.0.1")});
    return read;
}

} // namespace peerclients
