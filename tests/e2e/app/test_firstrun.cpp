// A first run as a new user tries it: the shipped window on a program folder
// copied from the shipped data, the simulated bus on its pseudo-terminals,
// the user's mouse and keys. The port box, opening with no inverter known,
// the upgrade page's scan, values that went stale with the link, and the
// Wi-Fi counters.

#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// A program folder as a new installation has it (every IDn=0), or with the
// inverter at ID 1 and 9600 baud already known.
class FreshHome {
public:
    explicit FreshHome(bool knowsId1 = false)
    {
        EXPECT_EQ(QProcess::execute("cp", {"-R", QStringLiteral(PVCONSOLE_SOURCE_DIR "/data"), path}), 0);
        if (knowsId1) {
            EXPECT_EQ(QProcess::execute("sed", {"-i", "s/^ID1=0\\r\\?$/ID1=1\\r/", path + "/profile/PreviousSet.ZKR"}),
                      0);
        }
    }
    QTemporaryDir tmp;
    QString path = tmp.path() + "/home";
    ScopedEnv env{"PVCONSOLE_HOME", path};
};

// Every request frame the simulator heard, as (slave, function).
std::multiset<int> slavesAddressed(const pvsim::Simulator &sim)
{
    std::multiset<int> out;
    for (const pvsim::JournalEntry &e : sim.journal())
        if (e.kind == pvsim::JournalEntry::Received && !e.bytes.isEmpty())
            out.insert(quint8(e.bytes.at(0)));
    return out;
}

// The window shown and active, as a user has it, with the profile "Monitor".
class Console {
public:
    Console()
    {
        w.show();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        const int monitor = w.Combo_SelectMode->findText("Monitor");
        EXPECT_GE(monitor, 0);
        w.Combo_SelectMode->setCurrentIndex(monitor);
        emit w.Combo_SelectMode->activated(monitor);
    }
    // Presses "Open" and runs the cycle until until() holds (or 20 s have
    // passed, so that a fault cannot hang); then act() runs inside the
    // cycle, by default the close button.
    void openUntil(const std::function<bool()> &until, const std::function<void()> &act = {})
    {
        QTimer watch;
        QElapsedTimer since;
        since.start();
        bool done = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (done || !(until() || since.elapsed() > 20000))
                return;
            done = true;
            if (act)
                act();
            else
                w.ClosePort->click();
        });
        watch.start(20);
        w.OpenPort->click();
        watch.stop();
        EXPECT_LT(since.elapsed(), 20000);
    }
    // The port box offers and shows this port.
    void pickPort(const QString &port)
    {
        vcl::setItemIndex(w.Combo_COM, -1);
        w.Combo_COM->addItem(port);
        w.Combo_COM->setCurrentIndex(w.Combo_COM->findText(port));
    }
    QString eventLog() const
    {
        const auto *view = w.uiForm().find<QPlainTextEdit>(QStringLiteral("List_Event"));
        return view ? view->toPlainText() : QString();
    }

    ScopedInstallSettings install{InstallSettings{}};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    TForm_Main w;
};

bool valuesIn(const TForm_Main &w)
{
    return vcl::caption(w.Label_KorvoSN) != "??" && vcl::caption(w.Label_Vdc1) != "??";
}

// ---- the port box

// Picks entry `row` of the box from its drop-down list with the mouse.
void pickByMouse(QComboBox *box, int row)
{
    QTest::mouseClick(box, Qt::LeftButton);
    QAbstractItemView *view = box->view();
    ASSERT_TRUE(view->isVisible()) << "the list drops down";
    // The list ignores the release of the click that opened it for a moment.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QRect item = view->visualRect(box->model()->index(row, 0));
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QTest::qWait(50);
}

// Tabs into the box, drops the list down with F4, walks to `row`, Enter.
void pickByKeys(QWidget *before, QComboBox *box, int row)
{
    before->setFocus(Qt::OtherFocusReason);
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_F4);
    QAbstractItemView *view = box->view();
    ASSERT_TRUE(view->isVisible()) << "the list drops down";
    const int from = view->currentIndex().row();
    for (int i = from; i < row; ++i)
        QTest::keyClick(view, Qt::Key_Down);
    for (int i = from; i > row; --i)
        QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::qWait(50);
}

