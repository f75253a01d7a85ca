// The main window's communication cycle (CommLoop: the installed readers,
// the events, the 10 ms sleep and the end steps of every pass), the window
// shown (offscreen), through the protocol object on the pseudo-terminal
// against the simulated inverters (wire-time model on, latency 5 ms), at
// 9600 and 115200 baud, each run followed by a libmodbus master that sends
// the requests the simulator journalled with the same fixed waits, the
// cycle's 10 ms a pass among them, as sleeps; five such pairs a row,
// interleaved, and their medians (a pair the host disturbed, by the CPU of
// the peer or of the simulator's thread, made again). Pages:
// - the shipped "Monitor" profile's first page as the profile box sets it,
//   also over Wi-Fi and Modbus TCP;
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
//   mouse move every 10 ms, beside the same passes without the drag: held
//   to the own time and the ratio, its CPU shown per mouse move.
// The floor is worked out here (bench/benchkit.h) from the exchanges in the
// simulator's journal: the 30 ms gap before each serial write, each frame's
// bytes at 10 bits a byte, the 5 ms latency, the two 40 ms polls that an
// exception reply takes, on a socket the answer time and the 200 ms after
// the exchange, and the 10 ms a pass. Bars, every row: the console's own
// time (console less peer) per exchange, its CPU (every thread but the
// simulator's) over the peer's in the same pair, and the console over the
// floor.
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

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPairs = 5;            // interleaved console and peer runs a row, medians
constexpr int kMaxPairs = 4 * kPairs; // with those a disturbed host spoilt, made again
constexpr int kRunExchanges = 40;    // whole passes of at least this many exchanges a console run
constexpr double kOwnBarMs = 0.3;    // console less peer, per exchange
constexpr double kCpuBar = 4;       // the whole console process over the peer, CPU per exchange
constexpr double kRatioBar = 1.03;   // console over the floor, a sanity check
constexpr double kCommandBar = 1.05; // the mask radio's command

double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// What a row polls over.
enum class Line { Serial, Wifi, Tcp };
struct Transport {
    const char *name;
    Line line;
    benchkit::SerialRate rate; // serial only
};

// One console run of the window's communication cycle, as the connect
// button starts it.
struct CycleRun {
    double wallMs = 0, cpuMs = 0;
    double simCpuMs = 0;        // the simulator's thread meanwhile: a witness of the host
    QList<qint64> readersEndUs; // the simulator's clock where each pass's readers ended
    bool whole = false;         // false: a reader ended the cycle early
};

