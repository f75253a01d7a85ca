/*
 * Tests the bridge server in process, from register answers with no link up to frames relayed into
 * a simulated inverter. A raw TCP client sends RTU frames, the server either answers its own
 * control registers or hands the bytes to the relay backend, and the simulator's journal shows
 * what reached the device. Client, server and relay share the test's thread, so each wait has to
 * pump events instead of blocking. The settings tests at the middle need none of this and only
 * check parsing.
 */
#include "lib/bridgeserver.h"
#include "lib/relaybackend.h"
#include "lib/rtuframes.h"

#include "link/crc.h"
#include "platform/clock.h"

#include "lib/simulator.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace pv {
namespace {

// The address is the zero-based one on the wire, one below the console's register number:
// request(3, 101, 1) reads register 102. The last word is a register count for function 3 and the
// value to store for function 6. With its CRC the frame has 8 bytes.
QByteArray request(quint8 fc, int wire, int value)
{
    QByteArray f;
    f.append(char(0xFF)).append(char(fc)).append(char(wire >> 8)).append(char(wire & 0xFF));
    f.append(char(value >> 8)).append(char(value & 0xFF));
    return WithCrc16(f);
}

// A raw client on the bridge's port; replies are cut by the RTU rules.
class Client {
public:
    explicit Client(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // A failed connection isn't reported here; it shows later as an empty reply.
        pumpUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 2000);
    }

    QByteArray exchange(const QByteArray &frame, int timeoutMs = 2000)
    {
        m_socket.write(frame);
        return awaitReply(timeoutMs);
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    // Every byte that comes within ms, unframed.
    QByteArray collect(int ms)
    {
        QByteArray got;
        // The condition never holds, so the pump runs for the full time; this is how a test proves
        // that nothing more came.
        pumpUntil([&] {
            got += m_socket.readAll();
            return false;
        }, ms);
        return got + m_socket.readAll();
    }
    QByteArray awaitReply(int timeoutMs = 2000)
    {
        // The time fed is a constant 0 and the silence limit is huge, so a frame comes out by its
        // known length, never by timeout. The assembler lives for one call: only the first frame
        // is returned and anything after it is lost.
        FrameAssembler a(FrameAssembler::Kind::Replies, 1000000);
        QList<QByteArray> got;
        pumpUntil([&] {
            if (m_socket.bytesAvailable())
                got += a.feed(m_socket.readAll(), 0);
            return !got.isEmpty();
        }, timeoutMs);
        return got.isEmpty() ? QByteArray() : got[0];
    }

    template <class F> static bool pumpUntil(F done, int timeoutMs)
    {
        const qint64 end = pv::clock().monotonicMs() + timeoutMs;
        // The condition is tested before the clock, so one that already holds succeeds even with
        // no time left. It runs again after each 2 ms pump and may have side effects, as the
        // callers that read the socket rely on.
        while (!done()) {
            if (pv::clock().monotonicMs() > end)
                return false;
            pv::clock().pumpMs(2);
        }
        return true;
    }

private:
    QTcpSocket m_socket;
};

// Low byte of the first word of a function-3 reply (what the console tests).
int firstWordLow(const QByteArray &reply)
{
    // The result -1 keeps "no valid reply" apart from a register that reads 0. In ff 03 02 00 01
    // plus CRC, byte 4 gives 1.
    return reply.size() >= 7 && quint8(reply[1]) == 3 ? quint8(reply[4]) : -1;
}

quint16 unusedPort()
{
    // The listener closes on return, which leaves a port number that was free a moment ago.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class BridgeWithSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sim.addDeviceFile(QStringLiteral(PVCONSOLE_SIM_DATA_DIR "/inverter-1p.txt")), 0);
        wifiPort = sim.listenWifi(0, 0);
        ASSERT_GT(wifiPort, 0);
        sim.start();
        // The relay needs the simulator's port and the server needs the relay, which fixes the
        // order of these steps.
        relay = std::make_unique<RelayBackend>(QHostAddress::LocalHost, quint16(wifiPort));
        server = std::make_unique<BridgeServer>(relay.get());
        ASSERT_TRUE(server->listen(0));
    }
    void TearDown() override { sim.stop(); }

    bool waitReady(Client &c)
    {
        // Each try may itself wait 2000 ms for a reply, and the 3000 ms limit is checked only
        // between tries, so the whole wait can run past it.
        return Client::pumpUntil([&] { return firstWordLow(c.exchange(request(3, 101, 1))) == 1; }, 3000);
    }

    // Members are destroyed in reverse order: the server goes before the relay whose raw pointer
    // it was given.
    pvsim::Simulator sim;
    int wifiPort = 0;
    std::unique_ptr<RelayBackend> relay;
    std::unique_ptr<BridgeServer> server;
};

