// Our client against a Modbus slave that nobody here wrote: pymodbus as an
// RTU server on a pseudo-terminal pair (socat) and as a Modbus TCP server.

#include "unit/link/linktestkit.h"

#include "link/modbus.h"
#include "platform/scripteddialogs.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace pv;
using linktest::FakeLinkView;
using linktest::ScopedEnv;

namespace {

const std::vector<quint16> kHolding = {2645, 20, 2530, 1955, 20, 2070, 2760, 60000, 2760, 1840, 60000, 1840};
const std::vector<quint16> kInput = {2301, 2299, 5002, 1234};
constexpr uint32_t kFirst = 33552; // wire address 33551

const char kPython[] = "/usr/bin/python3";

QString peerScript()
{
    return QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/link/modbus_peer.py");
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    const qint64 end = linktest::realMs() + ms;
    while (!done()) {
        if (linktest::realMs() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pymodbus slave, driven through its standard input.
class Peer {
public:
    bool start(const QStringList &args)
    {
        m_proc.setProgram(QString::fromLatin1(kPython));
        m_proc.setArguments(QStringList{peerScript()} + args);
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
    // What the slave's own store holds now.
    std::vector<int> dump(const char *space, int wireAddress, int count)
    {
        m_proc.write(QStringLiteral("dump %1 %2 %3\n").arg(QLatin1String(space)).arg(wireAddress).arg(count).toLatin1());
        const QJsonArray a = QJsonDocument::fromJson(readLine(3000)).array();
        std::vector<int> v;
        for (const QJsonValue &x : a)
            v.push_back(x.toInt());
        return v;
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

bool havePeerTools()
{
    return QFileInfo::exists(QString::fromLatin1(kPython)) && QFileInfo::exists(QStringLiteral("/usr/bin/socat")) &&
           QProcess::execute(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import pymodbus")}) == 0;
}

std::vector<quint16> words(const Modbus &link, int count)
{
    std::vector<quint16> w;
    for (int i = 0; i < count; ++i)
        w.push_back(quint16(link.RxFrame[size_t(3 + 2 * i)] << 8 | link.RxFrame[size_t(4 + 2 * i)]));
    return w;
}

// The same conversation on either transport: reads of both register spaces
// and of coils, register and coil writes, checked against the slave's store.
void converse(Modbus &link, Peer &peer)
{
    ASSERT_EQ(link.Request(kFirst, 12, 3), 0u);
    ASSERT_TRUE(link.Accepted(3));
    EXPECT_EQ(words(link, 12), kHolding);

    ASSERT_EQ(link.Request(kFirst, 4, 4), 0u);
    ASSERT_TRUE(link.Accepted(4));
    EXPECT_EQ(words(link, 4), kInput);

    // 9 coils 1 0 1 1 0 0 0 1 | 1: two bytes, first coil in bit 0.
    ASSERT_EQ(link.Request(kFirst, 9, 1), 0u);
    ASSERT_TRUE(link.Accepted(1));
    EXPECT_EQ(link.RxFrame[2], 2);
    EXPECT_EQ(link.RxFrame[3], 0x8D);
    EXPECT_EQ(link.RxFrame[4] & 0x01, 0x01);

    ASSERT_EQ(link.Request(kFirst, 2500, 6), 0u);
    ASSERT_TRUE(link.Accepted(6));
    EXPECT_EQ(peer.dump("hr", int(kFirst - 1), 2), (std::vector<int>{2500, 20}));

    ASSERT_EQ(link.Request(kFirst + 1, 0xFF00, 5), 0u);
    ASSERT_TRUE(link.Accepted(5));
    ASSERT_EQ(link.Request(kFirst, 0, 5), 0u);
    ASSERT_TRUE(link.Accepted(5));
    EXPECT_EQ(peer.dump("co", int(kFirst - 1), 3), (std::vector<int>{0, 1, 1}));

    ASSERT_EQ(link.Request(kFirst, 2, 3), 0u);
    ASSERT_TRUE(link.Accepted(3));
    EXPECT_EQ(words(link, 2), (std::vector<quint16>{2500, 20}));

    // A register the slave does not hold: its exception is an answer that
    // no caller accepts.
    ASSERT_EQ(link.Request(65536, 2, 3), 0u);
    EXPECT_FALSE(link.Accepted(3));
    EXPECT_EQ(link.RxFrame[1], 0x83);

    EXPECT_EQ(link.CrcErrCount, 0);
    EXPECT_EQ(link.NoRxCount, 0);
    EXPECT_EQ(link.FailStreak, 0);
}

TEST(PymodbusPeer, RtuServerOnAPseudoTerminal)
{
    if (!havePeerTools())
        GTEST_SKIP() << "python3-pymodbus or socat missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ours = dir.filePath(QStringLiteral("console"));
    const QString theirs = dir.filePath(QStringLiteral("inverter"));
    QProcess socat;
    socat.start(QStringLiteral("/usr/bin/socat"),
                {QStringLiteral("pty,raw,echo=0,link=") + ours, QStringLiteral("pty,raw,echo=0,link=") + theirs});
    ASSERT_TRUE(socat.waitForStarted(3000));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(ours) && QFileInfo::exists(theirs); }, 3000));

    {
        Peer peer;
        ASSERT_TRUE(peer.start({QStringLiteral("rtu"), theirs, QStringLiteral("1")})) << qPrintable(peer.errors());
        ScriptedDialogs dialogs;
        ScopedDialogs scopedDialogs(dialogs);
        FakeLinkView view;
        Modbus link;
        link.SetView(&view);
        ASSERT_EQ(link.OpenCom(ours), 0u);
        link.SetBaud(1);
        link.SlaveId = 1;
        converse(link, peer);
        link.Comm.Close();
    }
    socat.terminate();
    socat.waitForFinished(3000);
}

TEST(PymodbusPeer, ModbusTcpServer)
{
    if (!havePeerTools())
        GTEST_SKIP() << "python3-pymodbus missing";
    TcpListener probe;
    ASSERT_TRUE(probe.listen(quint16(0), QStringLiteral("127.0.0.1")));
    const QString port = QString::number(probe.port());
    probe.close();

    Peer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("tcp"), port, QStringLiteral("1")})) << qPrintable(peer.errors());
    ScopedEnv plc("PVCONSOLE_PLC_PORT", port);
    linktest::QuickClock clk; // the 200 ms pauses after each exchange pass quicker
    ScopedClock scoped(clk);
    FakeLinkView view;
    Modbus link;
    link.SetView(&view);
    link.ConnMode = Modbus::ModeTcp;
    link.SlaveId = 1;
    link.SetPlcIp(QStringLiteral("127.0.0.1"));
    link.MbapCounter = 95; // the identifier wraps from 09 09 to 00 00 on the way
    converse(link, peer);
    link.TcpClient.CloseAll();
}

} // namespace