TEST(FirstRunE2e, EveryPortOfTheBoxCanBePickedByMouseOrKeysAndOpenPollsThePickedOne)
{
    // Three pseudo-terminals, each with an inverter at ID 1.
    std::vector<std::unique_ptr<pvsim::Simulator>> buses;
    QStringList ptys;
    for (int i = 0; i < 3; ++i) {
        auto sim = std::make_unique<pvsim::Simulator>();
        sim->addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        QString error;
        ptys << sim->openPty(QString(), &error);
        ASSERT_FALSE(ptys.last().isEmpty()) << qPrintable(error);
        sim->start();
        buses.push_back(std::move(sim));
    }
    FreshHome home(true);
    ScopedEnv ports("PVCONSOLE_EXTRA_PORTS", ptys.join(u':'));
    Console c;
    QComboBox *box = c.w.Combo_COM;
    const int offered = box->count();

    struct Pick {
        int bus;
        bool byMouse;
    };
    for (const Pick &pick : {Pick{2, true}, Pick{0, true}, Pick{1, false}, Pick{2, false}, Pick{1, true}}) {
        SCOPED_TRACE(testing::Message() << "bus " << pick.bus << (pick.byMouse ? " by mouse" : " by keys"));
        const int row = box->findData(ptys[pick.bus]);
        ASSERT_GE(row, 0) << "the pseudo-terminal is offered";
        if (pick.byMouse)
            pickByMouse(box, row);
        else
            pickByKeys(c.w.Combo_SelectMode, box, row);
        ASSERT_EQ(box->currentData().toString(), ptys[pick.bus]) << "the box shows the port picked";
        ASSERT_EQ(box->count(), offered) << "the other ports stay in the list";

        std::vector<int> before;
        for (const auto &sim : buses)
            before.push_back(sim->journalSize());
        c.openUntil([&] { return buses[size_t(pick.bus)]->journalSize() > before[size_t(pick.bus)] + 4; });
        for (int i = 0; i < 3; ++i) {
            if (i == pick.bus)
                EXPECT_GT(buses[size_t(i)]->journalSize(), before[size_t(i)] + 4) << "the port picked is polled";
            else
                EXPECT_EQ(buses[size_t(i)]->journalSize(), before[size_t(i)]) << "bus " << i << " is left alone";
        }
        EXPECT_TRUE(c.dialogs.shown().empty()) << c.dialogs.texts().join(" | ").toStdString();
    }
}

// ---- a fresh installation: nothing known, no broadcast, the scan on the upgrade page