TEST(BridgeControl, NotReadyWhileTheLinkIsDownButStillAnswers)
{
    RelayBackend relay(QHostAddress::LocalHost, unusedPort()); // nobody listens there
    BridgeServer server(&relay);
    ASSERT_TRUE(server.listen(0));
    Client c(server.port());
    for (int i = 0; i < 3; ++i) {
        const QByteArray r = c.exchange(request(3, 101, 1));
        ASSERT_EQ(r.size(), 7);
        EXPECT_EQ(firstWordLow(r), 0);
        pv::clock().pumpMs(20);
    }
    // Start and stop are still taken (echoed); 101 reads back what was written.
    EXPECT_EQ(c.exchange(request(6, 100, 2)), request(6, 100, 2));
    EXPECT_EQ(server.startValue(), 2);
    // Four registers from wire address 99 give eight data bytes. Only the second word, address
    // 100, is 2; start, readiness and signal read 0.
    const QByteArray all = c.exchange(request(3, 99, 4));
    EXPECT_EQ(all, WithCrc16(QByteArray::fromHex("ff0308" "0000" "0002" "0000" "0000")));
    // Readiness and signal are read only.
    EXPECT_EQ(c.exchange(request(6, 101, 1)), WithCrc16(QByteArray::fromHex("ff8602")));
    // A control frame with a bad CRC gets no answer.
    QByteArray bad = request(3, 101, 1);
    // XOR with a nonzero value changes the byte whatever the CRC was. The length stays 8, so the
    // CRC alone is at fault.
    bad[7] = char(bad[7] ^ 0x55);
    EXPECT_TRUE(c.exchange(bad, 300).isEmpty());
}

