// The link end to end against the simulated installation: every transport,
// the exact frames on the wire, the user-command log, and the link-health
// rules under the simulator's injected faults.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "lib/datafile.h"
#include "lib/simulator.h"
#include "link/modbus.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace pv;
using linktest::FakeLinkView;
using linktest::ReplyWords;
using linktest::hex;
using linktest::ScopedEnv;

namespace {

// What the data file gives HR 33552 and on.
const std::vector<quint16> kProtection = {2645, 20, 2530, 1955, 20, 2070, 2760, 60000, 2760, 1840, 60000, 1840};

// The installation: inverter 1 on the bus at 9600 (also behind the Wi-Fi,
// bridge and Modbus TCP endpoints) and, behind the data logger at 38400, a
// second inverter that also answers as slave 1 on its carrier.
class LinkSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        inverter = sim.addDevice(SimDevice("inverter-1p.txt"));
        pvsim::DeviceSpec behind = SimDevice("inverter-1p.txt");
        behind.viaLogger = true;
        behind.carrier = 3;
        relayed = sim.addDevice(behind);
        sim.setLogger(pvsim::LoggerSpec{247, 38400, 3, "QTX7342405A017"});
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        wifiPort = sim.listenWifi(0, inverter);
        bridgePort = sim.listenBridge(0, inverter);
        tcpPort = sim.listenModbusTcp(0);
        ASSERT_GT(wifiPort, 0);
        ASSERT_GT(bridgePort, 0);
        ASSERT_GT(tcpPort, 0);
        sim.setResponseLatencyUs(2000);
        sim.start();

        ASSERT_TRUE(home.isValid());
        link.SetView(&view);
        link.PrepareUserCmdLog(home.path());
        link.NoConCount = 0;
    }
    void TearDown() override
    {
        link.TcpClient.CloseAll();
        link.Comm.Close();
        sim.stop();
    }

    // Opens the transport as a connection's opening would.
    void open(int mode)
    {
        switch (mode) {
        case Modbus::ModeSerial:
        case Modbus::ModeLogger:
            ASSERT_EQ(link.OpenCom(pty), 0u);
            link.ConnMode = mode;
            link.SlaveId = 1;
            link.SetBaud(mode == Modbus::ModeSerial ? 1 : 3);
            break;
        case Modbus::ModeWifi:
        case Modbus::ModeBridge:
            link.ConnMode = mode;
            link.SlaveId = 255;
            break;
        case Modbus::ModeTcp:
            link.ConnMode = mode;
            link.SlaveId = 1;
            link.SetPlcIp(QStringLiteral("127.0.0.1"));
            break;
        }
    }

    // Modbus requests the simulator received on an endpoint, in order.
    QList<QByteArray> received(pvsim::Endpoint ep) const
    {
        QList<QByteArray> out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received && e.endpoint == ep)
                out << e.bytes;
        return out;
    }

    QStringList userLog() const
    {
        QFile f(link.UserCmdLogPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    pvsim::Simulator sim;
    int inverter = -1;
    int relayed = -1;
    QString pty;
    int wifiPort = 0;
    int bridgePort = 0;
    int tcpPort = 0;
    QTemporaryDir home;
    ScopedEnv wifiHosts{"PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2")};
    std::unique_ptr<ScopedEnv> wifiPortEnv, bridgePortEnv, plcPortEnv;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    FakeLinkView view;
    Modbus link;

    void pointSeams()
    {
        wifiPortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        bridgePortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
        plcPortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_PLC_PORT", QString::number(tcpPort));
    }
};

struct TransportCase {
    const char *name;
    int mode;
    pvsim::Endpoint endpoint;
    const char *readFrame;  // the read of 12 HR from 33552 on the wire (no CRC)
    const char *writeFrame; // the write of 2500 to HR 33552 (no CRC)
};

