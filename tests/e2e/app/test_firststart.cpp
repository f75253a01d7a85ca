#include "support/demoflow.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "lib/simulator.h"
#include "forms/vcl.h"
#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kShippedPreviousSet = QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/profile/PreviousSet.ZKR");

// A newcomer's first start: the program folder does not exist yet, is seeded
// from the shipped data, and the window starts without a prompt; closing it
// leaves the shipped previous settings as they were.
TEST(FirstStart, SeedsTheProgramFolderAndStartsWithoutAPrompt)
{
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/pvconsole-home";
    linktest::ScopedEnv scope("PVCONSOLE_HOME", home);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::FakeHost fakeHost;
    pv::ScopedHost hostScope(fakeHost);
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope(dialogs);

    {
        pv::TForm_Main w;
        w.show();
        EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
        EXPECT_EQ(w.AppDir, home + '/');
        EXPECT_TRUE(QFileInfo::exists(home + "/pvconsole.ini"));
        EXPECT_EQ(w.Language, 0);
        EXPECT_EQ(w.HideTab, 0);
        EXPECT_EQ(w.Edit_StartID->text(), "1");
        EXPECT_EQ(w.Edit_EndID->text(), "32");
        EXPECT_EQ(w.Edit_PLC_IP1->text(), "127.0.0.1");
        ASSERT_EQ(w.TreeView->topLevelItemCount(), 1);
        EXPECT_EQ(w.TreeRoot->childCount(), 0) << "the shipped file knows no inverter";
        EXPECT_EQ(w.ModbusLink.SlaveId, 0);
        for (QWidget *tab : {w.TabSheet1, w.TabSheet2, w.TabSheet3, w.Tab_Firmware, w.Tab_AutoID})
            EXPECT_FALSE(pv::vcl::tabVisible(tab));
        w.close();
    }
    const QByteArray shipped = readAll(kShippedPreviousSet);
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(readAll(home + "/profile/PreviousSet.ZKR"), shipped);
    EXPECT_TRUE(shipped.contains("ID253=0\r\n")) << "the shipped file holds every key the close writes";
}

// The program itself starts its window on a seeded folder and keeps running.
TEST(FirstStart, TheProgramStartsAndRuns)
{
    const QString program = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/pvconsole");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "pvconsole is not built";
    QTemporaryDir tmp;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PVCONSOLE_HOME", tmp.path() + "/home");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Start-up is done long before this; a crash or an early exit shows here.
    EXPECT_FALSE(p.waitForFinished(1500)) << p.readAll().toStdString();
    EXPECT_EQ(p.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/home/profile/PreviousSet.ZKR"));
    p.kill();
    p.waitForFinished(5000);
}

// What README tells a newcomer to do with the simulator: the demo program
// folder knows the simulator's inverter (ID 1 at 9600 baud); pick "Monitor",
// pick the simulator's port, press "Open": the Main page shows the
// inverter's values.
TEST(FirstStart, TheDemoFlowShowsTheSimulatorsValues)
{
    DemoBench bench;
    ASSERT_TRUE(bench.ready()) << qPrintable(bench.error);
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope(dialogs);

    pv::TForm_Main w;
    w.show();
    const qint64 elapsed = PollMonitorPage(w, bench.pty);
    bench.sim.stop();

    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(pv::vcl::caption(w.Label_KorvoSN), "S5K1P2308A0017");
    EXPECT_EQ(pv::vcl::fontColor(w.Label_Vdc1), pv::vcl::clBlue);
    EXPECT_NE(pv::vcl::caption(w.Label_VacR_Grid), "??");
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 20000);
}

} // namespace
