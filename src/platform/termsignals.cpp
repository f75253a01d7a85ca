#include "platform/termsignals.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace pv {

namespace {

// One owner at a time: the handler reaches the pipe through these.
int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm, g_oldInt;

extern "C" void onTermSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a close request.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TermSignalClose::TermSignalClose(QObject *window)
    : TermSignalClose(std::function<void()>([target = QPointer<QObject>(window)] {
          // As the close button: the window saves and ends what it started,
          // or closes once the work under way lets it.
          if (target)
              QMetaObject::invokeMethod(target, "close", Qt::DirectConnection);
      }))
{
}

TermSignalClose::TermSignalClose(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    if (g_pipe[0] != -1 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (g_pipe[0] == -1)
            g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = onTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, &g_oldTerm) != 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    if (::sigaction(SIGINT, &sa, &g_oldInt) != 0) {
        ::sigaction(SIGTERM, &g_oldTerm, nullptr);
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    // A parent may have started the console with the signals blocked (the
    // mask is inherited): they would wait forever.
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TermSignalClose::closeWindow);
}

TermSignalClose::~TermSignalClose()
{
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TermSignalClose::closeWindow()
{
    char bytes[64];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_onSignal)
        m_onSignal();
}

} // namespace pv
