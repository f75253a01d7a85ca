/*
 * Builds date and time texts from calendar fields, from counts of seconds or days since 1970, and
 * from the PC clock. Counts since 1970 pass through utc, and their date through ymd to
 * FormatCalendarDate, so these dates share one layout. Each PC-clock function reads the clock once
 * and takes its fields from that value, so a text cannot mix two moments.
 */
#include "common/datetime.h"

#include "platform/clock.h"

#include <QDateTime>

namespace pv {
namespace {

// The tens and the units written one after the other.
QString two(int v)
{
    return QString::number(v / 10) + QString::number(v % 10);
}

QDateTime utc(quint32 secs)
{
    // Naming UTC keeps the PC's time zone and daylight saving out of the result.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secs), Qt::UTC);
}

QString ymd(const QDate &d)
{
    return FormatCalendarDate(d.year(), d.month(), d.day());
}

} // namespace

QString FormatCalendarDate(int year, int month, int day)
{
    return QString::number(year) + u'/' + two(month) + u'/' + two(day);
}

QString FormatClockTime(int hours, int minutes, int seconds)
{
    return two(hours) + u':' + two(minutes) + u':' + two(seconds);
}

QString FormatHourMinute(int hhmm)
{
    return two(hhmm / 100) + u':' + two(hhmm % 100);
}

QString FormatSecondsHMS(quint32 seconds)
{
    if (seconds == 0)
        return QString();
    // Hours do not wrap at a day: 360000 seconds give 100:00:00.
    const auto h = static_cast<int>(seconds / 3600);
    const auto m = static_cast<int>(seconds % 3600 / 60);
    const auto s = static_cast<int>(seconds % 60);
    return FormatClockTime(h, m, s);
}

QString FormatDayNumber(quint16 day)
{
    if (day == 0xFFFF)
        return QString();
    // Unsigned 32-bit, as the inverter's records count.
    const quint32 secs = static_cast<quint32>(day) * 86400u;
    // Day 49710 is the last whose seconds fit 32 bits; day 49711 wraps and shows 1970/01/01 again.
    return ymd(utc(secs).date());
}

QString FormatTimestamp4(quint8 b1, quint8 b2, quint8 b3, quint8 b4, int mode)
{
    // Bytes 51 80 00 01 (hex) give 0x00015180, or 86400 seconds: 1970/01/02 00:00:00. Widening
    // before the shift keeps b3's top bit out of a signed int.
    const quint32 t = (quint32(b3) << 24) | (quint32(b4) << 16) | (quint32(b1) << 8) | quint32(b2);
    if ((b1 == 0 && b2 == 0 && b3 == 0 && b4 == 0) || t == 0xFFFFFFFFu)
        return QString();
    if (mode != 0 && mode != 1)
        return QStringLiteral("0");
    const QDateTime dt = utc(t);
    QString text = ymd(dt.date());
    if (mode == 0) {
        const QTime tm = dt.time();
        text += u' ' + two(tm.hour()) + u':' + two(tm.minute()) + u':' + two(tm.second());
    }
    return text;
}

QString FormatEpochDate(quint32 time, qint32 offset)
{
    // A negative offset works through unsigned wrap-around: 86400 with -86400 gives 0, the date
    // 1970/01/01.
    return ymd(utc(time + static_cast<quint32>(offset)).date());
}

QString FormatDateShort(int year, int month, int offset)
{
    // Counted in months, December leaves remainder 0 and belongs to the year before: 2024/1 with
    // offset -1 totals 24288, first 2024 and 0, then corrected to 2023/12.
    const int total = year * 12 + month + offset;
    int y = total / 12;
    int m = total % 12;
    if (m == 0) {
        m = 12;
        y -= 1;
    }
    return QString::number(y) + u'/' + two(m);
}

QString FormatLocalTimeA()
{
    const QDate d = clock().localNow().date();
    return QString::number(d.year()) + two(d.month()) + two(d.day());
}

QString FormatLocalTimeB()
{
    const QTime t = clock().localNow().time();
    return two(t.hour()) + two(t.minute()) + two(t.second());
}

QString LogTimeStamp()
{
    const QTime t = clock().localNow().time();
    return u'[' + QString::number(t.hour()) + u':' + QString::number(t.minute()) + u':'
        + QString::number(t.second()) + u':' + QString::number(t.msec()) + u']';
}

QString FormatLocalDateTime()
{
    const QDateTime now = clock().localNow();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::number(d.year()) + u'/' + QString::number(d.month()) + u'/' + QString::number(d.day())
        + u' ' + QString::number(t.hour()) + u':' + QString::number(t.minute()) + u':'
        + QString::number(t.second());
}

} // namespace pv
