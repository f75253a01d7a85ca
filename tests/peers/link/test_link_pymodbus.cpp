// Our client against a Modbus slave that nobody here wrote: pymodbus as an
// RTU server on a pseudo-terminal pair (socat) and as a Modbus TCP server.

#include "peers/link/pymodbuspeer.h"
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
using linktest::ReplyWords;
using linktest::ScopedEnv;
using pymodbuspeer::Peer;

namespace {

const std::vector<quint16> kHolding = {2645, 20, 2530, 1955, 20, 2070, 2760, 60000, 2760, 1840, 60000, 1840};
const std::vector<quint16> kInput = {2301, 2299, 5002, 1234};
constexpr uint32_t kFirst = 33552; // wire address 33551

// The same conversation on either transport: reads of both register spaces
// and of coils, register and coil writes, checked against the slave's store.
void converse(Modbus &link, Peer &peer)
{
    ASSERT_EQ(link.Request(kFirst, 12, 3), 0u);
    ASSERT_TRUE(link.Accepted(3));
    EXPECT_EQ(ReplyWords(link, 12), kHolding);

    ASSERT_EQ(link.Request(kFirst, 4, 4), 0u);
    ASSERT_TRUE(link.Accepted(4));
    EXPECT_EQ(ReplyWords(link, 4), kInput);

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
    EXPECT_EQ(ReplyWords(link, 2), (std::vector<quint16>{2500, 20}));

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
    if (!pymodbuspeer::HaveTools())
        GTEST_SKIP() << "python3-pymodbus or socat missing";
    pymodbuspeer::PtyPair pair;
    ASSERT_TRUE(pair.start());
    const QString ours = pair.ours(), theirs = pair.theirs();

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
}

TEST(PymodbusPeer, ModbusTcpServer)
{
    if (!pymodbuspeer::HaveTools())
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
