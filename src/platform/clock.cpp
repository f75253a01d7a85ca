#include "platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <vector>

#include <cerrno>
#include <ctime>

#include <poll.h>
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

// What one nesting level of pumped waits reuses: a local loop, a kernel
// timer that ends it to the microsecond (a Qt timer counts whole
// milliseconds and needs a second sleep to end on time) and a notifier for
// the descriptor the wait is for.
class PumpSet : public QObject {
public:
    explicit PumpSet(QObject *parent)
        : QObject(parent), timerFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
          timer(QSocketNotifier::Read), data(QSocketNotifier::Read)
    {
        // The timer's notifier stays on: the descriptor is readable only
        // between an expiry and its disarm, within the wait that armed it,
        // and turning a notifier on or off costs the dispatcher a wake-up.
        if (timerFd >= 0) {
            timer.setSocket(timerFd);
            timer.setEnabled(true);
        }
        connect(&timer, &QSocketNotifier::activated, &loop, [this] {
            expired = true;
            loop.quit();
        });
        connect(&data, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        // Without a kernel timer: whole milliseconds, rounded up.
        fallback.setSingleShot(true);
        fallback.setTimerType(Qt::PreciseTimer);
        connect(&fallback, &QTimer::timeout, &loop, &QEventLoop::quit);
    }
    ~PumpSet() override
    {
        timer.setEnabled(false);
        if (timerFd >= 0)
            ::close(timerFd);
    }
    void arm(qint64 us)
    {
        expired = false;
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
        // An expiry is taken by a read; a timer still running is stopped,
        // which also drops an expiry that came after the wait ended: one
        // system call either way.
        if (expired) {
            quint64 count;
            while (::read(timerFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        } else {
            const itimerspec off{};
            ::timerfd_settime(timerFd, 0, &off, nullptr);
        }
    }
    const int timerFd;
    bool expired = false; // the timer ended the wait
    QEventLoop loop;
    QSocketNotifier timer;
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
    // A local loop sleeps in the kernel until the deadline or the descriptor
    // wakes it, handling window messages meanwhile (those already waiting
    // first): no busy wait, and one wake-up for the whole wait. The loop,
    // its timer and its notifier are kept from one wait to the next, one set
    // per nesting level, since the link waits several times an exchange.
    static std::vector<QPointer<PumpSet>> sets;
    static int depth = 0;
    const size_t level = size_t(depth);
    if (sets.size() <= level)
        sets.resize(level + 1);
    if (!sets[level])
        sets[level] = new PumpSet(app); // goes with the application
    PumpSet *set = sets[level];
    set->arm(us);
    if (wakeFd >= 0) {
        set->data.setSocket(wakeFd);
        set->data.setEnabled(true);
    }
    ++depth;
    set->loop.exec();
    --depth;
    // A nested wait may have grown the list, and the set may have gone
    // with the application meanwhile: look it up again.
    if (sets[level] == set) {
        set->disarm();
        set->data.setEnabled(false);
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
