// A window manager's close of the main window ends the console as its close
// button does, whatever box is up: Qt itself drops the close message to a
// window that a modal box blocks. The real program on a virtual X server,
// clicked and closed through the X protocol as a user and a window manager
// do it.

#include "support/consolechild.h"
#include "support/simdevice.h"
#include "support/simfault.h"
#include "support/useractions.h"
#include "support/wiretrace.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "lib/simulator.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

using namespace pv;

namespace {

template <class T>
struct Freed {
    T *p;
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Xvfb on the first free display, 1366 x 768, and a connection to it.
class VirtualX {
public:
    VirtualX()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // The server writes the display it took on its standard output.
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(5000))
            return;
        QElapsedTimer t;
        t.start();
        while (!m_server.canReadLine() && t.elapsed() < 10000)
            m_server.waitForReadyRead(100);
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return;
        display = QStringLiteral(":") + QString::fromLatin1(number);
        m_c = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_ready = true;
    }
    ~VirtualX()
    {
        if (m_c)
            xcb_disconnect(m_c);
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(2000);
    }
    bool ready() const { return m_ready; }

    xcb_atom_t atom(const char *name)
    {
        Freed<xcb_intern_atom_reply_t> r{
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, quint16(std::strlen(name)), name), nullptr)};
        return r ? r->atom : XCB_ATOM_NONE;
    }

    // The shown top-level windows of a process of one kind
    // ("_NET_WM_WINDOW_TYPE_NORMAL", "..._DIALOG"), by what its toolkit
    // tells of them.
    QList<xcb_window_t> shownWindowsOf(qint64 pid, const char *type)
    {
        QList<xcb_window_t> out;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID"), typeAtom = atom("_NET_WM_WINDOW_TYPE"), wanted = atom(type);
        const auto first = [this](xcb_window_t w, xcb_atom_t property, xcb_atom_t kind) -> quint32 {
            Freed<xcb_get_property_reply_t> prop{
                xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, property, kind, 0, 1), nullptr)};
            return prop && xcb_get_property_value_length(prop.p) == 4
                       ? *static_cast<const quint32 *>(xcb_get_property_value(prop.p))
                       : 0;
        };
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root), nullptr)};
        if (!tree)
            return out;
        const xcb_window_t *children = xcb_query_tree_children(tree.p);
        for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
            Freed<xcb_get_window_attributes_reply_t> attrs{
                xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr)};
            if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE
                && first(children[i], pidAtom, XCB_ATOM_CARDINAL) == quint32(pid)
                && first(children[i], typeAtom, XCB_ATOM_ATOM) == wanted)
                out << children[i];
        }
        return out;
    }

    QPoint origin(xcb_window_t w)
    {
        Freed<xcb_translate_coordinates_reply_t> r{
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, root, 0, 0), nullptr)};
        return r ? QPoint(r->dst_x, r->dst_y) : QPoint();
    }

    // A press and release of the left button, as the mouse gives them.
    void click(QPoint at)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, qint16(at.x()), qint16(at.y()), 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    QSize size(xcb_window_t w)
    {
        Freed<xcb_get_geometry_reply_t> r{xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr)};
        return r ? QSize(r->width, r->height) : QSize();
    }

    // A press and release of the key that gives keysym unshifted.
    void key(quint32 keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Freed<xcb_get_keyboard_mapping_reply_t> map{xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, quint8(count)), nullptr)};
        if (!map)
            return;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.p);
        for (int i = 0; i < count; ++i) {
            if (syms[i * map->keysyms_per_keycode] != keysym)
                continue;
            const quint8 code = quint8(setup->min_keycode + i);
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(m_c);
            return;
        }
    }

    // Text of keys that need no shift: lower-case letters, digits, '.', '/'.
    void type(const char *text)
    {
        for (; *text; ++text)
            key(quint8(*text));
    }

    // What a window manager sends for its close button: WM_DELETE_WINDOW
    // in a WM_PROTOCOLS message to the window's owner.
    void askToClose(xcb_window_t w)
    {
        xcb_client_message_event_t e = {};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
        xcb_flush(m_c);
    }

    QString display;
    xcb_window_t root = XCB_NONE;

