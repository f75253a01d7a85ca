/*
 * Drives a serial terminal through termios and non-blocking system calls. A successful open stores
 * a locked descriptor in a new Device record, and configure then sets the line to raw 8N1 and
 * empties the queues. Received bytes travel in two stages: drain moves them from the driver into
 * the pending buffer, and readNow hands them out from there, while the wait methods drain and poll
 * in turn until enough has come or the deadline passes. Copies share the Device through m_dev, but
 * each copy has its own error text.
 */
#include "platform/serialport.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace pv {
namespace {

struct BaudEntry {
    int rate;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Leaves *speed unset when the rate is not in the table, so callers must test the result before
// they use it.
bool speedOf(int rate, speed_t *speed)
{
    for (const BaudEntry &b : kBauds) {
        if (b.rate == rate) {
            *speed = b.speed;
            return true;
        }
    }
    return false;
}

// A device without modem-control lines answers these; it has no DTR or RTS
// to raise, so clearing them cannot fail there.
bool noModemLines(int err)
{
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

bool hungUp(int fd)
{
    // The zero timeout makes this a look, not a wait. Poll reports the three error conditions
    // whether or not they are asked for.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

struct SerialPort::Device {
    // -1 marks the port closed. The record outlives its descriptor, so copies still find the path
    // and see the closed state.
    int fd = -1;
    QString path;
    int baud = 0;       // the rate last applied, for the wire time of a write
    QByteArray pending; // arrived and taken from the driver, not yet read
};

int baudRateForIndex(int index)
{
    switch (index) {
    case 1: return 9600;
    case 2: return 19200;
    case 3: return 38400;
    case 4: return 57600;
    case 5: return 115200;
    default: return 19200;
    }
}

bool isSupportedBaudRate(int rate)
{
    speed_t s;
    return speedOf(rate, &s);
}

int terminalBaudRate(int fd)
{
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return 0;
    // Speed codes need not equal the rates they stand for, so the table is searched backwards. A
    // speed outside it reads as 0, the same as a failed query.
    const speed_t s = ::cfgetospeed(&t);
    for (const BaudEntry &b : kBauds) {
        if (b.speed == s)
            return b.rate;
    }
    return 0;
}

QString serialDevicePath(const QString &name)
{
    // An empty name stays empty instead of becoming the directory "/dev/"; "ttyS1" becomes
    // "/dev/ttyS1".
    if (name.startsWith(QLatin1Char('/')) || name.isEmpty())
        return name;
    return QStringLiteral("/dev/") + name;
}

SerialPort::SerialPort() = default;

// Takes the error number as an argument, because later calls may overwrite errno. The false result
// lets a caller fail and return in one statement.
bool SerialPort::fail(const QString &what, int err)
{
    const QString where = m_dev && !m_dev->path.isEmpty() ? m_dev->path : QStringLiteral("serial port");
    m_error = where + QStringLiteral(": ") + what + QStringLiteral(": ") + errnoText(err);
    return false;
}

bool SerialPort::failText(const QString &text)
{
    const QString where = m_dev && !m_dev->path.isEmpty() ? m_dev->path : QStringLiteral("serial port");
    m_error = where + QStringLiteral(": ") + text;
    return false;
}

bool SerialPort::requireOpen()
{
    if (isOpen())
        return true;
    // After a close the record still holds its path, so the message names the port; an object that
    // was never opened says "serial port".
    return failText(QStringLiteral("the port is not open"));
}

bool SerialPort::isOpen() const { return m_dev && m_dev->fd >= 0; }
int SerialPort::fd() const { return m_dev ? m_dev->fd : -1; }
QString SerialPort::path() const { return m_dev ? m_dev->path : QString(); }

bool SerialPort::open(const QString &path)
{
    // Re-opening releases the old device for every copy first, as a close
    // followed by an open would.
    close();
    // A new record rather than the old one reused: other copies keep the closed record and do not
    // follow this object to its new device.
    m_dev = std::make_shared<Device>();
    m_dev->path = path;
    m_error.clear();
    const QByteArray native = path.toLocal8Bit();
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier. O_CLOEXEC matters for the lock too: a child that inherited
    // the descriptor would keep the port locked after our close.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failText(errnoText(errno));
    // Not shared: another of our programs holding the port is refused by the
    // lock, any other opener (not privileged) by the terminal's exclusive mode.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since the close may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return failText(QStringLiteral("the port is in use by another program"));
        return fail(QStringLiteral("cannot lock"), err);
    }
    ::ioctl(fd, TIOCEXCL);
    // Stored last, so that every failure above leaves the record at -1 and isOpen() false.
    m_dev->fd = fd;
    return true;
}

bool SerialPort::configure(int baudRate)
{
    if (!requireOpen())
        return false;
    speed_t speed;
    if (!speedOf(baudRate, &speed))
        return failText(QStringLiteral("unsupported baud rate %1").arg(baudRate));
    // Starts from the current settings, so fields not set below keep the driver's values.
    termios t{};
    if (::tcgetattr(m_dev->fd, &t) != 0)
        return fail(QStringLiteral("not a serial device (no line settings)"), errno);
    ::cfmakeraw(&t);
    // cfmakeraw does not touch the stop bits or hardware flow control, so they are cleared here:
    // without CSTOPB one stop bit is sent.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a cable without it still works; CREAD turns the receiver
    // on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with what is there, even nothing. That is why drain
    // accepts a count of 0 as well as EAGAIN.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(m_dev->fd, TCSANOW, &t) != 0)
        return fail(QStringLiteral("cannot apply 8N1 at %1 baud").arg(baudRate), errno);
    m_dev->baud = baudRate;
    // Purged after the new settings are in force, so bytes received under the old ones are not
    // taken for data.
    return purge() && clearDtrRts();
}

// Ends either open and configured or closed, so the caller has no half-prepared port to clean up.
bool SerialPort::openConfigured(const QString &path, int baudRate)
{
    if (!open(path))
        return false;
    if (configure(baudRate))
        return true;
    const QString why = m_error;
    close();
    m_error = why;
    return false;
}

// Unlike configure, this purges nothing: bytes already received stay readable across the change.
bool SerialPort::setBaudRate(int rate)
{
    if (!requireOpen())
        return false;
    speed_t speed;
    if (!speedOf(rate, &speed))
        return failText(QStringLiteral("unsupported baud rate %1").arg(rate));
    termios t{};
    if (::tcgetattr(m_dev->fd, &t) != 0)
        return fail(QStringLiteral("cannot read the line settings"), errno);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // TCSANOW applies the rate without waiting for queued output to leave.
    if (::tcsetattr(m_dev->fd, TCSANOW, &t) != 0)
        return fail(QStringLiteral("cannot set %1 baud").arg(rate), errno);
    // Updated after the device accepted the rate, because write computes its time limit from it.
    m_dev->baud = rate;
    return true;
}

int SerialPort::baudRate() const
{
    // Asks the terminal instead of returning the stored rate, so a change made outside this class
    // shows too.
    return isOpen() ? terminalBaudRate(m_dev->fd) : 0;
}

bool SerialPort::purge()
{
    if (!requireOpen())
        return false;
    // Received bytes can sit in two places, here and in the driver; clearing just one would let
    // old bytes reach the next read.
    m_dev->pending.clear();
    if (::tcflush(m_dev->fd, TCIOFLUSH) != 0)
        return fail(QStringLiteral("cannot purge"), errno);
    return true;
}

bool SerialPort::purgeInput()
{
    // Output still queued in the driver is left to go out, which is the difference from purge.
    if (!requireOpen())
        return false;
    m_dev->pending.clear();
    if (::tcflush(m_dev->fd, TCIFLUSH) != 0)
        return fail(QStringLiteral("cannot purge the input"), errno);
    return true;
}

bool SerialPort::clearDtrRts()
{
    if (!requireOpen())
        return false;
    // TIOCMBIC clears the lines named in the mask and leaves the others as they are. Two calls let
    // the error say which line failed.
    int lines = TIOCM_DTR;
    if (::ioctl(m_dev->fd, TIOCMBIC, &lines) != 0 && !noModemLines(errno))
        return fail(QStringLiteral("cannot clear DTR"), errno);
    lines = TIOCM_RTS;
    if (::ioctl(m_dev->fd, TIOCMBIC, &lines) != 0 && !noModemLines(errno))
        return fail(QStringLiteral("cannot clear RTS"), errno);
    return true;
}

bool SerialPort::write(const uint8_t *data, int count)
{
    if (!requireOpen())
        return false;
    if (count <= 0)
        return true;
    // 10 bits a byte on the wire; unknown rates count as the slowest.
    const int baud = m_dev->baud > 0 ? m_dev->baud : 1200;
    // For example, 96 bytes at 9600 baud take 96 * 10 * 1000 / 9600 = 100 ms, which gives a budget
    // of 1100 ms. The cast comes first because count * 10000 can overflow an int.
    const qint64 budget = static_cast<qint64>(count) * 10 * 1000 / baud + 1000;
    const WriteAllResult w = writeAll(
        m_dev->fd, reinterpret_cast<const char *>(data), count, waitDeadline(budget), WaitMode::Plain,
        [](int fd, const char *bytes, size_t n) { return ::write(fd, bytes, n); });
    switch (w.end) {
    case WriteAllResult::End::Done:
        break;
    case WriteAllResult::End::Failed:
        return fail(w.error == EIO ? QStringLiteral("write failed (port unplugged?)") : QStringLiteral("write failed"),
                    w.error);
    case WriteAllResult::End::WaitFailed:
        return failText(QStringLiteral("write failed: ") + w.why);
    case WriteAllResult::End::TimedOut:
        return failText(QStringLiteral("write timed out after %1 of %2 bytes").arg(w.done).arg(count));
    }
    return true;
}

bool SerialPort::write(const QByteArray &bytes)
{
    return write(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<int>(bytes.size()));
}

bool SerialPort::drain()
{
    // The caller must have checked that the port is open; m_dev is used here without a test.
    Device &d = *m_dev;
    while (d.pending.size() < kMaxBuffered) {
        int queued = 0;
        if (::ioctl(d.fd, FIONREAD, &queued) != 0)
            return fail(QStringLiteral("cannot query the input queue"), errno);
        // An empty queue counts as success, also on a line that has hung up. Callers look for that
        // themselves with hungUp.
        if (queued <= 0)
            return true;
        // With 16000 bytes pending and 1000 queued, room is 384: those are read, the buffer is
        // full at 16384, and 616 stay in the driver for a later drain.
        const int room = kMaxBuffered - static_cast<int>(d.pending.size());
        const int want = std::min(queued, room);
        const qsizetype old = d.pending.size();
        d.pending.resize(old + want);
        // Reads straight into the grown tail of the buffer; the size is then cut back to what
        // really came, so no unfilled bytes are left in it.
        const ssize_t n = ::read(d.fd, d.pending.data() + old, static_cast<size_t>(want));
        if (n < 0) {
            const int err = errno;
            d.pending.resize(old);
            if (err == EINTR)
                continue;
            if (err == EAGAIN)
                return true;
            return fail(QStringLiteral("read failed"), err);
        }
        d.pending.resize(old + n);
        if (n == 0)
            return true;
    }
    return true;
}

int SerialPort::queuedBytes()
{
    if (!requireOpen())
        return -1;
    int queued = 0;
    if (::ioctl(m_dev->fd, FIONREAD, &queued) != 0) {
        fail(QStringLiteral("cannot query the input queue"), errno);
        return -1;
    }
    // Adds both stages without moving anything, so the sum may exceed kMaxBuffered.
    return static_cast<int>(m_dev->pending.size()) + std::max(queued, 0);
}

int SerialPort::readNow(uint8_t *buf, int max)
{
    if (!requireOpen())
        return -1;
    int taken = 0;
    // Empties pending first and refills it from the driver when it runs out, so one call can
    // return more than the buffer holds. With max 20000 and 16384 pending, the second pass can add
    // up to 3616 more.
    while (taken < max) {
        if (m_dev->pending.isEmpty()) {
            if (!drain())
                return -1;
            if (m_dev->pending.isEmpty())
                break;
        }
        const int n = std::min(max - taken, static_cast<int>(m_dev->pending.size()));
        std::copy_n(m_dev->pending.constData(), n, buf + taken);
        m_dev->pending.remove(0, n);
        taken += n;
    }
    // Nothing there and the other end gone (device removed, simulator
    // ended): a failure, not silence.
    if (taken == 0 && hungUp(m_dev->fd)) {
        failText(QStringLiteral("the port hung up"));
        return -1;
    }
    return taken;
}

QByteArray SerialPort::readNow(int max)
{
    // Sized for the largest result, then cut to the count. A failure also gives an empty array;
    // the overload returning a count tells it from silence.
    QByteArray out(std::max(max, 0), Qt::Uninitialized);
    const int n = readNow(reinterpret_cast<uint8_t *>(out.data()), max);
    out.resize(std::max(n, 0));
    return out;
}

int SerialPort::waitQueued(int minBytes, int ms, WaitMode mode)
{
    // Turned into a fixed deadline once, so repeated wakes do not extend the wait.
    return waitQueuedUntil(minBytes, waitDeadlineUs(ms), mode);
}

int SerialPort::waitQueuedUntil(int minBytes, qint64 deadlineUs, WaitMode mode)
{
    if (!requireOpen())
        return -1;
    // A request for 0 still waits for one byte. More than kMaxBuffered could not be met, because
    // drain stops at that size.
    const int want = std::clamp(minBytes, 1, kMaxBuffered);
    // Whether the last wait ended on readiness: a hung-up port is readable
    // (its poll says so at once), so it is looked for only then, and each
    // look at the port is one system call less on the way of every reply.
    bool woke = false;
    for (;;) {
        // Compared with the size after draining: a wake that brought no new bytes hints at a
        // hang-up.
        const qsizetype before = m_dev->pending.size();
        if (!drain())
            return -1;
        const int have = static_cast<int>(m_dev->pending.size());
        if (have >= want)
            return have;
        // Checked after the drain, so a deadline already past still returns what has arrived.
        const qint64 left = deadlineUs - clock().monotonicUs();
        if (left <= 0)
            return have;
        if (woke && have == before) {
            if (hungUp(m_dev->fd)) {
                failText(QStringLiteral("the port hung up"));
                return -1;
            }
            // Ready with nothing to read should not happen on a terminal;
            // never spin on it.
            const qint64 slice = std::min<qint64>(left, 5000);
            if (mode == WaitMode::Pumped)
                clock().pumpUs(slice);
            else
                clock().sleepUs(slice);
            // Makes the next round poll again instead of counting this pause as another empty
            // wake.
            woke = false;
            continue;
        }
        QString why;
        const int r = waitReadableUntil(m_dev->fd, deadlineUs, mode, &why);
        if (r < 0) {
            failText(why);
            return -1;
        }
        if (r == 0) {
            // Time over; what arrived at the last moment still counts.
            if (!drain())
                return -1;
            return static_cast<int>(m_dev->pending.size());
        }
        woke = true;
    }
}

int SerialPort::readTimed(uint8_t *buf, int max, int ms, WaitMode mode)
{
    // A timeout is not handled apart: readNow then finds nothing and returns 0, or -1 if the line
    // has hung up.
    if (waitQueued(1, ms, mode) < 0)
        return -1;
    return readNow(buf, max);
}

void SerialPort::close()
{
    if (!isOpen())
        return;
    // The exclusive mode outlives our descriptor on a terminal that stays
    // in use (a pseudo-terminal's other side), so end it before closing.
    ::ioctl(m_dev->fd, TIOCNXCL);
    ::close(m_dev->fd);
    // Written to the shared record, so all copies holding it see the port closed at once.
    m_dev->fd = -1;
    m_dev->pending.clear();
}

} // namespace pv
