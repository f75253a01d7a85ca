#include "platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <utility>
#include <vector>

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pv {
namespace {

SystemClock g_system;
Clock *g_clock = &g_system;

const QElapsedTimer &processStart()
{
    static const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t;
}

// What one nesting level of pumped waits reuses: a kernel timer that ends
// the wait to the microsecond (a Qt timer counts whole milliseconds and needs
// a second sleep to end on time) and an epoll set that holds the descriptor
// the wait is for. Both notifiers stay on for good: turning a notifier on or
// off, like quitting a local loop, costs the dispatcher a wake-up of its own
// (a write and a read of its wake-up descriptor and one more round of its
// sources), and the link waits several times an exchange. Neither stays
// readable past the moment its notifier fires: the expiry is read, the
// descriptor taken out of the set.
class PumpSet : public QObject {
public:
    explicit PumpSet(QObject *parent)
        : QObject(parent), timerFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
          epollFd(::epoll_create1(EPOLL_CLOEXEC)), timer(QSocketNotifier::Read), watched(QSocketNotifier::Read),
          data(QSocketNotifier::Read)
    {
        if (timerFd >= 0) {
            timer.setSocket(timerFd);
            timer.setEnabled(true);
        }
        if (epollFd >= 0) {
            watched.setSocket(epollFd);
            watched.setEnabled(true);
        }
        // What ended the wait is taken at once, not when the wait returns: a
        // handler's own wait (a dialog, a command) may be running beneath it,
        // and a descriptor left readable would wake that one without end.
        connect(&timer, &QSocketNotifier::activated, this, [this] {
            quint64 count;
            while (::read(timerFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
            expired = true;
            done = true;
        });
        connect(&watched, &QSocketNotifier::activated, this, [this] {
            if (watchedFd < 0)
                renewSet(); // woke with nothing in it: whatever it holds goes
            else
                unwatch();
            done = true;
        });
        connect(&data, &QSocketNotifier::activated, this, [this] {
            unwatch();
            done = true;
        });
        // Without a kernel timer: whole milliseconds, rounded up.
        fallback.setSingleShot(true);
        fallback.setTimerType(Qt::PreciseTimer);
        connect(&fallback, &QTimer::timeout, this, [this] { done = true; });
    }
    ~PumpSet() override
    {
        timer.setEnabled(false);
        watched.setEnabled(false);
        if (timerFd >= 0)
            ::close(timerFd);
        if (epollFd >= 0)
            ::close(epollFd);
    }
    void arm(qint64 us)
    {
        expired = false;
        done = false;
        if (timerFd < 0) {
            fallback.start(int((us + 999) / 1000));
            return;
        }
        itimerspec t{};
        t.it_value.tv_sec = time_t(us / 1000000);
        t.it_value.tv_nsec = long(us % 1000000) * 1000;
        ::timerfd_settime(timerFd, 0, &t, nullptr);
    }
    void disarm()
    {
        if (timerFd < 0) {
            fallback.stop();
            return;
        }
        // An expiry was taken when it came; a timer still running is
        // stopped, which also drops an expiry that came after the wait ended:
        // one system call either way.
        if (!expired) {
            const itimerspec off{};
            ::timerfd_settime(timerFd, 0, &off, nullptr);
        }
    }
    void watch(int fd)
    {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (epollFd >= 0 && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) == 0) {
            watchedFd = fd;
            return;
        }
        // Not a descriptor epoll takes (or no set): a notifier of its own.
        data.setSocket(fd);
        data.setEnabled(true);
    }
    void unwatch()
    {
        if (watchedFd >= 0) {
            // A descriptor closed during the wait cannot be taken out; its
            // file, still open through a copy, would stay in the set and wake
            // every later wait. A new set holds nothing.
            if (::epoll_ctl(epollFd, EPOLL_CTL_DEL, watchedFd, nullptr) != 0)
                renewSet();
            watchedFd = -1;
        } else if (data.isEnabled()) {
            data.setEnabled(false);
        }
    }
    void renewSet()
    {
        watched.setEnabled(false);
        ::close(epollFd);
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd >= 0) {
            watched.setSocket(epollFd);
            watched.setEnabled(true);
        }
    }
    const int timerFd;
    int epollFd;
    int watchedFd = -1;
    bool expired = false; // the timer ended the wait
    bool done = false;    // the timer or the descriptor ended the wait
    QSocketNotifier timer;
    QSocketNotifier watched;
    QSocketNotifier data;
    QTimer fallback;
};

} // namespace

Clock &clock() { return *g_clock; }
void setClock(Clock *c) { g_clock = c ? c : &g_system; }

qint64 SystemClock::monotonicMs() const { return processStart().elapsed(); }
qint64 SystemClock::monotonicUs() const { return processStart().nsecsElapsed() / 1000; }
QDateTime SystemClock::localNow() const { return QDateTime::currentDateTime(); }

void SystemClock::sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void SystemClock::sleepUs(qint64 us)
{
    if (us <= 0)
        return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const qint64 ns = qint64(t.tv_nsec) + us * 1000;
    t.tv_sec += time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void SystemClock::pumpMs(int ms, int wakeFd)
{
    pumpFor(qint64(ms) * 1000, wakeFd);
}

void SystemClock::pumpUs(qint64 us, int wakeFd)
{
    pumpFor(us, wakeFd);
}

namespace {
bool dataWait = false; // main thread only
} // namespace

bool waitingForData()
{
    return dataWait;
}

void SystemClock::pumpFor(qint64 us, int wakeFd)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // Off the main thread (or before the application exists) there is
        // no message queue to pump: wait for data or time only.
        if (wakeFd >= 0 && us > 0) {
            pollfd p{wakeFd, POLLIN, 0};
            const timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
            ::ppoll(&p, 1, &t, nullptr);
        } else {
            sleepUs(us);
        }
        return;
    }
    if (us <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The dispatcher sleeps in the kernel until the deadline or the
    // descriptor wakes it, handling window messages meanwhile (those already
    // waiting first): no busy wait, and one wake-up for the whole wait. The
    // timer and the epoll set are kept from one wait to the next, one set
    // per nesting level, since the link waits several times an exchange.
    static std::vector<QPointer<PumpSet>> sets;
    static int depth = 0;
    const size_t level = size_t(depth);
    if (sets.size() <= level)
        sets.resize(level + 1);
    if (!sets[level])
        sets[level] = new PumpSet(app); // goes with the application
    QPointer<PumpSet> set = sets[level];
    set->arm(us);
    if (wakeFd >= 0)
        set->watch(wakeFd);
    // Rounds of the dispatcher until the timer or the descriptor ends the
    // wait: a local loop's quit would cost a wake-up of its own. Each round
    // sleeps in the kernel until something is to be handled.
    {
        // Undone however the rounds end, a handler's exception included.
        struct Level {
            int &depth;
            const bool outer;
            Level(int &d, bool data) : depth(++d), outer(std::exchange(dataWait, data)) {}
            ~Level()
            {
                dataWait = outer;
                --depth;
            }
        } level(depth, wakeFd >= 0);
        while (set && !set->done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The set may have gone with the application meanwhile.
    if (set) {
        set->disarm();
        set->unwatch();
    }
}

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

void FakeClock::sleepMs(int ms)
{
    if (ms > 0) {
        m_ms += ms;
        m_waited += ms;
    }
}

void FakeClock::pumpMs(int ms, int)
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    sleepMs(ms);
}

} // namespace pv
