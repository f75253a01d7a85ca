#pragma once
#include <QtGlobal>

// Waits of the main thread that keep the window alive. Every transaction
// waits through these, so button clicks and timers run in the middle of a
// pass; handlers that run there only queue commands or set flags.
// All timing goes through pv::clock().
namespace pv {

// About 10 ms by the millisecond field of the local time: sleeps in 2 ms
// steps until the field has moved 10 or more either way (near the end of a
// second that is the first reading of the next second). Handles no window
// messages. Returns 1.
int Wait10ms();

// ms / 10 steps of 10 ms (below 10 ms it returns at once and handles
// nothing). Each step ends on a monotonic deadline, so 30 ms is 30 ms, and
// window messages are handled while it waits. Ends at once when the stop
// check is set (platform/stopask.h). Returns 0.
int DelayMs(int ms);

// Handles window messages until the clock's monotonic microseconds reach
// deadlineUs (nothing when they already have), ending on the deadline as
// far as the clock's precision goes. Ends early when the stop check is set,
// which it looks at a few times a second.
void PumpUntilUs(qint64 deadlineUs);

} // namespace pv
