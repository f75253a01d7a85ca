#pragma once
#include <QDateTime>
#include <QtGlobal>

#include <algorithm>

// The one seam for time: every delay and every reading of the clock in the
// console goes through pv::clock(), so tests can shorten long service waits
// and fix the date. The system clock is the default.
namespace pv {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds (the tick count).
    virtual qint64 monotonicMs() const = 0;
    // Local wall-clock time with milliseconds.
    virtual QDateTime localNow() const = 0;
    // A plain sleep: the window handles no messages meanwhile.
    virtual void sleepMs(int ms) = 0;
    // Handles window messages for ms milliseconds; returns early when wakeFd
    // (unless -1) becomes readable. Sleeps in the kernel, never spins.
    virtual void pumpMs(int ms, int wakeFd = -1) = 0;

    // Monotonic microseconds, and how coarse their readings are: a clock of
    // whole milliseconds reads up to 999 us behind the true time.
    virtual qint64 monotonicUs() const { return monotonicMs() * 1000; }
    virtual int monotonicStepUs() const { return 1000; }
    // A plain sleep below a millisecond's precision (whole milliseconds,
    // rounded up, unless the clock does better).
    virtual void sleepUs(qint64 us) { sleepMs(static_cast<int>((us + 999) / 1000)); }
    // Handles window messages for us microseconds, like pumpMs (returning
    // early when wakeFd becomes readable), and ends on time as far as the
    // clock's precision goes. Unless the clock does better: a wait on a
    // descriptor pumps whole milliseconds, rounded up; any other pumps whole
    // milliseconds and sleeps the rest plainly.
    virtual void pumpUs(qint64 us, int wakeFd = -1)
    {
        if (wakeFd >= 0) {
            pumpMs(static_cast<int>((std::max<qint64>(us, 0) + 999) / 1000), wakeFd);
            return;
        }
        const qint64 end = monotonicUs() + us;
        pumpMs(static_cast<int>(std::max<qint64>(us - 1000, 0) / 1000));
        sleepUs(end - monotonicUs());
    }
};

// True while the main thread's pumped wait is for a descriptor (a peer's
// answer, mostly): work that may wait (a paced paint) leaves that time to
// the answer and rides on a pause instead.
bool waitingForData();

// The clock in force.
Clock &clock();
// Installs a clock for tests; nullptr restores the system clock. Not owned.
void setClock(Clock *c);

class SystemClock : public Clock {
public:
    qint64 monotonicMs() const override;
    QDateTime localNow() const override;
    void sleepMs(int ms) override;
    void pumpMs(int ms, int wakeFd = -1) override;
    qint64 monotonicUs() const override;
    int monotonicStepUs() const override { return 1; }
    void sleepUs(qint64 us) override;
    void pumpUs(qint64 us, int wakeFd = -1) override;

private:
    void pumpFor(qint64 us, int wakeFd);
};

// Time that moves only when someone waits: sleepMs and pumpMs advance it by
// the time asked for (pumpMs also handles pending messages once).
class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 0)));
    qint64 monotonicMs() const override { return m_ms; }
    QDateTime localNow() const override { return m_start.addMSecs(m_ms); }
    void sleepMs(int ms) override;
    void pumpMs(int ms, int wakeFd = -1) override;
    void advance(qint64 ms) { m_ms += ms; }
    // Total time that sleeps and pumps asked for.
    qint64 waitedMs() const { return m_waited; }

private:
    QDateTime m_start;
    qint64 m_ms = 0;
    qint64 m_waited = 0;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock &c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;
};

} // namespace pv
