#include "platform/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <memory>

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
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms <= 0)
        return;
    if (wakeFd >= 0) {
        pollfd p{wakeFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            return;
    }
    // A local loop sleeps in the kernel until the deadline or the descriptor
    // wakes it, handling window messages meanwhile: no busy wait.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::unique_ptr<QSocketNotifier> notifier;
    if (wakeFd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    timer.start(ms);
    loop.exec();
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
