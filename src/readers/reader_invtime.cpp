// The inverter's clock, its installation date and the daily and monthly
// energy history. The dates of the history come from the inverter's clock,
// never the PC's, and no time zone is applied. No font colour is set.

#include "readers/reader_invtime.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "forms/vcl.h"

#include <QLabel>

#include <iterator>
#include <limits>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint32_t kClockFields = 1033;   // year, month, day, hour, minute, second
constexpr uint32_t kInstallDate = 1168;   // year, month, day
constexpr uint32_t kClockSeconds = 784;   // seconds since 1970, high word first
constexpr uint32_t kDailyEnergy = 2048;   // 32 pairs, today first
constexpr uint32_t kMonthlyEnergy = 2112; // 24 pairs, this month first
constexpr quint16 kNoInstallYear = 1970;
constexpr qint32 kDay = 86400;

QString ymd(const Reply &r, int first)
{
    return FormatCalendarDate(r.word(first), r.word(first + 1), r.word(first + 2));
}

QString entryText(const QString &date, qint32 wh)
{
    return date + QStringLiteral(":  ") + FormatFloat3(float(wh)) + QStringLiteral(" KWh");
}

// Pair k (low word first) times the log scale, as a 32-bit signed product.
QString entryText(const QString &date, const TForm_Main &w, const Reply &r, int k)
{
    return entryText(date, qint32(r.pair(2 * k) * quint32(w.EnergyLogScale)));
}

// The entries at the dates' extremes and the product's.
QStringList entryTexts(const QStringList &dates)
{
    QStringList texts;
    for (const QString &date : dates)
        for (const qint32 wh : {std::numeric_limits<qint32>::min(), -1, 0, std::numeric_limits<qint32>::max()})
            texts << entryText(date, wh);
    texts.removeDuplicates();
    return texts;
}

#define PV_DAY(n) &F::Label_EnergyDay##n
const LabelRef kDayLabels[32] = {
    PV_DAY(0),  PV_DAY(1),  PV_DAY(2),  PV_DAY(3),  PV_DAY(4),  PV_DAY(5),  PV_DAY(6),  PV_DAY(7),
    PV_DAY(8),  PV_DAY(9),  PV_DAY(10), PV_DAY(11), PV_DAY(12), PV_DAY(13), PV_DAY(14), PV_DAY(15),
    PV_DAY(16), PV_DAY(17), PV_DAY(18), PV_DAY(19), PV_DAY(20), PV_DAY(21), PV_DAY(22), PV_DAY(23),
    PV_DAY(24), PV_DAY(25), PV_DAY(26), PV_DAY(27), PV_DAY(28), PV_DAY(29), PV_DAY(30), PV_DAY(31),
};
#undef PV_DAY
#define PV_MONTH(n) &F::Label_EnergyMonth##n
const LabelRef kMonthLabels[24] = {
    PV_MONTH(0),  PV_MONTH(1),  PV_MONTH(2),  PV_MONTH(3),  PV_MONTH(4),  PV_MONTH(5),
    PV_MONTH(6),  PV_MONTH(7),  PV_MONTH(8),  PV_MONTH(9),  PV_MONTH(10), PV_MONTH(11),
    PV_MONTH(12), PV_MONTH(13), PV_MONTH(14), PV_MONTH(15), PV_MONTH(16), PV_MONTH(17),
    PV_MONTH(18), PV_MONTH(19), PV_MONTH(20), PV_MONTH(21), PV_MONTH(22), PV_MONTH(23),
};
#undef PV_MONTH

// The clock of this pass lives in the pass's scratch count.
quint32 clockOf(const Pass &p)
{
    return quint32(p.count);
}

// Days first .. first+15 from one block of 16 pairs.
Decode daysFrom(int first)
{
    return [first](Pass &p, const Reply &r) {
        for (int i = 0; i < 16; ++i) {
            const int k = first + i;
            const QString date = FormatEpochDate(clockOf(p), -k * kDay);
            vcl::setCaption(p.w.*kDayLabels[k], entryText(date, p.w, r, i));
        }
    };
}

ReaderDesc makeInvTimeReader()
{
    ReaderDesc d = DescribeReader("ReadInvTime", &F::Group_InvTime, QStringLiteral("Inv Time..."));
    d.steps = {
        ReadIR(kClockFields, 6).then([](Pass &p, const Reply &r) {
            vcl::setCaption(p.w.Label_InvYMD, ymd(r, 0));
            vcl::setCaption(p.w.Label_InvHMS, FormatClockTime(r.word(3), r.word(4), r.word(5)));
        }),
        ReadIR(kInstallDate, 3).then([](Pass &p, const Reply &r) {
            vcl::setCaption(p.w.Label_InstallYMD, r.word(0) == kNoInstallYear ? QString() : ymd(r, 0));
        }),
    };
    d.painted = {
        {{&F::Label_InvYMD, &F::Label_InstallYMD}, CalendarDates},
        {{&F::Label_InvHMS}, ClockTimes},
    };
    return d;
}

ReaderDesc makeDailyReader()
{
    ReaderDesc d = DescribeReader("ReadDailyEnergyPanel", &F::Group_DailyEnergy, QStringLiteral("Daily Energy..."));
    d.steps = {
        ReadHR(kClockSeconds, 2).endOnBadReply().then([](Pass &p, const Reply &r) {
            p.count = qint32(quint32(r.word(0)) << 16 | r.word(1));
        }),
        ReadIR(kDailyEnergy, 32).then(daysFrom(0)),
        ReadIR(kDailyEnergy + 32, 32).then(daysFrom(16)),
    };
    d.painted = {{{std::begin(kDayLabels), std::end(kDayLabels)},
                  [] { return entryTexts(TextsAtPairEnds([](quint32 t) { return FormatEpochDate(t, 0); })); }}};
    return d;
}

ReaderDesc makeMonthlyReader()
{
    ReaderDesc d = DescribeReader("ReadMonthlyEnergyPanel", &F::Group_MonthlyEnergy, QStringLiteral("Month Energy..."));
    d.steps = {
        // Year in the scratch count, month in the scratch word.
        ReadIR(kClockFields, 2).endOnBadReply().then([](Pass &p, const Reply &r) {
            p.count = r.word(0);
            p.word = r.word(1);
        }),
        ReadIR(kMonthlyEnergy, 48).then([](Pass &p, const Reply &r) {
            for (int k = 0; k < 24; ++k) {
                const QString date = FormatDateShort(p.count, p.word, -k);
                vcl::setCaption(p.w.*kMonthLabels[k], entryText(date, p.w, r, k));
            }
        }),
    };
    // The clock's year and month at a calendar's ends, this month and the oldest.
    d.painted = {{{std::begin(kMonthLabels), std::end(kMonthLabels)}, [] {
                      QStringList dates;
                      for (const int year : kCalendarYears)
                          for (const int month : {1, 12})
                              for (const int back : {0, -23})
                                  dates << FormatDateShort(year, month, back);
                      dates.removeDuplicates();
                      return entryTexts(dates);
                  }}};
    return d;
}

} // namespace

PV_READER(InvTime, makeInvTimeReader)
PV_READER(DailyEnergyPanel, makeDailyReader)
PV_READER(MonthlyEnergyPanel, makeMonthlyReader)

} // namespace pv::readers
