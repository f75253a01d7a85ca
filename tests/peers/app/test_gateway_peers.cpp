// The Modbus TCP gateway with clients that nobody here wrote (mbpoll,
// pymodbus) while the communication cycle runs on the simulated inverter,
// over the pseudo-terminal at 115200 baud and over the data logger's Modbus
// TCP: reads and writes whose values must match the simulator's, a load of
// eight concurrent clients, and a table of bad requests.

#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace pv;
using linktest::ScopedEnv;

namespace {

constexpr int kDev = 0;
constexpr int kFirstHr = 5001; // register r holds r - 5001 + 1000
constexpr int kHrCount = 100;
constexpr int kFirstIr = 6001;
constexpr int kFirstCoil = 7001;
constexpr int kWriteHr = 5095;
constexpr int kWriteCoil = 7010;
constexpr uint32_t kPolledRegister = 33597; // the rating, read every pass
const int kCoils[9] = {1, 0, 1, 1, 0, 0, 0, 1, 1};

const char kPython[] = "/usr/bin/python3";
const char kMbpoll[] = "/usr/bin/mbpoll";

bool haveClients()
{
    return QFileInfo::exists(QString::fromLatin1(kMbpoll)) && QFileInfo::exists(QString::fromLatin1(kPython))
           && QProcess::execute(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import pymodbus")})
                  == 0;
}

struct ToolRun {
    int exitCode = -1;
    QString out;
};

// Runs a client program to its end (on the calling thread), at most ms.
ToolRun runTool(const QString &program, const QStringList &args, int ms = 60000)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    ToolRun r;
    if (!p.waitForStarted(5000))
        return r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

QJsonObject lastJson(const QString &out)
{
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

// mbpoll's "[reg]: value" lines.
std::vector<int> mbpollValues(const QString &out)
{
    std::vector<int> v;
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();)
        v.push_back(it.next().captured(2).toInt());
    return v;
}

std::vector<int> jsonInts(const QJsonValue &v)
{
    std::vector<int> out;
    for (const QJsonValue &x : v.toArray())
        out.push_back(x.toInt());
    return out;
}

// ---- raw loopback client for what no library sends --------------------------

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

QByteArray mbap(uint16_t tid, const QByteArray &pdu, uint16_t protocol = 0)
{
    const int len = int(pdu.size()) + 1;
    return bytes({tid >> 8, tid & 0xFF, protocol >> 8, protocol & 0xFF, len >> 8, len & 0xFF, 1}) + pdu;
}

QByteArray pdu(int fc, int address, int value)
{
    return bytes({fc, address >> 8, address & 0xFF, value >> 8, value & 0xFF});
}

// Sends, then reads one MBAP frame within ms; empty on silence or an end
// (*closed says which).
QByteArray exchange(quint16 port, const QByteArray &request, int ms, bool *closed, in_addr_t from = INADDR_LOOPBACK)
{
    *closed = false;
    const int fd = linktest::connectLoopback(port, from);
    if (fd < 0)
        return QByteArray();
    if (!request.isEmpty())
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray got;
    const qint64 end = linktest::realMs() + ms;
    while (linktest::realMs() < end) {
        if (got.size() >= 6 && got.size() >= 6 + (uint8_t(got[4]) << 8 | uint8_t(got[5])))
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buf, int(n));
    }
    ::close(fd);
    return got;
}

// Clients from 127.0.0.1 on (client k from 127.0.0.1 + k % hosts) that each
// announce the longest request and trickle a byte of it every 100 ms (never
// idle, never whole), and connect again 200 ms after the gateway closes
// them. On a thread of its own until stopped, for maxMs at most and
// maxConnections in all.
class TrickleFlood {
public:
    TrickleFlood(quint16 port, int clients, int maxMs, int maxConnections, int hosts = 1)
        : m_thread([=, this] { run(port, clients, maxMs, maxConnections, hosts); })
    {
    }
    ~TrickleFlood() { stop(); }
    // Paused, every client closes and none connects until resumed.
    void pause(bool paused) { m_paused = paused; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int connections() const { return m_connections; }
    // The CPU its own thread has used: the flood's, not the console's.
    double cpuSeconds()
    {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return 0;
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

private:
    struct Client {
        int fd = -1;
        qint64 next = 0; // the next byte, or the next connection
    };
    void run(quint16 port, int clients, int maxMs, int maxConnections, int hosts)
    {
        // The flood stands for hosts elsewhere: on the cores it shares with
        // the console here, it takes only what the console leaves.
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
        const QByteArray header = bytes({0, 1, 0, 0, 0, 254, 1});
        std::vector<Client> c(static_cast<size_t>(clients));
        const qint64 end = linktest::realMs() + maxMs;
        while (!m_stop && linktest::realMs() < end) {
            const qint64 now = linktest::realMs();
            if (m_paused) {
                for (Client &k : c)
                    if (k.fd >= 0) {
                        ::close(k.fd);
                        k.fd = -1;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::vector<pollfd> open;
            for (size_t i = 0; i < c.size(); ++i) {
                Client &k = c[i];
                if (k.fd < 0 && now >= k.next && m_connections < maxConnections) {
                    k.fd = linktest::connectLoopback(port, INADDR_LOOPBACK + in_addr_t(int(i) % hosts));
                    ++m_connections;
                    k.next = now + 100;
                    if (k.fd >= 0)
                        ::send(k.fd, header.constData(), size_t(header.size()), MSG_NOSIGNAL);
                    else
                        k.next = now + 200;
                } else if (k.fd >= 0 && now >= k.next) {
                    ::send(k.fd, "\x03", 1, MSG_NOSIGNAL);
                    k.next = now + 100;
                }
                if (k.fd >= 0)
                    open.push_back(pollfd{k.fd, POLLIN, 0});
            }
            ::poll(open.data(), nfds_t(open.size()), 10);
            for (const pollfd &p : open) {
                char buf[64];
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)) || ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                    continue;
                for (Client &k : c)
                    if (k.fd == p.fd) {
                        ::close(k.fd);
                        k.fd = -1;
                        k.next = linktest::realMs() + 200;
                    }
            }
        }
        for (Client &k : c)
            if (k.fd >= 0)
                ::close(k.fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

QStringList filesUnder(const QString &dir)
{
    QStringList out;
    for (QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        out << it.next();
    out.sort();
    return out;
}

// "Special > Create Server" of the layout-edit popup menu, as the user
// chooses it.
void ChooseCreateServer(TForm_Main &w)
{
    for (QAction *a : w.ScrollPopMenu->findChildren<QAction *>())
        if (a->data().toInt() == 997 && a->text() == QStringLiteral("Create Server")) {
            a->trigger();
            return;
        }
    ADD_FAILURE() << "no \"Create Server\" in the menu";
}

// ---- the fixture ----------------------------------------------------------------

enum class Transport { Pty, ModbusTcp };

class GatewayPeers : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        if (needsClients && !haveClients())
            GTEST_SKIP() << "mbpoll or python3-pymodbus missing";
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 115200));
        if (secondInverter)
            sim.addDevice(SimDevice("inverter-1p.txt", 2, 115200));
        QString error;
        for (int i = 0; i < kHrCount; ++i)
            sim.setValue(kDev, pvsim::Space::Holding, kFirstHr + i, quint16(1000 + i));
        for (int i = 0; i < 4; ++i)
            sim.setValue(kDev, pvsim::Space::Input, kFirstIr + i, quint16(2000 + i));
        for (int i = 0; i < 9; ++i)
            sim.setValue(kDev, pvsim::Space::Coil, kFirstCoil + i, quint16(kCoils[i]));
        sim.setValue(kDev, pvsim::Space::Coil, kWriteCoil, 0);
        sim.setValue(kDev, pvsim::Space::Coil, kWriteCoil + 1, 0);
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        tcpPort = sim.listenModbusTcp(0, &error);
        ASSERT_GT(tcpPort, 0) << qPrintable(error);
        sim.setResponseLatencyUs(1000);
        sim.setWireTiming(true);
        sim.start();
        ASSERT_TRUE(home.isValid());
        plcPort = std::make_unique<ScopedEnv>("PVCONSOLE_PLC_PORT", QString::number(tcpPort));
        w.ModbusLink.PrepareUserCmdLog(home.path() + u'/');
        w.AppDir = home.path() + u'/';

        ChooseCreateServer(w);
        ASSERT_TRUE(w.ModbusGateway.Running());
        port = w.ModbusGateway.Port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        w.ModbusGateway.Stop();
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    void open(Transport t)
    {
        Modbus &link = w.ModbusLink;
        link.SlaveId = 1;
        if (t == Transport::Pty) {
            ASSERT_EQ(link.OpenCom(pty), 0u);
            link.ConnMode = Modbus::ModeSerial;
            link.InvExist[1] = 5;
            link.SetBaud(5);
            ASSERT_EQ(link.Comm.Baud, 115200);
        } else {
            link.ConnMode = Modbus::ModeTcp;
            link.SetPlcIp(QStringLiteral("127.0.0.1"));
            link.TcpClient.CloseAll();
        }
    }

    // Runs the cycle (one reader of the rating, every pass) while clients()
    // runs on a thread of its own; the cycle ends when it has returned, or
    // after limitMs at the latest.
    void runWithClients(const std::function<void()> &clients, int limitMs)
    {
        std::atomic<bool> done{false};
        std::thread worker;
        const qint64 limit = linktest::realMs() + limitMs;
        w.PollReaders = {
            [&](Modbus &link, quint8 stop) -> int {
                if (stop == 1)
                    return 1;
                if (!worker.joinable())
                    worker = std::thread([&] {
                        clients();
                        done = true;
                    });
                if (link.CmdCode != 0)
                    return 0;
                if (link.Request(kPolledRegister, 1, 3) != 0)
                    return 1;
                if (link.Accepted(3)) {
                    polled = link.RxFrame[3] << 8 | link.RxFrame[4];
                    std::lock_guard<std::mutex> hold(passLock);
                    passTimes.push_back(nowUs());
                }
                return 0;
            },
            [&](Modbus &, quint8 stop) -> int {
                if (stop == 1)
                    return 1;
                if (done || linktest::realMs() > limit)
                    w.ClosePortClick();
                return 0;
            },
        };
        w.CommLoop();
        if (worker.joinable())
            worker.join();
    }

    linktest::HybridClock clk;
    ScopedClock scopedClock{clk};
    pvsim::Simulator sim;
    QString pty;
    int tcpPort = 0;
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> plcPort;
    ScopedEnv gatewayPort{"PVCONSOLE_GATEWAY_PORT", QStringLiteral("0")};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
    quint16 port = 0;
    int polled = -1;
    std::mutex passLock;
    std::vector<qint64> passTimes; // when each read of the polled register was accepted (µs)
    bool needsClients = true; // mbpoll and pymodbus
    bool secondInverter = false; // ID 2 on the bus beside ID 1, the polled one
};

TEST_P(GatewayPeers, MbpollAndPymodbusReadAndWriteTheSimulatorsValues)
{
    open(GetParam());
    const QStringList tcp = {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                             QStringLiteral("-a"), QStringLiteral("1"),   QStringLiteral("-1"), QStringLiteral("-o"),
                             QStringLiteral("5")};
    const QString host = QStringLiteral("127.0.0.1");
    auto mb = [&](const QString &type, int reg, int count, const QStringList &values = {}) {
        QStringList args = tcp + QStringList{QStringLiteral("-t"), type, QStringLiteral("-r"), QString::number(reg)};
        if (values.isEmpty())
            args += QStringList{QStringLiteral("-c"), QString::number(count)};
        return runTool(QString::fromLatin1(kMbpoll), args + QStringList{host} + values);
    };
    ToolRun hr, ir, co, whr, wco, py;
    QByteArray raw;
    bool rawClosed = false;
    runWithClients(
        [&] {
            hr = mb(QStringLiteral("4"), kFirstHr, 10);
            ir = mb(QStringLiteral("3"), kFirstIr, 4);
            co = mb(QStringLiteral("0"), kFirstCoil, 9);
            whr = mb(QStringLiteral("4"), kWriteHr, 1, {QStringLiteral("4321")});
            wco = mb(QStringLiteral("0"), kWriteCoil, 1, {QStringLiteral("1")});
            raw = exchange(port, mbap(0x1234, pdu(3, kFirstHr + 2 - 1, 1)), 5000, &rawClosed);
            // pymodbus writes the next register and coil up from mbpoll's.
            py = runTool(QString::fromLatin1(kPython),
                         {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/app/gateway_client.py"),
                          QStringLiteral("converse"), QString::number(port), QStringLiteral("1"),
                          QString::number(kFirstHr), QString::number(kFirstIr), QString::number(kFirstCoil),
                          QString::number(kWriteHr + 1), QString::number(kWriteCoil + 1)});
        },
        60000);

    EXPECT_EQ(hr.exitCode, 0) << qPrintable(hr.out);
    EXPECT_EQ(mbpollValues(hr.out), (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
    EXPECT_EQ(mbpollValues(ir.out), (std::vector<int>{2000, 2001, 2002, 2003})) << qPrintable(ir.out);
    EXPECT_EQ(mbpollValues(co.out), std::vector<int>(std::begin(kCoils), std::end(kCoils))) << qPrintable(co.out);
    EXPECT_EQ(whr.exitCode, 0) << qPrintable(whr.out);
    EXPECT_EQ(wco.exitCode, 0) << qPrintable(wco.out);
    EXPECT_EQ(sim.value(kDev, pvsim::Space::Holding, kWriteHr), std::optional<quint16>(4321));
    EXPECT_EQ(sim.value(kDev, pvsim::Space::Coil, kWriteCoil), std::optional<quint16>(1));

    // The reply carries the request's transaction identifier.
    EXPECT_EQ(raw, bytes({0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 1002 >> 8, 1002 & 0xFF}));

    const QJsonObject j = lastJson(py.out);
    EXPECT_EQ(py.exitCode, 0) << qPrintable(py.out);
    EXPECT_EQ(jsonInts(j[QStringLiteral("hr")]), (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}))
        << qPrintable(py.out);
    EXPECT_EQ(jsonInts(j[QStringLiteral("ir")]), (std::vector<int>{2000, 2001, 2002, 2003}));
    EXPECT_EQ(jsonInts(j[QStringLiteral("coils")]), std::vector<int>(std::begin(kCoils), std::end(kCoils)));
    EXPECT_EQ(j[QStringLiteral("write_hr")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(j[QStringLiteral("write_coil")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(jsonInts(j[QStringLiteral("reread")]), std::vector<int>{4321});
    EXPECT_EQ(sim.value(kDev, pvsim::Space::Holding, kWriteHr + 1), std::optional<quint16>(4321));
    EXPECT_EQ(sim.value(kDev, pvsim::Space::Coil, kWriteCoil + 1), std::optional<quint16>(1));
    EXPECT_GT(PollRoundCounter, 0);
    EXPECT_TRUE(dialogs.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, GatewayPeers, ::testing::Values(Transport::Pty, Transport::ModbusTcp),
                         [](const auto &info) { return info.param == Transport::Pty ? "Pty" : "ModbusTcp"; });

class GatewayPtyPeers : public GatewayPeers {};

class GatewayTwoInverters : public GatewayPeers {
protected:
    GatewayTwoInverters() { secondInverter = true; }
};

// On a bus of two inverters, pymodbus writes value + unit to one register of
// each unit and reads it back: unit 1 and 2 reach their own inverter, 0 and
// 255 (no unit named) the polled one, and 250, which no inverter can have,
// is answered "gateway path unavailable" without a frame on the bus. What
// landed where is the simulator's, not the console's, word.
TEST_F(GatewayTwoInverters, EachUnitReachesItsOwnInverterAndNoneABroadcast)
{
    constexpr int kReg = 20013;
    constexpr int kId1 = 0, kId2 = 1; // the simulator's device handles
    open(Transport::Pty);
    sim.setValue(kId1, pvsim::Space::Holding, kReg, 0);
    sim.setValue(kId2, pvsim::Space::Holding, kReg, 0);
    const int journalFrom = sim.journalSize();
    ToolRun py;
    runWithClients(
        [&] {
            py = runTool(QString::fromLatin1(kPython),
                         {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/app/gateway_client.py"),
                          QStringLiteral("units"), QString::number(port), QString::number(kReg),
                          QStringLiteral("500"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0"),
                          QStringLiteral("255"), QStringLiteral("250")});
        },
        60000);
    ASSERT_EQ(py.exitCode, 0) << qPrintable(py.out);
    const QJsonObject j = lastJson(py.out);
    struct Want {
        const char *unit;
        QJsonValue read;
    };
    const Want wants[] = {{"2", 502}, {"1", 501}, {"0", 500}, {"255", 755}, {"250", QStringLiteral("exception 10")}};
    for (const Want &want : wants) {
        SCOPED_TRACE(want.unit);
        const QJsonObject u = j[QLatin1String(want.unit)].toObject();
        EXPECT_EQ(u[QStringLiteral("write")].toString(),
                  want.read.isString() ? QStringLiteral("exception 10") : QStringLiteral("ok"));
        EXPECT_EQ(u[QStringLiteral("read")], want.read) << qPrintable(py.out);
    }
    EXPECT_EQ(sim.value(kId2, pvsim::Space::Holding, kReg), std::optional<quint16>(502));
    EXPECT_EQ(sim.value(kId1, pvsim::Space::Holding, kReg), std::optional<quint16>(755));

    // The writes in the order they reached the bus, with the inverter each landed on.
    QList<QPair<int, int>> writes;
    for (const pvsim::JournalEntry &e : sim.journalSince(journalFrom)) {
        if (e.kind == pvsim::JournalEntry::Write && e.reg == kReg)
            writes.append({e.deviceId, e.value});
        if (e.kind == pvsim::JournalEntry::Received && !e.bytes.isEmpty()) {
            EXPECT_TRUE(uint8_t(e.bytes[0]) == 1 || uint8_t(e.bytes[0]) == 2) << qPrintable(e.toString());
        }
    }
    EXPECT_EQ(writes, (QList<QPair<int, int>>{{2, 502}, {1, 501}, {1, 500}, {1, 755}}));
}

// Chosen again while it runs, the server goes on on its port; another
// console on the same port is told that the port is taken.
TEST_F(GatewayPtyPeers, CreateServerAgainKeepsServingAndATakenPortIsSaid)
{
    open(Transport::Pty);
    ChooseCreateServer(w);
    EXPECT_TRUE(w.ModbusGateway.Running());
    EXPECT_EQ(w.ModbusGateway.Port(), port);
    ToolRun hr;
    runWithClients(
        [&] {
            hr = runTool(QString::fromLatin1(kMbpoll),
                         {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                          QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("-t"),
                          QStringLiteral("4"), QStringLiteral("-r"), QString::number(kFirstHr), QStringLiteral("-c"),
                          QStringLiteral("3"), QStringLiteral("127.0.0.1")});
        },
        30000);
    EXPECT_EQ(mbpollValues(hr.out), (std::vector<int>{1000, 1001, 1002})) << qPrintable(hr.out);
    EXPECT_TRUE(dialogs.shown().empty());

    // Another program on the port: the console says so and serves nothing.
    w.ModbusGateway.Stop();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
    const quint16 taken = ntohs(a.sin_port);
    {
        ScopedEnv onTaken("PVCONSOLE_GATEWAY_PORT", QString::number(taken));
        ChooseCreateServer(w);
    }
    ::close(holder);
    EXPECT_FALSE(w.ModbusGateway.Running());
    EXPECT_EQ(dialogs.texts(), QStringList{QStringLiteral("The Modbus TCP server cannot start: another program is "
                                                          "using port %1.")
                                               .arg(taken)});
}

TEST_F(GatewayPtyPeers, EightClientsOfAHundredRequestsEachAt115200Baud)
{
    open(Transport::Pty);
    // The inverter answers every request, however late a busy machine runs
    // the simulator's thread beside eight clients: its reply is waited for.
    clk.setSliceMs(2000);
    // The window keeps answering: a timer of its thread goes on ticking.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);

    ToolRun load;
    int passesBefore = -1, passesAfter = -1, ticksBefore = -1;
    runWithClients(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            passesBefore = PollRoundCounter;
            ticksBefore = ticks;
            load = runTool(QString::fromLatin1(kPython),
                           {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/app/gateway_client.py"),
                            QStringLiteral("load"), QString::number(port), QStringLiteral("1"), QStringLiteral("8"),
                            QStringLiteral("100"), QString::number(kFirstHr)},
                           90000);
            passesAfter = PollRoundCounter;
            // The first pass after the load paints what the inverter has now.
            sim.setValue(kDev, pvsim::Space::Holding, int(kPolledRegister), 4711);
            const int at = PollRoundCounter;
            const qint64 end = linktest::realMs() + 5000;
            while (PollRoundCounter < at + 2 && linktest::realMs() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        100000);

    const QJsonObject j = lastJson(load.out);
    ASSERT_EQ(load.exitCode, 0) << qPrintable(load.out);
    const QJsonObject exceptions = j[QStringLiteral("exceptions")].toObject();
    int exceptionCount = 0;
    for (const QJsonValue &v : exceptions)
        exceptionCount += v.toInt();
    const int noAnswer = exceptions[QStringLiteral("11")].toInt();
    std::cout << "[ load     ] " << j[QStringLiteral("per_second")].toDouble() << " requests/s, longest wait "
              << j[QStringLiteral("longest_ms")].toDouble() << " ms, 0B replies " << noAnswer << ", "
              << j[QStringLiteral("seconds")].toDouble() << " s for 800 requests" << std::endl;
    ::testing::Test::RecordProperty("requests_per_second", QString::number(j[QStringLiteral("per_second")].toDouble()).toStdString());
    ::testing::Test::RecordProperty("longest_wait_ms", QString::number(j[QStringLiteral("longest_ms")].toDouble()).toStdString());

    EXPECT_EQ(j[QStringLiteral("ok")].toInt() + j[QStringLiteral("wrong")].toInt() + exceptionCount
                  + j[QStringLiteral("none")].toInt(),
              800);
    EXPECT_EQ(j[QStringLiteral("wrong")].toInt(), 0) << "a reply with another request's data";
    EXPECT_EQ(j[QStringLiteral("none")].toInt(), 0) << "a request without a reply";
    EXPECT_EQ(noAnswer, 0);
    EXPECT_EQ(j[QStringLiteral("ok")].toInt(), 800) << qPrintable(load.out);
    EXPECT_GT(passesAfter, passesBefore + 100) << "the cycle keeps running";
    EXPECT_GT(ticks, ticksBefore + 5) << "the window keeps answering";
    EXPECT_EQ(polled, 4711);
}

// Under the write lock a client's write is answered with exception 04, and
// the engineer reads why in the event log beside the gateway's own lines.
TEST_F(GatewayPtyPeers, UnderTheWriteLockAWriteIsRefusedAndSaidInTheEventLog)
{
    open(Transport::Pty);
    w.WritePermission = 1;
    QByteArray reply;
    bool closed = false;
    runWithClients([&] { reply = exchange(port, mbap(9, pdu(6, kWriteHr - 1, 4321)), 5000, &closed); }, 30000);
    QCoreApplication::processEvents(); // the gateway threads' posted lines
    EXPECT_EQ(reply, bytes({0, 9, 0, 0, 0, 3, 1, 0x86, 0x04}));
    EXPECT_EQ(sim.value(kDev, pvsim::Space::Holding, kWriteHr), std::optional<quint16>(kWriteHr - kFirstHr + 1000));
    const QStringList lines = w.List_Event->toPlainText().split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("TCP_Lock: Permission denied"))) << qPrintable(lines.join(" | "));
    EXPECT_TRUE(lines.contains(QStringLiteral("Client IP: 127.0.0.1"))) << qPrintable(lines.join(" | "));
    EXPECT_TRUE(dialogs.shown().empty()) << "no box in the middle of the work";
}

TEST_F(GatewayPtyPeers, BadRequestsGetTheirAnswerOrDisconnectionAndTheConsoleStaysUp)
{
    open(Transport::Pty);
    struct Case {
        const char *what;
        QByteArray request;
        QByteArray reply; // empty: disconnected without a reply
    };
    const Case cases[] = {
        {"short frame", bytes({0, 1, 0, 0, 0}), {}},
        {"wrong protocol identifier", mbap(2, pdu(3, 0, 1), 0x0001), {}},
        {"function 0x65", mbap(3, pdu(0x65, 0, 1)), bytes({0, 3, 0, 0, 0, 3, 1, 0xE5, 0x01})},
        {"quantity 0", mbap(4, pdu(3, 0, 0)), bytes({0, 4, 0, 0, 0, 3, 1, 0x83, 0x03})},
        {"quantity 2001", mbap(5, pdu(1, 0, 2001)), bytes({0, 5, 0, 0, 0, 3, 1, 0x81, 0x03})},
        {"coil value neither ON nor OFF", mbap(6, pdu(5, kWriteCoil - 1, 0x1234)), bytes({0, 6, 0, 0, 0, 3, 1, 0x85, 0x03})},
        {"silent client", QByteArray(), {}},
    };
    struct Got {
        QByteArray reply;
        bool closed;
    };
    std::vector<Got> got;
    QStringList filesBefore, filesAfter;
    QByteArray good;
    bool goodClosed = false;
    runWithClients(
        [&] {
            filesBefore = filesUnder(home.path());
            for (const Case &c : cases) {
                Got g;
                g.reply = exchange(port, c.request, 4000, &g.closed);
                got.push_back(g);
            }
            filesAfter = filesUnder(home.path());
            good = exchange(port, mbap(7, pdu(3, kFirstHr - 1, 1)), 5000, &goodClosed);
        },
        60000);

    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(got[i].reply.toHex().toStdString(), cases[i].reply.toHex().toStdString());
        if (cases[i].reply.isEmpty()) {
            EXPECT_TRUE(got[i].closed) << "disconnected";
        }
    }
    EXPECT_EQ(filesAfter, filesBefore) << "no file appears under the program folder";
    EXPECT_EQ(good, bytes({0, 7, 0, 0, 0, 5, 1, 3, 2, 1000 >> 8, 1000 & 0xFF})) << "the console stays up";
    EXPECT_TRUE(dialogs.shown().empty());
}

// 300 clients from eight hosts (127.0.0.1 to .8) that hold every slot they
// get with a request that never completes, and come back when closed: a
// client from a ninth host (127.0.0.9) is still answered within a second,
// with the simulator's values; the flood costs the console little CPU and
// its own polling keeps its pace; afterwards no thread or descriptor is
// left over.
class GatewayFloodSim : public GatewayPeers {
protected:
    GatewayFloodSim()
    {
        needsClients = false;
        // The simulator always answers here; beside other tests on two
        // cores it may answer late, which the bus's own wait would take.
        clk.setSliceMs(1000);
    }
};

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The console's CPU (a share of one core) over stretches of time, less what
// the flood's own thread used, and its polling rate (passes a second) from
// the median time between passes: other tests beside this one stretch some
// passes now and then, which moves the mean but not the median.
struct Pace {
    double cpuSeconds = 0, seconds = 0;
    std::vector<qint64> gaps; // µs between passes
    double cpu() const { return seconds > 0 ? cpuSeconds / seconds : 0; }
    double rate() const
    {
        if (gaps.empty())
            return 0;
        std::vector<qint64> g = gaps;
        std::nth_element(g.begin(), g.begin() + std::ptrdiff_t(g.size() / 2), g.end());
        return 1e6 / double(std::max<qint64>(g[g.size() / 2], 1));
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

TEST_F(GatewayFloodSim, ANinthHostIsServedWhileEightHostsFloodTheGateway)
{
    constexpr int kRounds = 16;
    open(Transport::Pty);
    struct Asked {
        int reg;
        QByteArray reply;
        qint64 ms;
    };
    std::vector<Asked> asked;
    int most = 0, flooded = 0;
    Pace quiet, flooding;
    // Each round's flooded rate over the quiet rate next to it: what runs
    // beside this test (the sanitizer build or the fuzz step, at the lowest
    // priority) loads the cores in phases of a second or more, which a pair
    // of neighbouring stretches shares and the median of the rounds passes
    // over.
    std::vector<double> ratios;
    double floodCpu = 0;
    int fds0 = -1, threads0 = -1, fds1 = -1, threads1 = -1, leftClients = -1;
    runWithClients(
        [&] {
            const auto waitClients = [&](const std::function<bool(int)> &done) {
                const qint64 t0 = linktest::realMs();
                while (!done(w.ModbusGateway.ClientThreads()) && linktest::realMs() < t0 + 3000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            // One stretch, added to the totals; its own pace is returned.
            const auto measure = [&](Pace &total, TrickleFlood &flood) {
                const auto cpu = [&] { return processCpuSeconds() - flood.cpuSeconds(); };
                Pace pace;
                const double c0 = cpu();
                const qint64 t0 = nowUs();
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                const qint64 t1 = nowUs();
                pace.cpuSeconds = cpu() - c0;
                pace.seconds = double(t1 - t0) / 1e6;
                {
                    std::lock_guard<std::mutex> hold(passLock);
                    for (size_t k = 1; k < passTimes.size(); ++k)
                        if (passTimes[k - 1] >= t0 && passTimes[k] <= t1)
                            pace.gaps.push_back(passTimes[k] - passTimes[k - 1]);
                }
                total.cpuSeconds += pace.cpuSeconds;
                total.seconds += pace.seconds;
                total.gaps.insert(total.gaps.end(), pace.gaps.begin(), pace.gaps.end());
                return pace;
            };
            fds0 = linktest::procEntries("/proc/self/fd");
            threads0 = linktest::procEntries("/proc/self/task");
            {
                TrickleFlood flood(port, 300, 60000, 100000, 8);
                // Quiet and flooded stretches in turn, so that what the tests
                // beside this one do meanwhile weighs on both alike; every
                // other round floods first, so that a load that grows or
                // falls over the rounds favours neither. The ninth host's
                // requests below take bus time of their own.
                const auto quietStretch = [&] {
                    flood.pause(true);
                    waitClients([](int n) { return n == 0; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return measure(quiet, flood);
                };
                const auto floodedStretch = [&] {
                    flood.pause(false);
                    waitClients([](int n) { return n >= 32; });
                    return measure(flooding, flood);
                };
                for (int round = 0; round < kRounds; ++round) {
                    Pace calm, during;
                    if (round % 2 == 0) {
                        calm = quietStretch();
                        during = floodedStretch();
                    } else {
                        during = floodedStretch();
                        calm = quietStretch();
                    }
                    if (calm.rate() > 0)
                        ratios.push_back(during.rate() / calm.rate());
                }
                flood.pause(false);
                waitClients([](int n) { return n >= 32; });
                {
                    for (int i = 0; i < 20; ++i) {
                        const int reg = kFirstHr + (i * 7) % kHrCount;
                        // Closed before its answer, it connects again at once, as
                        // Modbus TCP clients do; the answer is due within the second.
                        bool closed = false;
                        QByteArray reply;
                        const qint64 t = linktest::realMs();
                        do {
                            reply = exchange(port, mbap(uint16_t(0x200 + i), pdu(3, reg - 1, 1)), 3000, &closed,
                                             INADDR_LOOPBACK + 8);
                        } while (reply.isEmpty() && closed && linktest::realMs() < t + 1000);
                        asked.push_back({reg, reply, linktest::realMs() - t});
                        most = std::max(most, w.ModbusGateway.ClientThreads());
                        std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    }
                }
                floodCpu = flood.cpuSeconds();
                flood.stop();
                flooded = flood.connections();
            }
            // Every flooding connection ends with the flood; the last
            // finished threads are joined at the next accept.
            const qint64 t1 = linktest::realMs();
            while (w.ModbusGateway.ClientThreads() > 0 && linktest::realMs() < t1 + 4000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            leftClients = w.ModbusGateway.ClientThreads();
            bool closed = false;
            exchange(port, QByteArray(), 50, &closed);
            while (linktest::procEntries("/proc/self/task") != threads0 && linktest::realMs() < t1 + 7000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            threads1 = linktest::procEntries("/proc/self/task");
            fds1 = linktest::procEntries("/proc/self/fd");
        },
        90000);

    EXPECT_GT(flooded, 1000) << "the flood came back after it was closed";
    EXPECT_LE(most, 64) << "32 slots, and at most as many threads closing";
    ASSERT_EQ(asked.size(), 20u);
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i].reg);
        const int v = asked[i].reg - kFirstHr + 1000;
        EXPECT_EQ(asked[i].reply, bytes({0x02, int(i), 0, 0, 0, 5, 1, 3, 2, v >> 8, v & 0xFF}));
        EXPECT_LE(asked[i].ms, 1000);
    }
    std::cout << "quiet: " << quiet.cpu() << " of a core, " << quiet.rate() << " passes/s; flood: " << flooding.cpu()
              << " of a core, " << flooding.rate() << " passes/s, " << flooded << " connections, its own thread "
              << floodCpu << " s; rounds' rates flooded / quiet:";
    for (double r : ratios)
        std::cout << " " << r;
    std::cout << "\n";
    EXPECT_LE(flooding.cpu() - quiet.cpu(), 0.25) << "the flood's cost to the console, of one core";
    EXPECT_EQ(ratios.size(), size_t(kRounds));
    EXPECT_GE(median(ratios), 0.95) << "the console's polling under the flood";
    EXPECT_EQ(leftClients, 0);
    EXPECT_EQ(threads1, threads0);
    EXPECT_EQ(fds1, fds0);
}

// Sixteen pymodbus clients from one host, while nobody else asks for a slot,
// each get every answer, right.
TEST_F(GatewayPtyPeers, SixteenClientsOfOneHostAreAllServed)
{
    open(Transport::Pty);
    for (int i = kHrCount; i < 16 * 10 + 4; ++i) // each client reads ten registers of its own
        sim.setValue(kDev, pvsim::Space::Holding, kFirstHr + i, quint16(1000 + i));
    ToolRun load;
    runWithClients(
        [&] {
            load = runTool(QString::fromLatin1(kPython),
                           {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/peers/app/gateway_client.py"),
                            QStringLiteral("load"), QString::number(port), QStringLiteral("1"), QStringLiteral("16"),
                            QStringLiteral("10"), QString::number(kFirstHr)},
                           60000);
        },
        70000);
    ASSERT_EQ(load.exitCode, 0) << qPrintable(load.out);
    const QJsonObject j = lastJson(load.out);
    EXPECT_EQ(j[QStringLiteral("ok")].toInt(), 160) << qPrintable(load.out);
}

} // namespace
