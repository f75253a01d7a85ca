#pragma once
#include <QAbstractNativeEventFilter>

#include <functional>

class QWindow;

// A window manager closes a window by a message to it (WM_DELETE_WINDOW on
// X). Qt drops that message while a modal box blocks the window, so a close
// of the main window with any box up would be lost: this filter takes it in
// that case and hands it to onClose, from the event loop. An unblocked
// window gets its close from Qt as always. Off X it watches nothing.
namespace pv {

class BlockedWindowClose : public QAbstractNativeEventFilter {
public:
    // window: the window watched at the moment, or nullptr (asked at each
    // message: a window's native handle may be made anew).
    BlockedWindowClose(std::function<QWindow *()> window, std::function<void()> onClose);
    ~BlockedWindowClose() override;
    BlockedWindowClose(const BlockedWindowClose &) = delete;
    BlockedWindowClose &operator=(const BlockedWindowClose &) = delete;

    // False off X.
    bool active() const { return m_deleteWindow != 0; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<QWindow *()> m_window;
    std::function<void()> m_onClose;
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
};

} // namespace pv
