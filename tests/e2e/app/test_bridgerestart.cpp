// The bridge program the console started is killed mid-pass: the console
// says so once, starts it again with a back-off that keeps it near idle
// while the program is gone, says once that it runs again, and the values
// come back from the new program.

#include "e2e/designer/designerwindow.h"
#include "support/relaybridge.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <iostream>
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
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class BridgeRestart : public designertest::DesignerWindow {
protected:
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
};

TEST_F(BridgeRestart, AKilledBridgeProgramIsStartedAgainAndPollingGoesOn)
{
    if (!QFileInfo(testsupport::kBridgeProgram).isFile())
        GTEST_SKIP() << "bridge program not built";
    const int wifi = testsupport::StartWifiInverter(sim);
    ASSERT_GT(wifi, 0);
    const quint16 port = testsupport::FreeLoopbackPort();
    ScopedEnv bridgePort("PVCONSOLE_BRIDGE_PORT", QString::number(port));
    ScopedEnv screen("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    TForm_Main &win = window();
    choose("Monitor");
    // A copy that the test takes away for 10 s once it is killed: every
    // start meanwhile fails.
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("QRW_BLE.exe"));
    const QString away = folder.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QFile::copy(testsupport::kBridgeProgram, program));
    // As a Bluetooth opening starts it.
    ASSERT_TRUE(desktop.startCompanion(program,
                                       {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(wifi)}));
    vcl::setChecked(win.Radio_ComBLE, true);

    enum { Polling, Gone, Back } phase = Polling;
    QElapsedTimer since;
    since.start();
    double cpuAtKill = 0, cpuGone = -1;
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
            cpuAtKill = cpuSeconds();
        } else if (phase == Gone && cpuGone < 0 && since.elapsed() >= 10000) {
            cpuGone = cpuSeconds() - cpuAtKill;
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
    ASSERT_GE(cpuGone, 0) << "the program was killed and 10 s went by";
    std::cout << "share of a core while the program was gone: " << cpuGone / 10.0 << "\n";
    EXPECT_LT(cpuGone / 10.0, 0.02) << "share of a core while the program was gone";
    EXPECT_GE(backAfterMs, 0) << "a value painted from the new program";
    EXPECT_LT(backAfterMs, 10000);
}

} // namespace
