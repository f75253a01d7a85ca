#include "common/waits.h"

#include "platform/clock.h"
#include "platform/fdwait.h"
#include "support/threadcpu.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A queued call on the main thread: the kind of message a click or a timer
// leaves in the queue while a transaction waits.
void postFlag(bool &flag)
{
    flag = false;
    QMetaObject::invokeMethod(qApp, [&flag] { flag = true; }, Qt::QueuedConnection);
}

TEST(Waits, Wait10msEndsAtTheNextSecondNearItsEnd)
{
    const struct {
        int startMs;
        qint64 waited;
    } cases[] = {{0, 10}, {500, 10}, {989, 10}, {990, 10}, {995, 6}, {998, 2}};
    for (const auto &c : cases) {
        pv::FakeClock fake(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, c.startMs)));
        pv::ScopedClock scoped(fake);
        bool delivered;
        postFlag(delivered);
        EXPECT_EQ(pv::Wait10ms(), 1);
        EXPECT_EQ(fake.waitedMs(), c.waited) << "start at ms " << c.startMs;
        EXPECT_FALSE(delivered) << "Wait10ms handles no messages";
        QCoreApplication::processEvents();
    }
}

TEST(Waits, DelayMsKeepsItsStepCount)
{
    const struct {
        int ms;
        qint64 waited;
    } cases[] = {{-5, 0}, {0, 0}, {9, 0}, {10, 10}, {19, 10}, {30, 30}, {45, 40}, {3000, 3000}};
    for (const auto &c : cases) {
        pv::FakeClock fake;
        pv::ScopedClock scoped(fake);
        EXPECT_EQ(pv::DelayMs(c.ms), 0);
        EXPECT_EQ(fake.waitedMs(), c.waited) << c.ms << " ms";
    }
}

TEST(Waits, DelayMsHandlesMessagesOnlyWhenItWaits)
{
    bool delivered;
    postFlag(delivered);
    pv::DelayMs(9);
    EXPECT_FALSE(delivered) << "below 10 ms nothing is handled";
    pv::DelayMs(10);
    EXPECT_TRUE(delivered);

    // A timer that comes due in the middle of the wait runs there.
    bool fired = false;
    QTimer::singleShot(15, qApp, [&fired] { fired = true; });
    pv::DelayMs(40);
    EXPECT_TRUE(fired);
}

TEST(Waits, DelayMsLastsWhatItSaysOnTheRealClock)
{
    // The best of three: a busy machine may wake a wait late now and then,
    // a wait that runs long does so every time.
    qint64 best = -1;
    for (int i = 0; i < 3 && (best < 0 || best >= 45); ++i) {
        QElapsedTimer t;
        t.start();
        pv::DelayMs(30);
        const qint64 ms = t.elapsed();
        EXPECT_GE(ms, 30);
        best = best < 0 ? ms : std::min(best, ms);
    }
    EXPECT_LT(best, 45);
}