TEST(BridgeControl, SecondBridgeFindsThePortTaken)
{
    RelayBackend relay(QHostAddress::LocalHost, unusedPort());
    BridgeServer first(&relay), second(&relay);
    ASSERT_TRUE(first.listen(0));
    QString error;
    EXPECT_FALSE(second.listen(first.port(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(BridgeSettings, RelayTargetMustBeLoopbackAndPortFromEnvironment)
{
    struct Case { const char *text; bool ok; quint16 port; };
    // Any 127.x.x.x address passes, and so does ::1, where the last colon has to separate the
    // port. A host name is refused even if it would resolve to loopback. Port 70000 must not wrap
    // to 4464 in 16 bits.
    const Case cases[] = {
        {"127.0.0.1:5001", true, 5001}, {"127.3.4.5:1", true, 1}, {"::1:502", true, 502},
        {"192.168.1.10:5001", false, 0}, {"10.0.0.1:5001", false, 0}, {"localhost:5001", false, 0},
        {"127.0.0.1:0", false, 0}, {"127.0.0.1:70000", false, 0}, {"127.0.0.1", false, 0}, {"", false, 0},
    };
    for (const Case &c : cases) {
        QHostAddress host;
        quint16 port = 0;
        EXPECT_EQ(parseRelayAddress(QString::fromLatin1(c.text), &host, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }

    // A null array means the variable was not set, which is different from set but empty; the end
    // of the test restores whichever it was.
    const QByteArray saved = qgetenv("PVCONSOLE_BRIDGE_PORT");
    qunsetenv("PVCONSOLE_BRIDGE_PORT");
    EXPECT_EQ(bridgePortFromEnvironment(), 5020);
    qputenv("PVCONSOLE_BRIDGE_PORT", "15020");
    EXPECT_EQ(bridgePortFromEnvironment(), 15020);
    qputenv("PVCONSOLE_BRIDGE_PORT", "junk");
    EXPECT_EQ(bridgePortFromEnvironment(), 5020);
    if (saved.isNull())
        qunsetenv("PVCONSOLE_BRIDGE_PORT");
    else
        qputenv("PVCONSOLE_BRIDGE_PORT", saved);
}

TEST_F(BridgeWithSim, HandshakeThenReadRelayedUnchangedThenStop)
{
    // The reply the inverter gives on its own endpoint, for comparison.
    const QByteArray read = request(3, 44031, 8); // model name, 8 registers
    // This client talks to the simulator without the bridge. Eight registers make 3 header bytes,
    // 16 data and 2 CRC, hence 21.
    Client direct{quint16(wifiPort)};
    const QByteArray expected = direct.exchange(read);
    ASSERT_EQ(expected.size(), 21);
    ASSERT_TRUE(expected.contains("SPX5000-1P"));

    Client c(server->port());
    ASSERT_TRUE(waitReady(c));
    EXPECT_EQ(c.exchange(request(6, 100, 2)), request(6, 100, 2));
    EXPECT_EQ(c.exchange(read), expected);

    // A request that arrives in two TCP segments still goes through whole.
    c.write(read.left(3));
    // Pumping between the writes lets the first three bytes travel alone, so the bridge has to
    // hold them until the rest comes.
    pv::clock().pumpMs(5);
    c.write(read.mid(3));
    EXPECT_EQ(c.awaitReply(), expected);

    // Stop: echoed, the link goes down, readiness falls to 0.
    EXPECT_EQ(c.exchange(request(6, 99, 1)), request(6, 99, 1));
    // Nothing is pumped after the echo arrives, so the link must already be down by then.
    EXPECT_FALSE(relay->isUp());
    EXPECT_EQ(firstWordLow(c.exchange(request(3, 101, 1))), 0);
    EXPECT_TRUE(c.exchange(read, 300).isEmpty()); // nothing to relay to

    // The next opening's connection brings the link up again.
    Client again(server->port());
    ASSERT_TRUE(waitReady(again));
    EXPECT_EQ(again.exchange(read), expected);
}

// A program frame in the bridge's broadcast form (00 E0), 32 data bytes.
QByteArray programFrame(quint32 address)
{
    // The frame has 6 header bytes, start and end address of 4 bytes each with the low byte first,
    // 32 data bytes and 2 CRC, 48 in all. Address 0x1020 gives 20 10 00 00 and 40 10 00 00; the
    // end is exclusive.
    QByteArray f = QByteArray::fromHex("00E0FFFF2920");
    for (quint32 v : {address, address + 32})
        for (int k = 0; k < 4; ++k)
            f.append(char(v >> (8 * k)));
    f.append(QByteArray(32, char(0x5A)));
    return WithCrc16(f);
}

TEST_F(BridgeWithSim, UpgradeModeAcceptsWholeProgramFramesOnlyAndRelaysEverythingUnchanged)
{
    Client c(server->port());
    ASSERT_TRUE(waitReady(c));
    QByteArray badCrc = programFrame(0x1020);
    badCrc[badCrc.size() - 1] = char(~badCrc.at(badCrc.size() - 1));
    // The CRC is valid here, so the missing acceptance comes from the kind of frame and not from
    // damage.
    const QByteArray progress = WithCrc16(QByteArray::fromHex("0100FFFF019000"));
    struct Case {
        const char *name;
        bool upgrade;
        QByteArray sent;     // in one write
        int acceptances;     // 12 34 the console gets
    };
    const Case cases[] = {
        {"program frame outside upgrade mode", false, programFrame(0x1000), 0},
        {"program frame", true, programFrame(0x1000), 1},
        {"two program frames in one segment", true, programFrame(0x1000) + programFrame(0x1020), 2},
        {"program frame with a bad CRC", true, badCrc, 0},
        {"program frame cut short", true, programFrame(0x1000).left(30), 0},
        {"another bootloader request", true, progress, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Register 103: the write is echoed and a read still gives the signal.
        const QByteArray mode = request(6, 102, k.upgrade ? 1 : 0);
        EXPECT_EQ(c.exchange(mode), mode);
        EXPECT_EQ(firstWordLow(c.exchange(request(3, 102, 1))), 0);
        // Taken after the mode exchange, so the comparison below starts with this case's own
        // traffic.
        const int from = sim.journalSize();
        c.write(k.sent);
        // The cut frame (30 bytes) and the progress request (9) get 700 ms; whole program frames,
        // 48 bytes or 96 for two, get 200.
        const QByteArray back = c.collect(k.sent.size() < 40 ? 700 : 200);
        QByteArray accepted;
        for (int i = 0; i < k.acceptances; ++i)
            accepted += QByteArray::fromHex("1234");
        // The device answers none of these frames: what comes back is the
        // bridge's alone.
        EXPECT_EQ(back.toHex(), accepted.toHex());
        // Dropped entries count too: a damaged frame the device rejects has still been relayed.
        // Joining the bytes makes the result independent of how TCP split them.
        auto relayed = [&](const QList<pvsim::JournalEntry> &journal) {
            QByteArray bytes;
            for (const pvsim::JournalEntry &e : journal.mid(from))
                if (e.endpoint == pvsim::Endpoint::Wifi &&
                    (e.kind == pvsim::JournalEntry::Received || e.kind == pvsim::JournalEntry::Dropped))
                    bytes += e.bytes;
            return bytes;
        };
        // The wait ends once enough bytes are there; the exact comparison after it then catches
        // altered or surplus ones.
        sim.waitForJournal([&](const QList<pvsim::JournalEntry> &j) { return relayed(j).size() >= k.sent.size(); }, 2000);
        EXPECT_EQ(relayed(sim.journal()).toHex(), k.sent.toHex());
    }
    // A new console connection ends the mode.
    EXPECT_EQ(c.exchange(request(6, 102, 1)), request(6, 102, 1));
    Client next(server->port());
    ASSERT_TRUE(waitReady(next));
    // The same frame earned 12 34 in upgrade mode, so silence here shows that the mode has ended.
    next.write(programFrame(0x1000));
    EXPECT_TRUE(next.collect(200).isEmpty());
}

} // namespace
} // namespace pv
