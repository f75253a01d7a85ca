// The TCP client's slots and the gateway's server against loopback peers.

#include "linktestkit.h"

#include "link/mysock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pv;
using linktest::Chunk;
using linktest::hex;
using linktest::TcpPeer;

namespace {

constexpr int kSlot = 255;

// A port where nothing listens: bound, then released.
QString deadPort()
{
    TcpListener l;
    EXPECT_TRUE(l.listen(quint16(0), QStringLiteral("127.0.0.1")));
    const QString p = QString::number(l.port());
    l.close();
    return p;
}

// The client connected to the peer on its slot and one byte sent; a step
// that fails is fatal.
void ConnectAndSendAByte(LyrClient &client, const TcpPeer &peer)
{
    ASSERT_EQ(client.Connect(kSlot, QStringLiteral("127.0.0.1"), peer.portText()), 0);
    ASSERT_EQ(client.WaitConnected(kSlot, 50), 0);
    const uint8_t b = 1;
    ASSERT_EQ(client.Send(kSlot, &b, 1), 0);
}

TEST(LyrClient, ExchangesAFrameOnItsSlot)
{
    TcpPeer peer;
    peer.setScript([](const QByteArray &req, int) { return std::vector<Chunk>{{req + hex("aa")}}; });
    peer.start();
    LyrClient client;
    ASSERT_EQ(client.Connect(kSlot, QStringLiteral("127.0.0.1"), peer.portText()), 0);
    ASSERT_EQ(client.WaitConnected(kSlot, 50), 0);
    const QByteArray frame = hex("ff030000000291d5");
    ASSERT_EQ(client.Send(kSlot, reinterpret_cast<const uint8_t *>(frame.constData()), 8), 0);
    ASSERT_EQ(client.Recv(kSlot, 1), 0);
    EXPECT_EQ(client.RxLen, 9);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(client.RxBuf.data()), 9), frame + hex("aa"));
    EXPECT_EQ(client.RxBuf[9], 0);
    EXPECT_TRUE(client.HasSocket(kSlot));
    EXPECT_FALSE(client.HasSocket(1)) << "slots are independent";
}

TEST(LyrClient, LongBurstIsTakenInBufferSizedReceives)
{
    TcpPeer peer;
    peer.setScript([](const QByteArray &, int) { return std::vector<Chunk>{{QByteArray(2000, 'b')}}; });
    peer.start();
    LyrClient client;
    ASSERT_EQ(client.Connect(1, QStringLiteral("127.0.0.1"), peer.portText()), 0);
    ASSERT_EQ(client.WaitConnected(1, 50), 0);
    const uint8_t go = 1;
    ASSERT_EQ(client.Send(1, &go, 1), 0);
    // Let the whole burst arrive before the first receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(client.Recv(1, 1), 0);
    EXPECT_EQ(client.RxLen, 1023);
    EXPECT_EQ(client.RxBuf[1023], 0);
    ASSERT_EQ(client.Recv(1, 1), 0);
    EXPECT_EQ(client.RxLen, 2000 - 1023);
}

TEST(LyrClient, FailuresEmptyTheSlot)
{
    LyrClient client;
    // Nothing listens: the attempt starts, then is refused.
    EXPECT_EQ(client.Connect(kSlot, QStringLiteral("127.0.0.1"), deadPort()), 0);
    EXPECT_EQ(client.WaitConnected(kSlot, 50), 1);
    EXPECT_FALSE(client.HasSocket(kSlot));
    const uint8_t b = 0;
    EXPECT_EQ(client.Send(kSlot, &b, 1), 1);

    // Letters typed as an address resolve to nothing.
    EXPECT_EQ(client.Connect(1, QStringLiteral("abc.def"), QStringLiteral("502")), -1);
    EXPECT_FALSE(client.HasSocket(1));
    EXPECT_EQ(client.Connect(1, QStringLiteral("127.0.0.1"), QStringLiteral("port")), -1);

    // The loopback guard refuses any other peer before a packet leaves.
    EXPECT_EQ(client.Connect(2, QStringLiteral("192.168.50.1"), QStringLiteral("5001")), -1);
    EXPECT_FALSE(client.HasSocket(2));
}

