#include "platform/clock.h"
#include "platform/netguard.h"
#include "platform/socket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>

namespace {

using pv::RecvResult;
using pv::TcpListener;
using pv::TcpSocket;
using pv::WaitMode;

// A listener on 127.0.0.1 with one accepted client.
struct Pair {
    TcpListener listener;
    TcpSocket client;
    TcpSocket server;

    // Runs on one thread: the kernel completes the handshake for a listening socket, so connectTo
    // can succeed before accept is called. It is a void method and not a constructor because the
    // ASSERT macros return without a value.
    void open()
    {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide;
        // listener.port() then gives the real number.
        ASSERT_TRUE(listener.listen(0, "127.0.0.1")) << listener.lastError().toStdString();
        ASSERT_TRUE(client.connectTo("127.0.0.1", listener.port(), 1000)) << client.lastError().toStdString();
        QString peer;
        ASSERT_EQ(listener.accept(&server, 1000, &peer), 1) << listener.lastError().toStdString();
        EXPECT_EQ(peer, "127.0.0.1");
        EXPECT_EQ(client.peerAddress(), "127.0.0.1");
    }
};

// A loopback port where nothing listens: bound once, then given back.
quint16 closedLoopbackPort()
{
    TcpListener l;
    EXPECT_TRUE(l.listen(0, "127.0.0.1"));
    return l.port();
}

// Collects in slices of up to 100 ms until count bytes are there or ms has passed. A slice without
// data just goes round again, so a short result comes back only after the full time. The result
// can also exceed count, as a slice takes whatever fits in buf. The waits are Plain, and one
// caller runs this on a std::thread.
QByteArray receiveAll(TcpSocket &s, int count, int ms = 2000)
{
    QByteArray out;
    char buf[4096];
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < ms) {
        int n = 0;
        if (s.recv(buf, sizeof buf, 100, &n, WaitMode::Plain) == RecvResult::Data)
            out.append(buf, n);
    }
    return out;
}

TEST(Socket, LoopbackExchangeAndLongReplyInPieces)
{
    Pair p;
    p.open();
    // The length is given because the frame holds zero bytes: built from the pointer alone, the
    // array would end at the first one and hold 2 bytes instead of 8.
    ASSERT_TRUE(p.client.sendAll(QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)));
    EXPECT_EQ(receiveAll(p.server, 8), QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));

    // A receive takes at most what it is given room for; the rest stays
    // queued, in order, for the next receive.
    QByteArray burst(2000, Qt::Uninitialized);
    // The step of 7 runs through all 256 byte values before it repeats, so swapped or lost pieces
    // show up in the comparison.
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(p.server.sendAll(burst));
    char buf[1024];
    int n = 0;
    // One receive may bring less than 1023 bytes, so the rest is computed from n: with n = 1023,
    // another 977 of the 2000 are fetched below.
    ASSERT_EQ(p.client.recv(buf, 1023, 1000, &n), RecvResult::Data);
    EXPECT_LE(n, 1023);
    QByteArray got(buf, n);
    got += receiveAll(p.client, burst.size() - n);
    EXPECT_EQ(got, burst);
}

TEST(Socket, SendAllPutsOutEveryBytePastAFullBuffer)
{
    Pair p;
    p.open();
    // Far more than the kernel buffers hold: the send must wait for room
    // and go on, not stop at the first partial send.
    QByteArray big(8 * 1024 * 1024, Qt::Uninitialized);
    // Mixing in i >> 9 makes blocks of 512 bytes differ, which a plain counter would not: byte 0
    // is 0, but byte 512 is 512 ^ 1 = 513, stored as 1. A dropped or doubled block is therefore
    // visible.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i ^ (i >> 9));
    QByteArray received;
    std::thread reader([&] { received = receiveAll(p.server, big.size(), 20000); });
    // EXPECT and not ASSERT: a return from here would destroy a thread that is still joinable,
    // which ends the process. The join also makes received readable on this thread.
    EXPECT_TRUE(p.client.sendAll(big, 20000, WaitMode::Plain)) << p.client.lastError().toStdString();
    reader.join();
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
}

TEST(Socket, ReceiveTimesOutOnSilenceAndWakesOnData)
{
    Pair p;
    p.open();
    char buf[64];
    // Starts at -1 so that the 0 seen after the first timeout must have been written by recv.
    int n = -1;
    for (WaitMode mode : {WaitMode::Pumped, WaitMode::Plain}) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(p.client.recv(buf, sizeof buf, 100, &n, mode), RecvResult::Timeout);
        EXPECT_GE(t.elapsed(), 100);
        // Loose on the late side: a loaded machine wakes us late, but a wait
        // that ignored its timeout would run for seconds.
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(n, 0);
    }

    // The timer fires only because the wait handles messages.
    QTimer::singleShot(30, [&] { p.server.sendAll(QByteArray("reply")); });
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(p.client.recv(buf, sizeof buf, 6000, &n, WaitMode::Pumped), RecvResult::Data);
    EXPECT_LT(t.elapsed(), 1000) << "woke on the data, not the deadline";
    EXPECT_EQ(QByteArray(buf, n), "reply");
}

