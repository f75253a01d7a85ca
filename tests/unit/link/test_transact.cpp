// Link health against scripted peers: each row plays a run of replies and
// asserts the counters, the status panels and the "??" rule after it.

#include "linktestkit.h"

#include "link/modbus.h"
#include "platform/scripteddialogs.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pv;
using linktest::Chunk;
using linktest::FakeLinkView;
using linktest::hex;
using linktest::HybridClock;
using linktest::PtyPeer;
using linktest::TcpPeer;
using linktest::withCrc;

namespace {

// What the inverter does with one request (always a read of 2 holding
// registers, so a silent poll run is 4 polls).
enum class Act {
    Good,
    Silent,
    BadCrc,
    WrongCount,   // valid CRC, byte count 2 instead of 4
    Foreign,      // another slave answers, valid CRC
    Exception,    // 01 83 02
    Split,        // the reply in two parts, 12 ms apart
    Late,         // the reply comes after the wait has ended
    Duplicate,    // the reply, then 30 ms later a stray one on the same line
    Short,        // the first half of the reply
    HeaderOnly,   // Modbus TCP: the 6-byte header and nothing more
    WrongTid,     // Modbus TCP: another transaction identifier
    Close,        // the peer closes the connection
};

constexpr uint16_t kQuantity = 2;
constexpr uint32_t kRegister = 33552;

QByteArray rtuReply(const QByteArray &req, int slave = -1)
{
    QByteArray r = linktest::readReply(req, {0x1234, 0x5678});
    if (slave >= 0) {
        r[0] = char(slave);
        r = withCrc(r.left(r.size() - 2));
    }
    return r;
}

std::vector<Chunk> rtuAct(Act a, const QByteArray &req)
{
    const QByteArray good = rtuReply(req);
    switch (a) {
    case Act::Good: return {{good}};
    case Act::Silent: return {};
    case Act::BadCrc: {
        QByteArray b = good;
        b[b.size() - 1] = char(b.at(b.size() - 1) ^ 0xFF);
        return {{b}};
    }
    case Act::WrongCount: return {{withCrc(req.left(1) + hex("0302") + good.mid(3, 2))}};
    case Act::Foreign: return {{rtuReply(req, quint8(req.at(0)) + 1)}};
    case Act::Exception: return {{withCrc(req.left(1) + hex("8302"))}};
    case Act::Split: return {{good.left(4)}, {good.mid(4), 12}};
    case Act::Late: {
        QByteArray stale = linktest::readReply(req, {0xDEAD, 0xBEEF});
        return {{stale, 250}};
    }
    case Act::Short: return {{good.left(good.size() / 2)}};
    case Act::Duplicate: return {{good}, {linktest::readReply(req, {0xDEAD, 0xBEEF}), 30}};
    case Act::Close: return {{QByteArray("CLOSE")}};
    default: return {};
    }
}

std::vector<Chunk> mbapAct(Act a, const QByteArray &req)
{
    QByteArray good = req.left(4) + hex("0007") + req.mid(6, 1) + hex("0304") + hex("12345678");
    switch (a) {
    case Act::Good: return {{good}};
    case Act::Silent: return {};
    case Act::HeaderOnly: return {{good.left(6)}};
    case Act::WrongTid: good[1] = char(good.at(1) + 1); return {{good}};
    case Act::WrongCount: return {{req.left(4) + hex("0005") + req.mid(6, 1) + hex("03021234")}};
    case Act::Exception: return {{req.left(4) + hex("0003") + req.mid(6, 1) + hex("8302")}};
    case Act::Split: return {{good.left(3)}, {good.mid(3), 12}};
    case Act::Late: return {{good, 250}};
    case Act::Duplicate: {
        QByteArray stray = good;
        stray[9] = char(0xDE);
        return {{good}, {stray, 30}};
    }
    case Act::Close: return {{QByteArray("CLOSE")}};
    default: return {};
    }
}

// A run: acts in order, repeated as written.
struct Run {
    Act act;
    int times = 1;
};

std::vector<Act> expand(const std::vector<Run> &runs)
{
    std::vector<Act> acts;
    for (const Run &r : runs)
        acts.insert(acts.end(), size_t(r.times), r.act);
    return acts;
}

struct Expect {
    int failStreak;
    int noRx;
    int crcErr;
    int stale;
    int revive;
    const char *panel5;
    int lastReplyOk;
};

struct Row {
    const char *what;
    std::vector<Run> runs;
    Expect e;
};

void checkRow(const Row &row, const Modbus &link, const FakeLinkView &view)
{
    EXPECT_EQ(link.FailStreak, row.e.failStreak);
    EXPECT_EQ(link.NoRxCount, row.e.noRx);
    EXPECT_EQ(link.CrcErrCount, row.e.crcErr);
    EXPECT_EQ(view.staleMarks, row.e.stale);
    EXPECT_EQ(view.revivals, row.e.revive);
    EXPECT_EQ(view.panel(5), QString::fromLatin1(row.e.panel5));
    EXPECT_EQ(link.ReplyOk, row.e.lastReplyOk);
    EXPECT_EQ(link.TxCount, int(expand(row.runs).size()));
    EXPECT_EQ(view.panel(3), QString::number(link.TxCount));
    // Panel 0 is cleared exactly when the values went stale.
    EXPECT_EQ(view.panelWrites.count(0) ? view.panelWrites.at(0) : 0, row.e.stale);
}

// Stray bytes must have arrived before the next request goes out.
void settleAfter(Act a)
{
    if (a == Act::Late)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (a == Act::Duplicate)
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

TEST(LinkHealth, SerialFaultTable)
{
    const Row rows[] = {
        {"ten silent: stale once, panel 0 cleared", {{Act::Silent, 10}}, {10, 10, 0, 1, 0, "NoRx/Error:9/0", 0}},
        {"eleven to nineteen repaint nothing", {{Act::Silent, 19}}, {19, 19, 0, 1, 0, "NoRx/Error:18/0", 0}},
        {"nine silent then an answer revives", {{Act::Silent, 9}, {Act::Good}}, {0, 9, 0, 0, 1, "NoRx/Error:9/0", 1}},
        {"eight silent then an answer: no revive", {{Act::Silent, 8}, {Act::Good}}, {0, 8, 0, 0, 0, "NoRx/Error:8/0", 1}},
        {"stale, then revived", {{Act::Silent, 12}, {Act::Good}}, {0, 12, 0, 1, 1, "NoRx/Error:12/0", 1}},
        // A refused reply leaves the silent run as it was, but counts as a
        // failed exchange: ten of them, silent or refused, mark the values.
        {"a bad CRC neither ends nor lengthens the silent run", {{Act::Silent, 5}, {Act::BadCrc}, {Act::Silent, 3}},
         {8, 8, 1, 0, 0, "NoRx/Error:7/1", 0}},
        {"a bad CRC counts towards the stale mark", {{Act::Silent, 5}, {Act::BadCrc}, {Act::Silent, 4}},
         {9, 9, 1, 1, 0, "NoRx/Error:8/1", 0}},
        {"ten bad CRCs mark the values stale", {{Act::BadCrc, 10}}, {0, 0, 10, 1, 0, "NoRx/Error:0/9", 0}},
        {"refused replies then an answer revive", {{Act::BadCrc, 9}, {Act::Good}}, {0, 0, 9, 0, 1, "NoRx/Error:0/9", 1}},
        {"a bad CRC does not end the run", {{Act::Silent, 9}, {Act::BadCrc}, {Act::Silent}}, {10, 10, 1, 1, 0, "NoRx/Error:9/1", 0}},
        {"wrong byte count is a failed test", {{Act::Silent, 3}, {Act::WrongCount}}, {3, 3, 1, 0, 0, "NoRx/Error:3/0", 0}},
        {"a foreign slave is a failed test", {{Act::Foreign}}, {0, 0, 1, 0, 0, "NoRx/Error:0/0", 0}},
        {"a short reply is a failed test", {{Act::Short}}, {0, 0, 1, 0, 0, "NoRx/Error:0/0", 0}},
        // An exception is an answer (the line works) that holds no value.
        {"an exception ends the silent run, not the stale count", {{Act::Silent, 9}, {Act::Exception}},
         {0, 9, 0, 1, 0, "NoRx/Error:9/0", 1}},
        {"ten exceptions mark the values stale", {{Act::Exception, 10}}, {0, 0, 0, 1, 0, "NoRx/Error:0/0", 1}},
        {"a split reply within the wait", {{Act::Split}}, {0, 0, 0, 0, 0, "NoRx/Error:0/0", 1}},
        {"a late reply is dropped, never taken", {{Act::Late}, {Act::Good}}, {0, 1, 0, 0, 0, "NoRx/Error:1/0", 1}},
        {"stray bytes after a reply are dropped", {{Act::Duplicate}, {Act::Good}}, {0, 0, 0, 0, 0, "NoRx/Error:0/0", 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PtyPeer pty;
        ASSERT_FALSE(pty.path().isEmpty());
        const std::vector<Act> acts = expand(row.runs);
        pty.setScript([&acts](const QByteArray &req, int i) {
            return rtuAct(i < int(acts.size()) ? acts[size_t(i)] : Act::Silent, req);
        });
        pty.start();
        HybridClock clk(40); // a whole poll: the split reply's 12 ms gap never races it
        ScopedClock scoped(clk);
        FakeLinkView view;
        Modbus link;
        // Once the peer has answered the request, what has not come will not.
        clk.quiet = [&] { return pty.served() >= link.TxCount; };
        link.SetView(&view);
        ASSERT_EQ(link.OpenCom(pty.path()), 0u);
        link.SlaveId = 1;
        for (Act a : acts) {
            ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
            settleAfter(a);
        }
        checkRow(row, link, view);
        if (row.e.lastReplyOk == 1 && acts.back() != Act::Exception) {
            EXPECT_TRUE(link.Accepted(3));
            EXPECT_EQ(link.RxFrame[3] << 8 | link.RxFrame[4], 0x1234) << "this request's own reply";
        }
        if (acts.back() == Act::WrongCount || acts.back() == Act::Foreign) {
            EXPECT_GT(link.RxLen, 0) << "a reply that failed its test stays for the log";
        }
        link.Comm.Close();
    }
}

TEST(LinkHealth, TwentiethSilentExchangeReopensAtTheBaudInForce)
{
    PtyPeer pty;
    pty.start(); // silent
    HybridClock clk(10);
    ScopedClock scoped(clk);
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs(dialogs);
    FakeLinkView view;
    Modbus link;
    clk.quiet = [&] { return pty.served() >= link.TxCount; };
    link.SetView(&view);
    ASSERT_EQ(link.OpenCom(pty.path()), 0u);
    link.SlaveId = 1;
    link.InvExist[1] = 1; // the scan found it at 9600
    link.SetBaud(5);      // but the link runs at 115200 now
    ASSERT_EQ(view.panelWrites[1], 1);
    for (int i = 1; i <= 19; ++i)
        ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
    EXPECT_EQ(view.panelWrites[1], 1) << "no re-open before the twentieth";
    ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
    EXPECT_EQ(view.panelWrites[1], 2) << "re-opened once";
    EXPECT_EQ(view.panel(1), QStringLiteral("115200"));
    EXPECT_EQ(link.Comm.Handle.baudRate(), 115200);
    EXPECT_EQ(link.FailStreak, 20);
    EXPECT_EQ(view.staleMarks, 1);
    for (int i = 21; i <= 40; ++i)
        ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
    EXPECT_EQ(view.panelWrites[1], 3) << "and again at the fortieth";
    EXPECT_TRUE(dialogs.texts().isEmpty());

    // A port that has gone for good: the re-open fails and the request
    // reports the transport failure.
    link.ComPortName = QStringLiteral("/nonexistent/ttyGONE");
    link.FailStreak = 19;
    EXPECT_EQ(link.Request(kRegister, kQuantity, 3), 1u);
    EXPECT_TRUE(dialogs.saw(QStringLiteral("COM Can't Open: /nonexistent/ttyGONE: No such file or directory")));
    EXPECT_FALSE(link.Comm.IsOpen());
}

TEST(LinkHealth, FrameLogFollowsTheDebugBlock)
{
    PtyPeer pty;
    pty.setScript([](const QByteArray &req, int i) {
        if (i == 1)
            return std::vector<Chunk>{{hex("010302")}}; // 3 bytes: no Rx line
        return std::vector<Chunk>{{req}};
    });
    pty.start();
    // The peer always answers: a slice far past the reply's polls takes its
    // echo however late a busy machine runs its thread, and once it has
    // answered, what has not come will not.
    HybridClock clk(2000);
    ScopedClock scoped(clk);
    FakeLinkView view;
    Modbus link;
    clk.quiet = [&] { return pty.served() >= link.TxCount; };
    link.SetView(&view);
    ASSERT_EQ(link.OpenCom(pty.path()), 0u);
    EXPECT_EQ(view.panel(4), QStringLiteral("COM Open"));
    EXPECT_EQ(link.ConnMode, Modbus::ModeSerial);
    link.SlaveId = 1;
    ASSERT_EQ(link.Request(kRegister, 2500, 6), 0u);
    ASSERT_EQ(view.events.size(), 2);
    EXPECT_EQ(view.events[0], QStringLiteral("Tx:8: 01 06 83 0F 09 C4 97 8E"));
    EXPECT_EQ(view.events[1], QStringLiteral("Rx:8: 01 06 83 0F 09 C4 97 8E"));
    ASSERT_EQ(link.Request(kRegister, 1, 3), 0u);
    EXPECT_EQ(view.events.size(), 3) << "a 3-byte reply leaves no line";
    view.debugShown = false;
    ASSERT_EQ(link.Request(kRegister, 2500, 6), 0u);
    EXPECT_EQ(view.events.size(), 3);
    EXPECT_TRUE(view.commission.isEmpty());
    link.LogTxRaw();
    EXPECT_EQ(view.commission, QStringList{QStringLiteral("Tx:8: 01 06 83 0F 09 C4 97 8E")});
    link.Comm.Close();
}

// --- the socket transports ------------------------------------------------------

struct SocketRow {
    const char *what;
    int mode;
    std::vector<Run> runs;
    Expect e;
    QStringList events; // exact event lines, in order (frame log off); %1 is the peer's host:port
};

TEST(LinkHealth, SocketFaultTable)
{
    const QString receive = QStringLiteral("Error - Receive");
    const SocketRow rows[] = {
        {"Wi-Fi: a good exchange", Modbus::ModeWifi, {{Act::Good}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Wi-Fi: a time-out after a good exchange", Modbus::ModeWifi, {{Act::Good}, {Act::Silent}},
         {1, 1, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {receive}},
        {"Wi-Fi: ten time-outs, said once", Modbus::ModeWifi, {{Act::Silent, 10}}, {10, 10, 0, 1, 0, "NoCon/NoRx/Error:0/9/0", 0},
         {receive}},
        {"Wi-Fi: bad CRC", Modbus::ModeWifi, {{Act::BadCrc}}, {0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"Wi-Fi: any address answers slave 255", Modbus::ModeWifi, {{Act::Foreign}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Wi-Fi: split reply", Modbus::ModeWifi, {{Act::Split}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Wi-Fi: short reply never completed", Modbus::ModeWifi, {{Act::Short}}, {0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"Wi-Fi: a late reply is dropped", Modbus::ModeWifi, {{Act::Late}, {Act::Good}},
         {0, 1, 0, 0, 0, "NoCon/NoRx/Error:0/1/0", 1}, {receive}},
        {"Wi-Fi: stray bytes after a reply are dropped", Modbus::ModeWifi, {{Act::Duplicate}, {Act::Good}},
         {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"bridge: wrong byte count", Modbus::ModeBridge, {{Act::WrongCount}}, {0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"bridge: the peer closes", Modbus::ModeBridge, {{Act::Close}, {Act::Good}},
         {0, 1, 0, 1, 0, "NoCon/NoRx/Error:0/1/0", 1}, {"%1 closed the connection", "Replies from %1 again"}},
        {"Modbus TCP: good", Modbus::ModeTcp, {{Act::Good}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Modbus TCP: a header alone is no reply", Modbus::ModeTcp, {{Act::HeaderOnly}},
         {1, 1, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"Modbus TCP: another transaction", Modbus::ModeTcp, {{Act::WrongTid}}, {0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"Modbus TCP: wrong byte count", Modbus::ModeTcp, {{Act::WrongCount}}, {0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", 0}, {}},
        {"Modbus TCP: exception", Modbus::ModeTcp, {{Act::Exception}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Modbus TCP: ten exceptions mark the values stale", Modbus::ModeTcp, {{Act::Exception, 10}},
         {0, 0, 0, 1, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Modbus TCP: split reply", Modbus::ModeTcp, {{Act::Split}}, {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
        {"Modbus TCP: a late reply is dropped", Modbus::ModeTcp, {{Act::Late}, {Act::Good}},
         {0, 1, 0, 0, 0, "NoCon/NoRx/Error:0/1/0", 1}, {receive}},
        {"Modbus TCP: stray bytes after a reply are dropped", Modbus::ModeTcp, {{Act::Duplicate}, {Act::Good}},
         {0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", 1}, {}},
    };
    for (const SocketRow &row : rows) {
        SCOPED_TRACE(row.what);
        // Before the peer, whose thread reads them until it ends with it.
        const std::vector<Act> acts = expand(row.runs);
        const bool mbap = row.mode == Modbus::ModeTcp;
        TcpPeer peer;
        peer.setScript([&acts, mbap](const QByteArray &req, int i) {
            const Act a = i < int(acts.size()) ? acts[size_t(i)] : Act::Silent;
            return mbap ? mbapAct(a, req) : rtuAct(a, req);
        });
        peer.start();
        linktest::ScopedEnv wifi("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2"));
        linktest::ScopedEnv wifiPort("PVCONSOLE_WIFI_PORT", peer.portText());
        linktest::ScopedEnv bridgePort("PVCONSOLE_BRIDGE_PORT", peer.portText());
        linktest::ScopedEnv plcPort("PVCONSOLE_PLC_PORT", peer.portText());
        // Slices long enough that the split reply's second part (12 ms later)
        // is seen within one even on a loaded machine.
        HybridClock clk(100);
        ScopedClock scoped(clk);
        FakeLinkView view;
        view.debugShown = false;
        Modbus link;
        clk.quiet = [&] { return peer.served() >= link.TxCount; };
        link.SetView(&view);
        link.ConnMode = row.mode;
        link.SlaveId = mbap ? 1 : 255;
        link.SetPlcIp(QStringLiteral("127.0.0.1"));
        link.NoConCount = 0; // as a connection's opening leaves it
        for (Act a : acts) {
            ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
            settleAfter(a);
        }
        checkRow(Row{row.what, row.runs, row.e}, link, view);
        QStringList events;
        for (const QString &e : row.events)
            events << e.arg(QStringLiteral("127.0.0.1:") + peer.portText());
        EXPECT_EQ(view.events, events);
        if (row.e.lastReplyOk == 1 && acts.back() != Act::Exception) {
            EXPECT_TRUE(link.Accepted(3));
            EXPECT_EQ(link.RxFrame[3] << 8 | link.RxFrame[4], 0x1234);
        }
        if (acts.back() == Act::Exception) {
            EXPECT_EQ(link.RxFrame[1], 0x83);
        }
        if (acts.front() == Act::Close) {
            EXPECT_EQ(peer.connections(), 2) << "the next exchange connects anew";
        }
    }
}

TEST(LinkHealth, WifiAddressAlternatesOnThe6thAnd10thFailedSend)
{
    // Nobody at either address: every connection is refused.
    TcpListener probe;
    ASSERT_TRUE(probe.listen(quint16(0), QStringLiteral("127.0.0.1")));
    const QString port = QString::number(probe.port());
    probe.close();
    linktest::ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2"));
    linktest::ScopedEnv wifiPort("PVCONSOLE_WIFI_PORT", port);
    HybridClock clk(10);
    ScopedClock scoped(clk);
    FakeLinkView view;
    view.debugShown = false;
    Modbus link;
    link.SetView(&view);
    EXPECT_EQ(link.WifiIp, QStringLiteral("127.0.0.1"));
    link.ConnMode = Modbus::ModeWifi;
    link.SlaveId = 255;
    link.NoConCount = 0;
    QStringList addresses;
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
        addresses << link.WifiIp;
    }
    QStringList expected;
    for (int i = 1; i <= 20; ++i) {
        const bool second = (i >= 6 && i <= 9) || (i >= 16 && i <= 19);
        expected << (second ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1"));
    }
    EXPECT_EQ(addresses, expected);
    EXPECT_EQ(link.NoConCount, 20);
    EXPECT_EQ(link.NoRxCount, 20);
    EXPECT_EQ(link.TxCount, 20);
    EXPECT_EQ(view.panel(5), QStringLiteral("NoCon/NoRx/Error:20/19/0"));
    // Each line once, the address and the system's reason named; the close
    // says how often each came.
    const QString refused1 = QStringLiteral("Cannot reach 127.0.0.1:%1: Connection refused").arg(port);
    const QString refused2 = QStringLiteral("Cannot reach 127.0.0.2:%1: Connection refused").arg(port);
    EXPECT_EQ(view.events, (QStringList{refused1, QStringLiteral("Error - Send"), QStringLiteral("Try to connect IP:127.0.0.1"),
                                        QStringLiteral("Try to connect IP:127.0.0.2"), refused2}));
    EXPECT_EQ(view.panel(kMessagePanel), refused1);
    EXPECT_EQ(view.panel(4), QStringLiteral("TCP Close 127.0.0.1:") + port);
    view.events.clear();
    link.EndLinkNotices();
    EXPECT_TRUE(view.events.contains(QStringLiteral("Error - Send (19 more times)"))) << qPrintable(view.events.join('|'));
    EXPECT_TRUE(view.events.contains(QStringLiteral("Try to connect IP:127.0.0.1 (11 more times)")))
        << qPrintable(view.events.join('|'));
}

TEST(LinkHealth, WifiReachesTheSecondAddressAfterTheSixthFailure)
{
    TcpPeer peer("127.0.0.2");
    peer.setScript([](const QByteArray &req, int) { return rtuAct(Act::Good, req); });
    peer.start();
    linktest::ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2"));
    linktest::ScopedEnv wifiPort("PVCONSOLE_WIFI_PORT", peer.portText());
    HybridClock clk(10);
    ScopedClock scoped(clk);
    FakeLinkView view;
    Modbus link;
    link.SetView(&view);
    link.ConnMode = Modbus::ModeWifi;
    link.SlaveId = 255;
    link.NoConCount = 0;
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
        EXPECT_FALSE(link.Accepted(3)) << i;
    }
    EXPECT_EQ(link.WifiIp, QStringLiteral("127.0.0.2"));
    ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
    EXPECT_TRUE(link.Accepted(3));
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_EQ(link.FailStreak, 0);
}

TEST(LinkHealth, NoSocketIsATransportFailure)
{
    // Names are not looked up while tests run: no socket can be built.
    linktest::ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("inverter.invalid:other.invalid"));
    FakeLinkView view;
    Modbus link;
    link.SetView(&view);
    link.ConnMode = Modbus::ModeWifi;
    link.SlaveId = 255;
    link.RxLen = 5;
    EXPECT_EQ(link.Request(kRegister, kQuantity, 3), 1u);
    EXPECT_EQ(view.events, QStringList{QStringLiteral("Error - Build Socket")});
    EXPECT_EQ(link.RxLen, 0);
    EXPECT_EQ(link.TxCount, 0);
    EXPECT_EQ(link.NoRxCount, 0) << "a transport failure is not counted as silence";
}

} // namespace

// The bridge's "upgrade mode off" that could not be sent (the link was
// gone) goes first on the next connection, once; the clean-up exchange of
// a close gets through while a close has asked long work to stop, which
// refuses every other exchange.
TEST(LinkHealth, BridgeUpgradeModeOffDueAndTheCleanUpThroughAStop)
{
    TcpPeer peer;
    peer.setScript([](const QByteArray &req, int) { return rtuAct(Act::Good, req); });
    peer.start();
    linktest::ScopedEnv bridgePort("PVCONSOLE_BRIDGE_PORT", peer.portText());
    // The peer always answers: a slice long enough for its thread on a busy
    // machine costs nothing, where 10 ms took a late answer for silence.
    HybridClock clk(250);
    ScopedClock scoped(clk);
    FakeLinkView view;
    Modbus link;
    link.SetView(&view);
    link.ConnMode = Modbus::ModeBridge;
    link.SlaveId = 255;
    link.WriteBridgeUpgradeMode(255, false, 100); // no connection: not sent
    const QByteArray off = withCrc(hex("FF0600660000"));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(link.Request(kRegister, kQuantity, 3), 0u);
    ASSERT_EQ(peer.requestCount(), 3);
    EXPECT_EQ(peer.requests()[0].toHex(' '), off.toHex(' '));
    EXPECT_NE(peer.requests()[2].toHex(' '), off.toHex(' ')) << "sent once";

    peer.clearRequests();
    AskStop(true);
    EXPECT_EQ(link.Request(kRegister, kQuantity, 3), 1u) << "refused while the stop is asked";
    EXPECT_EQ(link.CleanupRequest(100, 1, 6), 0u);
    EXPECT_EQ(link.Request(kRegister, kQuantity, 3), 1u);
    AskStop(false);
    ASSERT_EQ(peer.requestCount(), 1);
    EXPECT_EQ(peer.requests()[0].toHex(' '), withCrc(hex("FF0600630001")).toHex(' '));
}