private:
    QProcess m_server;
    xcb_connection_t *m_c = nullptr;
    bool m_ready = false;
};

constexpr char kNormal[] = "_NET_WM_WINDOW_TYPE_NORMAL", kDialog[] = "_NET_WM_WINDOW_TYPE_DIALOG";
constexpr quint32 kHomeKey = 0xff50, kEndKey = 0xff57, kDownKey = 0xff54, kReturnKey = 0xff0d,
                  kBackSpaceKey = 0xff08;
// The page access code the bench's installation settings hold in plain text.
constexpr char kBenchCode[] = "1111";

// The real program on the virtual X server, its program folder copied from
// the shipped data with the profile "Bench" (Monitor's options with writes
// unlocked, the energy clone on its first page), access code 1 in plain
// text, and the simulator's inverter at ID 1, 9600 baud, on a
// pseudo-terminal the port box offers. A probe window of the same form,
// profile and size tells where a control stands in the program's window.
class ConsoleOnX {
public:
    ConsoleOnX()
    {
        home.copyShipped({"profile", "Monitor"});
        // The shipped installation settings: start-up shows no box of its own.
        QFile ini(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/pvconsole.ini"));
        // An access code in plain text, as a fresh installation may have it.
        if (ini.open(QIODevice::ReadOnly))
            home.write("pvconsole.ini",
                       QString::fromLatin1(ini.readAll())
                           .replace(QRegularExpression(QStringLiteral("^Code1=[^\r\n]*"),
                                                       QRegularExpression::MultilineOption),
                                    QStringLiteral("Code1=") + QLatin1String(kBenchCode))
                           .toLatin1());
        // Monitor's options lock writes, which refuses the clone ("Lock:
        // Permission denied") before it reaches the wire.
        const QByteArray options = home.read("Monitor/MonitorSet.ZKR");
        home.write("Bench/MonitorSet.ZKR", QByteArray(options).replace("[Write]\r\nPermission=1", "[Write]\r\nPermission=0"));
        unlocked = options != home.read("Bench/MonitorSet.ZKR");
        const QString clone = QStringLiteral("EnergyClone");
        home.write("Bench/MonitorSet0.ZKR", QStringLiteral("[%1]\r\nHeight=%2\r\nTop=0\r\nLeft=0\r\n")
                                                .arg(clone)
                                                .arg(120 + LayoutHeightMultiplier * LayoutNameSum(clone))
                                                .toLatin1());
        // The close writes the search range back: a key missing before it
        // is there after it.
        home.write("profile/PreviousSet.ZKR", home.read("profile/PreviousSet.ZKR")
                                                  .replace("EndID=32\r\n", "")
                                                  .replace("[InvExist]\r\nID1=0", "[InvExist]\r\nID1=1"));
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        pty = sim.openPty(QString(), &error);
        if (!pty.isEmpty())
            sim.start();
        m_ports.emplace("PVCONSOLE_EXTRA_PORTS", pty);
    }
    ~ConsoleOnX()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(2000);
        }
        sim.stop();
    }

    // Starts the program and waits for its main window.
    void start()
    {
        ASSERT_FALSE(pty.isEmpty()) << error.toStdString();
        ASSERT_FALSE(home.read("profile/PreviousSet.ZKR").contains("EndID="));
        ASSERT_TRUE(unlocked) << "the shipped Monitor options lock writes as the bench expects";
        // Under AddressSanitizer the X keyboard library hands strndup a name
        // that is not terminated within the buffer, a read of the system's
        // library, not of ours, which the sanitizer's strndup check would
        // report.
        QProcessEnvironment env =
            testsupport::ConsoleChildEnvironment(home.root(), QStringLiteral(":intercept_strndup=0"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/pvconsole"), {});
        ASSERT_TRUE(p.waitForStarted(5000));
        QList<xcb_window_t> shown;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return (shown = x.shownWindowsOf(p.processId(), kNormal)).size() == 1; }, 20000))
            << "the main window shows: " << shown.size() << output();
        mainWindow = shown[0];
        probe.resize(x.size(mainWindow));
        probe.show();
        QTest::qWait(50);
    }
    std::string output() { return p.readAll().toStdString(); }
    QPoint at(const QWidget *control)
    {
        return x.origin(mainWindow) + control->mapTo(&probe, control->rect().center());
    }
    QList<xcb_window_t> boxes() { return x.shownWindowsOf(p.processId(), kDialog); }
    bool boxShown() { return !boxes().isEmpty(); }
    // A box up that was not among those shown before.
    bool newBoxShown(const QList<xcb_window_t> &before)
    {
        const QList<xcb_window_t> now = boxes();
        return std::any_of(now.begin(), now.end(), [&](xcb_window_t w) { return !before.contains(w); });
    }
    bool heard(const char *frame)
    {
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6
                && wiretest::FrameLine(e.bytes) == QLatin1String(frame))
                return true;
        return false;
    }

    // Clicked again each second while no box shows: the window may be on
    // screen a moment before its controls take clicks, and work the click
    // queues may take a while to reach its box.
    void pressUntilABox(const QWidget *control, int ms = 10000)
    {
        const QPoint where = at(control);
        QElapsedTimer pressed;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (boxShown())
                    return true;
                if (!pressed.isValid() || pressed.elapsed() > 1000) {
                    x.click(where);
                    pressed.start();
                }
                return false;
            },
            ms))
            << "the box shows" << output();
    }
    // An entry of a combo box picked from its list with the keyboard, as in
    // the probe.
    void choose(QComboBox *combo, int index)
    {
        ASSERT_GE(index, 0) << "offered in " << combo->objectName().toStdString();
        usertest::Choose(combo, index);
        x.click(at(combo));
        QTest::qWait(500);
        x.key(kHomeKey);
        for (int i = 0; i < index; ++i)
            x.key(kDownKey);
        x.key(kReturnKey);
        QTest::qWait(500);
    }
    // The profile "Bench" and the simulator's port, then "Open".
    void openTheBench()
    {
        ASSERT_NO_FATAL_FAILURE(choose(probe.Combo_SelectMode, probe.Combo_SelectMode->findText("Bench")));
        probe.Combo_COMEnter();
        ASSERT_NO_FATAL_FAILURE(choose(probe.Combo_COM, probe.Combo_COM->findData(pty)));
        x.click(at(probe.OpenPort));
        // The page shown has no readers: nothing on the wire tells the port
        // is open, so the port gets a moment before the next click.
        QTest::qWait(1500);
    }

    VirtualX x;
    ProgramFolder home;
    pvsim::Simulator sim;
    QString pty, error;
    bool unlocked = false;
    QProcess p;
    xcb_window_t mainWindow = XCB_NONE;
    TForm_Main probe;

