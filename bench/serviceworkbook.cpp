// The service workbook (code 808) of one inverter through the executor
// against the simulator on the pseudo-terminal (wire-time model on, latency
// 5 ms) at 9600 and 115200 baud, with the real clock, saved as .xlsx.
// Floor: the report's own pauses (500 ms after each of the 28 day selects,
// the 24 counter selects and the 42 error-data selects) plus, per exchange,
// the 30 ms gap before the serial write, the request's and the reply's
// bytes on the wire (10 bits a byte) and the simulator's 5 ms latency.
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/shell.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
constexpr double kPausesMs = (28 + 24 + 42) * 500.0;
constexpr double kGapMs = 30.0;
constexpr double kLatencyMs = 5.0;

// Every frame's wire time at baud, and the exchanges' gaps and latency.
double exchangesFloorMs(const pvsim::Simulator &sim, int baud, int *exchanges)
{
    double ms = 0;
    *exchanges = 0;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind == pvsim::JournalEntry::Received) {
            ms += kGapMs + kLatencyMs + e.bytes.size() * 10 * 1000.0 / baud;
            ++*exchanges;
        } else if (e.kind == pvsim::JournalEntry::Sent) {
            ms += e.bytes.size() * 10 * 1000.0 / baud;
        }
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QTemporaryDir home;
    qputenv("PVCONSOLE_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::RecordingShell shell; // the saved workbook is not opened
    pv::ScopedShell scopedShell{shell};

    pvsim::DeviceSpec inverter;
    if (!benchkit::LoadDevice("inverter-1p.txt", &inverter))
        return 2;
    pvsim::Simulator sim;
    const int device = sim.addDevice(inverter);
    pv::TForm_Main w;
    w.AppDir = home.path() + u'/';
    pv::TForm_wait busy;
    pv::Form_wait = &busy;
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;
    w.FoundList.count = 1;
    w.FoundList.ids[0] = inverter.id;

    bool ok = true;
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        w.FoundList.bauds[0] = rate.index;
        link.InvExist[size_t(inverter.id)] = rate.index;
        sim.clearJournal();
        w.List_Event->clear();
        link.CmdCode = 808;
        const qint64 t0 = pv::clock().monotonicMs();
        pv::TForm_Main::ExecuteCommand(&w);
        const double measured = double(pv::clock().monotonicMs() - t0);
        int exchanges = 0;
        const double floorMs = kPausesMs + exchangesFloorMs(sim, rate.baud, &exchanges);
        const QString log = w.List_Event->toPlainText();
        const bool complete = !log.contains(QLatin1String("stopped")) && log.contains(QLatin1String(".xlsx"));
        const double ratio = measured / floorMs;
        const bool pass = complete && ratio <= kBar;
        std::printf("workbook of one inverter at %6d baud  %3d exchanges  %7.0f ms  floor %7.0f ms  ratio %.3f "
                    "(bar %.2f)%s\n",
                    rate.baud, exchanges, measured, floorMs, ratio, kBar,
                    pass ? "" : complete ? "  MISSED" : "  INCOMPLETE");
        ok &= pass;
    }
    std::printf("files: %s\n", qPrintable(QDir(home.path() + "/DataLog").entryList(QDir::Files).join(' ')));

    pv::Form_wait = nullptr;
    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
