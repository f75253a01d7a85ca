#pragma once
#include <QString>

#include <cstddef>

#include <sys/types.h>

// Bounded waits on a file descriptor (serial port or socket), shared by the
// serial and socket layers. Time is read from pv::clock(); a pumped wait keeps
// the window's messages flowing and still wakes as soon as the descriptor is
// ready, so a complete reply ends the wait at once.
namespace pv {

enum class WaitMode {
    Plain,  // the thread sleeps in the kernel; no window messages are handled
    Pumped, // window messages are handled meanwhile (main thread waits)
};

// The clock reading at which a wait of ms milliseconds is over. The clock
// counts whole milliseconds, so one more is added: a wait is never shorter
// than asked.
qint64 waitDeadline(qint64 ms);
// The same in microseconds, for the waits that end on a deadline of their
// own (a clock of whole milliseconds again gets one more).
qint64 waitDeadlineUs(qint64 ms);

// The text of an errno value, for error messages.
QString errnoText(int err);

// Waits until fd is readable (data, end of stream, hang-up or an error all
// count: the caller finds out which by reading) or ms milliseconds have
// passed. ms < 0 waits without limit (plain waits only; a pumped wait treats
// it as 0). Returns 1 ready, 0 time over, -1 the wait failed (*error set).
int waitReadable(int fd, int ms, WaitMode mode, QString *error = nullptr);
// The same until the clock reads deadlineUs (monotonic microseconds): a
// caller that spaces its waits on deadlines of its own ends each on time,
// without the rounding of a wait in milliseconds.
int waitReadableUntil(int fd, qint64 deadlineUs, WaitMode mode, QString *error = nullptr);

// The same for writability (a connection coming about, room to send).
// Pumped waits look at the descriptor every few milliseconds between pumps.
int waitWritable(int fd, int ms, WaitMode mode, QString *error = nullptr);

// How writing a whole buffer to a non-blocking descriptor ended.
struct WriteAllResult {
    enum class End { Done, Failed, WaitFailed, TimedOut };
    End end = End::Done;
    int done = 0;  // bytes written
    int error = 0; // Failed: the errno of the write
    QString why;   // WaitFailed: what the wait said
};

// Writes count bytes of data to fd with put (write(2) or a send(2) with its
// flags, which returns as they do), waiting in mode for room until deadline
// (a clock reading); an interrupted write is tried again.
using PutBytes = ssize_t (*)(int fd, const char *data, size_t count);
WriteAllResult writeAll(int fd, const char *data, int count, qint64 deadline, WaitMode mode, PutBytes put);

} // namespace pv
