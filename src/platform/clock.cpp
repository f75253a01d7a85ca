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

namespace pv {
namespace {

SystemClock g_system;
Clock *g_current = &g_system;

const QElapsedTimer &processStart()
{
    static const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t;
}

// What one nesting level of pumped waits reuses.
class PumpSet : public QObject {
public:
    explicit PumpSet(QObject *parent) : QObject(parent), notifier(QSocketNotifier::Read)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    QEventLoop loop;
    QTimer timer;
    QSocketNotifier notifier;
};

} // namespace

Clock &clock() { return *g_current; }
void setClock(Clock *c) { g_current = c ? c : &g_system; }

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
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // Off the main thread (or before the application exists) there is
        // no message queue to pump: wait for data or time only.
        if (wakeFd >= 0 && ms > 0) {
            pollfd p{wakeFd, POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            sleepMs(ms);
        }
        return;
    }
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (wakeFd >= 0) {
        pollfd p{wakeFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return;
        }
    }
    // A local loop sleeps in the kernel until the deadline or the descriptor
    // wakes it, handling window messages meanwhile (those already waiting
    // first): no busy wait. The loop, its timer and its notifier are kept
    // from one wait to the next, one set per nesting level, since the link
    // waits several times an exchange.
    static std::vector<QPointer<PumpSet>> sets;
    static int depth = 0;
    const size_t level = size_t(depth);
    if (sets.size() <= level)
        sets.resize(level + 1);
    if (!sets[level])
        sets[level] = new PumpSet(app); // goes with the application
    PumpSet *set = sets[level];
    if (wakeFd >= 0) {
        set->notifier.setSocket(wakeFd);
        set->notifier.setEnabled(true);
    }
    set->timer.start(ms);
    ++depth;
    set->loop.exec();
    --depth;
    // A nested wait may have grown the list, and the set may have gone
    // with the application meanwhile: look it up again.
    if (sets[level] == set) {
        set->timer.stop();
        set->notifier.setEnabled(false);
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
