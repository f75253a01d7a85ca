// A window manager's close of the main window ends the console as its close
// button does, whatever box is up: Qt itself drops the close message to a
// window that a modal box blocks. The real program on a virtual X server,
// clicked and closed through the X protocol as a user and a window manager
// do it.

#include "support/consolechild.h"
#include "unit/app/programfolder.h"

#include "app/mainwindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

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

// "You have to select Monitor Mode first" up (Open pressed with no profile
// chosen), the main window closed by the window manager: the box goes, the
// previous settings are saved and the program ends by its own close.
TEST(WindowManagerClose, EndsTheConsoleWhileABoxIsUp)
{
    const QString program = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/pvconsole");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "pvconsole is not built";
    VirtualX x;
    if (!x.ready())
        GTEST_SKIP() << "no virtual X server (Xvfb)";

    ProgramFolder home;
    home.copyShipped({"profile"});
    // The shipped installation settings: start-up shows no box of its own.
    QFile ini(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/pvconsole.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    home.write("pvconsole.ini", ini.readAll());
    // The close writes the search range back: a key missing before it is
    // there after it.
    home.write("profile/PreviousSet.ZKR", home.read("profile/PreviousSet.ZKR").replace("EndID=32\r\n", ""));
    ASSERT_FALSE(home.read("profile/PreviousSet.ZKR").contains("EndID="));
    // Where the button stands in the window, as the form places it.
    QPoint openAt;
    {
        TForm_Main probe;
        openAt = probe.OpenPort->mapTo(&probe, probe.OpenPort->rect().center());
    }

    QProcess p;
    // Under AddressSanitizer the X keyboard library hands strndup a name
    // that is not terminated within the buffer, a read of the system's
    // library, not of ours, which the sanitizer's strndup check would report.
    QProcessEnvironment env = testsupport::ConsoleChildEnvironment(home.root(), QStringLiteral(":intercept_strndup=0"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    const auto output = [&p] { return p.readAll().toStdString(); };

    QList<xcb_window_t> shown;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = x.shownWindowsOf(p.processId(), kNormal)).size() == 1; }, 20000))
        << "the main window shows: " << shown.size() << output();
    const xcb_window_t mainWindow = shown[0];
    // Pressed again each second while no box shows: the window may be on
    // screen a moment before its buttons take clicks.
    const QPoint button = x.origin(mainWindow) + openAt;
    QElapsedTimer pressed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!x.shownWindowsOf(p.processId(), kDialog).isEmpty())
                return true;
            if (!pressed.isValid() || pressed.elapsed() > 1000) {
                x.click(button);
                pressed.start();
            }
            return false;
        },
        10000))
        << "the box shows" << output();

    x.askToClose(mainWindow);
    QElapsedTimer t;
    t.start();
    const bool ended = p.waitForFinished(2000);
    EXPECT_TRUE(ended) << "still running 2 s after the close" << output();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << output();
    EXPECT_TRUE(home.read("profile/PreviousSet.ZKR").contains("EndID=")) << "saved as at a close";
    if (!ended) {
        p.kill();
        p.waitForFinished(2000);
    }
}

} // namespace
