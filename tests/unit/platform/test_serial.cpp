/*
 * Drives pv::SerialPort over pseudo-terminals, so no serial hardware is needed. The port opens the
 * slave path and the test answers as the device on the master descriptor, from a timer, a second
 * thread or directly. Reads and waits run in a pumped mode, which handles messages meanwhile, and
 * a plain one, which does not. Results keep three outcomes apart: a byte count, 0 for silence and
 * -1 for failure. Time limits use the real clock, except in the last test, which installs a fake
 * one.
 */
#include "platform/clock.h"
#include "platform/serialport.h"
#include "support/threadcpu.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using pv::SerialPort;
using pv::WaitMode;

// A pseudo-terminal pair: the port under test opens the slave path, the test
// plays the device on the master.
class PtyTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can rely on a
    // valid master and path.
    void SetUp() override
    {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&m_master, &slave, name, nullptr, nullptr), 0);
        // Only the path is kept. The slave descriptor is closed next, leaving the port under test
        // to open the device by itself.
        m_slavePath = QString::fromLocal8Bit(name);
        ::close(slave);
    }
    void TearDown() override
    {
        // closeMaster() may have closed it already and left -1.
        if (m_master >= 0)
            ::close(m_master);
    }

    void masterWrite(const QByteArray &bytes) const
    {
        ASSERT_EQ(::write(m_master, bytes.constData(), bytes.size()), bytes.size());
    }
    // Everything the master receives within ms.
    QByteArray masterRead(int expected, int ms = 1000) const
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The bytes may arrive in pieces, so they are collected until the expected number is
        // there. The last piece can carry the result past it.
        while (out.size() < expected && t.elapsed() < ms) {
            char buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return out;
    }
    void closeMaster()
    {
        ::close(m_master);
        // Keeps TearDown from closing the same number again, which might belong to another file by
        // then.
        m_master = -1;
    }

    int m_master = -1;
    QString m_slavePath;
};

QByteArray allByteValues()
{
    QByteArray b;
    // Counts in an int, since a char cannot reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        b.append(static_cast<char>(i));
    return b;
}

TEST(SerialTables, BaudIndexAndDevicePath)
{
    // Indices 1 to 5 pick a rate. Values just outside, such as 0 and 6, fall back to 19200.
    const std::pair<int, int> indices[] = {{1, 9600},  {2, 19200},  {3, 38400}, {4, 57600},
                                           {5, 115200}, {0, 19200}, {6, 19200}, {-1, 19200}};
    for (const auto &[index, rate] : indices)
        EXPECT_EQ(pv::baudRateForIndex(index), rate) << "index " << index;

    // A bare name gets "/dev/" in front, while a path that starts with a slash stays as it is.
    EXPECT_EQ(pv::serialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(pv::serialDevicePath("/dev/pts/7"), "/dev/pts/7");
    EXPECT_EQ(pv::serialDevicePath("/tmp/sim-port"), "/tmp/sim-port");
}

TEST_F(PtyTest, OpensRaw8N1AndCarriesEveryByteValueUnchanged)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath)) << port.lastError().toStdString();
    EXPECT_EQ(port.baudRate(), 4800);
    // Both ends of a pseudo-terminal share one set of line settings, so the rate can be checked
    // from the master.
    EXPECT_EQ(pv::terminalBaudRate(m_master), 4800) << "the device side sees the rate too";

    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    // The character size is a field of several bits, so it is masked and compared as a whole
    // instead of tested as a flag.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);

    // XON/XOFF, CR, LF, Ctrl-C and 0xFF would be eaten or changed by a
    // cooked line: all 256 values must pass both ways.
    const QByteArray all = allByteValues();
    masterWrite(all);
    // Waiting counts the bytes but leaves them queued, and the next line takes them out.
    EXPECT_EQ(port.waitQueued(256, 1000), 256);
    EXPECT_EQ(port.readNow(), all);

    ASSERT_TRUE(port.write(all)) << port.lastError().toStdString();
    EXPECT_EQ(masterRead(256), all);
}

TEST_F(PtyTest, AppliesEveryTableRateAndRefusesOthers)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    for (int rate : {4800, 9600, 19200, 38400, 57600, 115200}) {
        ASSERT_TRUE(port.setBaudRate(rate)) << rate;
        EXPECT_EQ(port.baudRate(), rate);
        EXPECT_EQ(pv::terminalBaudRate(m_master), rate);
    }
    EXPECT_FALSE(port.setBaudRate(12345));
    EXPECT_TRUE(port.lastError().contains("12345"));
    EXPECT_EQ(port.baudRate(), 115200) << "a refused rate leaves the line as it was";
}

