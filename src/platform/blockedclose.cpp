/*
 * Takes over a window manager's close request for a window that a modal box blocks, and turns it
 * into a queued callback. The constructor looks up the two X atoms that identify such a request
 * and installs the filter only when both are known. Each native event then passes a row of tests,
 * and the first that fails leaves the event to Qt. Without xcb nothing is installed.
 */
#include "platform/blockedclose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace pv {

namespace {

#if QT_CONFIG(xcb)
quint32 internAtom(xcb_connection_t *c, const char *name)
{
    // The 0 has the server create an atom that does not exist yet, so a result of 0 means the
    // request itself failed.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, quint16(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    // xcb hands over a malloc'ed reply that the caller must free; free() accepts the null of a
    // failed request.
    std::free(reply);
    return atom;
}
#endif

} // namespace

BlockedWindowClose::BlockedWindowClose(std::function<QWindow *()> window, std::function<void()> onClose)
    : m_window(std::move(window)), m_onClose(std::move(onClose))
{
#if QT_CONFIG(xcb)
    // Null when Qt runs on another platform plugin; both atoms then stay 0 and active() is false.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = m_protocols ? internAtom(x11->connection(), "WM_DELETE_WINDOW") : 0;
    if (m_deleteWindow)
        QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

BlockedWindowClose::~BlockedWindowClose()
{
    // Removal mirrors the condition for installing, and the application object may already be
    // gone.
    if (QCoreApplication *app = QCoreApplication::instance(); app && active())
        app->removeNativeEventFilter(this);
}

bool BlockedWindowClose::nativeEventFilter(const QByteArray &eventType, [[maybe_unused]] void *message,
                                           qintptr *)
{
#if QT_CONFIG(xcb)
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client, as a window manager's is: 0xA1 & 0x7f
    // gives 0x21, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow)
        return false;
    // Only where Qt would drop it: while a modal window is up, the watched
    // window being neither it nor inside it.
    QWindow *modal = QGuiApplication::modalWindow();
    QWindow *target = m_window ? m_window() : nullptr;
    if (!modal || !target || client->window != target->winId() || modal == target || modal->isAncestorOf(target))
        return false;
    // Not from inside the window system's event handling: the close may
    // pump events of its own.
    QMetaObject::invokeMethod(QCoreApplication::instance(), m_onClose, Qt::QueuedConnection);
    return true;
#else
    Q_UNUSED(eventType)
    return false;
#endif
}

} // namespace pv
