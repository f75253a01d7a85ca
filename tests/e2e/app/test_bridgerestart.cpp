// The bridge program the console started is killed mid-pass: the console
// says so once, starts it again with a back-off that keeps it near idle
// while the program is gone (few connects, little CPU), says once that it
// runs again, and the values come back from the new program.

#include "e2e/designer/designerwindow.h"
#include "support/relaybridge.h"
#include "support/threadcpu.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <unistd.h>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// The console's child running the bridge program; 0 when none runs.
pid_t bridgeChild()
{
    const QList<qint64> pids = testsupport::ChildrenNamed("QRW_BLE.exe", getpid());
    return pids.isEmpty() ? 0 : pid_t(pids.first());
}

// The CPU of the calling thread: the window's, which runs the console's
// cycle and its restarts; the simulator beside it in this process has
// threads of its own.
double cpuSeconds()
{
    return testsupport::threadCpuMs() / 1000;
}

class BridgeRestart : public designertest::DesignerWindow {
protected:
    // The simulator's Wi-Fi endpoint for the bridge to relay to, the
    // bridge's own port, and the window on its monitoring profile.
    void SetUp() override
    {
        DesignerWindow::SetUp();
        if (!QFileInfo(testsupport::kBridgeProgram).isFile())
            GTEST_SKIP() << "bridge program not built";
        wifi = testsupport::StartWifiInverter(sim);
        ASSERT_GT(wifi, 0);
        bridgePort.emplace("PVCONSOLE_BRIDGE_PORT", QString::number(port));
        screen.emplace("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
        choose("Monitor");
    }
    QStringList relayArgs() const { return {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(wifi)}; }
    void TearDown() override
    {
        if (w)
            w->ModbusLink.TcpClient.CloseAll();
        desktop.endCompanions();
        sim.stop();
    }
    pvsim::Simulator sim;
    DesktopShell desktop;
    ScopedShell scopedShell{desktop};
    int wifi = 0;
    const quint16 port = testsupport::FreeLoopbackPort();
    std::optional<ScopedEnv> bridgePort, screen;
};

TEST_F(BridgeRestart, AKilledBridgeProgramIsStartedAgainAndPollingGoesOn)
{
    TForm_Main &win = window();
    // A copy that the test takes away for 11 s once it is killed: every
    // start meanwhile fails.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("QRW_BLE.exe"));
    const QString away = folder.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QFile::copy(testsupport::kBridgeProgram, program));
    // As a Bluetooth opening starts it.
    ASSERT_TRUE(desktop.startCompanion(program, relayArgs()));
    vcl::setChecked(win.Radio_ComBLE, true);

    enum { Polling, Gone, Back } phase = Polling;
    QElapsedTimer since;
    since.start();
    double cpuSettled = -1, cpuGone = -1, goneSeconds = 10;
    qint64 settledAtMs = 0;
    std::optional<linktest::TcpPeer> standIn;
    int connectsGone = -1;
    qint64 backAfterMs = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString vdc = vcl::caption(win.Label_Vdc1);
        if (phase == Polling && vdc != "??" && since.elapsed() > 1500) {
            const pid_t child = bridgeChild();
            ASSERT_GT(child, 0);
            ASSERT_TRUE(QFile::rename(program, away));
            ::kill(child, SIGKILL);
            phase = Gone;
            since.restart();
            // The watch's own wake-ups are not the console's: while the
            // program is gone it looks once a second.
            watch.setInterval(1000);
            // Takes the bridge's port once the dead program has let it go,
            // and counts the console's connects, each closed at its request.
            for (int tries = 0; tries < 100 && !(standIn && standIn->port()); ++tries) {
                standIn.emplace("127.0.0.1", port);
                if (!standIn->port())
                    QTest::qWait(10);
            }
            ASSERT_TRUE(standIn && standIn->port()) << "the bridge's port came free";
            standIn->setScript([](const QByteArray &, int) { return std::vector<linktest::Chunk>{{"CLOSE", 0}}; });
            standIn->start();
        } else if (phase == Gone && cpuSettled < 0) {
            // The first second marks every value stale once (a repaint of the
            // page); what is measured is the cost of staying away.
            cpuSettled = cpuSeconds();
            settledAtMs = since.elapsed();
        } else if (phase == Gone && cpuGone < 0 && since.elapsed() >= settledAtMs + 10000) {
            cpuGone = cpuSeconds() - cpuSettled;
            goneSeconds = double(since.elapsed() - settledAtMs) / 1000;
            watch.setInterval(50);
            connectsGone = standIn->connections();
            standIn.reset();
            ASSERT_TRUE(QFile::rename(away, program));
        } else if (phase == Gone && cpuGone >= 0
                   && win.List_Event->toPlainText().contains("Bridge program running again")) {
            phase = Back;
            since.restart();
            vcl::setCaption(win.Label_Vdc1, QStringLiteral("??"));
        } else if (phase == Back && vcl::caption(win.Label_Vdc1) != "??") {
            backAfterMs = since.elapsed();
            win.ClosePortClick();
        }
        if (since.elapsed() > 40000)
            win.ClosePortClick();
    });
    watch.start(50);
    win.OpenPortClick();
    watch.stop();

    const QString log = win.List_Event->toPlainText();
    EXPECT_EQ(log.count("Bridge program ended (signal 9); starting it again"), 1) << log.toStdString();
    EXPECT_EQ(log.count("Bridge program running again"), 1);
    ASSERT_GE(cpuGone, 0) << "the program was killed and 11 s went by";
    std::cout << "share of a core while the program was gone: " << cpuGone / goneSeconds << "\n";
    EXPECT_LT(cpuGone / goneSeconds, 0.02) << "share of a core while the program was gone";
    // Tries at 0.5, 1, 2, 4 and 8 s fit 11 s, and one for a try at the
    // edge; the readers left in the pass of the kill must not add theirs.
    EXPECT_GE(connectsGone, 2) << "the console kept trying";
    EXPECT_LE(connectsGone, 6) << "connects to the bridge's port while the program was gone";
    EXPECT_GE(backAfterMs, 0) << "a value painted from the new program";
    EXPECT_LT(backAfterMs, 10000);
}