TEST_F(PtyTest, TimedReadEndsOnTimeOnSilence)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    uint8_t buf[64];
    for (WaitMode mode : {WaitMode::Pumped, WaitMode::Plain}) {
        // Never short; late only by what a busy machine adds to one wake-up,
        // so the best of three tries is held to the bound.
        qint64 best = -1;
        // Tries again only while no attempt has stayed below 150 ms. With 180 and then 120 ms,
        // best becomes 120 and the third try is left out.
        for (int attempt = 0; attempt < 3 && (best < 0 || best >= 150); ++attempt) {
            QElapsedTimer t;
            t.start();
            EXPECT_EQ(port.readTimed(buf, sizeof buf, 100, mode), 0);
            const qint64 ms = t.elapsed();
            // Checked on every attempt, because a late wake-up can be excused but an early return
            // cannot.
            EXPECT_GE(ms, 100);
            best = best < 0 ? ms : std::min(best, ms);
        }
        EXPECT_LT(best, 150);
    }
}

TEST_F(PtyTest, TimedReadReturnsAsSoonAsTheReplyIsThere)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    uint8_t buf[64];

    // Pumped: the reply is written by a timer, which only fires because the
    // wait handles messages.
    QTimer::singleShot(30, [this] { masterWrite(QByteArray("\x01\x03\x02\x00\x2A", 5)); });
    QElapsedTimer t;
    t.start();
    // The buffer has room for 64 bytes, so the read must return with what has arrived and not hold
    // out for a full buffer.
    EXPECT_EQ(port.readTimed(buf, sizeof buf, 2000, WaitMode::Pumped), 5);
    EXPECT_LT(t.elapsed(), 1000) << "woke on the data, not the 2 s deadline";
    // The length is given because the reply contains a zero byte, which would end a plain C
    // string.
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 5), QByteArray("\x01\x03\x02\x00\x2A", 5));

    // Plain: the device answers from another thread.
    std::thread device([this] {
        // The delay gives the main thread time to be inside its read when the bytes arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        masterWrite("abc");
    });
    t.restart();
    EXPECT_EQ(port.readTimed(buf, sizeof buf, 2000, WaitMode::Plain), 3);
    EXPECT_LT(t.elapsed(), 1000) << "woke on the data, not the 2 s deadline";
    // A std::thread destroyed without a join ends the program. The checks above are EXPECTs, so a
    // failing one still gets here.
    device.join();
}

TEST_F(PtyTest, WaitForCountWakesOnEachArrivalWithoutSpinning)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));

    // Part of a reply, the rest later: the wait must end when the rest is
    // there, not at the first byte nor at the end of the time.
    QTimer::singleShot(20, [this] { masterWrite("123"); });
    QTimer::singleShot(60, [this] { masterWrite("45678"); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(port.waitQueued(8, 2000), 8);
    // The second part is due 60 ms after its timer was set, slightly before t started. 55 allows
    // for that and is still far from the first part at 20 ms.
    EXPECT_GE(t.elapsed(), 55);
    EXPECT_LT(t.elapsed(), 1000) << "woke on the data, not the 2 s deadline";
    EXPECT_EQ(port.queuedBytes(), 8);
    EXPECT_EQ(port.readNow(), QByteArray("12345678"));

    // A partial reply that never completes: waiting out the time on it must
    // sleep, not poll a readable descriptor in a loop.
    masterWrite("12");
    for (WaitMode mode : {WaitMode::Pumped, WaitMode::Plain}) {
        // CPU time of this thread tells sleeping from spinning: a loop running through the 300 ms
        // would use far more than the 30 ms allowed.
        const double cpu0 = testsupport::threadCpuMs();
        t.restart();
        // Running out of time returns the 2 bytes that are there. They stay queued, so the second
        // mode meets the same partial reply.
        EXPECT_EQ(port.waitQueued(8, 300, mode), 2);
        EXPECT_GE(t.elapsed(), 300);
        EXPECT_LT(testsupport::threadCpuMs() - cpu0, 30.0) << "busy wait";
    }
    EXPECT_EQ(port.readNow(1), QByteArray("1"));
    EXPECT_EQ(port.queuedBytes(), 1);
}

TEST_F(PtyTest, PurgeDropsWhatArrivedAndDtrRtsOnAPtyIsNoError)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    // A pseudo-terminal has no DTR or RTS line to clear, and that must not count as a failure.
    EXPECT_TRUE(port.clearDtrRts()) << port.lastError().toStdString();

    masterWrite("stale reply");
    // Makes sure the bytes have arrived. Otherwise the purge could run on an empty queue and the
    // reply would turn up after it.
    ASSERT_EQ(port.waitQueued(11, 1000), 11);
    ASSERT_TRUE(port.purgeInput());
    EXPECT_EQ(port.queuedBytes(), 0);
    EXPECT_EQ(port.readNow().size(), 0);

    masterWrite("x");
    ASSERT_EQ(port.waitQueued(1, 1000), 1);
    ASSERT_TRUE(port.purge());
    EXPECT_EQ(port.queuedBytes(), 0);
}

