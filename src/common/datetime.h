#pragma once
#include <QString>
#include <QtGlobal>

// Date and time texts. Inverter times count seconds since 1970-01-01 on the
// inverter's own wall clock and are broken down as UTC, so the text shows
// that wall-clock time unchanged. PC-clock texts read pv::clock().localNow().
// Two-digit fields are written digit by digit: 7 gives '07', 123 gives '123'.
namespace pv {

// Calendar fields as 'YYYY/MM/DD' (the year as it is) and 'hh:mm:ss'.
QString FormatCalendarDate(int year, int month, int day);
QString FormatClockTime(int hours, int minutes, int seconds);
// hhmm as one number (730 is 07:30): '07:30'.
QString FormatHourMinute(int hhmm);
// 0 gives the empty text, else hours:minutes:seconds; 3725 gives '01:02:05'.
QString FormatSecondsHMS(quint32 seconds);
// Days since 1970-01-01 as 'YYYY/MM/DD'; 0xFFFF (an empty record) gives the
// empty text.
QString FormatDayNumber(quint16 day);
// A 32-bit time that arrives low word first, each word high byte first:
// t = b3 b4 b1 b2. Four zero bytes or all ones give the empty text; mode 0
// gives 'YYYY/MM/DD hh:mm:ss', mode 1 'YYYY/MM/DD', any other mode '0'.
QString FormatTimestamp4(quint8 b1, quint8 b2, quint8 b3, quint8 b4, int mode);
// The date of time + offset (modulo 2^32) as 'YYYY/MM/DD'.
QString FormatEpochDate(quint32 time, qint32 offset);
// The month offset months (0 or below) from year/month as 'YYYY/MM'.
QString FormatDateShort(int year, int month, int offset);

// PC clock: 'YYYYMMDD'.
QString FormatLocalTimeA();
// PC clock: 'hhmmss'.
QString FormatLocalTimeB();
// PC clock: '[h:m:s:ms]' without leading zeros, e.g. '[9:5:3:27]'.
QString LogTimeStamp();
// PC clock: 'Y/M/D h:m:s' without leading zeros, e.g. '2024/3/5 9:7:3'.
QString FormatLocalDateTime();

} // namespace pv