private:
    std::optional<linktest::ScopedEnv> m_ports;
};

struct BlockingBox {
    const char *name;
    // Brings the box up in the running program.
    std::function<void(ConsoleOnX &)> raise;
};
void PrintTo(const BlockingBox &b, std::ostream *os)
{
    *os << b.name;
}

const BlockingBox kBoxes[] = {
    // Open pressed with no profile chosen.
    {"YouHaveToSelectMonitorModeFirst", [](ConsoleOnX &c) { c.pressUntilABox(c.probe.OpenPort); }},
    // The clone's read of the first day page gets no reply, while the
    // executor's transfer runs.
    {"EnergyCloneDayZeroNotRead",
     [](ConsoleOnX &c) {
         ASSERT_NO_FATAL_FAILURE(c.openTheBench());
         c.sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::NoReply, 4, 2048));
         ASSERT_NO_FATAL_FAILURE(c.pressUntilABox(c.probe.Btn_ReadEnergy, 20000));
         ASSERT_TRUE(c.heard("1 read IR 2048 x64"))
             << "the box is the clone's: day page 0 was asked for; frames " << c.sim.journalSize() << c.output();
     }},
    // The settings export behind the access code, its register model picked
    // in the file dialog; the inverter refuses the model's one read.
    {"ErrorReadAddress33606",
     [](ConsoleOnX &c) {
         c.home.write("profile/bench.csv", "Name,Address,Value,Scale\r\nGrid,33606,,\r\n");
         ASSERT_NO_FATAL_FAILURE(c.openTheBench());
         c.sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::Exception, 3, 33606));
         ASSERT_NO_FATAL_FAILURE(c.pressUntilABox(c.probe.Image_SaveGridSet));
         const QList<xcb_window_t> asked = c.boxes();
         // A box may be mapped a moment before it has the keyboard, longer on
         // a busy machine: the code is typed again (the box cleared first)
         // until the file dialog comes.
         bool dialog = false;
         for (int attempt = 0; attempt < 4 && !dialog; ++attempt) {
             QTest::qWait(500);
             // The masked box shows "Password" selected or not: cleared either way.
             c.x.key(kEndKey);
             for (int i = 0; i < 8; ++i)
                 c.x.key(kBackSpaceKey);
             c.x.type(kBenchCode);
             c.x.key(kReturnKey);
             dialog = QTest::qWaitFor([&] { return c.newBoxShown(asked); }, 7000);
         }
         ASSERT_TRUE(dialog) << "the file dialog shows" << c.output();
         QTest::qWait(500);
         // The file dialog and the busy window are up: the error box is
         // the one that comes after them.
         const QList<xcb_window_t> picking = c.boxes();
         const auto typeName = [&] {
             c.x.key(kEndKey);
             for (int i = 0; i < 12; ++i)
                 c.x.key(kBackSpaceKey);
             c.x.type("bench.csv");
         };
         typeName();
         // Return again while nothing is read: a completion list may take
         // the first. Every other time the name is typed again first, since
         // on a busy machine the dialog may have taken the keyboard only
         // after the first keys.
         QElapsedTimer pressed;
         int presses = 0;
         ASSERT_TRUE(QTest::qWaitFor(
             [&] {
                 if (c.heard("1 read HR 33606 x1"))
                     return true;
                 if (!pressed.isValid() || pressed.elapsed() > 1000) {
                     if (presses > 0 && presses % 2 == 0)
                         typeName();
                     c.x.key(kReturnKey);
                     ++presses;
                     pressed.start();
                 }
                 return false;
             },
             15000))
             << "the model's record was read; frames " << c.sim.journalSize() << c.output();
         ASSERT_TRUE(QTest::qWaitFor([&] { return c.newBoxShown(picking); }, 5000)) << "the box shows" << c.output();
     }},
};

class WindowManagerClose : public ::testing::TestWithParam<BlockingBox> {};

// The box up, the main window closed by the window manager: the box goes,
// the previous settings are saved and the program ends by its own close.
TEST_P(WindowManagerClose, EndsTheConsoleWhileABoxIsUp)
{
    if (!QFileInfo(QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/pvconsole")).isExecutable())
        GTEST_SKIP() << "pvconsole is not built";
    ConsoleOnX c;
    if (!c.x.ready())
        GTEST_SKIP() << "no virtual X server (Xvfb)";
    ASSERT_NO_FATAL_FAILURE(c.start());
    ASSERT_NO_FATAL_FAILURE(GetParam().raise(c));

    c.x.askToClose(c.mainWindow);
    QElapsedTimer t;
    t.start();
    const bool ended = c.p.waitForFinished(2000);
    EXPECT_TRUE(ended) << "still running 2 s after the close" << c.output();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(c.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c.p.exitCode(), 0) << c.output();
    EXPECT_TRUE(c.home.read("profile/PreviousSet.ZKR").contains("EndID=")) << "saved as at a close";
}

INSTANTIATE_TEST_SUITE_P(Boxes, WindowManagerClose, ::testing::ValuesIn(kBoxes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
