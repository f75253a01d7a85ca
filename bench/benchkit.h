#pragma once
// What the serial benchmarks share: the simulator on its pseudo-terminal
// with the wire-time model, and the floor of the exchanges it journalled.

#include "lib/datafile.h"
#include "lib/simulator.h"
#include "link/modbus.h"

#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace benchkit {

constexpr qint64 kLatencyUs = 5000;

// Offscreen unless a platform is set, and no peer beyond loopback.
inline void HeadlessAndLoopbackOnly()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PVCONSOLE_LOOPBACK_ONLY", "1");
}

// A device of the simulator's shipped data files, or false after a line on
// stderr.
inline bool LoadDevice(const char *file, pvsim::DeviceSpec *spec)
{
    QString error;
    if (pvsim::loadDeviceFile(pvsim::defaultDataDir() + u'/' + QLatin1String(file), spec, &error))
        return true;
    std::fprintf(stderr, "device: %s\n", qPrintable(error));
    return false;
}

// The link on the pseudo-terminal in RS-485 mode, or false after a line on
// stderr.
inline bool OpenSerial(pv::Modbus &link, const QString &pty)
{
    if (link.OpenCom(pty) != 0) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(pty));
        return false;
    }
    link.ConnMode = pv::Modbus::ModeSerial;
    return true;
}

// Opens the pseudo-terminal (wire-time model on, latency 5 ms) and starts
// the simulator; the terminal's path, or empty after a line on stderr.
inline QString StartOnPty(pvsim::Simulator &sim)
{
    QString error;
    const QString pty = sim.openPty(QString(), &error);
    if (pty.isEmpty()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return pty;
    }
    sim.setResponseLatencyUs(kLatencyUs);
    sim.setWireTiming(true);
    sim.start();
    return pty;
}

// The simulator started on its pseudo-terminal and the link opened on it
// as above, or false after a line on stderr.
inline bool StartAndOpen(pvsim::Simulator &sim, pv::Modbus &link)
{
    const QString pty = StartOnPty(sim);
    return !pty.isEmpty() && OpenSerial(link, pty);
}

// The waits that no code of ours may shorten, written here and not taken
// from the console, so a change there cannot move a floor with its time.
namespace waits {
constexpr double kGapMs = 30;          // silence before every serial write
constexpr double kLoggerMs = 100;      // data logger on the serial port: after the write, before the reply is awaited
constexpr double kAfterExchangeMs = 200; // plain sleep after a Wi-Fi or Modbus TCP exchange
constexpr double kPollMs = 40;         // the reply polls of a serial read
constexpr int kExceptionPolls = 2;     // an exception reply (5 bytes) ends the read at the second poll that sees it
constexpr double kLatencyMs = 5;       // the simulator's answer after the request's last byte (kLatencyUs)
constexpr double kPassMs = 10;         // the cycle's sleep after every pass's readers
} // namespace waits

// 8N1: every byte is 10 bit times on the wire.
inline double WireMs(int bytes, int baud)
{
    return baud > 0 ? bytes * 10 * 1000.0 / baud : 0;
}

// The silence that ends an RTU frame: 3.5 characters (3.6 ms at 9600 baud).
inline double FrameSilenceMs(int baud)
{
    return baud > 0 ? 3.5 * 10 * 1000.0 / baud : 0;
}

// Per exchange in the journal: the 30 ms gap before the serial write and
// the time from the request to the reply on the simulator's side.
inline double ExchangesFloorMs(const pvsim::Simulator &sim, int *exchanges)
{
    double floorMs = 0;
    qint64 rx = -1;
    *exchanges = 0;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind == pvsim::JournalEntry::Received) {
            rx = e.timeUs;
        } else if (e.kind == pvsim::JournalEntry::Sent && rx >= 0) {
            floorMs += waits::kGapMs + (e.timeUs - rx) / 1e3;
            rx = -1;
            ++*exchanges;
        }
    }
    return floorMs;
}

// One request the simulator heard and what it answered (empty: nothing).
struct Exchange {
    QByteArray request, reply;
    qint64 receivedUs = 0; // when the request was whole, on the simulator's clock
    bool exception() const { return reply.size() == 5 && (quint8(reply.at(1)) & 0x80); }
};

// The exchanges of the journal on one endpoint, in order.
inline QList<Exchange> JournalExchanges(const pvsim::Simulator &sim, pvsim::Endpoint endpoint = pvsim::Endpoint::Pty)
{
    QList<Exchange> out;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.endpoint != endpoint)
            continue;
        if (e.kind == pvsim::JournalEntry::Received)
            out.append(Exchange{e.bytes, QByteArray(), e.timeUs});
        else if (e.kind == pvsim::JournalEntry::Sent && !out.isEmpty())
            out.last().reply += e.bytes;
    }
    return out;
}