TEST(FirstRunE2e, AFreshFolderPollsNoOneUntilTheUpgradePagesScanFindsTheInverters)
{
    pvsim::Simulator sim;
    sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
    sim.addDevice(SimDevice("inverter-3p.txt", 2, 19200));
    QString error;
    const QString pty = sim.openPty(QString(), &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    sim.start();
    FreshHome home;
    ScopedEnv ports("PVCONSOLE_EXTRA_PORTS", pty);
    Console c;
    TForm_Main &w = c.w;
    w.Combo_COMEnter();
    w.Combo_COM->setCurrentIndex(w.Combo_COM->findData(pty));
    ASSERT_EQ(w.TreeRoot->childCount(), 0) << "the shipped folder knows no inverter";

    // Without a connection the icon only says so.
    w.Image_FirmwareClick();
    EXPECT_EQ(c.dialogs.texts(), QStringList{"Please Connect to Inverters first."});
    EXPECT_FALSE(vcl::tabVisible(w.Tab_Firmware));
    EXPECT_TRUE(vcl::tabVisible(w.TabSheet1));
    c.dialogs.clear();

    // Open: the port opens, nothing is polled, the user is told what to do.
    int passes = 0;
    c.openUntil([&] { return ++passes > 25; }, [&] { w.Image_FirmwareClick(); });
    const QString notice = QStringLiteral("No inverter: press \"Search INV\"");
    EXPECT_EQ(w.StatusBar->panelText(TForm_Main::MessagePanel), notice);
    if (w.uiForm().find<QPlainTextEdit>(QStringLiteral("List_Event"))) {
        EXPECT_TRUE(c.eventLog().contains(notice)) << c.eventLog().toStdString();
    }
    EXPECT_EQ(sim.journalSize(), 0) << "nothing went out";

    // The firmware icon showed the upgrade page alone and ended the cycle
    // with the port kept open.
    EXPECT_TRUE(w.ModbusLink.Comm.IsOpen());
    EXPECT_FALSE(w.OpenPort->isEnabled());
    EXPECT_TRUE(w.ClosePort->isEnabled());
    EXPECT_EQ(w.KeepPortOpen, 1);
    EXPECT_FALSE(w.CycleRunning());
    for (QWidget *sheet : {w.TabSheet1, w.TabSheet2, w.TabSheet3, w.TabSheet4, w.TabSheet5, w.TabSheet6,
                           w.TabSheet7, w.Tab_AutoID})
        EXPECT_FALSE(vcl::tabVisible(sheet));
    EXPECT_TRUE(vcl::tabVisible(w.Tab_Firmware));
    EXPECT_EQ(w.PageControl->currentWidget(), w.Tab_Firmware);
    EXPECT_EQ(vcl::itemIndex(w.Combo_SelectMode), -1);
    EXPECT_TRUE(w.Btn_ScanID->isVisibleTo(&w));

    // "Search INV" scans at once, saying at each probe how far it is.
    vcl::setText(w.Edit_StartID, QStringLiteral("1"));
    vcl::setText(w.Edit_EndID, QStringLiteral("3"));
    QStringList progress;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const QString now = w.StatusBar->panelText(TForm_Main::MessagePanel);
        if (progress.isEmpty() || progress.last() != now)
            progress << now;
    });
    sample.start(5);
    QTest::mouseClick(w.Btn_ScanID, Qt::LeftButton);
    sample.stop();
    const QString now = w.StatusBar->panelText(TForm_Main::MessagePanel);
    if (progress.last() != now)
        progress << now;
    QStringList expected;
    int found = 0;
    for (int baud : {9600, 19200, 38400}) {
        for (int id = 1; id <= 3; ++id) {
            expected << QStringLiteral("Search INV: ID %1 of 3 at %2 baud, %3 found").arg(id).arg(baud).arg(found);
            if ((id == 1 && baud == 9600) || (id == 2 && baud == 19200))
                ++found;
        }
    }
    expected << QStringLiteral("Search INV: 2 found");
    EXPECT_EQ(progress.join(u'|').toStdString(), expected.join(u'|').toStdString());

    QStringList tree;
    for (int i = 0; i < w.TreeRoot->childCount(); ++i)
        tree << w.TreeRoot->child(i)->text(0);
    EXPECT_EQ(tree, (QStringList{"ID:001", "ID:002"}));

    // Choosing the profile again brings "Main" back and polls ID 1.
    const int monitor = w.Combo_SelectMode->findText("Monitor");
    const int since = sim.journalSize();
    QTimer watch;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (valuesIn(w) || clock.elapsed() > 20000)
            w.ClosePort->click();
    });
    watch.start(20);
    w.Combo_SelectMode->setCurrentIndex(monitor);
    emit w.Combo_SelectMode->activated(monitor);
    watch.stop();
    EXPECT_TRUE(vcl::tabVisible(w.TabSheet1));
    EXPECT_EQ(vcl::caption(w.Label_KorvoSN), "S5K1P2308A0017");
    EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clBlue);
    std::set<std::pair<int, int>> polled;
    for (const pvsim::JournalEntry &e : sim.journalSince(since))
        if (e.kind == pvsim::JournalEntry::Received && !e.bytes.isEmpty())
            polled.insert({quint8(e.bytes.at(0)), e.baud});
    EXPECT_EQ(polled, (std::set<std::pair<int, int>>{{1, 9600}}));

    EXPECT_EQ(slavesAddressed(sim).count(0), 0u) << "no frame of the whole run went to slave 0";
    EXPECT_TRUE(c.dialogs.shown().empty()) << c.dialogs.texts().join(" | ").toStdString();
}

// ---- values of a lost link