TEST_F(PtyTest, OpenFailuresAndClosedPortAreReportedWithReasons)
{
    SerialPort missing;
    EXPECT_FALSE(missing.open("/dev/pvconsole-no-such-port"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.lastError().contains("/dev/pvconsole-no-such-port"));
    EXPECT_TRUE(missing.lastError().contains("No such file"));

    // A device that takes no line settings opens, but does not configure.
    SerialPort notTty;
    ASSERT_TRUE(notTty.open("/dev/null"));
    // configure() reports the failure and leaves the port open, whereas openConfigured() below
    // closes it again.
    EXPECT_FALSE(notTty.configure(4800));
    EXPECT_TRUE(notTty.isOpen()) << "the caller closes it";
    EXPECT_TRUE(notTty.lastError().contains("not a serial device"));
    EXPECT_FALSE(notTty.openConfigured("/dev/null"));
    EXPECT_FALSE(notTty.isOpen());

    // The port is not shared.
    SerialPort first, second;
    ASSERT_TRUE(first.openConfigured(m_slavePath));
    // The second open must fail while the first port holds the device, and succeed once that one
    // is closed.
    EXPECT_FALSE(second.open(m_slavePath));
    EXPECT_TRUE(second.lastError().contains("in use"));
    first.close();
    EXPECT_TRUE(second.openConfigured(m_slavePath)) << "free again after the close: "
                                                    << second.lastError().toStdString();

    SerialPort closed;
    uint8_t buf[4];
    EXPECT_FALSE(closed.write(QByteArray("x")));
    // A closed port answers -1, since 0 would look like a device that is merely silent.
    EXPECT_EQ(closed.readNow(buf, 4), -1);
    EXPECT_EQ(closed.queuedBytes(), -1);
    EXPECT_EQ(closed.readTimed(buf, 4, 10), -1);
    EXPECT_FALSE(closed.setBaudRate(9600));
    EXPECT_TRUE(closed.lastError().contains("not open"));
    // Closing a port that was not opened has to be harmless.
    closed.close();
}

TEST_F(PtyTest, CopiesShareThePortAndItsClose)
{
    SerialPort a;
    ASSERT_TRUE(a.openConfigured(m_slavePath));
    // The copy refers to the same open port, so a rate set, a byte read or a close through one
    // object shows in the other.
    SerialPort b = a;
    ASSERT_TRUE(b.setBaudRate(9600));
    EXPECT_EQ(a.baudRate(), 9600);

    masterWrite("ab");
    ASSERT_EQ(a.waitQueued(2, 1000), 2);
    EXPECT_EQ(b.readNow(1), QByteArray("a")) << "one input queue for both";
    EXPECT_EQ(a.readNow(), QByteArray("b"));

    a.close();
    EXPECT_FALSE(b.isOpen());
    // A descriptor opened meanwhile must never receive the stale copy's bytes.
    const int other = ::open("/dev/null", O_RDWR);
    EXPECT_FALSE(b.write(QByteArray("x")));
    ::close(other);
}

TEST_F(PtyTest, VanishedDeviceIsAFailureNotSilence)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    // With the master gone the slave is hung up, much like an adapter that is pulled out.
    closeMaster();

    uint8_t buf[8];
    QElapsedTimer t;
    t.start();
    // Must be -1 and not 0, or the caller would take a lost device for a slow one.
    EXPECT_EQ(port.readTimed(buf, sizeof buf, 1000), -1);
    EXPECT_LT(t.elapsed(), 500) << "a hang-up ends the wait";
    EXPECT_FALSE(port.lastError().isEmpty());

    EXPECT_FALSE(port.write(QByteArray("\x01\x03", 2)));
    EXPECT_TRUE(port.lastError().contains("Input/output error")) << port.lastError().toStdString();
}

TEST_F(PtyTest, PumpedWaitsGoThroughTheClockSeam)
{
    SerialPort port;
    ASSERT_TRUE(port.openConfigured(m_slavePath));
    pv::FakeClock fake;
    // Declared after the fake and therefore destroyed first, while the fake still exists.
    pv::ScopedClock scoped(fake);
    uint8_t buf[8];
    QElapsedTimer t;
    t.start();
    // The minute passes on the fake clock alone: the call returns 0 as for real silence, within
    // one second of real time, and the fake has counted the full 60000 ms.
    EXPECT_EQ(port.readTimed(buf, sizeof buf, 60000, WaitMode::Pumped), 0);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_GE(fake.waitedMs(), 60000);
}

} // namespace
