#pragma once
#include <QString>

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

// The text of an errno value, for error messages.
QString errnoText(int err);

// Waits until fd is readable (data, end of stream, hang-up or an error all
// count: the caller finds out which by reading) or ms milliseconds have
// passed. ms < 0 waits without limit (plain waits only; a pumped wait treats
// it as 0). Returns 1 ready, 0 time over, -1 the wait failed (*error set).
int waitReadable(int fd, int ms, WaitMode mode, QString *error = nullptr);

// The same for writability (a connection coming about, room to send).
// Pumped waits look at the descriptor every few milliseconds between pumps.
int waitWritable(int fd, int ms, WaitMode mode, QString *error = nullptr);

} // namespace pv
