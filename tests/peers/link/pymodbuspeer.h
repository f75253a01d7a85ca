#pragma once
// A Modbus slave that nobody here wrote: pymodbus (run with the system's
// Python) as an RTU server on one end of a socat pseudo-terminal pair or as a
// Modbus TCP server, and what its own store holds.

#include "unit/link/linktestkit.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <thread>
#include <vector>

namespace pymodbuspeer {

inline const char kPython[] = "/usr/bin/python3";
inline const char kSocat[] = "/usr/bin/socat";

inline bool HaveTools()
{
    return QFileInfo::exists(QString::fromLatin1(kPython)) && QFileInfo::exists(QString::fromLatin1(kSocat)) &&
           QProcess::execute(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import pymodbus")}) == 0;
}

inline bool WaitFor(const std::function<bool()> &done, int ms)
{
    const qint64 end = linktest::realMs() + ms;
    while (!done()) {
        if (linktest::realMs() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Two linked pseudo-terminals: ours() for the console, theirs() for the slave.
class PtyPair {
public:
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        m_socat.start(QString::fromLatin1(kSocat),
                      {QStringLiteral("pty,raw,echo=0,link=") + ours(), QStringLiteral("pty,raw,echo=0,link=") + theirs()});
        return m_socat.waitForStarted(3000)
               && WaitFor([&] { return QFileInfo::exists(ours()) && QFileInfo::exists(theirs()); }, 3000);
    }
    ~PtyPair()
    {
        m_socat.terminate();
        m_socat.waitForFinished(3000);
    }
    QString ours() const { return m_dir.filePath(QStringLiteral("console")); }
    QString theirs() const { return m_dir.filePath(QStringLiteral("inverter")); }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
};

// The slave (tests/peers/link/modbus_peer.py), driven through its standard
// input. Declare it after the pair it serves, so it ends first.
class Peer {
public:
    // "rtu <serial path> <unit>" or "tcp <port> <unit>".
    bool start(const QStringList &args)
    {
        m_proc.setProgram(QString::fromLatin1(kPython));
        m_proc.setArguments(QStringList{QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/link/modbus_peer.py")} + args);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(3000))
            return false;
        return readLine(10000) == "READY";
    }
    ~Peer()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(3000)) {
                m_proc.kill();
                m_proc.waitForFinished(1000);
            }
        }
    }
    // What the slave's own store holds now ("hr", "ir" or "co").
    std::vector<int> dump(const char *space, int wireAddress, int count)
    {
        m_proc.write(QStringLiteral("dump %1 %2 %3\n").arg(QLatin1String(space)).arg(wireAddress).arg(count).toLatin1());
        const QJsonArray a = QJsonDocument::fromJson(readLine(3000)).array();
        std::vector<int> v;
        for (const QJsonValue &x : a)
            v.push_back(x.toInt());
        return v;
    }
    // Holding register reg as the console counts it; -1 when the slave did
    // not say.
    int hr(int reg)
    {
        const std::vector<int> v = dump("hr", reg - 1, 1);
        return v.size() == 1 ? v[0] : -1;
    }
    // Puts values into the slave's own store from reg on (as the console
    // counts, 1-based); true when the slave took them.
    bool set(const char *space, int reg, const std::vector<int> &values)
    {
        QString line = QStringLiteral("set %1 %2").arg(QLatin1String(space)).arg(reg - 1);
        for (int v : values)
            line += u' ' + QString::number(v);
        m_proc.write((line + u'\n').toLatin1());
        return readLine(3000) == "ok";
    }
    QString errors() { return QString::fromUtf8(m_proc.readAllStandardError()); }

private:
    QByteArray readLine(int ms)
    {
        const qint64 end = linktest::realMs() + ms;
        while (!m_proc.canReadLine()) {
            if (linktest::realMs() > end || m_proc.state() == QProcess::NotRunning)
                return QByteArray();
            m_proc.waitForReadyRead(50);
        }
        return m_proc.readLine().trimmed();
    }
    QProcess m_proc;
};

} // namespace pymodbuspeer
