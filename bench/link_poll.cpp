// One page's reads through the link against the simulated inverter, on every
// transport, compared with the time the link cannot go below: its own fixed
// delays (the 30 ms gap before a serial write, the data logger's 100 ms, the
// 200 ms pause after a Wi-Fi or Modbus TCP exchange) plus the simulator's
// wire time and response latency. The bar: measured / floor at most 1.05.
// Also prints what DelayMs(30) really takes and the CPU the waiting costs.
#include "common/waits.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "lib/wire.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// A typical page: 12 reads of 2 to 40 registers.
const int kPage[] = {2, 4, 6, 8, 10, 12, 16, 20, 24, 30, 36, 40};
constexpr int kFirstRegister = 1000;
constexpr int kPasses = 3;
constexpr qint64 kLatencyUs = 5000;
constexpr double kBar = 1.05;

double cpuMs(clockid_t which)
{
    timespec t{};
    clock_gettime(which, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wallMs()
{
    return double(pv::clock().monotonicMs());
}

struct Result {
    double measuredMs = 0;
    double floorMs = 0;   // with the simulator's reply times as they were
    double nominalMs = 0; // with the model's wire time and latency
    double cpuMs = 0; // main thread
    int accepted = 0;
    int requests = 0;
};

// The fixed delays of the link around one exchange whose reply the
// simulator delivered simUs after the request.
double floorMs(int mode, double simMs)
{
    switch (mode) {
    case pv::Modbus::ModeSerial: return pv::Modbus::kSerialGapMs + simMs;
    // The logger's extra wait starts when the request is out, so the reply
    // travels meanwhile: whichever is longer counts.
    case pv::Modbus::ModeLogger: return pv::Modbus::kSerialGapMs + std::max<double>(pv::Modbus::kLoggerExtraMs, simMs);
    case pv::Modbus::ModeWifi:
    case pv::Modbus::ModeTcp: return simMs + pv::Modbus::kAfterExchangeMs;
    default: return simMs;
    }
}

Result runPage(pv::Modbus &link, int mode, int baud, pvsim::Simulator &sim)
{
    Result r;
    // The model's figures: wire time of request and reply plus the set latency.
    for (int pass = 0; pass < kPasses; ++pass)
        for (int q : kPage)
            r.nominalMs += floorMs(mode, pvsim::Simulator::exchangeTimeUs(8, 2 * q + 5, baud, kLatencyUs) / 1e3);
    sim.clearJournal();
    const double cpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double t0 = wallMs();
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int q : kPage) {
            ++r.requests;
            if (link.Request(kFirstRegister, uint16_t(q), 3) == 0 && link.Accepted(3))
                ++r.accepted;
        }
    }
    r.measuredMs = wallMs() - t0;
    r.cpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    // What the simulator really took from each request to its reply (its
    // scheduler is a little late now and then): the floor of that exchange.
    qint64 rx = -1;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind == pvsim::JournalEntry::Received) {
            rx = e.timeUs;
        } else if (e.kind == pvsim::JournalEntry::Sent && rx >= 0) {
            r.floorMs += floorMs(mode, (e.timeUs - rx) / 1e3);
            rx = -1;
        }
    }
    return r;
}

bool report(const char *name, const Result &r)
{
    const double ratio = r.measuredMs / r.floorMs;
    const bool ok = ratio <= kBar && r.accepted == r.requests;
    std::printf("%-26s %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)  [model floor %6.0f ms, ratio %.3f]"
                "  overhead %.2f ms/request  cpu %4.2f %%  %d/%d accepted%s\n",
                name, r.measuredMs, r.floorMs, ratio, kBar, r.nominalMs, r.measuredMs / r.nominalMs,
                (r.measuredMs - r.floorMs) / r.requests, 100.0 * r.cpuMs / r.measuredMs, r.accepted, r.requests,
                ok ? "" : "  MISSED");
    return ok;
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
    sim.setResponseLatencyUs(kLatencyUs);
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
        std::printf("DelayMs(30): mean %.1f ms, worst %.1f ms over %d\n", sum / n, worst, n);
    }

    std::printf("page: 12 reads of 2..40 registers, %d passes, latency %lld ms, wire-time model on\n", kPasses,
                static_cast<long long>(kLatencyUs / 1000));
    bool ok = true;
    pv::Modbus link;
    for (int baud : {9600, 115200}) {
        const int index = pvsim::indexFromBaud(baud);
        sim.setDeviceBaud(device, baud);
        sim.setLoggerBaud(baud);
        if (link.OpenCom(pty) != 0) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(pty));
            return 2;
        }
        link.SetBaud(index);
        link.SlaveId = 1;
        link.ConnMode = pv::Modbus::ModeSerial;
        ok &= report(qPrintable(QStringLiteral("RS-485 %1").arg(baud)), runPage(link, pv::Modbus::ModeSerial, baud, sim));
        link.ConnMode = pv::Modbus::ModeLogger;
        link.SlaveId = 2;
        ok &= report(qPrintable(QStringLiteral("data logger serial %1").arg(baud)),
                     runPage(link, pv::Modbus::ModeLogger, baud, sim));
        link.Comm.Close();
    }
    link.ConnMode = pv::Modbus::ModeWifi;
    link.SlaveId = 255;
    ok &= report("Wi-Fi", runPage(link, pv::Modbus::ModeWifi, 0, sim));
    link.ConnMode = pv::Modbus::ModeBridge;
    ok &= report("bridge", runPage(link, pv::Modbus::ModeBridge, 0, sim));
    link.ConnMode = pv::Modbus::ModeTcp;
    link.SlaveId = 1;
    link.SetPlcIp(QStringLiteral("127.0.0.1"));
    ok &= report("Modbus TCP", runPage(link, pv::Modbus::ModeTcp, 0, sim));
    link.TcpClient.CloseAll();

    // Idle waiting: a silent inverter, every poll run to its limit.
    {
        if (link.OpenCom(pty) == 0) {
            link.SetBaud(5);
            link.SlaveId = 1;
            sim.setSilentBus(true);
            const double cpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            const double t0 = wallMs();
            for (int i = 0; i < 6; ++i)
                link.Request(kFirstRegister, 40, 3);
            const double wall = wallMs() - t0;
            const double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
            sim.setSilentBus(false);
            link.Comm.Close();
            std::printf("silent inverter: %.0f ms waited, cpu %.1f ms = %.2f %% of a core\n", wall, cpu,
                        100.0 * cpu / wall);
            ok &= cpu / wall < 0.02;
        }
    }
    sim.stop();
    return ok ? 0 : 1;
}
