#pragma once
// The fixture of the upgrade page as a service engineer uses it: the shipped
// window on a copied program folder, the simulated bus with its bootloaders
// on a pseudo-terminal or the simulator's Wi-Fi endpoint, the mouse on the
// firmware icon, the open button, the device grid and the start button.
// The console and the simulator share one clock that skips what both would
// only wait out (support/simclock.h): waits and pacing keep their length on
// the clock, not in real time.

#include "e2e/upgrade/bootbus.h"
#include "support/simclock.h"
#include "support/testfiles.h"
#include "support/useractions.h"

#include "app/formmessage.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/shell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <memory>


namespace upgradepage {

using namespace pv;
using boottest::ImageSpec;
using linktest::ScopedEnv;

// The shared clock that also remembers the longest plain sleep: a plain
// sleep is a frozen window.
class WatchedClock : public testsupport::SimClock {
public:
    using SimClock::SimClock;
    void sleepMs(int ms) override
    {
        longestPlain = std::max(longestPlain, ms);
        SimClock::sleepMs(ms);
    }
    int longestPlain = 0;
};

// Starts programs as children instead of detached, so that a test reads
// what they print; they are ended with the shell.
class ProcessShell : public pv::Shell {
public:
    ~ProcessShell() override
    {
        for (auto &p : started) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    bool openDocument(const QString &) override { return false; }
    bool startProgram(const QString &program, const QStringList &arguments, const QString &workingDir) override
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(workingDir);
        p->start(program, arguments);
        const bool ok = p->waitForStarted(5000);
        started.push_back(std::move(p));
        return ok;
    }
    // Everything the programs printed so far.
    QByteArray output()
    {
        for (auto &p : started)
            out += p->readAllStandardOutput();
        return out;
    }
    std::vector<std::unique_ptr<QProcess>> started;
    QByteArray out;
};

// What the result dialog showed.
struct Result {
    QString top, bottom;
    quint32 colour = 0;
    QStringList logFiles; // the upgrade log files on disk while it showed
};

class UpgradePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QProcess::execute("cp", {"-R", QStringLiteral(PVCONSOLE_SOURCE_DIR "/data"), home}), 0);
    }
    void TearDown() override
    {
        if (w) {
            Form_Message = nullptr;
            Form_wait = nullptr;
            w->ModbusLink.Comm.Close();
            w.reset();
        }
        sim.stop();
    }

    int addInverter(int id, int baud, const pvsim::BootConfig &config, int productId = 0)
    {
        pvsim::DeviceSpec spec = SimDevice(QStringLiteral("inverter-1p.txt"), id, baud);
        if (productId)
            spec.deviceWord = quint32(productId);
        const int h = sim.addDevice(spec);
        sim.withBootloader(h, [&](pvsim::Bootloader &b) { b.setConfig(config); });
        return h;
    }
    static pvsim::BootConfig boot(int version, bool inBootloader = false)
    {
        pvsim::BootConfig c;
        c.version = version;
        c.startInBootloader = inBootloader;
        return c;
    }

    // The window shown with the profile "Monitor".
    void showWindow()
    {
        w = std::make_unique<TForm_Main>();
        // As the program's entry makes them.
        Form_Message = new TForm_Message(w.get());
        Form_wait = new TForm_wait(w.get());
        w->show();
        QApplication::setActiveWindow(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        const int monitor = w->Combo_SelectMode->findText("Monitor");
        ASSERT_GE(monitor, 0);
        usertest::Choose(w->Combo_SelectMode, monitor);
    }
    // The bus started, the window shown with the profile "Monitor", the
    // simulator's port picked.
    void startConsole()
    {
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(1000);
        sim.setWireTiming(true);
        sim.start();
        ports = std::make_unique<ScopedEnv>("PVCONSOLE_EXTRA_PORTS", pty);
        showWindow();
        w->Combo_COMEnter();
        w->Combo_COM->setCurrentIndex(w->Combo_COM->findData(pty));
        ASSERT_EQ(w->Combo_COM->currentData().toString(), pty);
    }
    // The window on the Wi-Fi link to the simulator's endpoint, which the
    // device behind it (id 1) answers.
    void startWifiConsole(int device)
    {
        const int port = sim.listenWifi(0, device);
        ASSERT_GT(port, 0);
        wifiEnv.push_back(std::make_unique<ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(port)));
        wifiEnv.push_back(std::make_unique<ScopedEnv>("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2")));
        sim.setResponseLatencyUs(1000);
        sim.start();
        showWindow();
        w->Radio_ComWifi->click();
        ASSERT_TRUE(w->Radio_ComWifi->isChecked());
    }
    // The window on the Bluetooth bridge: the console starts the bridge
    // program beside it, which relays to the simulator's Wi-Fi endpoint.
    void startBridgeConsole(int device)
    {
        const int port = sim.listenWifi(0, device);
        ASSERT_GT(port, 0);
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const QString bridgePort = QString::number(probe.serverPort());
        probe.close();
        wifiEnv.push_back(std::make_unique<ScopedEnv>("PVCONSOLE_BRIDGE_PORT", bridgePort));
        wifiEnv.push_back(
            std::make_unique<ScopedEnv>("PVCONSOLE_BRIDGE_RELAY", QStringLiteral("127.0.0.1:%1").arg(port)));
        sim.setResponseLatencyUs(1000);
        sim.start();
        showWindow();
        w->Radio_ComBLE->click();
        ASSERT_TRUE(w->Radio_ComBLE->isChecked());
    }
    // "Open", then the firmware icon from inside the cycle (by default at
    // the tenth tick of 20 ms; clickNow tells otherwise): the cycle ends with
    // the port kept open and the page shown.
    void openUpgradePage(int lastId = 8, int firstId = 1, const std::function<bool(int tick)> &clickNow = {})
    {
        QTimer watch;
        int passes = 0;
        bool clicked = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++passes;
            if (!clicked && (clickNow ? clickNow(passes) : passes == 10)) {
                clicked = true;
                QTest::mouseClick(w->Image_Firmware, Qt::LeftButton);
            }
            if (passes > 3000)
                w->ClosePort->click();
        });
        watch.start(20);
        QTest::mouseClick(w->OpenPort, Qt::LeftButton);
        watch.stop();
        ASSERT_TRUE(vcl::tabVisible(w->Tab_Firmware));
        const int mode = w->ModbusLink.ConnMode;
        if (mode == Modbus::ModeSerial || mode == Modbus::ModeLogger) {
            ASSERT_TRUE(w->ModbusLink.Comm.IsOpen());
        }
        vcl::setText(w->Edit_StartID, QString::number(firstId));
        vcl::setText(w->Edit_EndID, QString::number(lastId));
    }

    QString makeImage(const QString &name, const ImageSpec &spec = ImageSpec())
    {
        const QString path = dir.path() + u'/' + name;
        EXPECT_TRUE(boottest::MakeImage(path, spec));
        return path;
    }
    void loadByDialog(const QString &path)
    {
        dialogs.answerPath(path);
        QTest::mouseClick(w->Btn_LoadHEX, Qt::LeftButton);
    }
    void drop(const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPointF at(w->width() / 2, w->height() / 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &dropped);
    }

    // The grid row of a device, 0 when it is not listed.
    int gridRow(int id) const
    {
        const upgradeTool &t = UpgradeToolInstance();
        return t.Known(id) ? t.GridRow[size_t(id)] : 0;
    }
    QRect cellRect(int row, int column) const
    {
        return w->Grid_Dev->visualRect(w->Grid_Dev->model()->index(row - 1, column));
    }
    // Whether the grid draws the tick in column 1 of the row.
    bool tickShown(int row)
    {
        w->Grid_Dev->scrollTo(w->Grid_Dev->model()->index(row - 1, 1));
        const QImage img = w->Grid_Dev->viewport()->grab().toImage();
        const QRect r = cellRect(row, 1);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (QColor(img.pixel(x, y)) == QColor(0, 128, 0))
                    return true;
        return false;
    }
    void doubleClick(int row, int column)
    {
        w->Grid_Dev->scrollTo(w->Grid_Dev->model()->index(row - 1, column));
        // A double click begins with a click.
        const QPoint at = cellRect(row, column).center();
        QTest::mouseClick(w->Grid_Dev->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w->Grid_Dev->viewport(), Qt::LeftButton, {}, at);
    }

    // The console on the upgrade page with an image loaded for the devices
    // from first to last, and no extra frame delay.
    void readyFor(int first, int last, const ImageSpec &spec = ImageSpec())
    {
        startConsole();
        openUpgradePage(last, first);
        loadByDialog(makeImage(QStringLiteral("image.hex"), spec));
        ASSERT_TRUE(w->Btn_UpgradeStart->isEnabled()) << dialogs.texts().join(" | ").toStdString();
        w->Combo_Delay->setEditText(QStringLiteral("0"));
    }
    // Runs action once, when the bus has heard `blocks` program frames
    // (0x20) since journal index from.
    std::function<void()> onceAfterBlocks(int from, int blocks, std::function<void()> action)
    {
        return [this, from, blocks, action, done = std::make_shared<bool>(false)] {
            if (!*done && serviceFrames(from, 0x20) >= blocks) {
                *done = true;
                action();
            }
        };
    }

    // Presses "Upgrade"; the result dialog is read and closed as it shows.
    // during runs at each of the run's waits on the shared clock, and every
    // 20 ms of real time for a link that keeps real time (the bridge).
    std::optional<Result> upgrade(const std::function<void()> &during = {})
    {
        std::optional<Result> result;
        clk.eachWait = during;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (during)
                during();
            if (QApplication::activeModalWidget() != Form_Message || !Form_Message->isVisible())
                return;
            result = Result{vcl::caption(Form_Message->Label1), vcl::caption(Form_Message->Label2),
                            vcl::fontColor(Form_Message->Label1), logFiles()};
            Form_Message->reject();
        });
        watch.start(20);
        QTest::mouseClick(w->Btn_UpgradeStart, Qt::LeftButton);
        watch.stop();
        clk.eachWait = nullptr;
        return result;
    }

    QString upgradeLog() const
    {
        QStringList out;
        const auto *view = w->List_UpgradeEvent;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            out << b.text();
        return out.join(u'\n');
    }
    QStringList logFiles() const
    {
        return QDir(home + QStringLiteral("/UpgradeLog")).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }
    QString logName(int n) const
    {
        return QStringLiteral("Log") + clk.localNow().date().toString(QStringLiteral("yyyyMMdd")) + u'_' +
               QString::number(n) + QStringLiteral(".txt");
    }
    QByteArray flash(int device, quint32 *first)
    {
        QByteArray out;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { out = b.flashDump(first); });
        return out;
    }
    void expectFlashIsTheImage(int device, const QString &image)
    {
        const QList<QByteArray> lines = boottest::imagePeer({QStringLiteral("dump"), image}).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << "intelhex did not answer";
        const QByteArray file = QByteArray::fromHex(lines[1].trimmed());
        quint32 first = 0;
        const QByteArray got = flash(device, &first);
        EXPECT_EQ(first, lines[0].trimmed().toUInt(nullptr, 16)) << "device " << device;
        EXPECT_EQ(got.left(file.size()).toHex(), file.toHex()) << "device " << device;
    }
    int version(int device)
    {
        int v = -1;
        sim.withBootloader(device, [&](pvsim::Bootloader &b) { v = b.swMajor() * 100 + b.swMinor(); });
        return v;
    }
    // Service frames the bus heard from journal index `from` on.
    int serviceFrames(int from, int code = -1) const
    {
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journalSince(from))
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() > 5 && quint8(e.bytes.at(2)) == 0xFF &&
                quint8(e.bytes.at(3)) == 0xFF && (code < 0 || quint8(e.bytes.at(5)) == code))
                ++n;
        return n;
    }

    // The frames the bus heard from journal index from on.
    int framesSince(int from) const { return int(sim.journalSince(from).size()); }
    // Every text the dialogs showed from index from on.
    QStringList shownSince(int from) const { return dialogs.texts().mid(from); }

    QTemporaryDir dir;
    QString home = dir.path() + QStringLiteral("/home");
    ScopedEnv homeEnv{"PVCONSOLE_HOME", home};
    pvsim::Simulator sim;
    WatchedClock clk{sim};
    ScopedClock scopedClock{clk};
    ScopedInstallSettings install{InstallSettings{}};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    QString pty;
    std::unique_ptr<ScopedEnv> ports;
    std::vector<std::unique_ptr<ScopedEnv>> wifiEnv;
    std::unique_ptr<TForm_Main> w;
};

} // namespace upgradepage
