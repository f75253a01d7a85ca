#pragma once
// What the serial benchmarks share: the simulator on its pseudo-terminal
// with the wire-time model, and the floor of the exchanges it journalled.

#include "lib/datafile.h"
#include "lib/simulator.h"
#include "link/modbus.h"

#include <QString>

#include <cstdio>
#include <ctime>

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
            floorMs += pv::Modbus::kSerialGapMs + (e.timeUs - rx) / 1e3;
            rx = -1;
            ++*exchanges;
        }
    }
    return floorMs;
}

// CPU time of the calling thread.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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