TEST(Socket, PeerCloseIsSeenAsCloseAtOnce)
{
    Pair p;
    p.open();
    // The close reaches the client as Closed with no bytes, distinct from a Timeout, and well
    // before the 6000 ms it is willing to wait.
    p.server.close();
    char buf[64];
    int n = -1;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(p.client.recv(buf, sizeof buf, 6000, &n), RecvResult::Closed);
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_EQ(n, 0);
}

TEST(Socket, RefusedConnectFailsWithinTheBound)
{
    const quint16 port = closedLoopbackPort();
    TcpSocket s;
    // A refusal is reported by waitConnected as -1, not by startConnect. Later sends on the same
    // socket must then fail as well.
    ASSERT_TRUE(s.startConnect("127.0.0.1", port)) << "the attempt starts; its outcome comes later";
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(s.waitConnected(1000), -1);
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_TRUE(s.lastError().contains("refused")) << s.lastError().toStdString();
    EXPECT_FALSE(s.sendAll(QByteArray("x"), 100));

    TcpSocket again;
    EXPECT_FALSE(again.connectTo("127.0.0.1", port, 1000));
    TcpSocket sendOnly;
    ASSERT_TRUE(sendOnly.startConnect("127.0.0.1", port));
    EXPECT_FALSE(sendOnly.sendAll(QByteArray("x"), 500)) << "a send on a refused attempt fails";
}

TEST(Socket, SendRightAfterStartWaitsForTheConnection)
{
    TcpListener l;
    ASSERT_TRUE(l.listen(0, "127.0.0.1"));
    TcpSocket c;
    ASSERT_TRUE(c.startConnect("127.0.0.1", l.port()));
    // Nobody has accepted yet. The connection completes in the listener's queue, so the five bytes
    // can be sent now and read after the accept below.
    EXPECT_TRUE(c.sendAll(QByteArray("early"), 1000)) << c.lastError().toStdString();
    TcpSocket server;
    ASSERT_EQ(l.accept(&server, 1000), 1);
    EXPECT_EQ(receiveAll(server, 5), "early");
}

TEST(Socket, ListenerFailuresAcceptTimeOutAndWake)
{
    TcpListener a;
    ASSERT_TRUE(a.listen("0", "127.0.0.1"));
    ASSERT_NE(a.port(), 0);

    TcpListener b;
    EXPECT_FALSE(b.listen(a.port(), "127.0.0.1"));
    EXPECT_EQ(b.failedStep(), TcpListener::Step::Bind);
    EXPECT_EQ(b.lastErrno(), EADDRINUSE);
    EXPECT_FALSE(b.isListening());

    // Fails in the Resolve step, before any bind, so lastErrno holds an EAI_ code of getaddrinfo
    // here and not an errno value as in the Bind case above.
    EXPECT_FALSE(b.listen(QStringLiteral("50x2")));
    EXPECT_EQ(b.failedStep(), TcpListener::Step::Resolve);
    EXPECT_EQ(b.lastErrno(), EAI_SERVICE);

    TcpSocket client;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(a.accept(&client, 100), 0);
    EXPECT_GE(t.elapsed(), 100);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(client.isValid());

    // An accepting thread blocked without limit can be released.
    std::atomic<int> result{2};
    std::thread acceptor([&] {
        TcpSocket c;
        result = a.accept(&c, -1);
    });
    // Gives the thread time to block in accept. The result tells three outcomes apart: 1 for a
    // client, 0 for a timeout, -1 for a wake; the initial 2 would mean that accept stored nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.wake();
    acceptor.join();
    EXPECT_EQ(result.load(), -1);
}

TEST(Socket, ResolvesNumericHostsAndLocalhostWithoutLookups)
{
    pv::SocketAddress a;
    ASSERT_TRUE(pv::resolveHost("127.0.0.1", 5001, &a));
    EXPECT_EQ(a.family(), AF_INET);
    EXPECT_EQ(a.text(), "127.0.0.1");
    EXPECT_EQ(a.port(), 5001);
    ASSERT_TRUE(pv::resolveHost(" 192.168.50.1 ", 5001, &a)) << "resolving is not connecting";
    EXPECT_EQ(a.text(), "192.168.50.1");
    ASSERT_TRUE(pv::resolveHost("::1", 502, &a));
    EXPECT_EQ(a.family(), AF_INET6);
    ASSERT_TRUE(pv::resolveHost("LocalHost", 502, &a));
    EXPECT_EQ(a.text(), "127.0.0.1");

    QString why;
    EXPECT_FALSE(pv::resolveHost("", 502, &a, &why));
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(pv::resolveHost("datalogger.example", 502, &a, &why));
    EXPECT_TRUE(why.contains("PVCONSOLE_LOOPBACK_ONLY")) << why.toStdString();

    quint16 port = 0;
    EXPECT_TRUE(pv::parsePort("502", &port));
    EXPECT_EQ(port, 502);
    for (const char *bad : {"", "abc", "65536", "-1", "50 2"})
        EXPECT_FALSE(pv::parsePort(bad, &port)) << bad;
}

