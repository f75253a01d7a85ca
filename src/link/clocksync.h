#pragma once
#include <QDateTime>

#include <cstdint>

// The arithmetic of setting a device clock from the PC clock, apart from the
// exchanges (Modbus::SyncInverterClock, clocksync.cpp) so that it can be
// checked for fixed dates and time zones.
namespace pv {

// The clock value for the PC time now: seconds since 1970 on the local
// standard-time wall clock (daylight saving not applied), 3 s ahead.
uint32_t ClockValueFor(const QDateTime &now);
// Seconds since midnight of a time of day.
int TimeOfDaySeconds(int hour, int minute, int second);
// How far the device's time of day lags the PC's, taken modulo 24 h into
// -12 h .. +12 h, so a lag across midnight counts as the small one it is.
int ClockLagSeconds(int pcTimeOfDay, int deviceTimeOfDay);
// True when the lag says the device runs one hour behind the PC: the PC
// keeps daylight time and the device was just set to standard time.
bool NeedsDaylightCorrection(int lagSeconds);
// What the correction adds to the first value: one hour, plus the seconds
// the exchanges took meanwhile.
inline constexpr uint32_t kDaylightCorrection = 3603;

} // namespace pv
