// Poll passes of the main window's installed readers, the window shown
// (offscreen), through the protocol object on the pseudo-terminal against
// the simulated inverters (wire-time model on, latency 5 ms), at 9600 and
// 115200 baud, beside a libmodbus master that sends the requests the
// simulator journalled with the same fixed waits as sleeps. Pages:
// - the shipped "Monitor" profile's first page as the profile box sets it;
// - 27 blocks: the identity, AC, DC, bus, ADC, internal meter and
//   stand-alone blocks with the reactive-power blocks and their curve tables;
// - the three-phase blocks on the single-phase inverter, which refuses the
//   internal meter's and the three-phase stand-alone outputs' reads with
//   exception replies;
// - the active-power and grid-support blocks, the service-page blocks
//   (without the data logger's block: no logger on this bus), and the
//   hybrid, battery, load and relay blocks (three page writes among them),
//   and the Japanese pages (the three-phase inverter with the Japanese
//   pages' registers serves every three-phase page);
// - a protection-mask radio's command (read, write, 500 ms) over its floor;
// - last, the first block set in layout-edit mode with a block dragged by a
//   mouse move every 10 ms, beside the same passes without the drag.
// The floor is worked out here (bench/benchkit.h) from the exchanges in the
// simulator's journal: the 30 ms gap before each serial write, each frame's
// bytes at 10 bits a byte, the 5 ms latency, and the two 40 ms polls that an
// exception reply takes. Every bar is checked on every row.
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "bench/peer.h"
#include "e2e/readers/showblocks.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "link/modbus.h"
#include "platform/clock.h"
#include "support/useractions.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPasses = 3;
constexpr double kShippedRatioBar = 1.02; // the shipped profile's page
constexpr double kRatioBar = 1.03;        // every other page
constexpr double kOwnBarMs = 0.5;         // console less peer, per exchange
constexpr double kCpuBarMs = 0.6;         // the main thread, per exchange
constexpr double kCoreBar = 0.02;
constexpr double kCommandBar = 1.05;      // the mask radio's command