// --- the loopback-only guard ----------------------------------------------

std::vector<QString> g_connectCalls;

// Stands in for the operating system: records the address, connects nothing.
int recordingConnect(int, const sockaddr *addr, socklen_t len)
{
    g_connectCalls.push_back(pv::addressText(addr, len));
    errno = ECONNREFUSED;
    return -1;
}

TEST(LoopbackGuard, RefusesEveryNonLoopbackPeerBeforeTheSystemSeesIt)
{
    ASSERT_TRUE(pv::loopbackOnly()) << "the test main sets PVCONSOLE_LOOPBACK_ONLY=1";
    // The totals of 6 below count from zero, so calls left by an earlier run in this process must
    // go.
    g_connectCalls.clear();
    // Stays in place to the end of the test, so the direct guardedConnect call below would be
    // recorded too if it got through.
    pv::ScopedConnectFunction seam(&recordingConnect);

    struct Row {
        const char *host;
        const char *reaches; // the address the seam sees, or nullptr: refused
    };
    const Row rows[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"127.255.255.254", "127.255.255.254"},
        {"::1", "::1"},
        {"localhost", "127.0.0.1"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"192.168.50.1", nullptr},
        {"192.168.60.1", nullptr},
        {"10.0.0.1", nullptr},
        {"172.16.0.1", nullptr},
        {"8.8.8.8", nullptr},
        {"0.0.0.0", nullptr},
        {"::ffff:8.8.8.8", nullptr},
        {"2001:db8::1", nullptr},
        {"inverter.example", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host);
        const size_t before = g_connectCalls.size();
        TcpSocket s;
        const bool started = s.startConnect(r.host, 5001);
        if (r.reaches) {
            EXPECT_TRUE(started) << s.lastError().toStdString();
            ASSERT_EQ(g_connectCalls.size(), before + 1);
            EXPECT_EQ(g_connectCalls.back(), r.reaches);
            EXPECT_EQ(s.waitConnected(100), -1) << "the stand-in refused it";
        } else {
            EXPECT_FALSE(started);
            EXPECT_FALSE(s.isValid()) << "no socket is left behind";
            EXPECT_EQ(g_connectCalls.size(), before) << "reached the connect call";
            EXPECT_TRUE(s.lastError().contains("PVCONSOLE_LOOPBACK_ONLY")) << s.lastError().toStdString();
        }
    }
    // Six rows name an address in reaches; the other nine must have added nothing.
    EXPECT_EQ(g_connectCalls.size(), 6u);

    // The guard sits in the connect call itself, too.
    pv::SocketAddress far;
    ASSERT_TRUE(pv::resolveHost("10.0.0.1", 502, &far));
    QString why;
    errno = 0;
    EXPECT_EQ(pv::guardedConnect(-1, far.get(), far.length, &why), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(why.contains("10.0.0.1"));
    EXPECT_EQ(g_connectCalls.size(), 6u);
}

TEST(LoopbackGuard, FollowsTheEnvironmentSwitch)
{
    pv::SocketAddress far;
    ASSERT_TRUE(pv::resolveHost("8.8.8.8", 502, &far));
    pv::SocketAddress near;
    ASSERT_TRUE(pv::resolveHost("127.0.0.1", 502, &near));

    // Only the judgement is asked for here; nothing connects.
    const QByteArray old = qgetenv("PVCONSOLE_LOOPBACK_ONLY");
    // The switch is read anew at each call, so a change takes effect at once. A word such as "yes"
    // does not turn the guard on.
    for (const char *off : {"0", "", "yes"}) {
        qputenv("PVCONSOLE_LOOPBACK_ONLY", off);
        EXPECT_FALSE(pv::loopbackOnly()) << off;
        EXPECT_TRUE(pv::peerAllowed(far.get(), far.length)) << off;
    }
    // Put back before the last checks, which rely on the old value turning the guard on; later
    // tests in this process need it as well.
    qputenv("PVCONSOLE_LOOPBACK_ONLY", old);
    EXPECT_TRUE(pv::loopbackOnly());
    EXPECT_FALSE(pv::peerAllowed(far.get(), far.length));
    EXPECT_TRUE(pv::peerAllowed(near.get(), near.length));
}

} // namespace
