// SIGTERM (a logout, a service manager) and SIGINT close the window as its
// close button does: the previous settings are saved and the bridge program
// the console started has ended, no child of the console left behind.

#include "support/consolechild.h"
#include "support/relaybridge.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"
#include "platform/termsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace pv;

namespace {

int childrenNamed(const QByteArray &name)
{
    return int(testsupport::ChildrenNamed(name, getpid()).size());
}

// The CPU time a process has used, in clock ticks; -1 when it is gone.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // pid (comm) state ... utime stime: the 14th and 15th fields.
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 12 ? rest[11].toLongLong() + rest[12].toLongLong() : -1;
}

// Waits until the process has used no CPU for quietMs (it waits on its
// box); false when it is gone or still busy after timeoutMs.
bool waitsIdle(qint64 pid, int quietMs, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    long long last = cpuTicks(pid);
    QElapsedTimer still;
    still.start();
    while (last >= 0 && t.elapsed() < timeoutMs) {
        QThread::msleep(20);
        const long long now = cpuTicks(pid);
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

bool listening(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(50))
            return true;
        QThread::msleep(50);
    }
    return false;
}

TEST(CloseSignals, CloseTheWindowAsItsCloseButtonAndEndTheBridgeProgram)
{
    if (!QFileInfo(testsupport::kBridgeProgram).isFile())
        GTEST_SKIP() << "bridge program not built";
    pvsim::Simulator sim;
    const int wifi = testsupport::StartWifiInverter(sim);
    ASSERT_GT(wifi, 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ProgramFolder home;
        home.copyShipped({"profile"});
        ScriptedDialogs dialogs;
        ScopedDialogs scopedDialogs{dialogs};
        DesktopShell desktop;
        ScopedShell scopedShell{desktop};
        const quint16 port = testsupport::FreeLoopbackPort();
        linktest::ScopedEnv bridgePort("PVCONSOLE_BRIDGE_PORT", QString::number(port));
        TForm_Main w;
        w.show();
        // Started by the console as a Bluetooth opening starts it.
        ASSERT_TRUE(shell().startCompanion(testsupport::kBridgeProgram,
                                           {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(wifi)}));
        ASSERT_TRUE(listening(port));
        ASSERT_EQ(childrenNamed("QRW_BLE.exe"), 1);
        vcl::setText(w.Edit_EndID, QStringLiteral("77"));

        const TermSignalClose closeOnSignal(&w);
        ASSERT_TRUE(closeOnSignal.active());
        ASSERT_EQ(::raise(signal), 0);
        QElapsedTimer t;
        t.start();
        while (w.isVisible() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(home.read("profile/PreviousSet.ZKR").contains("EndID=77")) << "saved as at a close";
        EXPECT_EQ(childrenNamed("QRW_BLE.exe"), 0);
    }
}

// SIGTERM or SIGINT while start-up shows its box (an installation settings
// file holding NUL bytes): the box closes, start-up runs to its end, and the
// program ends by its own close within two seconds.
TEST(CloseSignals, ASignalWhileTheStartUpBoxIsUpEndsTheProgram)
{
    const QString program = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/pvconsole");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "pvconsole is not built";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ProgramFolder home;
        home.copyShipped({"profile"});
        home.write("pvconsole.ini", QByteArray("[Access]\r\nCode1=\0\0\r\n", 20));
        QProcess p;
        QProcessEnvironment env = testsupport::ConsoleChildEnvironment(home.root());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, {});
        ASSERT_TRUE(p.waitForStarted(5000));
        // The program waits on the box, using no CPU once it is up (start-up
        // takes its time on a busy machine).
        EXPECT_FALSE(p.waitForFinished(1500)) << p.readAll().toStdString();
        ASSERT_TRUE(waitsIdle(p.processId(), 300, 30000)) << "start-up never came to rest";
        ASSERT_EQ(::kill(pid_t(p.processId()), signal), 0);
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(p.waitForFinished(2000)) << "still running after the signal";
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by its own close, not by the signal";
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
}

} // namespace