TEST(FirstRunE2e, ValuesOfALostLinkTakeTheStaleMarkAndTheNextReadPaintsThemAgain)
{
    auto sim = std::make_unique<pvsim::Simulator>();
    sim->addDevice(SimDevice("inverter-1p.txt", 1, 9600));
    QString error;
    QString pty = sim->openPty(QString(), &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    sim->start();
    FreshHome home(true);
    Console c;
    TForm_Main &w = c.w;
    c.pickPort(pty);

    // The adapter is pulled once the values are in.
    QList<QLabel *> blue;
    c.openUntil([&] { return valuesIn(w); }, [&] {
        for (QLabel *label : w.findChildren<QLabel *>())
            if (vcl::fontColor(label) == vcl::clBlue)
                blue << label;
        sim->closePty();
    });
    ASSERT_FALSE(blue.isEmpty());
    EXPECT_TRUE(w.OpenPort->isEnabled()) << "the cycle ended by itself";
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
    for (QLabel *label : blue) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(vcl::fontColor(label), vcl::clRed);
        EXPECT_EQ(vcl::caption(label), "??");
    }
    // The port and the system's reason, in the log and the status bar.
    // (The reason depends on the step that met the pulled plug.)
    const QString lost = w.StatusBar->panelText(kMessagePanel);
    EXPECT_TRUE(lost.startsWith(QStringLiteral("Link lost: ") + pty + QStringLiteral(": "))) << qPrintable(lost);
    EXPECT_GT(lost.size(), QString("Link lost: " + pty + ": ").size()) << "a reason";
    EXPECT_TRUE(w.List_Event->toPlainText().split('\n').contains(lost)) << qPrintable(w.List_Event->toPlainText());

    // The adapter comes back: the next valid read paints blue again.
    sim->stop();
    sim = std::make_unique<pvsim::Simulator>();
    sim->addDevice(SimDevice("inverter-1p.txt", 1, 9600));
    pty = sim->openPty(QString(), &error);
    sim->start();
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    w.Combo_COM->addItem(pty);
    w.Combo_COM->setCurrentIndex(w.Combo_COM->findText(pty));
    c.openUntil([&] { return vcl::fontColor(w.Label_Vdc1) == vcl::clBlue; });
    EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clBlue)
        << c.dialogs.texts().join(" | ").toStdString() << " heard " << sim->journalSize() << " "
        << w.ModbusLink.SlaveId << " " << vcl::caption(w.Label_Vdc1).toStdString();
    // A close by the user keeps the colours: the values were live until then.
    EXPECT_EQ(vcl::fontColor(w.Label_KorvoSN), vcl::clBlue);
}

// ---- link failures in words

// The lines of the window's event log.
QStringList eventLines(const TForm_Main &w)
{
    return w.List_Event->toPlainText().split(QLatin1Char('\n'));
}

// A wrong port, a wrong rate and a silent inverter: after ten unanswered
// exchanges the status bar and the event log say so once, with the ID and
// the rate, and say when replies come back.
TEST(FirstRunE2e, ASilentSerialLinkNamesTheIdAndTheRate)
{
    enum class Cause { NothingBehind, OtherRate, SilentInverter };
    for (const Cause cause : {Cause::NothingBehind, Cause::OtherRate, Cause::SilentInverter}) {
        SCOPED_TRACE(int(cause));
        linktest::PtyPeer nobody;
        pvsim::Simulator sim;
        // The folder knows ID 1 at 9600 baud.
        sim.addDevice(SimDevice("inverter-1p.txt", 1, cause == Cause::OtherRate ? 19200 : 9600));
        QString port = nobody.path();
        if (cause != Cause::NothingBehind) {
            QString error;
            port = sim.openPty(QString(), &error);
            ASSERT_FALSE(port.isEmpty()) << qPrintable(error);
            sim.setSilentBus(cause == Cause::SilentInverter);
            sim.start();
        }
        FreshHome home(true);
        Console c;
        TForm_Main &w = c.w;
        c.pickPort(port);
        const QString silent = QStringLiteral("No reply from ID 1 at 9600 baud");
        const QString back = QStringLiteral("Replies from ID 1 again");
        QString shownSilent;
        c.openUntil([&] {
            const QString said = w.StatusBar->panelText(kMessagePanel);
            if (said == silent && shownSilent.isEmpty()) {
                shownSilent = said;
                sim.setSilentBus(false); // the silent inverter answers again
            }
            // The silent inverter's values come back too.
            return cause == Cause::SilentInverter ? said == back && valuesIn(w) : !shownSilent.isEmpty();
        });
        EXPECT_EQ(shownSilent, silent);
        EXPECT_EQ(eventLines(w).count(silent), 1) << qPrintable(c.eventLog());
        if (cause == Cause::SilentInverter) {
            EXPECT_EQ(eventLines(w).count(back), 1);
            EXPECT_TRUE(valuesIn(w));
        }
    }
}