TEST(Waits, PumpedDescriptorWaitWakesOnData)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    bool pumped = false;
    QTimer::singleShot(20, qApp, [&] {
        pumped = true;
        const char b = 'x';
        ASSERT_EQ(::write(fds[1], &b, 1), 1);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(pv::waitReadable(fds[0], 2000, pv::WaitMode::Pumped), 1);
    EXPECT_LT(t.elapsed(), 500) << "woke on the data, not the deadline";
    EXPECT_TRUE(pumped);

    char b;
    ASSERT_EQ(::read(fds[0], &b, 1), 1);
    t.restart();
    EXPECT_EQ(pv::waitReadable(fds[0], 30, pv::WaitMode::Pumped), 0);
    EXPECT_GE(t.elapsed(), 29);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Times the calling thread went to sleep in the kernel.
long sleepsOfThisThread()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

TEST(Waits, DelayMsWakesTheThreadForItsEndNotForEveryStep)
{
    // The link waits several times an exchange: a 100 ms wait that woke
    // twice for each of its ten steps cost more than the exchange's work.
    for (const int ms : {30, 100}) {
        const long before = sleepsOfThisThread();
        QElapsedTimer t;
        t.start();
        pv::DelayMs(ms);
        EXPECT_GE(t.elapsed(), ms);
        EXPECT_LE(sleepsOfThisThread() - before, 5) << ms << " ms";
    }
}

TEST(Waits, PumpedWaitsNestAndWakeOnTheirOwnDescriptor)
{
    int outer[2], inner[2];
    ASSERT_EQ(::pipe(outer), 0);
    ASSERT_EQ(::pipe(inner), 0);
    const char b = 'x';
    int innerResult = -1;
    qint64 innerMs = -1;
    // A handler that waits itself while the outer wait is on.
    QTimer::singleShot(10, qApp, [&] {
        QTimer::singleShot(20, qApp, [&] { ASSERT_EQ(::write(inner[1], &b, 1), 1); });
        QElapsedTimer t;
        t.start();
        innerResult = pv::waitReadable(inner[0], 2000, pv::WaitMode::Pumped);
        innerMs = t.elapsed();
        ASSERT_EQ(::write(outer[1], &b, 1), 1);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(pv::waitReadable(outer[0], 2000, pv::WaitMode::Pumped), 1);
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_EQ(innerResult, 1);
    EXPECT_LT(innerMs, 500) << "the inner wait woke on its own data";

    // The next wait on the other descriptor wakes on that one alone: the
    // outer pipe still holds its byte, the inner one is drained.
    char c;
    ASSERT_EQ(::read(inner[0], &c, 1), 1);
    t.restart();
    EXPECT_EQ(pv::waitReadable(inner[0], 40, pv::WaitMode::Pumped), 0);
    EXPECT_GE(t.elapsed(), 39);
    EXPECT_EQ(pv::waitReadable(outer[0], 2000, pv::WaitMode::Pumped), 1);
    for (int fd : {outer[0], outer[1], inner[0], inner[1]})
        ::close(fd);
}

TEST(Waits, PumpedWaitsOnAClosedDescriptorOrAFileEndOnTime)
{
    // A handler closes the descriptor the wait is for: the wait ends on its
    // deadline, and the next wait on a new descriptor wakes on its data.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int number = fds[0];
    QTimer::singleShot(10, qApp, [&] { ::close(fds[0]); });
    QElapsedTimer t;
    t.start();
    pv::clock().pumpUs(60'000, number);
    EXPECT_GE(t.elapsed(), 5);
    EXPECT_LT(t.elapsed(), 1000);
    ::close(fds[1]);

    int again[2];
    ASSERT_EQ(::pipe(again), 0);
    const char b = 'x';
    QTimer::singleShot(20, qApp, [&] { ASSERT_EQ(::write(again[1], &b, 1), 1); });
    t.restart();
    EXPECT_EQ(pv::waitReadable(again[0], 2000, pv::WaitMode::Pumped), 1);
    EXPECT_LT(t.elapsed(), 500) << "woke on the new descriptor's data";
    ::close(again[0]);
    ::close(again[1]);

    // Closed while a copy keeps its pipe open: the copy's data must not wake
    // the waits after it.
    int kept[2];
    ASSERT_EQ(::pipe(kept), 0);
    const int copy = ::dup(kept[0]);
    QTimer::singleShot(10, qApp, [&] { ::close(kept[0]); });
    pv::clock().pumpUs(30'000, kept[0]);
    ASSERT_EQ(::write(kept[1], &b, 1), 1);
    t.restart();
    pv::clock().pumpUs(60'000);
    EXPECT_GE(t.elapsed(), 59) << "a wait without a descriptor ran to its end";
    ::close(copy);
    ::close(kept[1]);

    // A plain file is always readable; epoll does not take one, so the wait
    // watches it another way and wakes at once.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    t.restart();
    pv::clock().pumpUs(2'000'000, file.handle());
    EXPECT_LT(t.elapsed(), 500);
}

TEST(Waits, AnOuterWaitThatEndsDuringAnInnerOneLeavesItAsleep)
{
    // A handler that runs a wait of its own (a dialog, a command) while an
    // outer wait is on: the outer wait's timer or data, once come, must not
    // keep waking the inner one until it ends.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const char b = 'x';
    const struct {
        const char *what;
        int outerFd;
    } cases[] = {{"the outer timer expires", -1}, {"the outer descriptor gets data", fds[0]}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        double innerCpuMs = -1;
        QTimer::singleShot(1, qApp, [&] {
            if (c.outerFd >= 0)
                ASSERT_EQ(::write(fds[1], &b, 1), 1);
            const double cpu0 = testsupport::threadCpuMs();
            pv::clock().pumpUs(150'000);
            innerCpuMs = testsupport::threadCpuMs() - cpu0;
        });
        pv::clock().pumpUs(c.outerFd >= 0 ? 2'000'000 : 20'000, c.outerFd);
        EXPECT_GE(innerCpuMs, 0);
        EXPECT_LT(innerCpuMs, 30) << "the inner wait spun";
        char drained;
        if (c.outerFd >= 0)
            ASSERT_EQ(::read(fds[0], &drained, 1), 1);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
