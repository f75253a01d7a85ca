#include "link/clocksync.h"

#include "link/modbus.h"
#include "platform/clock.h"

#include <QTimeZone>

// Setting a device clock: the value written twice, read back as a time of
// day, and written once more an hour later when the device turns out to run
// on standard time while the PC keeps daylight time.
namespace pv {

namespace {

constexpr int kDay = 24 * 3600;

struct ClockRegisters {
    uint32_t high;
    uint32_t low;
    uint32_t readBack; // six words; 3, 4 and 5 are hour, minute, second
    int readFunction;
    int settleMs;      // the pause before the read-back
};

constexpr ClockRegisters kInverterClock{784, 785, 1033, 4, 200};
constexpr ClockRegisters kMeterClock{3584, 3585, 3586, 3, 500};
// Between the two writes of one value; long enough to pump the window.
constexpr int kRewriteMs = 500;
// Longest pause that stays a plain sleep.
constexpr int kPlainSleepMs = 250;

void pause(int ms)
{
    if (ms <= kPlainSleepMs)
        clock().sleepMs(ms);
    else
        clock().pumpMs(ms);
}

} // namespace

uint32_t ClockValueFor(const QDateTime &now)
{
    const qint64 utc = now.toSecsSinceEpoch();
    const int standard = QTimeZone::systemTimeZone().standardTimeOffset(now);
    return static_cast<uint32_t>(utc + standard + 3);
}

int TimeOfDaySeconds(int hour, int minute, int second)
{
    return hour * 3600 + minute * 60 + second;
}

int ClockLagSeconds(int pcTimeOfDay, int deviceTimeOfDay)
{
    int lag = (pcTimeOfDay - deviceTimeOfDay) % kDay;
    if (lag > kDay / 2)
        lag -= kDay;
    else if (lag <= -kDay / 2)
        lag += kDay;
    return lag;
}

bool NeedsDaylightCorrection(int lagSeconds)
{
    return lagSeconds >= 3591 && lagSeconds <= 3609;
}

namespace {

// 0 set and confirmed; 1 transport failure (the rest skipped); 2 the device
// did not confirm: a write pair without its acknowledgements, or no valid
// read-back. Without a read-back nothing is corrected.
int32_t syncClock(Modbus &link, const ClockRegisters &regs)
{
    const QDateTime now = clock().localNow();
    const uint32_t value = ClockValueFor(now);

    // One value, low word first; true when both writes were acknowledged.
    bool transportFailed = false;
    auto writeValue = [&](uint32_t v) {
        if (link.Request(regs.low, uint16_t(v & 0xFFFF), 6) != 0) {
            transportFailed = true;
            return false;
        }
        const bool lowOk = link.Accepted(6);
        if (link.Request(regs.high, uint16_t(v >> 16), 6) != 0) {
            transportFailed = true;
            return false;
        }
        return lowOk && link.Accepted(6);
    };
    // The value twice; confirmed when either round was acknowledged whole.
    auto setValue = [&](uint32_t v, int pauseAfterMs) {
        const bool first = writeValue(v);
        if (transportFailed)
            return false;
        pause(kRewriteMs);
        const bool second = writeValue(v);
        if (transportFailed)
            return false;
        pause(pauseAfterMs);
        return first || second;
    };

    bool confirmed = setValue(value, regs.settleMs);
    if (transportFailed)
        return 1;

    if (link.Request(regs.readBack, 6, regs.readFunction) != 0)
        return 1;
    if (!link.Accepted(regs.readFunction))
        return 2;
    const int device = TimeOfDaySeconds(link.ReplyWord(3), link.ReplyWord(4), link.ReplyWord(5));
    const QTime pcTime = now.time();
    const int pc = TimeOfDaySeconds(pcTime.hour(), pcTime.minute(), pcTime.second());

    if (NeedsDaylightCorrection(ClockLagSeconds(pc, device))) {
        confirmed = setValue(value + kDaylightCorrection, 0);
        if (transportFailed)
            return 1;
    }
    return confirmed ? 0 : 2;
}

} // namespace

int32_t Modbus::SyncInverterClock()
{
    return syncClock(*this, kInverterClock);
}

int32_t Modbus::SyncInverterClock2()
{
    return syncClock(*this, kMeterClock);
}

} // namespace pv
