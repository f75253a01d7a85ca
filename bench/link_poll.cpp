// One page's reads through the link against the simulated inverter, on every
// transport, beside a libmodbus master (a bare socket for RTU over TCP)
// that sends the same requests with the same fixed waits as sleeps. The
// floor is worked out here from first principles (bench/benchkit.h: the
// 30 ms gap before a serial write, each frame's bytes at 10 bits a byte,
// the simulator's 5 ms latency, the data logger's 100 ms, the 200 ms after
// a Wi-Fi or Modbus TCP exchange), never from the console's constants; on
// a socket the reply's wait is the simulator's journalled answer time where
// that is above the latency.
// Bars: console / floor at most 1.03, the console's own cost (console less
// peer) at most 0.5 ms an exchange, and under 2 % of a core on every
// transport and while a silent inverter is polled.
// Also prints what DelayMs(30) really takes.
#include "bench/benchkit.h"
#include "bench/peer.h"
#include "common/waits.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "lib/wire.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// A typical page: 12 reads of 2 to 40 registers.
const int kPage[] = {2, 4, 6, 8, 10, 12, 16, 20, 24, 30, 36, 40};
constexpr int kFirstRegister = 1000;
constexpr int kPasses = 3;
constexpr double kRatioBar = 1.03;
constexpr double kOwnBarMs = 0.5;
constexpr double kCoreBar = 0.02;

double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Row {
    QString name;
    double consoleMs = 0, floorMs = 0, cpuMs = 0;
    int exchanges = 0, accepted = 0, requests = 0;
    benchkit::PeerRun peer;
};

// The page kPasses times through the console's link; the simulator's
// journal holds what went over the endpoint.
void runConsole(pv::Modbus &link, pvsim::Simulator &sim, Row &r)
{
    sim.clearJournal();
    const double cpu0 = benchkit::ThreadCpuMs();
    const double t0 = wallMs();
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int q : kPage) {
            ++r.requests;
            if (link.Request(kFirstRegister, uint16_t(q), 3) == 0 && link.Accepted(3))
                ++r.accepted;
        }
    }
    r.consoleMs = wallMs() - t0;
    r.cpuMs = benchkit::ThreadCpuMs() - cpu0;
}