TEST_F(LinkSim, EveryTransportReadsAndWritesWithTheExactFrames)
{
    pointSeams();
    const TransportCase cases[] = {
        {"RS-485", Modbus::ModeSerial, pvsim::Endpoint::Pty, "0103830f000c", "0106830f09c4"},
        {"data logger on the serial port", Modbus::ModeLogger, pvsim::Endpoint::Pty, "0103830f000c", "0106830f09c4"},
        {"Wi-Fi", Modbus::ModeWifi, pvsim::Endpoint::Wifi, "ff03830f000c", "ff06830f09c4"},
        {"bridge", Modbus::ModeBridge, pvsim::Endpoint::Bridge, "ff03830f000c", "ff06830f09c4"},
        // n = 41 and 42: transaction identifiers 04 01 and 04 02.
        {"Modbus TCP", Modbus::ModeTcp, pvsim::Endpoint::ModbusTcp, "040100000006010383" "0f000c",
         "0402000000060106830f09c4"},
    };
    int line = 0;
    for (const TransportCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int device = c.mode == Modbus::ModeLogger ? relayed : inverter;
        sim.setValue(inverter, pvsim::Space::Holding, 33552, kProtection[0]);
        sim.setValue(relayed, pvsim::Space::Holding, 33552, kProtection[0]);
        sim.clearJournal();
        open(c.mode);
        link.MbapCounter = 41;

        link.CmdCode = 0;
        ASSERT_EQ(link.Request(33552, 12, 3), 0u);
        ASSERT_TRUE(link.Accepted(3));
        EXPECT_EQ(ReplyWords(link, 12), kProtection);

        link.CmdCode = 6; // a pending command: the write is logged
        ASSERT_EQ(link.Request(33552, 2500, 6), 0u);
        EXPECT_TRUE(link.Accepted(6));
        EXPECT_EQ(sim.value(device, pvsim::Space::Holding, 33552), std::optional<quint16>(2500));
        EXPECT_EQ(sim.value(device == inverter ? relayed : inverter, pvsim::Space::Holding, 33552),
                  std::optional<quint16>(kProtection[0]))
            << "only the addressed inverter took the write";

        const QList<QByteArray> frames = received(c.endpoint);
        ASSERT_EQ(frames.size(), 2);
        QByteArray read = hex(c.readFrame);
        QByteArray write = hex(c.writeFrame);
        if (c.mode != Modbus::ModeTcp) {
            read = linktest::withCrc(read);
            write = linktest::withCrc(write);
        }
        EXPECT_EQ(frames[0].toHex(), read.toHex());
        EXPECT_EQ(frames[1].toHex(), write.toHex());
        if (c.endpoint == pvsim::Endpoint::Pty) {
            EXPECT_EQ(frames[1], hex("0106830f09c4978e"));
        }

        const QStringList log = userLog();
        ASSERT_EQ(log.size(), ++line);
        EXPECT_TRUE(log.last().endsWith(QStringLiteral(" >> Write HR33552:2500"))) << qPrintable(log.last());
        EXPECT_EQ(link.FailStreak, 0);
        EXPECT_EQ(link.CrcErrCount, 0);
        EXPECT_EQ(link.NoRxCount, 0);

        link.CmdCode = 0;
        link.TcpClient.CloseAll();
        link.Comm.Close();
    }
    EXPECT_EQ(link.TxCount, 10);
    EXPECT_TRUE(view.events.contains(QStringLiteral("Tx:8: 01 06 83 0F 09 C4 97 8E")));
}

// --- link health under the simulator's faults --------------------------------

struct FaultStep {
    std::optional<pvsim::Fault> fault; // armed before the step
    bool silent = false;               // the whole bus silent during it
    int exchanges = 1;
    int settleMs = 0; // pause after it (a late reply lands)
};

struct FaultRow {
    const char *what;
    int mode;
    std::vector<FaultStep> steps;
    int failStreak, noRx, crcErr, stale, revive;
    const char *panel5;
    bool lastAccepted;
};

pvsim::Fault fault(pvsim::FaultKind kind, int count = 1, int ms = 0, int bytes = 0)
{
    pvsim::Fault f;
    f.kind = kind;
    f.count = count;
    f.ms = ms;
    f.bytes = bytes;
    return f;
}