// Wi-Fi with nobody at its port, and Wi-Fi and the network logger whose
// peer goes away mid-pass: the address, the port and the system's reason,
// once each; every value painted takes the stale mark; the port panel
// shows the socket's state; the failed sends are said once and counted.
TEST(FirstRunE2e, ASocketLinkNamesTheAddressAndTheReason)
{
    struct Case {
        const char *what;
        QRadioButton *TForm_Main::*radio;
        bool listening;
    };
    for (const Case k : {Case{"Wi-Fi, nobody listening", &TForm_Main::Radio_ComWifi, false},
                         Case{"Wi-Fi, the peer goes away", &TForm_Main::Radio_ComWifi, true},
                         Case{"network logger, the peer goes away", &TForm_Main::Radio_PLC_SelectIP, true}}) {
        SCOPED_TRACE(k.what);
        auto sim = std::make_unique<pvsim::Simulator>();
        sim->addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        const bool logger = k.radio == &TForm_Main::Radio_PLC_SelectIP;
        int port = logger ? sim->listenModbusTcp(0) : sim->listenWifi(0, 0);
        ASSERT_GT(port, 0);
        if (k.listening)
            sim->start();
        else
            sim.reset(); // the port is free again: nobody there
        ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
        ScopedEnv wifiPort("PVCONSOLE_WIFI_PORT", QString::number(port));
        ScopedEnv plcPort("PVCONSOLE_PLC_PORT", QString::number(port));
        FreshHome home;
        Console c;
        TForm_Main &w = c.w;
        QTest::mouseClick(w.*k.radio, Qt::LeftButton);
        ASSERT_TRUE((w.*k.radio)->isChecked());
        w.Edit_PLC_IP1->setText(QStringLiteral("127.0.0.1"));
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(port);
        const QString refused = QStringLiteral("Cannot reach %1: Connection refused").arg(peer);
        QList<QLabel *> painted;
        QString panelWhileUp;
        c.openUntil([&] {
            if (sim && valuesIn(w)) {
                panelWhileUp = w.StatusBar->panelText(4);
                for (QLabel *label : w.findChildren<QLabel *>())
                    if (vcl::fontColor(label) == vcl::clBlue)
                        painted << label;
                sim.reset(); // the peer goes away mid-pass
            }
            // A few failed passes, to see the lines said once.
            return !sim && w.ModbusLink.NoConCount >= 4;
        });
        const QStringList log = eventLines(w);
        EXPECT_EQ(log.count(refused), 1) << qPrintable(c.eventLog());
        EXPECT_EQ(log.count(QStringLiteral("Error - Send")), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Error - Send (%1 more times)").arg(w.ModbusLink.NoConCount - 1)))
            << "counted, said at the close";
        EXPECT_EQ(w.StatusBar->panelText(4), "COM Close") << "closed";
        if (!k.listening)
            continue;
        EXPECT_EQ(panelWhileUp, QStringLiteral("TCP Open ") + peer);
        EXPECT_LE(log.count(peer + QStringLiteral(" closed the connection")), 1);
        ASSERT_FALSE(painted.isEmpty());
        for (QLabel *label : painted) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(vcl::fontColor(label), vcl::clRed);
            EXPECT_EQ(vcl::caption(label), "??");
        }
    }
}

// ---- Wi-Fi: the counter of failed connections

TEST(FirstRunE2e, OnWifiTheConnectionFailuresAreCountedFromZero)
{
    pvsim::Simulator sim;
    sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
    const int port = sim.listenWifi(0, 0);
    ASSERT_GT(port, 0);
    pvsim::Fault drop(pvsim::FaultKind::DropConnection);
    drop.endpoint = pvsim::Endpoint::Wifi;
    drop.count = 1;
    sim.addFault(drop);
    sim.start();
    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    ScopedEnv wifiPort("PVCONSOLE_WIFI_PORT", QString::number(port));
    FreshHome home;
    Console c;
    TForm_Main &w = c.w;
    QTest::mouseClick(w.Radio_ComWifi, Qt::LeftButton);
    ASSERT_TRUE(w.Radio_ComWifi->isChecked());
    c.openUntil([&] { return valuesIn(w); });
    EXPECT_TRUE(w.StatusBar->panelText(5).startsWith("NoCon/NoRx/Error:0/")) << w.StatusBar->panelText(5).toStdString();
    EXPECT_TRUE(valuesIn(w));
}

} // namespace
