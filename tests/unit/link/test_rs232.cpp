// The serial port object on a pseudo-terminal pair: the test holds the
// master and plays the inverter.

#include "linktestkit.h"

#include "link/rs232.h"
#include "platform/scripteddialogs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <poll.h>

using namespace pv;
using linktest::hex;
using linktest::PtyPeer;
using linktest::ScriptedClock;

namespace {

void masterWrite(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class TcommTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path().isEmpty());
        ASSERT_EQ(comm.Open(pty.path()), 0);
    }
    void TearDown() override { comm.Close(); }

    PtyPeer pty;
    Tcomm comm;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
};

TEST_F(TcommTest, OpensAt4800AndAppliesTheBaudTable)
{
    EXPECT_EQ(comm.Handle.baudRate(), 4800);
    EXPECT_EQ(comm.Baud, 0);
    const std::pair<int, int> table[] = {{1, 9600}, {2, 19200}, {3, 38400}, {4, 57600}, {5, 115200},
                                         {0, 19200}, {6, 19200}, {-1, 19200}};
    for (const auto &[index, rate] : table) {
        EXPECT_EQ(comm.SetBaud(index), 0) << index;
        EXPECT_EQ(comm.Baud, rate) << index;
        EXPECT_EQ(comm.Handle.baudRate(), rate) << index;
    }
}

TEST_F(TcommTest, WritesTheFrameAndReadsWhatArrived)
{
    const QByteArray frame = hex("0106830f09c4978e");
    std::copy(frame.begin(), frame.end(), comm.TxBuf.begin());
    ASSERT_EQ(comm.Write(8), 0);
    std::atomic<bool> stop{false};
    EXPECT_EQ(linktest::readRequest(pty.master(), 500, stop), frame);

    masterWrite(pty.master(), hex("0103020007f9c2"));
    ASSERT_EQ(comm.ReadWait(7), 0);
    EXPECT_EQ(comm.RxCount, 7);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(comm.RxBuf.data()), 7), hex("0103020007f9c2"));
    EXPECT_EQ(comm.RxBuf[7], 0);

    EXPECT_EQ(comm.ReadNow(), 0);
    EXPECT_EQ(comm.RxCount, 0);
}