TEST_F(LinkSim, FaultTable)
{
    pointSeams();
    using K = pvsim::FaultKind;
    const FaultRow rows[] = {
        {"serial: ten silent exchanges", Modbus::ModeSerial, {{std::nullopt, true, 10}}, 10, 10, 0, 1, 0, "NoRx/Error:9/0", false},
        {"serial: an answer after nine silent revives", Modbus::ModeSerial, {{std::nullopt, true, 9}, {}}, 0, 9, 0, 0, 1, "NoRx/Error:9/0", true},
        {"serial: a bad CRC only counts", Modbus::ModeSerial, {{std::nullopt, true, 4}, {fault(K::BadCrc)}, {std::nullopt, true, 1}},
         5, 5, 1, 0, 0, "NoRx/Error:4/1", false},
        {"serial: a foreign slave is a failed test", Modbus::ModeSerial, {{fault(K::WrongSlave)}}, 0, 0, 1, 0, 0, "NoRx/Error:0/0", false},
        {"serial: another function code is a failed test", Modbus::ModeSerial, {{fault(K::WrongFunction)}}, 0, 0, 1, 0, 0, "NoRx/Error:0/0", false},
        {"serial: a short reply is a failed test", Modbus::ModeSerial, {{fault(K::ShortReply)}}, 0, 0, 1, 0, 0, "NoRx/Error:0/0", false},
        {"serial: a late reply is dropped", Modbus::ModeSerial, {{fault(K::Delay, 1, 450), false, 1, 600}, {}}, 0, 1, 0, 0, 0, "NoRx/Error:1/0", true},
        {"serial: a split reply within the wait", Modbus::ModeSerial, {{fault(K::SplitReply, 1, 20)}}, 0, 0, 0, 0, 0, "NoRx/Error:0/0", true},
        {"serial: ten refused replies mark the values stale", Modbus::ModeSerial, {{fault(K::BadCrc, 10), false, 10}},
         0, 0, 10, 1, 0, "NoRx/Error:0/9", false},
        {"serial: refused and silent exchanges together", Modbus::ModeSerial,
         {{fault(K::BadCrc, 5), false, 5}, {std::nullopt, true, 5}, {}}, 0, 5, 5, 1, 1, "NoRx/Error:5/5", true},
        {"logger: ten silent exchanges", Modbus::ModeLogger, {{std::nullopt, true, 10}}, 10, 10, 0, 1, 0, "NoRx/Error:9/0", false},
        {"Wi-Fi: a split reply within the wait", Modbus::ModeWifi, {{fault(K::SplitReply, 1, 40)}}, 0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", true},
        {"Wi-Fi: a bad CRC", Modbus::ModeWifi, {{fault(K::BadCrc)}}, 0, 0, 1, 0, 0, "NoCon/NoRx/Error:0/0/0", false},
        {"Wi-Fi: ten refused replies mark the values stale", Modbus::ModeWifi, {{fault(K::BadCrc, 10), false, 10}},
         0, 0, 10, 1, 0, "NoCon/NoRx/Error:0/0/9", false},
        {"Wi-Fi: a dropped connection, then a new one", Modbus::ModeWifi, {{fault(K::DropConnection)}, {}}, 0, 1, 0, 0, 0, "NoCon/NoRx/Error:0/1/0", true},
        {"bridge: ten silent exchanges", Modbus::ModeBridge, {{std::nullopt, true, 10}}, 10, 10, 0, 1, 0, "NoCon/NoRx/Error:0/9/0", false},
        {"Modbus TCP: a split reply within the wait", Modbus::ModeTcp, {{fault(K::SplitReply, 1, 40, 4)}}, 0, 0, 0, 0, 0, "NoCon/NoRx/Error:0/0/0", true},
        // An answer (the silent run ends) that holds no value (the tenth towards the stale mark).
        {"Modbus TCP: an exception is an answer without a value", Modbus::ModeTcp, {{std::nullopt, true, 9}, {fault(K::Exception)}}, 0, 9, 0, 1, 0, "NoCon/NoRx/Error:0/9/0", false},
        {"Modbus TCP: a late reply is dropped", Modbus::ModeTcp, {{fault(K::Delay, 1, 1200), false, 1, 400}, {}}, 0, 1, 0, 0, 0, "NoCon/NoRx/Error:0/1/0", true},
    };
    for (const FaultRow &row : rows) {
        SCOPED_TRACE(row.what);
        sim.clearFaults();
        sim.setSilentBus(false);
        link.TxCount = link.FailStreak = link.StaleStreak = link.CrcErrCount = link.NoRxCount = 0;
        link.NoConCount = 0;
        view = FakeLinkView{};
        open(row.mode);
        {
            // One clock with the simulator: split and late replies come at
            // their times within and after the waits, without the real time.
            testsupport::SimClock clk{sim};
            ScopedClock scoped(clk);
            int reg = 33552;
            for (const FaultStep &s : row.steps) {
                if (s.fault)
                    sim.addFault(*s.fault);
                sim.setSilentBus(s.silent);
                for (int i = 0; i < s.exchanges; ++i) {
                    // Alternate the window so a stray reply shows by its data.
                    reg = reg == 33552 ? 33554 : 33552;
                    ASSERT_EQ(link.Request(uint32_t(reg), 2, 3), 0u);
                }
                sim.setSilentBus(false);
                if (s.settleMs)
                    clk.sleepMs(s.settleMs);
            }
            EXPECT_EQ(link.Accepted(3), row.lastAccepted);
            if (row.lastAccepted) {
                const size_t at = reg == 33552 ? 0 : 2;
                EXPECT_EQ(ReplyWords(link, 2), (std::vector<quint16>{kProtection[at], kProtection[at + 1]}))
                    << "this request's own data";
            }
        }
        EXPECT_EQ(link.FailStreak, row.failStreak);
        EXPECT_EQ(link.NoRxCount, row.noRx);
        EXPECT_EQ(link.CrcErrCount, row.crcErr);
        EXPECT_EQ(view.staleMarks, row.stale);
        EXPECT_EQ(view.revivals, row.revive);
        EXPECT_EQ(view.panel(5), QString::fromLatin1(row.panel5));
        if (row.stale) {
            EXPECT_EQ(view.panel(0), QString());
        }
        link.TcpClient.CloseAll();
        link.Comm.Close();
    }
    EXPECT_TRUE(dialogs.texts().isEmpty());
}

// Every reply late: a request gives up, its reply arrives while a later
// request of the same shape waits, and must not pass for that one's. Each
// register holds its own number, so a stray reply shows by its data.
TEST_F(LinkSim, LateSerialRepliesNeverCountForAnotherRequest)
{
    constexpr int kFirst = 40001;
    for (int r = kFirst; r < kFirst + 40; ++r)
        sim.setValue(inverter, pvsim::Space::Holding, r, quint16(r - kFirst));
    // Replies of 7 bytes (a 160 ms wait) and of 25 bytes (400 ms).
    struct Read {
        int reg, quantity;
    };
    const Read reads[] = {{kFirst, 1}, {kFirst + 1, 1}, {kFirst + 10, 10}, {kFirst + 2, 1},
                          {kFirst + 20, 10}, {kFirst + 3, 1}, {kFirst + 30, 10}};
    struct Case {
        int delayMs;   // every reply this late (0: no fault)
        int runMs;     // polled this long
        bool someAccepted;
    };
    const Case cases[] = {{0, 1500, true}, {300, 6000, true}, {2500, 9000, false}};
    // The console and the simulator on one clock: the late replies land in
    // the later requests' waits as on a line, without the real seconds.
    testsupport::SimClock clk{sim};
    ScopedClock scoped(clk);
    open(Modbus::ModeSerial);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delayMs);
        sim.clearFaults();
        if (c.delayMs)
            sim.addFault(fault(pvsim::FaultKind::Delay, -1, c.delayMs));
        int accepted = 0, sent = 0, stray = 0;
        const qint64 end = clk.monotonicMs() + c.runMs;
        for (size_t i = 0; clk.monotonicMs() < end; ++i) {
            const Read &r = reads[i % std::size(reads)];
            ASSERT_EQ(link.Request(uint32_t(r.reg), uint16_t(r.quantity), 3), 0u);
            ++sent;
            if (!link.Accepted(3))
                continue;
            ++accepted;
            const std::vector<quint16> got = ReplyWords(link, r.quantity);
            for (int k = 0; k < r.quantity; ++k)
                if (got[size_t(k)] != quint16(r.reg - kFirst + k))
                    ++stray;
        }
        EXPECT_EQ(stray, 0) << accepted << " accepted of " << sent;
        if (c.someAccepted) {
            EXPECT_GT(accepted, 0);
        }
        if (c.delayMs == 0) {
            EXPECT_EQ(accepted, sent) << "nothing refused on a sound line";
        }
    }
    // Once the replies are on time again, they count after the late ones
    // have drained.
    sim.clearFaults();
    int accepted = 0;
    for (int i = 0; i < 30 && accepted < 5; ++i) {
        ASSERT_EQ(link.Request(kFirst + 1, 1, 3), 0u);
        accepted += link.Accepted(3) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 5);
    EXPECT_EQ(ReplyWords(link, 1), std::vector<quint16>{1});
}