// passes passes of CommLoop over the installed readers. The clock runs
// from the first pass's readers to those of the pass after the last, so
// every pass counts whole, with the keep-alive before its readers and its
// end steps (events, the 10 ms sleep, the pending command, the data log,
// the gateway, the lock panel) after them.
CycleRun RunCycle(pv::TForm_Main &w, pvsim::Simulator &sim, int passes, bool detail)
{
    CycleRun run;
    const std::vector<pv::TForm_Main::PollReader> installed = w.PollReaders;
    int started = 0;
    double t0 = 0, cpu0 = 0, sim0 = 0;
    w.PollReaders.clear();
    w.PollReaders.push_back([&](pv::Modbus &, quint8 stop) {
        if (stop != 0)
            return 1;
        if (started == passes) {
            run.wallMs = wallMs() - t0;
            run.cpuMs = benchkit::ConsoleCpuMs() - cpu0;
            run.simCpuMs = benchkit::SimulatorCpuMs() - sim0;
            run.whole = true;
            w.ClosePortClick();
            return 1;
        }
        if (started++ == 0) {
            sim.clearJournal();
            cpu0 = benchkit::ConsoleCpuMs();
            sim0 = benchkit::SimulatorCpuMs();
            t0 = wallMs();
        }
        return 0;
    });
    for (size_t i = 0; i < installed.size(); ++i) {
        if (!detail) {
            w.PollReaders.push_back(installed[i]);
            continue;
        }
        // BENCH_DETAIL=1: the time of every reader call.
        w.PollReaders.push_back([i, reader = installed[i]](pv::Modbus &link, quint8 stop) {
            const double r0 = wallMs();
            const int rc = reader(link, stop);
            std::printf("  reader %zu: %.1f ms\n", i, wallMs() - r0);
            return rc;
        });
    }
    w.PollReaders.push_back([&](pv::Modbus &, quint8 stop) {
        if (stop == 0)
            run.readersEndUs << sim.nowUs();
        return int(stop);
    });
    w.CommLoop();
    w.PollReaders = installed;
    return run;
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
    // The Monitor page also over Wi-Fi (the single-phase inverter's own
    // endpoint) and Modbus TCP.
    const int wifiPort = sim.listenWifi(0, device1p);
    const int tcpPort = sim.listenModbusTcp(0);
    const QString pty = wifiPort > 0 && tcpPort > 0 ? benchkit::StartOnPty(sim) : QString();
    if (pty.isEmpty())
        return 2;
    qputenv("PVCONSOLE_WIFI_HOSTS", "127.0.0.1:127.0.0.1");
    qputenv("PVCONSOLE_WIFI_PORT", QByteArray::number(wifiPort));
    qputenv("PVCONSOLE_PLC_PORT", QByteArray::number(tcpPort));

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
        bool refusesThreePhase = false;
        bool onSockets = false;
    } pages[] = {
        {"Monitor page", Set::Profile, {}, device1p, false, true},
        {"27 blocks", Set::Blocks, page27, device3p},
        {"3-phase on 1-phase", Set::Blocks, measurements, device1p, true},
        {"reactive power", Set::Blocks, reactive, device3p},
        {"active power", Set::Blocks,
         {w.Group_ActivePower, w.Group_PUFunction, w.Group_PFCtrl, w.Group_FSM, w.Group_ROCOF, w.Group_RippleControl,
          w.Group_LVFR, w.Group_Islanding, w.Group_Islanding2, w.Group_AntiIsland, w.Group_JapanActivePower,
          w.Group_Japan_RemoteCtrl},
         device3p},
        {"service pages", Set::Blocks,
         {w.Group_EnterService, w.Group_MPPTSwitch, w.Group_Factory, w.Group_VDE4110Rescue, w.Group_CommProtection,
          w.Group_FanTest, w.Group_FanNoiseCtrl, w.Group_FanCleanMode, w.Group_FanFail, w.Group_ShadowMPPT,
          w.Group_MaxApparentPowerK340TR, w.Group_K340TR_DeratingType, w.Group_RideThroughCheck,
          w.Group_DarkCurrent, w.Group_ARCTest, w.Group_DC_SwitchState, w.Group_AntiPid, w.Group_DcRelayAccTimes,
          w.Group_InvRelayTimes},
         device3p},
        {"hybrid blocks", Set::Blocks,
         {w.Group_HybridSystemSetKTN, w.Group_KTN_DebugMode, w.Group_AcCouplingTest, w.Group_Subsidy, w.Group_BT_CTRL,
          w.Group_LoadPower1, w.Group_LoadPower2, w.Group_LoadPower3, w.Group_RelayFunction1, w.Group_RPR_OVGR,
          w.Group_P9YSetting, w.Group_MaxMinFreqRecord},
         device3p},
        {"japanese pages", Set::Blocks,
         {w.Group_JapUserSet, w.Group_JapUserSet_Old, w.Group_UserSetJapan3P, w.Group_JapanSet, w.Group_JapanSet3P,
          w.Group_JapanVersion, w.Group_ShipmentTest, w.Group_JP_POPF, w.Group_JapanProtectSet,
          w.Group_AntiIslandingSetting, w.Group_Japan_RemoteCtrl, w.Group_JapanActivePower},
         device3p},
    };

    const bool detail = qEnvironmentVariableIsSet("BENCH_DETAIL");
    const benchkit::SerialRate noRate{0, 0};
    const Transport serial9600{"9600 baud", Line::Serial, benchkit::kSerialRates[0]};
    const Transport serial115200{"115200 baud", Line::Serial, benchkit::kSerialRates[1]};
    const Transport wifi{"Wi-Fi", Line::Wifi, noRate};
    const Transport tcp{"Modbus TCP", Line::Tcp, noRate};

    // The link as the connect button leaves it for the cycle: false after a
    // line on stderr.
    const auto connect = [&](const Transport &t, const pvsim::DeviceSpec &spec, int device) {
        switch (t.line) {
        case Line::Serial:
            if (!benchkit::OpenSerial(link, pty))
                return false;
            benchkit::UseRate(sim, device, link, spec.id, t.rate);
            return true;
        case Line::Wifi:
            link.ConnMode = pv::Modbus::ModeWifi;
            link.SlaveId = 255;
            return true;
        case Line::Tcp:
            link.SetPlcIp(QStringLiteral("127.0.0.1"));
            link.ConnMode = pv::Modbus::ModeTcp;
            link.SlaveId = quint8(spec.id);
            return true;
        }
        return false;
    };

    // While a block is dragged: the mouse moves so far, and the CPU an
    // exchange of the same passes without the drag.
    struct Drag {
        const int *moves;
        double pollCpuMs;
    };
    // One row: a pass first (the readers' descriptions are made on their
    // first call), then kPairs console runs of the cycle, each followed by
    // the peer over the requests the simulator journalled. Prints the
    // medians; 1 when every bar is met, 0 when one is missed, -1 after a
    // transport failure; *cpuMs the median CPU an exchange. A drag row is
    // held to the own time and the ratio; its CPU pays for the user's moves,
    // which it shows per move beside them, not against the CPU bar
    // (bench/README.md says why).
    const auto measure = [&](const char *name, const pvsim::DeviceSpec &spec, int device, const Transport &t,
                             const Drag *drag = nullptr, double *cpuMsOut = nullptr) -> int {
        if (!connect(t, spec, device))
            return -1;
        const pvsim::Endpoint endpoint = t.line == Line::Serial ? pvsim::Endpoint::Pty
                                         : t.line == Line::Wifi ? pvsim::Endpoint::Wifi
                                                                : pvsim::Endpoint::ModbusTcp;
        sim.clearJournal();
        readertest::RunPass(w);
        const int perPass = std::max(1, int(benchkit::JournalExchanges(sim, endpoint).size()));
        const int passes = (kRunExchanges + perPass - 1) / perPass;
        // One console run and its peer's.
        struct Pair {
            double console, cpu, floor, peer, peerCpu, simCpu, cpuRatio, own, ratio, moveCpu, moves;
        };
        std::vector<Pair> pairs;
        int n = 0, exceptions = 0;
        QStringList missed;
        const auto runPair = [&]() -> bool {
            // The cycle closed the link at its end: the connection and the
            // Modbus TCP socket's first connect (with its wait) are made
            // before the clock starts; on Wi-Fi the pass's keep-alive does it.
            if (!pairs.empty() && !connect(t, spec, device))
                return false;
            if (t.line == Line::Tcp && w.PollReaders.front()(link, 0) != 0)
                return false;
            const int movesBefore = drag ? *drag->moves : 0;
            const CycleRun run = RunCycle(w, sim, passes, detail);
            if (!run.whole) {
                std::fprintf(stderr, "%s: transport failure on %s\n", name, t.name);
                return false;
            }
            const QList<benchkit::Exchange> xs = benchkit::JournalExchanges(sim, endpoint);
            const QList<int> passEnds = benchkit::LastExchangesBefore(xs, run.readersEndUs);
            n = int(xs.size());
            exceptions = benchkit::Exceptions(xs);
            const double passSleeps = passes * benchkit::waits::kPassMs;
            const double floorMs =
                (t.line == Line::Serial
                     ? benchkit::SerialFloorMs(xs, t.rate.baud)
                     : benchkit::SocketFloorMs(sim, endpoint, benchkit::waits::kAfterExchangeMs)) +
                passSleeps;
            // The peer has the line to itself.
            const benchkit::PeerRun peer =
                t.line == Line::Serial ? benchkit::ReplayRtu(pty, t.rate.baud, xs, false, passEnds)
                : t.line == Line::Wifi ? benchkit::ReplayRtuOverTcp(wifiPort, xs, benchkit::waits::kAfterExchangeMs, passEnds)
                                       : benchkit::ReplayTcp(tcpPort, xs, passEnds);
            if (!peer.ran || peer.answered != n) {
                if (!missed.contains(QStringLiteral("peer replies")))
                    missed << QStringLiteral("peer replies");
            }
            Pair p{};
            p.console = run.wallMs;
            p.cpu = run.cpuMs / n;
            p.floor = floorMs;
            p.peer = peer.wallMs;
            p.peerCpu = peer.cpuMs / n;
            p.simCpu = run.simCpuMs / n;
            // Both CPU clocks move with the host's speed; their ratio holds
            // still where an absolute figure does not.
            p.cpuRatio = peer.cpuMs > 0 ? run.cpuMs / peer.cpuMs : 0;
            p.own = (run.wallMs - peer.wallMs) / n;
            p.ratio = run.wallMs / floorMs;
            if (drag) {
                const int moved = *drag->moves - movesBefore;
                p.moves = moved;
                p.moveCpu = moved > 0 ? (run.cpuMs - drag->pollCpuMs * n) / moved : 0;
            }
            pairs.push_back(p);
            return true;
        };
        // A host that other work slows for a while slows whatever runs then.
        // Two witnesses, one for each half of a pair: the peer for its own
        // run, and the in-process simulator's thread for the console's run
        // (it does the same work for the same requests, whichever master
        // sends them). A pair where either took more than twice the least
        // CPU an exchange it took in the row ran on a disturbed machine, and
        // is left out and made again, up to kMaxPairs in all: a disturbance
        // of the host can last minutes. Only the witnesses' figures decide,
        // never the console's.
        const auto undisturbed = [&] {
            const auto least = [&](double Pair::*cpu) {
                double lo = 0;
                for (const Pair &p : pairs)
                    if (p.*cpu > 0 && (lo == 0 || p.*cpu < lo))
                        lo = p.*cpu;
                return lo;
            };
            const double peerLeast = least(&Pair::peerCpu), simLeast = least(&Pair::simCpu);
            std::vector<Pair> kept;
            for (const Pair &p : pairs)
                if (p.peerCpu <= 2 * peerLeast && p.simCpu <= 2 * simLeast)
                    kept.push_back(p);
            return kept;
        };
        while (int(pairs.size()) < kPairs || (int(undisturbed().size()) < kPairs && int(pairs.size()) < kMaxPairs))
            if (!runPair())
                return -1;
        const std::vector<Pair> kept = undisturbed();
        const int disturbed = int(pairs.size() - kept.size());
        QList<double> console, cpu, floors, peers, peerCpu, cpuRatio, own, ratio, moveCpu, moves;
        for (const Pair &p : kept) {
            console << p.console;
            cpu << p.cpu;
            floors << p.floor;
            peers << p.peer;
            peerCpu << p.peerCpu;
            cpuRatio << p.cpuRatio;
            own << p.own;
            ratio << p.ratio;
            moveCpu << p.moveCpu;
            moves << p.moves;
        }
        const double ownMs = benchkit::Median(own), cpuMs = benchkit::Median(cpu), r = benchkit::Median(ratio);
        const double cpuTimes = benchkit::Median(cpuRatio);
        if (ownMs > kOwnBarMs)
            missed << QStringLiteral("own time");
        if (!drag && !(cpuTimes > 0 && cpuTimes <= kCpuBar))
            missed << QStringLiteral("cpu");
        if (r > kRatioBar)
            missed << QStringLiteral("ratio");
        if (drag && benchkit::Median(moves) <= 0)
            missed << QStringLiteral("no mouse moves");
        if (cpuMsOut)
            *cpuMsOut = cpuMs;
        const auto [ownLo, ownHi] = std::minmax_element(own.begin(), own.end());
        // The peer's own ratio and CPU say how near a bar lies to what any
        // master pays on this machine for the same exchanges and waits.
        QString pairTimes;
        for (const double x : cpuRatio)
            pairTimes += (pairTimes.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(x, 'f', 1);
        // The drag's CPU beyond the same passes without it, per mouse move.
        const QString dragCpu =
            drag ? QStringLiteral("  (cpu not held: %1 ms a mouse move beyond the undragged passes, %2 moves a run)")
                       .arg(benchkit::Median(moveCpu), 0, 'f', 3)
                       .arg(benchkit::Median(moves), 0, 'f', 0)
                 : QString();
        const QString leftOut =
            disturbed > 0 ? QStringLiteral("  (%1 disturbed pairs left out)").arg(disturbed) : QString();
        std::printf("%-18s %-11s %d x %3d exch (%2d exc)  console %6.0f ms  floor %6.0f ms  peer %6.0f ms"
                    " (ratio %.3f, cpu %.2f ms/exch)  own %5.2f ms/exch (%.2f..%.2f)  cpu %.2f ms/exch"
                    " = %.2f x peer (%s)  ratio %.3f%s%s%s%s\n",
                    name, t.name, passes, n / passes, exceptions, benchkit::Median(console),
                    benchkit::Median(floors), benchkit::Median(peers),
                    benchkit::Median(peers) / benchkit::Median(floors), benchkit::Median(peerCpu), ownMs, *ownLo,
                    *ownHi, cpuMs, cpuTimes, qPrintable(pairTimes), r, qPrintable(dragCpu), qPrintable(leftOut),
                    missed.isEmpty() ? "" : "  MISSED: ", qPrintable(missed.join(QStringLiteral(", "))));
        std::fflush(stdout);
        return missed.isEmpty() ? 1 : 0;
    };

    std::printf("medians of %d console/peer pairs a row; bars: own time %.1f ms/exch, cpu %.0f x the peer's"
                " per exchange (every thread but the simulator's; each pair's in brackets), ratio %.2f\n",
                kPairs, kOwnBarMs, kCpuBar, kRatioBar);
    bool ok = true;
    // BENCH_ROWS=<text>: only the pages whose name holds it, for a quick look.
    const QString only = qEnvironmentVariable("BENCH_ROWS");
    // BENCH_LINES=<text>: only the transports whose name holds it ("baud", "Wi-Fi").
    const QString onlyLines = qEnvironmentVariable("BENCH_LINES");
    for (const Page &page : pages) {
        if (!only.isEmpty() && !QString::fromLatin1(page.name).contains(only))
            continue;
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
        std::vector<Transport> lines = {serial9600, serial115200};
        if (page.onSockets)
            lines.insert(lines.end(), {wifi, tcp});
        if (!onlyLines.isEmpty())
            std::erase_if(lines, [&](const Transport &t) { return !QString::fromLatin1(t.name).contains(onlyLines); });
        for (const Transport &t : lines) {
            const int r = measure(page.name, spec, page.device, t);
            if (r < 0)
                return 2;
            ok &= r == 1;
        }
        sim.clearFaults();
    }

    if (!only.isEmpty() || !onlyLines.isEmpty()) {
        link.Comm.Close();
        sim.stop();
        return ok ? 0 : 1;
    }

    // A mask radio's command: the read of the word, the write with its bit
    // changed, the settling wait.
    constexpr double kMaskWaitMs = 500;
    if (!connect(serial9600, threePhase, device3p))
        return 2;
    // The shipped Monitor profile locks writes; the layout menu's "Unlock".
    w.WritePermission = 0;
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
    link.Comm.Close();
    double editCpuMs = 0;
    const int plain = measure("layout edit", threePhase, device3p, serial115200, nullptr, &editCpuMs);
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
    const Drag dragging{&moves, editCpuMs};
    const int dragged = measure("layout drag", threePhase, device3p, serial115200, &dragging);
    drag.stop();
    mouse(QEvent::MouseButtonRelease, {20, 8}, Qt::NoButton);
    std::printf("layout drag: %d mouse moves during the passes\n", moves);
    if (plain < 0 || dragged < 0)
        return 2;
    ok &= plain == 1 && dragged == 1;
    link.Comm.Close();
    sim.stop();
    return ok ? 0 : 1;
}
