#include "platform/fdwait.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>

namespace pv {
namespace {

// Between two looks at a descriptor whose readiness the pump cannot wake on
// (writability), a pumped wait sleeps this long.
constexpr qint64 kWritableSliceUs = 5000;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// One poll of fd, waiting at most timeout (none: without limit): 1 ready,
// 0 timed out, -1 failed, -2 interrupted (ask again).
int pollOnce(int fd, short events, const timespec *timeout, QString *error)
{
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, timeout, nullptr);
    if (r > 0) {
        if (p.revents & POLLNVAL) {
            setError(error, QStringLiteral("the descriptor is not open"));
            return -1;
        }
        return 1;
    }
    if (r == 0)
        return 0;
    if (errno == EINTR)
        return -2;
    setError(error, QStringLiteral("poll failed: ") + errnoText(errno));
    return -1;
}

// One look without waiting: 1 ready, 0 not ready, -1 failed.
int pollNow(int fd, short events, QString *error)
{
    const timespec now{};
    int r;
    while ((r = pollOnce(fd, events, &now, error)) == -2) {
    }
    return r;
}

int plainWait(int fd, short events, qint64 deadlineUs, QString *error)
{
    for (;;) {
        timespec t{};
        if (deadlineUs >= 0) {
            const qint64 left = std::max<qint64>(0, deadlineUs - clock().monotonicUs());
            t = timespec{time_t(left / 1000000), long(left % 1000000) * 1000};
        }
        // The kernel's time-out is final: the clock seam may be a fake one
        // that does not move while the thread sleeps.
        const int r = pollOnce(fd, events, deadlineUs >= 0 ? &t : nullptr, error);
        if (r != -2)
            return r;
    }
}

} // namespace

qint64 waitDeadline(qint64 ms)
{
    return clock().monotonicMs() + (ms > 0 ? ms + 1 : 0);
}

qint64 waitDeadlineUs(qint64 ms)
{
    Clock &c = clock();
    const int step = c.monotonicStepUs();
    return c.monotonicUs() + (ms > 0 ? ms * 1000 + (step > 1 ? step : 0) : 0);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

namespace {

int waitFor(int fd, short events, qint64 deadlineUs, WaitMode mode, QString *error)
{
    if (fd < 0) {
        setError(error, QStringLiteral("the descriptor is not open"));
        return -1;
    }
    if (mode == WaitMode::Plain)
        return plainWait(fd, events, deadlineUs, error);

    for (;;) {
        const int r = pollNow(fd, events, error);
        if (r != 0)
            return r;
        const qint64 left = deadlineUs - clock().monotonicUs();
        if (left <= 0)
            return 0;
        if (events == POLLIN) {
            clock().pumpUs(left, fd);
        } else {
            // The pump wakes on readability only, and a socket with unread
            // data would wake it at once; so look again after a short slice.
            clock().pumpUs(std::min<qint64>(left, kWritableSliceUs));
        }
    }
}

// A wait of ms milliseconds as a deadline; ms < 0 (plain waits) has none.
qint64 deadlineOf(int ms, WaitMode mode)
{
    return ms < 0 && mode == WaitMode::Plain ? -1 : waitDeadlineUs(ms);
}

} // namespace

int waitReadable(int fd, int ms, WaitMode mode, QString *error)
{
    return waitFor(fd, POLLIN, deadlineOf(ms, mode), mode, error);
}

int waitReadableUntil(int fd, qint64 deadlineUs, WaitMode mode, QString *error)
{
    return waitFor(fd, POLLIN, deadlineUs, mode, error);
}

int waitWritable(int fd, int ms, WaitMode mode, QString *error)
{
    return waitFor(fd, POLLOUT, deadlineOf(ms, mode), mode, error);
}

WriteAllResult writeAll(int fd, const char *data, int count, qint64 deadline, WaitMode mode, PutBytes put)
{
    WriteAllResult out;
    while (out.done < count) {
        const ssize_t n = put(fd, data + out.done, static_cast<size_t>(count - out.done));
        if (n > 0) {
            out.done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            out.end = WriteAllResult::End::Failed;
            out.error = errno;
            return out;
        }
        const qint64 left = deadline - clock().monotonicMs();
        const int r = left > 0 ? waitWritable(fd, static_cast<int>(left), mode, &out.why) : 0;
        if (r < 0) {
            out.end = WriteAllResult::End::WaitFailed;
            return out;
        }
        if (r == 0) {
            out.end = WriteAllResult::End::TimedOut;
            return out;
        }
    }
    return out;
}

} // namespace pv