// Poll limits and the exception-reply rule, timed by a fake clock. Polls
// that find the queue empty cost no wake-up of their own: a long reply at a
// low rate, still on the wire at the first polls, is waited for once.
TEST_F(TcommTest, ReadWaitPollLimitsAndTheFiveByteRule)
{
    struct Case {
        const char *what;
        int expected;
        QByteArray atStart;                 // queued before the wait
        std::vector<std::pair<int, QByteArray>> later; // (ms, bytes) arriving meanwhile
        qint64 endsAt;                      // fake ms when the wait ends
        int count;                          // bytes read
        int waits;                          // pumped waits the read took
    };
    const QByteArray five = hex("0183027051");
    const Case cases[] = {
        {"silent, 8 expected: 4 polls", 8, {}, {}, 160, 0, 1},
        {"silent, 9 expected: 4 polls", 9, {}, {}, 160, 0, 1},
        {"silent, 10 expected: 6 polls", 10, {}, {}, 240, 0, 1},
        {"silent, 20 expected: 6 polls", 20, {}, {}, 240, 0, 1},
        {"silent, 21 expected: 10 polls", 21, {}, {}, 400, 0, 1},
        {"exception there at once: second poll", 8, five, {}, 80, 5, 2},
        {"exception in the second poll: third poll", 8, {}, {{60, five}}, 120, 5, 3},
        {"5 bytes once, then 6: no second sighting", 29, five, {{50, hex("00")}}, 400, 6, 11},
        {"5 then the whole reply", 8, hex("0106830f09"), {{50, hex("c4978e")}}, 50, 8, 2},
        {"whole reply mid-poll", 29, {}, {{25, QByteArray(29, 'x')}}, 25, 29, 1},
        {"whole reply in the third poll", 29, {}, {{95, QByteArray(29, 'x')}}, 95, 29, 1},
        {"a reply begun in the second poll", 29, {}, {{60, QByteArray(10, 'x')}, {100, QByteArray(19, 'y')}}, 100, 29, 3},
    };
    class CountingClock : public ScriptedClock {
    public:
        void pumpMs(int ms, int wakeFd) override
        {
            ++waits;
            ScriptedClock::pumpMs(ms, wakeFd);
        }
        int waits = 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CountingClock clk;
        ScopedClock scoped(clk);
        comm.DiscardInput();
        if (!c.atStart.isEmpty())
            masterWrite(pty.master(), c.atStart);
        // The pty delivers within microseconds; let it land before the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto &[ms, bytes] : c.later) {
            const QByteArray b = bytes;
            clk.at(ms, [this, b] {
                masterWrite(pty.master(), b);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        }
        const int before = clk.waits;
        ASSERT_EQ(comm.ReadWait(c.expected), 0);
        EXPECT_EQ(clk.monotonicMs(), c.endsAt);
        EXPECT_EQ(comm.RxCount, c.count);
        EXPECT_EQ(clk.waits - before, c.waits);
    }
}

// A clock of microseconds that moves only by the waits: a read that runs to
// its polls ends on them to the microsecond, from a start that falls between
// two milliseconds, not a rounding of each wait later.
TEST_F(TcommTest, AReadThatRunsToItsPollsEndsOnThemToTheMicrosecond)
{
    class MicroClock : public pv::Clock {
    public:
        qint64 monotonicMs() const override { return us / 1000; }
        qint64 monotonicUs() const override { return us; }
        int monotonicStepUs() const override { return 1; }
        QDateTime localNow() const override { return QDateTime(QDate(2024, 3, 5), QTime(9, 0)).addMSecs(us / 1000); }
        void sleepMs(int ms) override { us += qint64(std::max(ms, 0)) * 1000; }
        void pumpMs(int ms, int) override { sleepMs(ms); }
        void sleepUs(qint64 t) override { us += std::max<qint64>(t, 0); }
        void pumpUs(qint64 t, int) override { sleepUs(t); }
        qint64 us = 700;
    };
    const struct {
        const char *what;
        int expected;
        QByteArray atStart;
        qint64 tookUs;
    } cases[] = {
        {"an exception reply: two polls", 8, hex("0183027051"), 80'000},
        {"silence: four polls", 8, {}, 160'000},
        {"silence: ten polls", 29, {}, 400'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        comm.DiscardInput();
        if (!c.atStart.isEmpty())
            masterWrite(pty.master(), c.atStart);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MicroClock clk;
        ScopedClock scoped(clk);
        ASSERT_EQ(comm.ReadWait(c.expected), 0);
        EXPECT_EQ(clk.us - 700, c.tookUs);
        EXPECT_EQ(comm.RxCount, int(c.atStart.size()));
    }
}

TEST_F(TcommTest, ReadWaitWakesOnTheReplyInsteadOfSleepingThePoll)
{
    // A wait that slept its 40 ms poll would take that long every time; one
    // that wakes on the reply takes about 12 ms, unless a busy machine is
    // late with both threads, so the best of three tries counts.
    qint64 best = -1;
    for (int attempt = 0; attempt < 3 && (best < 0 || best >= 30); ++attempt) {
        comm.DiscardInput();
        std::thread inverter([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
            masterWrite(pty.master(), QByteArray(29, 'r'));
        });
        const qint64 t0 = linktest::realMs();
        ASSERT_EQ(comm.ReadWait(29), 0);
        const qint64 took = linktest::realMs() - t0;
        inverter.join();
        EXPECT_EQ(comm.RxCount, 29);
        best = best < 0 ? took : std::min(best, took);
    }
    EXPECT_LT(best, 30) << "the first 40 ms poll should end when the reply is complete";
}

TEST_F(TcommTest, OverlongQueueIsRefusedAndPurged)
{
    for (int size : {8190, 8191}) {
        SCOPED_TRACE(size);
        dialogs.clear();
        comm.DiscardInput();
        const QByteArray burst(size, '\x55');
        std::thread writer([&] { masterWrite(pty.master(), burst); });
        // Drain into the port's own buffer until the whole burst is queued.
        const qint64 end = linktest::realMs() + 3000;
        while (comm.QueuedBytes() < size && linktest::realMs() < end)
            comm.Handle.waitQueued(size, 20, WaitMode::Plain);
        writer.join();
        ASSERT_EQ(comm.QueuedBytes(), size);
        if (size == 8190) {
            EXPECT_EQ(comm.ReadNow(), 0);
            EXPECT_EQ(comm.RxCount, 8190);
            EXPECT_EQ(comm.RxBuf[8190], 0);
            EXPECT_TRUE(dialogs.texts().isEmpty());
        } else {
            EXPECT_EQ(comm.ReadNow(), 1);
            EXPECT_EQ(comm.RxCount, 8191);
            EXPECT_EQ(comm.RxBuf[0], 0);
            EXPECT_TRUE(dialogs.saw(QStringLiteral("Rx Size > Buffer 8191")));
            EXPECT_EQ(comm.QueuedBytes(), 0);
        }
    }
}

TEST_F(TcommTest, DiscardInputDropsALateReply)
{
    masterWrite(pty.master(), hex("010302000AB8"));
    // Until the reply is there: the terminal passes it on in the background,
    // and a look at the empty port hands it over, however busy the machine.
    pollfd arrived{comm.Handle.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 2000), 1);
    EXPECT_EQ(comm.DiscardInput(), 0);
    EXPECT_EQ(comm.QueuedBytes(), 0);
}

TEST_F(TcommTest, ACopySharesTheOpenPort)
{
    Tcomm upgrade = comm; // the upgrade takes the open port over this way
    upgrade.TxBuf[0] = 0x7E;
    ASSERT_EQ(upgrade.Write(1), 0);
    std::atomic<bool> stop{false};
    EXPECT_EQ(linktest::readRequest(pty.master(), 500, stop), hex("7e"));
    upgrade.Close();
    EXPECT_FALSE(comm.IsOpen());
}

TEST(Tcomm, ClosedPortFailsWithoutTouchingAnything)
{
    Tcomm comm;
    EXPECT_EQ(comm.Write(8), 1);
    EXPECT_EQ(comm.ReadNow(), 1);
    EXPECT_EQ(comm.ReadWait(8), 1);
    EXPECT_EQ(comm.QueuedBytes(), 0);
    EXPECT_EQ(comm.Close(), 0);
    EXPECT_EQ(comm.Close(), 0);
}

TEST(Tcomm, APortThatDoesNotOpenIsNamedWithTheSystemsReason)
{
    QTemporaryDir dir;
    const QString plainFile = dir.filePath(QStringLiteral("notatty"));
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString name;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("/nonexistent/ttyNOPE"),
         QStringLiteral("COM Can't Open: /nonexistent/ttyNOPE: No such file or directory")},
        {plainFile, QStringLiteral("COM Can't Open: ") + plainFile +
                        QStringLiteral(": not a serial device (no line settings): Inappropriate ioctl for device")},
        {QString(), QStringLiteral("COM Can't Open: no serial port chosen")},
        {QStringLiteral("  "), QStringLiteral("COM Can't Open: no serial port chosen")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ScriptedDialogs dialogs;
        ScopedDialogs scoped(dialogs);
        Tcomm comm;
        EXPECT_EQ(comm.Open(c.name), 1);
        EXPECT_EQ(dialogs.texts(), QStringList{c.message});
        comm.Close();
        EXPECT_FALSE(comm.IsOpen());
    }
}

} // namespace