TEST_F(LinkSim, SilentPortIsReopenedAtTheBaudInForce)
{
    // The scan found the inverter at 9600; it has since been moved to
    // 115200 and the link follows it.
    sim.setDeviceBaud(inverter, 115200);
    open(Modbus::ModeSerial);
    link.InvExist[1] = 1;
    link.SetBaud(5);
    testsupport::SimFakeClock clk{sim};
    ScopedClock scoped(clk);
    sim.setSilentBus(true);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(link.Request(33552, 2, 3), 0u);
    sim.setSilentBus(false);
    // Once at the opening (9600), once by hand, once by the re-opening.
    EXPECT_EQ(view.panelWrites[1], 3) << "re-opened at the twentieth";
    EXPECT_EQ(view.panel(1), QStringLiteral("115200"));
    ASSERT_EQ(link.Request(33552, 2, 3), 0u);
    EXPECT_TRUE(link.Accepted(3)) << "the inverter hears the re-opened port";
    EXPECT_EQ(view.revivals, 1);
    EXPECT_EQ(view.staleMarks, 1);
}

TEST_F(LinkSim, WifiFindsTheAccessPointAtItsOtherAddress)
{
    // The simulator's access point listens on 127.0.0.1 only; the link starts
    // at 127.0.0.2 and switches after the sixth failed send.
    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.2:127.0.0.1"));
    ScopedEnv port("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    testsupport::SimFakeClock clk{sim};
    ScopedClock scoped(clk);
    Modbus wifi;
    FakeLinkView v;
    wifi.SetView(&v);
    wifi.ConnMode = Modbus::ModeWifi;
    wifi.SlaveId = 255;
    wifi.NoConCount = 0;
    ASSERT_EQ(wifi.WifiIp, QStringLiteral("127.0.0.2"));
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(wifi.Request(33552, 12, 3), 0u);
        EXPECT_FALSE(wifi.Accepted(3));
    }
    EXPECT_EQ(wifi.WifiIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(v.events.count(QStringLiteral("Error - Send")), 6);
    EXPECT_TRUE(v.events.contains(QStringLiteral("Try to connect IP:127.0.0.1")));
    ASSERT_EQ(wifi.Request(33552, 12, 3), 0u);
    EXPECT_TRUE(wifi.Accepted(3));
    EXPECT_EQ(ReplyWords(wifi, 12), kProtection);
    EXPECT_EQ(v.panel(5), QStringLiteral("NoCon/NoRx/Error:6/6/0"));
    wifi.TcpClient.CloseAll();
}

} // namespace
