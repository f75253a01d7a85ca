#include "common/waits.h"

#include "platform/clock.h"
#include "platform/stopask.h"

#include <algorithm>

namespace pv {

int Wait10ms()
{
    Clock &c = clock();
    const int start = c.localNow().time().msec();
    // The monotonic guard only matters when the wall clock stands still.
    const qint64 until = c.monotonicMs() + 10;
    for (;;) {
        c.sleepMs(2);
        const int now = c.localNow().time().msec();
        if (now >= start + 10 || now <= start - 10 || c.monotonicMs() >= until)
            return 1;
    }
}

int DelayMs(int ms)
{
    constexpr int kStepMs = 10;
    const int steps = ms / kStepMs;
    if (steps <= 0 || StopAsked())
        return 0;
    Clock &c = clock();
    if (c.monotonicStepUs() >= 1000) {
        const qint64 start = c.monotonicMs();
        for (int i = 1; i <= steps && !StopAsked(); ++i) {
            // Step i ends at start + 10 i. The clock counts whole
            // milliseconds, so the true start lies up to 1 ms after its
            // reading: aiming 1 ms past the deadline (never more than a full
            // step) keeps a 30 ms wait from ending at 29.x. A handler that
            // ran long may have used up the step: the messages are still
            // handled once, the time is not made up.
            const qint64 left = start + qint64(kStepMs) * i + 1 - c.monotonicMs();
            c.pumpMs(static_cast<int>(std::clamp<qint64>(left, 0, kStepMs)));
        }
        return 0;
    }
    // A clock of microseconds ends the wait on its deadline, not up to a
    // millisecond after it, handling messages all along in one pumped wait:
    // the steps need no wake-up of their own.
    PumpUntilUs(c.monotonicUs() + c.monotonicStepUs() + qint64(kStepMs) * steps * 1000);
    return 0;
}

void PumpUntilUs(qint64 deadlineUs)
{
    // Four times a second: often enough for a close to follow within moments,
    // and seldom enough that the link's 200 ms pause wakes the thread only
    // at its end.
    constexpr qint64 kStopLookUs = 250'000;
    Clock &c = clock();
    for (qint64 left = deadlineUs - c.monotonicUs(); left > 0 && !StopAsked(); left = deadlineUs - c.monotonicUs())
        c.pumpUs(std::min(left, kStopLookUs));
}

} // namespace pv
