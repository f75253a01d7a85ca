// The IV-curve sweep of 24 strings through the executor (code 9936) against
// the simulator on the pseudo-terminal (wire-time model on, latency 5 ms),
// at 9600 and 115200 baud, with the real clock and the charts on a shown
// block: the inverter reports the sweep finished at the third status poll.
// Floor: the sweep's own waits (5 s, 1 s between polls, 200 ms before each
// point window) plus, per exchange, the 30 ms gap before the serial write
// and the time from the request to the reply on the simulator's side (its
// journal). Also the main thread's CPU time over the sweep's wall time.
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "e2e/readers/showblocks.h"
#include "forms/charts.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "tools/ivcurve.h"

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>

#include <cstdio>

namespace {

constexpr double kBar = 1.05;
constexpr int kPolls = 3;
constexpr int kStrings = 24;

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};

    pvsim::DeviceSpec inverter;
    if (!benchkit::LoadDevice("inverter-1p.txt", &inverter))
        return 2;
    pvsim::Simulator sim;
    const int device = sim.addDevice(inverter);
    sim.setValue(device, pvsim::Space::Holding, 48931, 0x0C0C); // DC1 and DC2: 12 strings each
    sim.setValue(device, pvsim::Space::Holding, 39938, 10000);
    sim.setIvSweepTiming(device, 0, kPolls);
    pv::TForm_Main w;
    pv::TForm_wait busy;
    pv::Form_wait = &busy;
    readertest::ShowOnlyBlocks(w, {w.Group_IV_Curve});
    // The block on a screen of its own, so the charts really draw.
    QWidget screen;
    w.Group_IV_Curve->setParent(&screen);
    screen.resize(w.Group_IV_Curve->size());
    screen.show();
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::StartAndOpen(sim, link))
        return 2;

    const int waitsMs = pv::IvSweepRun::kSettleMs + (kPolls - 1) * pv::IvSweepRun::kPollMs +
                        2 * kStrings * pv::IvSweepRun::kWindowWaitMs;
    bool ok = true;
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, device, link, inverter.id, rate);
        sim.clearJournal();
        link.CmdCode = 9936;
        const qint64 t0 = pv::clock().monotonicMs();
        const double cpu0 = benchkit::ThreadCpuMs();
        if (pv::TForm_Main::ExecuteCommand(&w) != 0) {
            std::fprintf(stderr, "transport failure at %d baud\n", rate.baud);
            return 2;
        }
        const double cpu = benchkit::ThreadCpuMs() - cpu0;
        const double measured = double(pv::clock().monotonicMs() - t0);
        int exchanges = 0;
        const double floorMs = waitsMs + benchkit::ExchangesFloorMs(sim, &exchanges);
        bool drawn = w.IvCurve.stringCount == kStrings && w.Btn_IVCurve_CSV->isEnabled();
        for (int n = 1; n <= kStrings; ++n)
            drawn &= pv::charts::series(w.Chart_IV_Curve, n)->count() == 100;
        const double ratio = measured / floorMs;
        const bool pass = drawn && ratio <= kBar;
        std::printf("24 strings at %6d baud  %3d exchanges  %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)  "
                    "cpu %.0f ms = %.2f %% of a core%s\n",
                    rate.baud, exchanges, measured, floorMs, ratio, kBar, cpu, 100.0 * cpu / measured,
                    pass ? "" : drawn ? "  MISSED" : "  NOT DRAWN");
        ok &= pass;
    }

    pv::Form_wait = nullptr;
    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
