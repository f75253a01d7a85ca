// Poll passes over three pages: the identity, AC, DC, bus, ADC, internal
// meter and stand-alone blocks (the split-phase block belongs on a
// single-phase page: this inverter answers it with an exception, whose wait
// is the link's and not the readers'), the reactive-power blocks with
// their curve tables, the active-power and grid-support blocks, and the
// service-page blocks (without the data logger's block: no logger on this
// bus), the hybrid, battery, load and relay blocks (three page writes
// among them) and the Japanese pages: the installed readers of the
// main window, through the protocol object on the pseudo-terminal, against
// the simulated Japanese three-phase inverter (the three-phase inverter with
// the Japanese pages' registers; wire-time model on, latency 5 ms), at
// 9600 and 115200 baud. Compared with the floor of its exchanges (the 30 ms
// gap before each serial write plus the request-to-reply time the simulator
// really took), and the main thread's CPU time over the wall time. Then a
// protection-mask radio's command (read, write, 500 ms) over its floor.
// Last, the first page in layout-edit mode with a block dragged by a mouse
// move every 10 ms, beside the same passes without the drag.
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "e2e/readers/showblocks.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "support/useractions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kPasses = 3;
constexpr double kBar = 1.05;

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);

    pvsim::DeviceSpec devSpec;
    if (!benchkit::LoadDevice("inverter-japan-3p.txt", &devSpec))
        return 2;
    pvsim::Simulator sim;
    const int device = sim.addDevice(devSpec);
    const QString pty = benchkit::StartOnPty(sim);
    if (pty.isEmpty())
        return 2;

    pv::TForm_Main w;
    readertest::SetStartScales(w);
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::OpenSerial(link, pty))
        return 2;
    link.SlaveId = quint8(devSpec.id);

    const struct {
        const char *name;
        std::initializer_list<pv::VclPanel *> blocks;
    } pages[] = {
        {"reader pass",
         {w.Group_Version, w.Group_GetAC1, w.Group_GetAC2, w.Group_GetAC3, w.Group_TotalPower, w.Group_GetDC1,
          w.Group_GetDC2, w.Group_GetDC3, w.Group_GetDC4, w.Group_GetDC7, w.Group_GetVbus, w.Group_GetTotalBus,
          w.Group_ADC, w.Group_InternalMeterPhaseU, w.Group_InternalMeterPhaseW, w.Group_InternalMeterPhaseUW,
          w.Group_StandAlone3P}},
        {"reactive power",
         {w.Group_ReactivePower, w.Group_NightTimeReactive, w.Group_QbyNight, w.Group_QUCtrl, w.Group_CosphiOfU,
          w.Group_QofP, w.Group_QofP_247, w.Group_ExtendCosphiP, w.Group_CosPCtrl, w.Group_VoltageSuppression}},
        {"active power",
         {w.Group_ActivePower, w.Group_PUFunction, w.Group_PFCtrl, w.Group_FSM, w.Group_ROCOF, w.Group_RippleControl,
          w.Group_LVFR, w.Group_Islanding, w.Group_Islanding2, w.Group_AntiIsland, w.Group_JapanActivePower,
          w.Group_Japan_RemoteCtrl}},
        {"service pages",
         {w.Group_EnterService, w.Group_MPPTSwitch, w.Group_Factory, w.Group_VDE4110Rescue, w.Group_CommProtection,
          w.Group_FanTest, w.Group_FanNoiseCtrl, w.Group_FanCleanMode, w.Group_FanFail, w.Group_ShadowMPPT,
          w.Group_MaxApparentPowerK340TR, w.Group_K340TR_DeratingType, w.Group_RideThroughCheck,
          w.Group_DarkCurrent, w.Group_ARCTest, w.Group_DC_SwitchState, w.Group_AntiPid, w.Group_DcRelayAccTimes,
          w.Group_InvRelayTimes}},
        {"hybrid blocks",
         {w.Group_HybridSystemSetKTN, w.Group_KTN_DebugMode, w.Group_AcCouplingTest, w.Group_Subsidy, w.Group_BT_CTRL,
          w.Group_LoadPower1, w.Group_LoadPower2, w.Group_LoadPower3, w.Group_RelayFunction1, w.Group_RPR_OVGR,
          w.Group_P9YSetting, w.Group_MaxMinFreqRecord}},
        {"japanese pages",
         {w.Group_JapUserSet, w.Group_JapUserSet_Old, w.Group_UserSetJapan3P, w.Group_JapanSet, w.Group_JapanSet3P,
          w.Group_JapanVersion, w.Group_ShipmentTest, w.Group_JP_POPF, w.Group_JapanProtectSet,
          w.Group_AntiIslandingSetting, w.Group_Japan_RemoteCtrl, w.Group_JapanActivePower}},
    };

    // BENCH_DETAIL=1 prints the time of every reader call.
    const bool detail = qEnvironmentVariableIsSet("BENCH_DETAIL");
    bool ok = true;
    const struct {
        int baud, index;
    } rates[] = {{9600, 1}, {115200, 5}};
    // kPasses passes at one rate: prints the figures against the floor and
    // returns false when a bar is missed, -1 after a transport failure.
    const auto measure = [&](const char *name, int baud, int index) -> int {
        sim.setDeviceBaud(device, baud);
        link.SetBaud(index);
        // One pass first: the readers' descriptions are made on their first call.
        readertest::RunPass(w);
        sim.clearJournal();
        const double cpu0 = benchkit::ThreadCpuMs();
        const qint64 t0 = pv::clock().monotonicMs();
        for (int pass = 0; pass < kPasses; ++pass) {
            for (size_t i = 0; i < w.PollReaders.size(); ++i) {
                const qint64 r0 = pv::clock().monotonicMs();
                const int rc = w.PollReaders[i](link, 0);
                if (detail)
                    std::printf("  reader %zu: %lld ms\n", i, pv::clock().monotonicMs() - r0);
                if (rc != 0) {
                    std::fprintf(stderr, "transport failure at %d baud\n", baud);
                    return -1;
                }
            }
        }
        const double measured = double(pv::clock().monotonicMs() - t0);
        const double cpu = benchkit::ThreadCpuMs() - cpu0;
        int exchanges = 0;
        const double floorMs = benchkit::ExchangesFloorMs(sim, &exchanges);
        const double ratio = measured / floorMs;
        const bool pass = ratio <= kBar && cpu / measured < 0.02;
        std::printf("%-14s %6d baud: %d passes, %3d exchanges  %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)"
                    "  overhead %.2f ms/exchange  cpu %.2f %%%s\n",
                    name, baud, kPasses, exchanges, measured, floorMs, ratio, kBar,
                    (measured - floorMs) / exchanges, 100.0 * cpu / measured, pass ? "" : "  MISSED");
        return pass ? 1 : 0;
    };
    for (const auto &page : pages) {
        readertest::ShowOnlyBlocks(w, page.blocks);
        for (const auto &rate : rates) {
            const int r = measure(page.name, rate.baud, rate.index);
            if (r < 0)
                return 2;
            ok &= r == 1;
        }
    }

    // A mask radio's command: the read of the word, the write with its bit
    // changed, the settling wait.
    constexpr double kMaskWaitMs = 500;
    for (const auto &rate : rates) {
        sim.setDeviceBaud(device, rate.baud);
        link.SetBaud(rate.index);
        sim.clearJournal();
        usertest::Press(w.Radio_JapanAntiActiveOFF);
        const qint64 t0 = pv::clock().monotonicMs();
        const int rc = pv::TForm_Main::ExecuteCommand(&w);
        const double measured = double(pv::clock().monotonicMs() - t0);
        int exchanges = 0;
        const double floorMs = benchkit::ExchangesFloorMs(sim, &exchanges) + kMaskWaitMs;
        const double ratio = measured / floorMs;
        const bool pass = rc == 0 && exchanges == 2 && ratio <= kBar;
        ok &= pass;
        std::printf("%-14s %6d baud: %d exchanges  %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)%s\n", "mask write",
                    rate.baud, exchanges, measured, floorMs, ratio, kBar, pass ? "" : "  MISSED");
        usertest::Press(w.Radio_JapanAntiActiveON);
        pv::TForm_Main::ExecuteCommand(&w);
    }

    // The first page at 115200 in layout-edit mode while a block is dragged
    // by its title, a mouse move every 10 ms through the title's handlers,
    // beside the same passes without it.
    readertest::ShowOnlyBlocks(w, pages[0].blocks);
    w.LayoutEditMode = 1;
    // The window is never shown here: its first page gets the size that a
    // shown one has, so the drag's bounds let the block move.
    w.Scroll_Page1->resize(1019, 704);
    const int plain = measure("layout edit", 115200, 5);
    QWidget *title = w.Label_GetAC1;
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, title->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(title, &e);
    };
    mouse(QEvent::MouseButtonPress, {20, 8}, Qt::LeftButton);
    int step = 0, moves = 0;
    QTimer drag;
    drag.setInterval(10);
    QObject::connect(&drag, &QTimer::timeout, [&] {
        // Back and forth across the page: each move a step of 3 pixels.
        ++step;
        mouse(QEvent::MouseMove, {20 + ((step / 40) % 2 == 0 ? 3 : -3), 8}, Qt::LeftButton);
        ++moves;
    });
    drag.start();
    const int dragged = measure("layout drag", 115200, 5);
    drag.stop();
    mouse(QEvent::MouseButtonRelease, {20, 8}, Qt::NoButton);
    std::printf("layout drag: %d mouse moves during the passes\n", moves);
    if (plain < 0 || dragged < 0)
        return 2;
    ok &= plain == 1 && dragged == 1 && moves > 0;
    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
