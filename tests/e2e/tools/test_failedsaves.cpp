// Every save the console makes, on a program folder whose disk refuses it
// (read-only, or full to the last byte): each tells "<what> <file>: <the
// system's reason>" in the event log, the status bar and a message box, and
// leaves every file of the folder as it was.

#include "support/scratchdisk.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/formwait.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace pv;

namespace {

// Addresses on the one simulated bus. The inverter's also serves as SlaveId and as the index into
// InvExist; the meter's is typed into the window's meter combo box.
constexpr int kSaveInverter = 1, kSaveMeter = 252;

enum class Disk { ReadOnly, Full };

// start() prepares folder, bus and window while the disk still accepts writes; runTable() then
// makes it refuse and runs every case on that one window. Preparation is not in SetUp() because
// its result decides whether the test body skips.
class FailedSaves : public ::testing::Test {
public: // the case table acts on the fixture
    // The program folder on a disk of its own, with what each save needs;
    // false (the test skips) when no disk can be mounted.
    bool start()
    {
        // Comes before the first write(), so that the files land on this disk and not in the
        // scratch folder beneath it.
        disk.emplace(root, 2048);
        if (!disk->ok())
            return false;
        // The plain-text Code1 is what the access-code case needs: its save is the attempt to
        // replace it with a hash.
        write("pvconsole.ini", "[Access]\r\nCode1=4711\r\n");
        write("profile/PreviousSet.ZKR", "[Search]\r\nStartID=1\r\nEndID=32\r\n");
        write("profile/GainModel.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
        write("profile/SettingModel.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
        write("Service/MonitorSet.ZKR", "[Write]\r\nPermission=0\r\n");
        write("Service/MonitorSet0.ZKR", "[Version]\r\nHeight=40\r\n");
        write("DataLog/Log_earlier.csv", "an earlier recording\r\n");
        write("ConfigLog/Setting_earlier.csv", "an earlier export\r\n");
        homeEnv.emplace("PVCONSOLE_HOME", root);

        inverter = sim.addDevice(SimDevice("inverter-1p.txt", kSaveInverter, 9600));
        meter = sim.addDevice(SimDevice("power-meter.txt", kSaveMeter, 19200));
        QString error;
        pty = sim.openPty(QString(), &error);
        EXPECT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(200);
        sim.start();

        w = std::make_unique<TForm_Main>();
        w->AppDir = root; // set when the window is shown
        // A global pointer to a member of this fixture, so TearDown() has to clear it before the
        // member goes.
        Form_wait = &busy;
        Modbus &link = w->ModbusLink;
        EXPECT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = kSaveInverter;
        link.InvExist[kSaveInverter] = 1;
        link.SetBaud(1);
        // The item has to exist before index 0 can be selected.
        w->Combo_SelectMode->addItem("Service");
        vcl::setItemIndex(w->Combo_SelectMode, 0);
        w->Combo_PowerMeter_ID->setEditText(QString::number(kSaveMeter));
        return true;
    }
    // Also runs after a skipped test, when start() returned early and w is still null.
    void TearDown() override
    {
        Form_wait = nullptr;
        if (w)
            w->ModbusLink.Comm.Close();
        sim.stop();
        // Closed here, while the disk still refuses: its save at close is a
        // case of the table, not of the tear-down.
        w.reset();
        // Already empty after a full table; a fatal assertion in runTable() returns before its own
        // reset and leaves a window here.
        other.reset();
    }

    // Creates the folders on the way too. ASSERT_TRUE needs a void function, and on failure it
    // leaves only this one, not the caller.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        const QString p = root + relative;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Maps each file's full path to its bytes, so a changed, missing or newly left file makes two
    // snapshots differ. Hidden files count too; empty folders do not show.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            QFile f(p);
            out.insert(p, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
        return out;
    }
    // Runs the command at once on the calling thread, without a polling cycle, so its messages can
    // be checked on return.
    void run(quint32 code)
    {
        w->ModbusLink.SetPendingCode(code);
        TForm_Main::ExecuteCommand(w.get());
    }

    // Order of declaration matters from here on: root is built from scratch, and disk, declared
    // later, is destroyed before scratch removes its folder. Each Scoped object likewise follows
    // what it refers to.
    QTemporaryDir scratch;
    QString root = scratch.filePath("home") + u'/';
    std::optional<testfiles::ScratchDisk> disk;
    std::optional<linktest::ScopedEnv> homeEnv;
    pvsim::Simulator sim;
    // The date shows up in file names: 3 March gives the "_0303" that the meter history case
    // expects.
    linktest::PeerPacedClock clk{5, QDateTime(QDate(2024, 3, 3), QTime(10, 0), Qt::UTC)};
    ScopedClock scopedClock{clk};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    RecordingShell shellCalls;
    ScopedShell scopedShell{shellCalls};
    ScopedInstallSettings install{InstallSettings{}};
    TForm_wait busy;
    int inverter = -1, meter = -1;
    QString pty;
    std::unique_ptr<TForm_Main> w;
    // A window of a case's own: one that starts, or one that closes.
    std::unique_ptr<TForm_Main> other;
};

// The expected message is what, a space, the program folder, file, a colon and the system's
// reason. Only file is used as a regular expression, so its literal dots need escaping; what is
// escaped by runTable().
struct Case {
    const char *name;
    // Runs the save; the window that tells of it.
    std::function<TForm_Main *(FailedSaves &)> save;
    // The file named, below the program folder (a pattern where the name
    // holds the time), and the words before it.
    const char *file;
    const char *what = "Unable to write to";
};

// The disk is made to refuse once, and one snapshot serves all cases. Damage done by one case
// would therefore also fail the cases after it.
void runTable(FailedSaves &t, Disk kind)
{
    const Case cases[] = {
        {"page layout",
         [](FailedSaves &t) {
             VclPanel *block = t.w->Group_Version;
             block->setParent(t.w->Scroll_Page1->surface());
             vcl::setHeight(block, vcl::tag(block));
             vcl::setVisible(block, true);
             t.w->SaveLayout(t.root + "Service/MonitorSet0.ZKR", t.w->Scroll_Page1);
             return t.w.get();
         },
         "Service/MonitorSet0\\.ZKR"},
        {"profile options",
         [](FailedSaves &t) {
             TForm_Main::SaveMonitorSet(t.w.get(), t.root + "Service/MonitorSet.ZKR", 1);
             return t.w.get();
         },
         "Service/MonitorSet\\.ZKR"},
        {"access code stored hashed at the start",
         [](FailedSaves &t) {
             // Puts the ini file's settings in force in place of the fixture's default ones, for
             // this case only; the window is created and shown before they lapse.
             ScopedInstallSettings loaded(InstallSettings::load(t.root));
             t.other = std::make_unique<TForm_Main>();
             t.other->show();
             return t.other.get();
         },
         "pvconsole\\.ini", "Code1 is in plain text and could not be stored hashed in"},
        {"previous settings at close",
         [](FailedSaves &t) {
             t.other = std::make_unique<TForm_Main>();
             t.other->show();
             // Differs from the EndID=32 that start() wrote to the file.
             vcl::setText(t.other->Edit_EndID, "64");
             t.other->close();
             return t.other.get();
         },
         "profile/PreviousSet\\.ZKR"},
        {"data log",
         [](FailedSaves &t) {
             // Disabled for the click only; the cases after this one use the same window.
             t.w->OpenPort->setEnabled(false);
             vcl::setTabVisible(t.w->TabSheet1, true);
             t.w->Image_DataLogClick();
             t.w->OpenPort->setEnabled(true);
             return t.w.get();
         },
         "DataLog/Log_[^/]+\\.csv", "Data recording stopped: cannot write"},
        {"settings export",
         [](FailedSaves &t) {
             // Queued before the command runs, since the answer must be waiting when the path is
             // asked for.
             t.dialogs.answerPath(t.root + "profile/SettingModel.csv");
             t.run(420);
             return t.w.get();
         },
         "ConfigLog/[^/]+\\.csv"},
        {"gain export",
         [](FailedSaves &t) {
             t.run(422);
             return t.w.get();
         },
         "ConfigLog/[^/]+\\.csv"},
        {"service workbook",
         [](FailedSaves &t) {
             t.w->FoundList.count = 0;
             t.run(808);
             return t.w.get();
         },
         "DataLog/Kvf_[^/]+\\.xlsx"},
        {"IV-curve workbook",
         [](FailedSaves &t) {
             t.w->Btn_IVCurve_ExcelClick();
             return t.w.get();
         },
         "DataLog/[^/]+\\.xlsx"},
        {"IV-curve table",
         [](FailedSaves &t) {
             t.w->Btn_IVCurve_CSVClick();
             return t.w.get();
         },
         "DataLog/[^/]+\\.csv"},
        {"meter history",
         [](FailedSaves &t) {
             // In|Out lets either file name match, so this case may yield more than one message.
             t.run(5121);
             return t.w.get();
         },
         "DataLog/PowerMeter_Month_Pac(In|Out)_0303\\.csv"},
    };
    // The system's own texts for EROFS and ENOSPC on Linux, compared word for word.
    const QString reason = kind == Disk::ReadOnly ? "Read-only file system" : "No space left on device";
    // On a full disk the filler lies below root, so it has to be written before the snapshot,
    // which then includes it.
    ASSERT_TRUE(kind == Disk::ReadOnly ? t.disk->makeReadOnly() : t.disk->fill(t.root + "filler"));
    const QMap<QString, QByteArray> before = t.snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without these two clears, a message from an earlier case could satisfy this one.
        t.dialogs.clear();
        t.w->List_Event->clear();
        TForm_Main *told = c.save(t);
        // Anchored at both ends, so nothing may precede or follow the message. For the profile
        // options on a full disk it matches "Unable to write to <root>Service/MonitorSet.ZKR: No
        // space left on device".
        const QRegularExpression message("^" + QRegularExpression::escape(QLatin1String(c.what) + u' ' + t.root)
                                         + QLatin1String(c.file) + QRegularExpression::escape(": " + reason) + "$");
        // Dialogs with other texts are ignored, but at least one must match. Each match must also
        // be a whole line of the event log, and the last one must be what the status bar still
        // shows.
        const QStringList shown = t.dialogs.texts().filter(message);
        ASSERT_FALSE(shown.isEmpty()) << t.dialogs.texts().join(" | ").toStdString();
        const QStringList events = told->List_Event->toPlainText().split(u'\n');
        for (const QString &m : shown)
            EXPECT_TRUE(events.contains(m)) << m.toStdString();
        EXPECT_EQ(told->StatusBar->panelText(TForm_Main::MessagePanel), shown.last());
        EXPECT_EQ(t.snapshot(), before);
        // Only after the checks, because told may point to this window.
        t.other.reset();
    }
}

TEST_F(FailedSaves, OnAReadOnlyDiskEachSaysWhichFileAndWhyAndHarmsNone)
{
    // disk is set even when start() fails, as it is filled before the first return, so why() can
    // be asked. GTEST_SKIP returns from the function it stands in and so belongs in the test body.
    if (!start())
        GTEST_SKIP() << "cannot mount a file system of the test's own: " << disk->why();
    runTable(*this, Disk::ReadOnly);
}

TEST_F(FailedSaves, OnAFullDiskEachSaysWhichFileAndWhyAndHarmsNone)
{
    // This test has a fixture of its own, hence a new disk that still accepts the files start()
    // writes.
    if (!start())
        GTEST_SKIP() << "cannot mount a file system of the test's own: " << disk->why();
    runTable(*this, Disk::Full);
}

} // namespace
