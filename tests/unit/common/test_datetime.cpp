/*
 * Checks the texts made from inverter times, day numbers and timestamps, and those made from the
 * PC's clock. Each case pairs a finished text with the one wanted, and one helper compares them.
 * The clock tests install a fake clock for the length of a block, so their results don't depend on
 * when they run.
 */
#include "common/datetime.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

// The text is formatted while the list is being built, so a fake clock must be in place before
// expectAll() is called.
struct TextCase {
    QString got;
    const char *want;
};

void expectAll(std::initializer_list<TextCase> cases)
{
    for (const auto &c : cases)
        EXPECT_EQ(c.got, QString::fromLatin1(c.want));
}

TEST(DateTime, InverterTimesAndCounts)
{
    // Hour and minute are packed as decimal digits: 730 is 7 * 100 + 30. Hours are not wrapped at
    // 24, so 360000 seconds print as 100:00:00, and a duration of 0 gives an empty text.
    expectAll({
        {pv::FormatHourMinute(730), "07:30"},
        {pv::FormatHourMinute(0), "00:00"},
        {pv::FormatHourMinute(1430), "14:30"},
        {pv::FormatHourMinute(5), "00:05"},
        {pv::FormatHourMinute(12345), "123:45"},
        {pv::FormatSecondsHMS(0), ""},
        {pv::FormatSecondsHMS(59), "00:00:59"},
        {pv::FormatSecondsHMS(3725), "01:02:05"},
        {pv::FormatSecondsHMS(360000), "100:00:00"},
    });
}

TEST(DateTime, DayNumbersAreUtcDates)
{
    // Day 0xFFFF means no date. The offset is added in 32 bits unsigned, so 0xFFFFFFFF plus 1
    // wraps to the first day of 1970.
    expectAll({
        {pv::FormatDayNumber(0), "1970/01/01"},
        {pv::FormatDayNumber(19797), "2024/03/15"},
        {pv::FormatDayNumber(0xFFFF), ""},
        {pv::FormatDayNumber(49710), "2106/02/07"},
        {pv::FormatEpochDate(0, 86400), "1970/01/02"},
        {pv::FormatEpochDate(0xFFFFFFFFu, 1), "1970/01/01"},
        {pv::FormatEpochDate(0x65E6E0B7u, -86400), "2024/03/04"},
    });
}

// The last argument picks date and time (0) or date alone (1); other values give "0". Four bytes
// of 00 or of FF give an empty text whatever the format, as FF with 2 shows.
TEST(DateTime, Timestamp4ArrivesLowWordFirstAndIsUnsigned)
{
    // 2024-03-05 09:07:03 UTC is 0x65E6E0B7: low word E0 B7, high word 65 E6.
    expectAll({
        {pv::FormatTimestamp4(0xE0, 0xB7, 0x65, 0xE6, 0), "2024/03/05 09:07:03"},
        {pv::FormatTimestamp4(0xE0, 0xB7, 0x65, 0xE6, 1), "2024/03/05"},
        {pv::FormatTimestamp4(0xE0, 0xB7, 0x65, 0xE6, 2), "0"},
        {pv::FormatTimestamp4(0xE0, 0xB7, 0x65, 0xE6, -1), "0"},
        {pv::FormatTimestamp4(0, 0, 0, 0, 0), ""},
        {pv::FormatTimestamp4(0xFF, 0xFF, 0xFF, 0xFF, 0), ""},
        {pv::FormatTimestamp4(0xFF, 0xFF, 0xFF, 0xFF, 2), ""},
        {pv::FormatTimestamp4(0, 1, 0, 0, 0), "1970/01/01 00:00:01"},
        {pv::FormatTimestamp4(0x00, 0x00, 0x80, 0x00, 0), "2038/01/19 03:14:08"},
        {pv::FormatTimestamp4(0xFF, 0xFE, 0xFF, 0xFF, 0), "2106/02/07 06:28:14"},
    });
}

TEST(DateTime, DateShortStepsBackOverTheYear)
{
    // The last argument is an offset in months and may cross more than one year: March 2024 less
    // 23 is April 2022.
    expectAll({
        {pv::FormatDateShort(2024, 1, -1), "2023/12"},
        {pv::FormatDateShort(2024, 12, 0), "2024/12"},
        {pv::FormatDateShort(2024, 3, 0), "2024/03"},
        {pv::FormatDateShort(2024, 3, -3), "2023/12"},
        {pv::FormatDateShort(2024, 1, -12), "2023/01"},
        {pv::FormatDateShort(2024, 3, -23), "2022/04"},
    });
}

TEST(DateTime, PcClockTextsReadTheClockSeam)
{
    {
        // Single-digit fields tell the padded texts from the unpadded ones. The fake is declared
        // before the scope that uses it, so it outlives it.
        pv::FakeClock fake(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3, 27)));
        pv::ScopedClock scoped(fake);
        expectAll({
            {pv::FormatLocalTimeA(), "20240305"},
            {pv::FormatLocalTimeB(), "090703"},
            {pv::LogTimeStamp(), "[9:7:3:27]"},
            {pv::FormatLocalDateTime(), "2024/3/5 9:7:3"},
        });
    }
    {
        pv::FakeClock fake(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 999)));
        pv::ScopedClock scoped(fake);
        expectAll({
            {pv::FormatLocalTimeA(), "20241231"},
            {pv::FormatLocalTimeB(), "235958"},
            {pv::LogTimeStamp(), "[23:59:58:999]"},
            {pv::FormatLocalDateTime(), "2024/12/31 23:59:58"},
        });
    }
}

} // namespace