TEST(LyrClient, SilenceAndClosedPeer)
{
    TcpPeer peer;
    // By connection, not by request: a peer thread that a busy machine runs
    // late may find the first connection closed before it read its byte.
    peer.setScript([&peer](const QByteArray &, int) {
        if (peer.connections() < 2)
            return std::vector<Chunk>{}; // silent
        return std::vector<Chunk>{{QByteArray("CLOSE")}};
    });
    peer.start();
    LyrClient client;
    ASSERT_NO_FATAL_FAILURE(ConnectAndSendAByte(client, peer));
    // 0 seconds still waits 10 ms.
    const qint64 t0 = linktest::realMs();
    EXPECT_EQ(client.Recv(kSlot, 0), 1);
    EXPECT_GE(linktest::realMs() - t0, 10);
    EXPECT_EQ(client.RxLen, 0);
    EXPECT_FALSE(client.HasSocket(kSlot)) << "a receive time-out closes the slot";

    // The close ends the wait as it comes; the longer bound only gives a
    // peer thread that a busy machine runs late the time to close.
    ASSERT_NO_FATAL_FAILURE(ConnectAndSendAByte(client, peer));
    EXPECT_EQ(client.Recv(kSlot, 5), 0) << "a closed peer is a receive of nothing";
    EXPECT_EQ(client.RxLen, 0);
    EXPECT_FALSE(client.HasSocket(kSlot)) << "the next exchange connects anew";
}

TEST(LyrClient, DiscardDropsLateBytes)
{
    TcpPeer peer;
    peer.setScript([](const QByteArray &, int) { return std::vector<Chunk>{{hex("0102030405")}}; });
    peer.start();
    LyrClient client;
    ASSERT_NO_FATAL_FAILURE(ConnectAndSendAByte(client, peer));
    // The reply is there before the discard, however late a loaded machine
    // delivers it.
    ASSERT_EQ(client.WaitReadable(kSlot, 5), 0);
    client.Discard(kSlot);
    EXPECT_TRUE(client.HasSocket(kSlot));
    EXPECT_EQ(client.WaitReadable(kSlot, 0), 1);
}

TEST(LyrServer, ListensAcceptsAndLists)
{
    LyrServer server;
    QStringList lines;
    const SockLog log = [&lines](const QString &l) { lines << l; };
    ASSERT_EQ(server.Listen(QStringLiteral("0"), log), 0);
    EXPECT_EQ(lines.last(), QStringLiteral("listening(0)..."));
    const quint16 port = server.Port();

    TcpSocket client;
    ASSERT_TRUE(client.connectTo(QStringLiteral("127.0.0.1"), port, 1000));
    ASSERT_EQ(server.Accept(log), 0);
    EXPECT_EQ(server.ClientAddress, QStringLiteral("127.0.0.1"));
    ASSERT_EQ(server.Clients().size(), 1u);
    EXPECT_EQ(server.Clients()[0].Address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(server.Clients()[0].Socket, server.ClientSocket);

    EXPECT_EQ(LyrServer::WaitReadable(server.ClientSocket, 0), 1);
    ASSERT_TRUE(client.sendAll("x", 1));
    EXPECT_EQ(LyrServer::WaitReadable(server.ClientSocket, 1), 0);

    server.RemoveClient(server.ClientSocket);
    EXPECT_TRUE(server.Clients().empty());
    EXPECT_EQ(server.Close(), 0);
    EXPECT_FALSE(server.IsListening());
}

TEST(LyrServer, BindFailureIsLoggedWithItsCode)
{
    LyrServer holder;
    ASSERT_EQ(holder.Listen(QStringLiteral("0"), nullptr), 0);
    // Another socket on the same port without address reuse of its own
    // kind: the holder is listening, so the bind fails.
    LyrServer second;
    QStringList lines;
    EXPECT_EQ(second.Listen(QString::number(holder.Port()), [&lines](const QString &l) { lines << l; }), 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("bind failed with error: %1").arg(EADDRINUSE));
    EXPECT_FALSE(second.IsListening());
}

TEST(LyrServer, WakeEndsABlockedAccept)
{
    LyrServer server;
    ASSERT_EQ(server.Listen(QStringLiteral("0"), nullptr), 0);
    QStringList lines;
    std::thread acceptor([&] {
        server.Accept([&lines](const QString &l) { lines << l; });
        server.Close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Wake();
    acceptor.join();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("accept failed with error: ")));
}

} // namespace