double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    // A throw-away program folder, seeded from the shipped data at start-up.
    QTemporaryDir home;
    qputenv("PVCONSOLE_HOME", (home.path() + "/home").toLocal8Bit());
    QApplication app(argc, argv);

    pvsim::DeviceSpec threePhase, singlePhase;
    if (!benchkit::LoadDevice("inverter-japan-3p.txt", &threePhase) || !benchkit::LoadDevice("inverter-1p.txt", &singlePhase))
        return 2;
    pvsim::Simulator sim;
    const int device3p = sim.addDevice(threePhase);
    const int device1p = sim.addDevice(singlePhase);
    const QString pty = benchkit::StartOnPty(sim);
    if (pty.isEmpty())
        return 2;

    pv::TForm_Main w;
    readertest::SetStartScales(w);
    w.show();
    QApplication::processEvents();
    pv::Modbus &link = w.ModbusLink;
    if (!benchkit::OpenSerial(link, pty))
        return 2;

    const std::initializer_list<pv::VclPanel *> measurements = {
        w.Group_Version, w.Group_GetAC1, w.Group_GetAC2, w.Group_GetAC3, w.Group_TotalPower, w.Group_GetDC1,
        w.Group_GetDC2, w.Group_GetDC3, w.Group_GetDC4, w.Group_GetDC7, w.Group_GetVbus, w.Group_GetTotalBus,
        w.Group_ADC, w.Group_InternalMeterPhaseU, w.Group_InternalMeterPhaseW, w.Group_InternalMeterPhaseUW,
        w.Group_StandAlone3P};
    const std::initializer_list<pv::VclPanel *> reactive = {
        w.Group_ReactivePower, w.Group_NightTimeReactive, w.Group_QbyNight, w.Group_QUCtrl, w.Group_CosphiOfU,
        w.Group_QofP, w.Group_QofP_247, w.Group_ExtendCosphiP, w.Group_CosPCtrl, w.Group_VoltageSuppression};
    std::vector<pv::VclPanel *> page27(measurements);
    page27.insert(page27.end(), reactive);

    enum class Set { Profile, Blocks };
    const struct Page {
        const char *name;
        Set set;
        std::vector<pv::VclPanel *> blocks;
        int device;
        double ratioBar;
        bool refusesThreePhase = false;
    } pages[] = {
        {"Monitor page", Set::Profile, {}, device1p, kShippedRatioBar},
        {"27 blocks", Set::Blocks, page27, device3p, kRatioBar},
        {"3-phase on 1-phase", Set::Blocks, measurements, device1p, kRatioBar, true},
        {"reactive power", Set::Blocks, reactive, device3p, kRatioBar},
        {"active power", Set::Blocks,
         {w.Group_ActivePower, w.Group_PUFunction, w.Group_PFCtrl, w.Group_FSM, w.Group_ROCOF, w.Group_RippleControl,
          w.Group_LVFR, w.Group_Islanding, w.Group_Islanding2, w.Group_AntiIsland, w.Group_JapanActivePower,
          w.Group_Japan_RemoteCtrl},
         device3p, kRatioBar},
        {"service pages", Set::Blocks,
         {w.Group_EnterService, w.Group_MPPTSwitch, w.Group_Factory, w.Group_VDE4110Rescue, w.Group_CommProtection,
          w.Group_FanTest, w.Group_FanNoiseCtrl, w.Group_FanCleanMode, w.Group_FanFail, w.Group_ShadowMPPT,
          w.Group_MaxApparentPowerK340TR, w.Group_K340TR_DeratingType, w.Group_RideThroughCheck,
          w.Group_DarkCurrent, w.Group_ARCTest, w.Group_DC_SwitchState, w.Group_AntiPid, w.Group_DcRelayAccTimes,
          w.Group_InvRelayTimes},
         device3p, kRatioBar},
        {"hybrid blocks", Set::Blocks,
         {w.Group_HybridSystemSetKTN, w.Group_KTN_DebugMode, w.Group_AcCouplingTest, w.Group_Subsidy, w.Group_BT_CTRL,
          w.Group_LoadPower1, w.Group_LoadPower2, w.Group_LoadPower3, w.Group_RelayFunction1, w.Group_RPR_OVGR,
          w.Group_P9YSetting, w.Group_MaxMinFreqRecord},
         device3p, kRatioBar},
        {"japanese pages", Set::Blocks,
         {w.Group_JapUserSet, w.Group_JapUserSet_Old, w.Group_UserSetJapan3P, w.Group_JapanSet, w.Group_JapanSet3P,
          w.Group_JapanVersion, w.Group_ShipmentTest, w.Group_JP_POPF, w.Group_JapanProtectSet,
          w.Group_AntiIslandingSetting, w.Group_Japan_RemoteCtrl, w.Group_JapanActivePower},
         device3p, kRatioBar},
    };

    // BENCH_DETAIL=1 prints the time of every reader call.
    const bool detail = qEnvironmentVariableIsSet("BENCH_DETAIL");
    // kPasses passes at one rate, then the peer over the same requests:
    // prints the row and returns false when a bar is missed, -1 after a
    // transport failure.
    const auto measure = [&](const char *name, const pvsim::DeviceSpec &spec, int device, double ratioBar,
                             const benchkit::SerialRate &rate) -> int {
        benchkit::UseRate(sim, device, link, spec.id, rate);
        // One pass first: the readers' descriptions are made on their first call.
        readertest::RunPass(w);
        sim.clearJournal();
        const double cpu0 = benchkit::ThreadCpuMs();
        const double t0 = wallMs();
        for (int pass = 0; pass < kPasses; ++pass) {
            for (size_t i = 0; i < w.PollReaders.size(); ++i) {
                const double r0 = wallMs();
                const int rc = w.PollReaders[i](link, 0);
                if (detail)
                    std::printf("  reader %zu: %.1f ms\n", i, wallMs() - r0);
                if (rc != 0) {
                    std::fprintf(stderr, "transport failure at %d baud\n", rate.baud);
                    return -1;
                }
            }
        }
        const double consoleMs = wallMs() - t0;
        const double cpu = benchkit::ThreadCpuMs() - cpu0;
        const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim);
        const int n = int(xs.size());
        const double floorMs = benchkit::SerialFloorMs(xs, rate.baud);
        // The peer has the line to itself, then the console takes it back.
        link.Comm.Close();
        const benchkit::PeerRun peer = benchkit::ReplayRtu(pty, rate.baud, xs);
        if (!benchkit::OpenSerial(link, pty))
            return -1;
        link.SetBaud(rate.index);
        const double ratio = consoleMs / floorMs;
        const double own = (consoleMs - peer.wallMs) / n;
        QStringList missed;
        if (ratio > ratioBar)
            missed << QStringLiteral("ratio");
        if (!peer.ran || own > kOwnBarMs)
            missed << QStringLiteral("own cost");
        if (cpu / n > kCpuBarMs)
            missed << QStringLiteral("cpu/exch");
        if (cpu / consoleMs >= kCoreBar)
            missed << QStringLiteral("cpu");
        if (peer.answered != n)
            missed << QStringLiteral("peer replies");
        // The peer's own ratio and CPU say how near a bar lies to what any
        // master pays on this machine for the same exchanges and waits.
        std::printf("%-18s %6d baud %3d exch (%2d exc)  console %6.0f ms  floor %6.0f ms  peer %6.0f ms"
                    " (ratio %.3f, cpu %.2f ms/exch)  ratio %.3f (bar %.2f)  own %5.2f ms/exch (bar %.1f)"
                    "  cpu %.2f ms/exch (bar %.1f) = %.2f %%%s%s\n",
                    name, rate.baud, n, benchkit::Exceptions(xs), consoleMs, floorMs, peer.wallMs,
                    peer.wallMs / floorMs, peer.cpuMs / n, ratio, ratioBar, own, kOwnBarMs, cpu / n, kCpuBarMs,
                    100.0 * cpu / consoleMs, missed.isEmpty() ? "" : "  MISSED: ",
                    qPrintable(missed.join(QStringLiteral(", "))));
        std::fflush(stdout);
        return missed.isEmpty() ? 1 : 0;
    };

    bool ok = true;
    for (const Page &page : pages) {
        if (page.set == Set::Profile) {
            if (!readertest::ChooseProfile(w, QStringLiteral("Monitor"))) {
                std::fprintf(stderr, "no Monitor profile in %s\n", qgetenv("PVCONSOLE_HOME").constData());
                return 2;
            }
        } else {
            readertest::ShowOnlyBlockRange(w, page.blocks);
        }
        QApplication::processEvents();
        // The single-phase inverter has no internal meter and no three-phase
        // stand-alone outputs: it refuses their reads (illegal data address).
        if (page.refusesThreePhase) {
            for (const int reg : {26176, 49167}) {
                pvsim::Fault refused(pvsim::FaultKind::Exception);
                refused.device = page.device;
                refused.function = 4;
                refused.reg = reg;
                refused.code = 0x02;
                sim.addFault(refused);
            }
        }
        const pvsim::DeviceSpec &spec = page.device == device1p ? singlePhase : threePhase;
        for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
            const int r = measure(page.name, spec, page.device, page.ratioBar, rate);
            if (r < 0)
                return 2;
            ok &= r == 1;
        }
        sim.clearFaults();
    }

    // A mask radio's command: the read of the word, the write with its bit
    // changed, the settling wait.
    constexpr double kMaskWaitMs = 500;
    for (const benchkit::SerialRate &rate : benchkit::kSerialRates) {
        benchkit::UseRate(sim, device3p, link, threePhase.id, rate);
        sim.clearJournal();
        usertest::Press(w.Radio_JapanAntiActiveOFF);
        const double t0 = wallMs();
        const int rc = pv::TForm_Main::ExecuteCommand(&w);
        const double measured = wallMs() - t0;
        const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim);
        const double floorMs = benchkit::SerialFloorMs(xs, rate.baud) + kMaskWaitMs;
        const double ratio = measured / floorMs;
        const bool pass = rc == 0 && xs.size() == 2 && ratio <= kCommandBar;
        ok &= pass;
        std::printf("%-18s %6d baud %3d exch  console %6.0f ms  floor %6.0f ms  ratio %.3f (bar %.2f)%s\n",
                    "mask write", rate.baud, int(xs.size()), measured, floorMs, ratio, kCommandBar,
                    pass ? "" : "  MISSED: ratio");
        usertest::Press(w.Radio_JapanAntiActiveON);
        pv::TForm_Main::ExecuteCommand(&w);
    }

    // The first block set at 115200 in layout-edit mode while a block is
    // dragged by its title, a mouse move every 10 ms through the title's
    // handlers, beside the same passes without it.
    readertest::ShowOnlyBlocks(w, measurements);
    w.LayoutEditMode = 1;
    const benchkit::SerialRate fast = benchkit::kSerialRates[1];
    const int plain = measure("layout edit", threePhase, device3p, kRatioBar, fast);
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
    const int dragged = measure("layout drag", threePhase, device3p, kRatioBar, fast);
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
