#pragma once
#include <QObject>
#include <QPointer>

#include <functional>

class QSocketNotifier;

// SIGTERM (a logout, a service manager) and SIGINT close the window the way
// its close button does, from the event loop: the handler only writes a
// byte into a pipe, which the loop reads. While an object lives, it owns
// both signals; its end gives them back their earlier handling.
namespace pv {

class TermSignalClose : public QObject {
    Q_OBJECT
public:
    // window: anything with a close() slot (the main window).
    explicit TermSignalClose(QObject *window);
    // What a signal does, on the event loop (a nested one included).
    explicit TermSignalClose(std::function<void()> onSignal);
    ~TermSignalClose() override;
    TermSignalClose(const TermSignalClose &) = delete;
    TermSignalClose &operator=(const TermSignalClose &) = delete;

    // False when the pipe or a handler could not be set up (the signals then
    // end the program as before).
    bool active() const { return m_notifier != nullptr; }

private:
    void closeWindow();

    std::function<void()> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace pv