bool report(const Row &r)
{
    const double ratio = r.consoleMs / r.floorMs;
    const double own = r.peer.ran ? (r.consoleMs - r.peer.wallMs) / r.exchanges : 0;
    const double core = r.cpuMs / r.consoleMs;
    QStringList missed;
    if (ratio > kRatioBar)
        missed << QStringLiteral("ratio");
    if (!r.peer.ran || own > kOwnBarMs)
        missed << QStringLiteral("own cost");
    if (core >= kCoreBar)
        missed << QStringLiteral("cpu");
    if (r.accepted != r.requests || r.exchanges != r.requests || r.peer.answered != r.exchanges)
        missed << QStringLiteral("replies");
    std::printf("%-18s %3d exch  console %6.0f ms  floor %6.0f ms  peer %6.0f ms (ratio %.3f, cpu %.3f ms/exch)"
                "  ratio %.3f (bar %.2f)  own %5.2f ms/exch (bar %.1f)  cpu %.3f ms/exch = %.2f %% (bar 2)  %d/%d accepted%s%s\n",
                qPrintable(r.name), r.exchanges, r.consoleMs, r.floorMs, r.peer.wallMs, r.peer.wallMs / r.floorMs,
                r.peer.ran ? r.peer.cpuMs / r.exchanges : 0, ratio, kRatioBar, own,
                kOwnBarMs, r.cpuMs / r.exchanges, 100 * core, r.accepted, r.requests,
                missed.isEmpty() ? "" : "  MISSED: ", qPrintable(missed.join(QStringLiteral(", "))));
    return missed.isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("PVCONSOLE_LOOPBACK_ONLY", "1");

    pvsim::DeviceSpec devSpec;
    QString error;
    // Every register of the page exists, so each read gets its full reply.
    if (!pvsim::parseDeviceText(QStringLiteral("id 1\nbaud 9600\nhr 1000 40*1234\n"), QStringLiteral("bench"),
                                QString(), &devSpec, &error)) {
        std::fprintf(stderr, "device: %s\n", qPrintable(error));
        return 2;
    }
    pvsim::Simulator sim;
    const int device = sim.addDevice(devSpec);
    pvsim::DeviceSpec behind = devSpec;
    behind.id = 2;
    behind.viaLogger = true;
    sim.addDevice(behind);
    sim.setLogger(pvsim::LoggerSpec{247, 9600, 3, "QTX7342405A017"});
    const QString pty = sim.openPty(QString(), &error);
    const int wifi = sim.listenWifi(0, device);
    const int bridge = sim.listenBridge(0, device);
    const int tcp = sim.listenModbusTcp(0);
    if (pty.isEmpty() || wifi <= 0 || bridge <= 0 || tcp <= 0) {
        std::fprintf(stderr, "simulator endpoints: %s\n", qPrintable(error));
        return 2;
    }
    sim.setWireTiming(true);
    sim.setResponseLatencyUs(benchkit::kLatencyUs);
    sim.start();
    qputenv("PVCONSOLE_WIFI_HOSTS", "127.0.0.1:127.0.0.1");
    qputenv("PVCONSOLE_WIFI_PORT", QByteArray::number(wifi));
    qputenv("PVCONSOLE_BRIDGE_PORT", QByteArray::number(bridge));
    qputenv("PVCONSOLE_PLC_PORT", QByteArray::number(tcp));

    // What the 30 ms gap before every serial write really takes.
    {
        double sum = 0, worst = 0;
        const int n = 50;
        for (int i = 0; i < n; ++i) {
            const double t0 = wallMs();
            pv::DelayMs(30);
            const double took = wallMs() - t0;
            sum += took;
            worst = std::max(worst, took);
        }
        std::printf("DelayMs(30): mean %.2f ms, worst %.2f ms over %d\n", sum / n, worst, n);
    }

    std::printf("page: 12 reads of 2..40 registers, %d passes, latency %lld ms, wire-time model on\n", kPasses,
                static_cast<long long>(benchkit::kLatencyUs / 1000));
    bool ok = true;
    pv::Modbus link;
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        sim.setDeviceBaud(device, rate.baud);
        sim.setLoggerBaud(rate.baud);
        for (const bool logger : {false, true}) {
            if (!benchkit::OpenSerial(link, pty))
                return 2;
            link.SetBaud(rate.index);
            link.ConnMode = logger ? pv::Modbus::ModeLogger : pv::Modbus::ModeSerial;
            link.SlaveId = logger ? 2 : 1;
            Row r;
            r.name = (logger ? QStringLiteral("logger serial %1") : QStringLiteral("RS-485 %1")).arg(rate.baud);
            runConsole(link, sim, r);
            link.Comm.Close();
            const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim);
            r.exchanges = int(xs.size());
            r.floorMs = benchkit::SerialFloorMs(xs, rate.baud, logger);
            r.peer = benchkit::ReplayRtu(pty, rate.baud, xs, logger);
            ok &= report(r);
        }
    }

    const struct {
        const char *name;
        int mode, slave, port;
        pvsim::Endpoint endpoint;
        double afterMs; // the plain sleep after each exchange
    } sockets[] = {
        {"Wi-Fi", pv::Modbus::ModeWifi, 255, wifi, pvsim::Endpoint::Wifi, benchkit::waits::kAfterExchangeMs},
        {"bridge", pv::Modbus::ModeBridge, 255, bridge, pvsim::Endpoint::Bridge, 0},
        {"Modbus TCP", pv::Modbus::ModeTcp, 1, tcp, pvsim::Endpoint::ModbusTcp, benchkit::waits::kAfterExchangeMs},
    };
    link.SetPlcIp(QStringLiteral("127.0.0.1"));
    for (const auto &s : sockets) {
        link.ConnMode = s.mode;
        link.SlaveId = quint8(s.slave);
        // The connection (and its 50 ms wait) is made before the clock starts.
        link.Request(kFirstRegister, 2, 3);
        Row r;
        r.name = QString::fromLatin1(s.name);
        runConsole(link, sim, r);
        const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim, s.endpoint);
        r.exchanges = int(xs.size());
        // No wire on a socket (on the bridge the answer time is all there is).
        r.floorMs = benchkit::SocketFloorMs(sim, s.endpoint, s.afterMs);
        r.peer = s.mode == pv::Modbus::ModeTcp ? benchkit::ReplayTcp(s.port, xs)
                                               : benchkit::ReplayRtuOverTcp(s.port, xs, s.afterMs);
        ok &= report(r);
        link.TcpClient.CloseAll();
    }

    // Idle waiting: a silent inverter, every poll run to its limit.
    if (benchkit::OpenSerial(link, pty)) {
        link.SetBaud(5);
        link.SlaveId = 1;
        sim.setSilentBus(true);
        const double cpu0 = benchkit::ThreadCpuMs();
        const double t0 = wallMs();
        for (int i = 0; i < 6; ++i)
            link.Request(kFirstRegister, 40, 3);
        const double wall = wallMs() - t0;
        const double cpu = benchkit::ThreadCpuMs() - cpu0;
        sim.setSilentBus(false);
        link.Comm.Close();
        const bool met = cpu / wall < kCoreBar;
        std::printf("silent inverter: %.0f ms waited, cpu %.1f ms = %.2f %% of a core (bar 2)%s\n", wall, cpu,
                    100.0 * cpu / wall, met ? "" : "  MISSED: cpu");
        ok &= met;
    }
    sim.stop();
    return ok ? 0 : 1;
}
