#pragma once
// A test clock that keeps the console and the in-process simulator on one
// timeline and skips what both would only wait out. Each wait first lets
// the simulator take what the console sent and do what falls due (a reply,
// a device's request, a split reply's rest); then the time of both sides
// jumps to the next thing due, or to the end of the wait. Replies, retries,
// pacing, wire time and the devices' timed processes thus come in the order
// and at the clock readings a real line gives them, without the real time:
// a five-second step wait or a line-paced image costs what the exchanges
// cost to compute. Real time that passes meanwhile counts as well, unless
// the clock stands still between waits (a test that reads the clock twice
// and wants the same second).

#include "lib/simulator.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <thread>

#include <poll.h>

namespace testsupport {

class SimClock : public pv::Clock {
public:
    enum class RealTime { Counts, StandsStill };
    explicit SimClock(pvsim::Simulator &sim) : m_sim(sim) {}
    // The local time starts at start (a fixed date for the test).
    SimClock(pvsim::Simulator &sim, QDateTime start, RealTime real = RealTime::Counts)
        : m_sim(sim), m_start(std::move(start)), m_startUs(m_sys.monotonicUs()), m_still(real == RealTime::StandsStill)
    {
    }

    qint64 monotonicMs() const override { return monotonicUs() / 1000; }
    qint64 monotonicUs() const override { return (m_still ? m_startUs : m_sys.monotonicUs()) + m_skippedUs; }
    int monotonicStepUs() const override { return 1; }
    QDateTime localNow() const override
    {
        if (m_start.isValid())
            return m_start.addMSecs((monotonicUs() - m_startUs) / 1000);
        return m_sys.localNow().addMSecs(m_skippedUs / 1000);
    }
    void sleepMs(int ms) override { wait(qint64(ms) * 1000, -1, false); }
    void sleepUs(qint64 us) override { wait(us, -1, false); }
    void pumpMs(int ms, int wakeFd = -1) override { wait(qint64(ms) * 1000, wakeFd, true); }
    void pumpUs(qint64 us, int wakeFd = -1) override { wait(us, wakeFd, true); }

    // Time the waits skipped, and the time they asked for.
    qint64 skippedMs() const { return m_skippedUs / 1000; }
    qint64 waitedMs() const { return m_waitedUs / 1000; }

    // Runs as each wait begins: what a test does at a moment of a run (pulls
    // the port after the tenth block, talks as another master), in step with
    // the clock rather than with real time.
    std::function<void()> eachWait;

    // The local time reads its start again, the monotonic time runs on (a
    // test that does a thing twice within one second).
    void restartLocalTime() { m_startUs = monotonicUs(); }

    // Moves the time of both sides on without a wait (what lies between
    // two steps of a test).
    void advance(qint64 ms)
    {
        wait(ms * 1000, -1, false);
        m_waitedUs -= std::max<qint64>(ms * 1000, 0);
    }

protected:
    // Returns once the simulator has taken what the console sent and run
    // what is due.
    void settle() const { caughtUp(); }

private:
    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Waits (for real) until the simulator has taken its input and run what
    // is due. A simulator that does not get there within seconds is left
    // behind rather than stalling every later wait.
    pvsim::Simulator::Backlog caughtUp() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            const pvsim::Simulator::Backlog b = m_sim.backlog();
            if (!b.unread && (b.nextDueUs < 0 || b.nextDueUs > b.nowUs))
                return b;
            if (std::chrono::steady_clock::now() >= giveUp)
                return pvsim::Simulator::Backlog{};
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void wait(qint64 us, int wakeFd, bool pump)
    {
        // The simulator follows from the first wait on: until then it may
        // not exist yet.
        if (!m_following) {
            m_following = true;
            m_sim.deliverAtOnce();
            if (m_still)
                m_sim.stopClock();
        }
        m_waitedUs += std::max<qint64>(us, 0);
        if (eachWait && !m_inHook) {
            m_inHook = true;
            eachWait();
            m_inHook = false;
        }
        const qint64 end = monotonicUs() + std::max<qint64>(us, 0);
        const bool events = pump && QCoreApplication::instance();
        for (;;) {
            if (events)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (wakeFd >= 0 && readable(wakeFd))
                return;
            if (monotonicUs() >= end)
                return;
            const pvsim::Simulator::Backlog b = caughtUp();
            if (wakeFd >= 0 && readable(wakeFd))
                return;
            const qint64 now = monotonicUs();
            qint64 to = end;
            if (b.nextDueUs >= 0)
                to = std::min(to, now + b.nextDueUs - b.nowUs);
            skip(to - now);
        }
    }
    void skip(qint64 us)
    {
        if (us <= 0)
            return;
        m_skippedUs += us;
        m_sim.advanceUs(us);
    }

    pvsim::Simulator &m_sim;
    pv::SystemClock m_sys;
    QDateTime m_start;
    qint64 m_startUs = 0;
    bool m_still = false;
    bool m_following = false;
    qint64 m_skippedUs = 0;
    qint64 m_waitedUs = 0;
    bool m_inHook = false;
};

// The shared clock in place of a fake one: from the fake clock's date,
// standing still between waits.
class SimFakeClock : public SimClock {
public:
    explicit SimFakeClock(pvsim::Simulator &sim, QDateTime start = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 0)))
        : SimClock(sim, std::move(start), RealTime::StandsStill)
    {
    }
};

} // namespace testsupport