// The bridge program runs on, but the inverter behind its relay falls
// silent: each request through it goes unanswered for the bridge's whole
// wait, and counts as a silent exchange. By the tenth in a row every value
// painted before shows the stale mark.
TEST_F(BridgeRestart, ASilentRelayMarksTheValuesStaleByTheTenthExchange)
{
    TForm_Main &win = window();
    ASSERT_TRUE(desktop.startCompanion(testsupport::kBridgeProgram, relayArgs()));
    const pid_t bridge = bridgeChild();
    ASSERT_GT(bridge, 0);
    vcl::setChecked(win.Radio_ComBLE, true);
    // Ten waits of 6 s would take a minute: waits above 100 ms are cut short
    // once nothing is on its way between the console, the bridge and the
    // simulator, so no reply is lost to a cut.
    constexpr int kCapMs = 100;
    linktest::Paced<linktest::QuickClock> quick{kCapMs};
    ScopedClock quickScope{quick};
    quick.settled = [&] { return testsupport::RelayAtRestOrAnswered(bridge, port, quint16(wifi), sim, kCapMs * 1000); };

    const auto markedStale = [](QLabel *l) { return vcl::caption(l) == "??" && vcl::fontColor(l) == vcl::clRed; };
    // The values shown when the relay falls silent.
    QList<QLabel *> shown;
    int silentAtStop = 0, silentWhenMarked = -1;
    qint64 sinceMs = pv::clock().monotonicMs();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (shown.isEmpty() && vcl::caption(win.Label_Vdc1) != "??"
            && vcl::fontColor(win.Label_Vdc1) == vcl::clBlue) {
            for (QLabel *l : win.findChildren<QLabel *>())
                if (vcl::fontColor(l) == vcl::clBlue && vcl::caption(l) != "??")
                    shown << l;
            // The simulator's thread ends; its connections stay open and
            // unanswered, as an inverter out of reach behind a live link.
            // What they hold stays unread, so only the console's side of the
            // relay can still have something on its way.
            sim.stop();
            quick.settled = [&] { return testsupport::RelayAtRestOrAnswered(bridge, port, 0, sim, kCapMs * 1000); };
            silentAtStop = int(win.ModbusLink.NoRxCount);
            sinceMs = pv::clock().monotonicMs();
        } else if (!shown.isEmpty() && silentWhenMarked < 0 && std::all_of(shown.begin(), shown.end(), markedStale)) {
            silentWhenMarked = int(win.ModbusLink.NoRxCount);
            EXPECT_GT(bridgeChild(), 0) << "the bridge program itself still runs";
            win.ClosePortClick();
        }
        // Ten waits of 6 s and a margin, on the console's clock.
        if (pv::clock().monotonicMs() - sinceMs > 75000)
            win.ClosePortClick();
    });
    watch.start(50);
    win.OpenPortClick();
    watch.stop();

    ASSERT_FALSE(shown.isEmpty()) << "values came through the bridge";
    QStringList unmarked;
    for (QLabel *l : shown)
        if (!markedStale(l))
            unmarked << l->objectName() + QLatin1Char('=') + vcl::caption(l);
    ASSERT_GE(silentWhenMarked, 0) << "not marked stale: " << unmarked.join(QLatin1Char(' ')).toStdString() << "\n"
                                   << win.List_Event->toPlainText().right(2000).toStdString();
    EXPECT_LE(silentWhenMarked - silentAtStop, 10) << "silent exchanges before every value was marked";
}

} // namespace