// The simulator's own time from each request to its reply on one endpoint,
// per exchange, from its journal: on a socket, where no wire time and no
// fixed wait lie between them, what a master cannot help waiting (the
// latency and the simulator's scheduling beyond it).
inline QList<double> JournalAnswerMs(const pvsim::Simulator &sim, pvsim::Endpoint endpoint)
{
    QList<double> out;
    qint64 rx = -1;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.endpoint != endpoint)
            continue;
        if (e.kind == pvsim::JournalEntry::Received) {
            rx = e.timeUs;
        } else if (e.kind == pvsim::JournalEntry::Sent && rx >= 0) {
            out.append((e.timeUs - rx) / 1e3);
            rx = -1;
        }
    }
    return out;
}

// What a socket cannot go below: per exchange the reply's wait, which is the
// latency or, where the simulator took longer, its journalled answer time,
// and the sleep after the exchange.
inline double SocketFloorMs(const pvsim::Simulator &sim, pvsim::Endpoint endpoint, double afterMs)
{
    double floorMs = 0;
    for (const double answer : JournalAnswerMs(sim, endpoint))
        floorMs += std::max(answer, waits::kLatencyMs) + afterMs;
    return floorMs;
}

// The indices of the last exchange before each of the times given (the
// simulator's clock): where a pass's readers ended.
inline QList<int> LastExchangesBefore(const QList<Exchange> &xs, const QList<qint64> &timesUs)
{
    QList<int> out;
    for (const qint64 t : timesUs) {
        int last = -1;
        for (int i = 0; i < xs.size() && xs[i].receivedUs < t; ++i)
            last = i;
        out.append(last);
    }
    return out;
}

// What the serial line cannot go below for one exchange at baud, from first
// principles: the gap before the write (it holds the 3.5-character silence
// many times over), the request on the wire, the simulator's latency and
// the reply on the wire. An exception reply ends the read only at the
// second 40 ms poll that sees it (it is on the line well before the first);
// a request left unanswered waits out every poll its reply's length allows.
// The data logger's 100 ms runs while the reply travels.
inline double SerialFloorMs(const Exchange &x, int baud, bool logger = false)
{
    const double gap = std::max(waits::kGapMs, FrameSilenceMs(baud));
    double reply;
    if (x.exception()) {
        reply = waits::kExceptionPolls * waits::kPollMs;
    } else if (x.reply.isEmpty()) {
        const quint8 fc = x.request.size() > 5 ? quint8(x.request.at(1)) : 0;
        const int q = x.request.size() > 5 ? quint8(x.request.at(4)) << 8 | quint8(x.request.at(5)) : 0;
        const int expected = fc == 3 || fc == 4 ? 2 * q + 5 : fc == 1 ? (q + 7) / 8 + 5 : int(x.request.size());
        reply = (expected < 10 ? 4 : expected <= 20 ? 6 : 10) * waits::kPollMs;
    } else {
        reply = WireMs(int(x.request.size()), baud) + waits::kLatencyMs + WireMs(int(x.reply.size()), baud);
    }
    return gap + (logger ? std::max(waits::kLoggerMs, reply) : reply);
}

inline double SerialFloorMs(const QList<Exchange> &xs, int baud, bool logger = false)
{
    double sum = 0;
    for (const Exchange &x : xs)
        sum += SerialFloorMs(x, baud, logger);
    return sum;
}

// Exception replies among the exchanges.
inline int Exceptions(const QList<Exchange> &xs)
{
    return int(std::count_if(xs.begin(), xs.end(), [](const Exchange &x) { return x.exception(); }));
}

// CPU time of the calling thread.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the in-process simulator's thread (named "pvsim"; its time
// from /proc), 0 when it is not found.
inline double SimulatorCpuMs()
{
    // The simulator's thread is found once: it lives as long as the run.
    static const QByteArray simStat = [] {
        QByteArray path;
        if (DIR *tasks = ::opendir("/proc/self/task")) {
            while (const dirent *d = ::readdir(tasks)) {
                const QByteArray dir = QByteArray("/proc/self/task/") + d->d_name;
                QFile comm(QString::fromLatin1(dir + "/comm"));
                if (d->d_name[0] != '.' && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pvsim")
                    path = dir + "/schedstat";
            }
            ::closedir(tasks);
        }
        return path;
    }();
    double ms = 0;
    if (!simStat.isEmpty()) {
        char buf[128] = {};
        const int fd = ::open(simStat.constData(), O_RDONLY);
        if (fd >= 0) {
            if (::read(fd, buf, sizeof buf - 1) > 0)
                ms = std::strtod(buf, nullptr) / 1e6; // nanoseconds on a processor
            ::close(fd);
        }
    }
    return ms;
}

// CPU time of the whole process, every thread that ever ran in it, less the
// in-process simulator's thread: what the console costs, with the threads Qt
// runs for it.
inline double ConsoleCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6 - SimulatorCpuMs();
}

inline double Median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// The two rates the serial benchmarks compare, with the console's baud index.
struct SerialRate {
    int baud, index;
};
constexpr SerialRate kSerialRates[] = {{9600, 1}, {115200, 5}};

// Device and link at one rate, the link addressing slaveId.
inline void UseRate(pvsim::Simulator &sim, int device, pv::Modbus &link, int slaveId, const SerialRate &rate)
{
    sim.setDeviceBaud(device, rate.baud);
    link.SlaveId = quint8(slaveId);
    link.SetBaud(rate.index);
}

} // namespace benchkit
