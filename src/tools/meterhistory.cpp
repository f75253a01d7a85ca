#include "tools/meterhistory.h"

#include "common/csvfield.h"
#include "common/waits.h"
#include "link/modbus.h"

namespace pv {

namespace {

constexpr int kTries = 5;
constexpr int kTryPauseMs = 200;
constexpr int kReadyTries = 100;
constexpr int kReadyPauseMs = 500;
constexpr int kQuarterDays = 30;
constexpr int kQuarters = 96;
constexpr int kMeterDays = 120;
constexpr int kMeterMonths = 60;
constexpr int kDataWords = 120; // 120 days, or 60 months of two words
constexpr int kProgressPanel = 2;
// The second field of a quarter day's date line when the day has no values.
constexpr QLatin1String kNotRead("not read");

using Kinds = std::array<MeterHistoryKind, 2>;
constexpr Kinds kQuarterKinds = {{
    {"PowerMeter_Quarter_PacIn", "PacIn", MeterHistoryKind::Quarter, 3602, 4608, 4609},
    {"PowerMeter_Quarter_PacOut", "PacOut", MeterHistoryKind::Quarter, 3603, 4864, 4865},
}};
constexpr Kinds kDayKinds = {{
    {"PowerMeter_Day_PacIn", "PacIn", MeterHistoryKind::Day, 0, 0, 4097},
    {"PowerMeter_Day_PacOut", "PacOut", MeterHistoryKind::Day, 0, 0, 4353},
}};
constexpr Kinds kMonthKinds = {{
    {"PowerMeter_Month_PacIn", "PacIn", MeterHistoryKind::Month, 0, 0, 5121},
    {"PowerMeter_Month_PacOut", "PacOut", MeterHistoryKind::Month, 0, 0, 5377},
}};

enum Step { Done = 0, LinkFailed = 1, NoReply = 2 };

// One request, again after a pause while it brings no valid reply.
Step untilValid(Modbus &link, uint32_t reg, uint16_t valueOrCount, int function)
{
    switch (link.RequestRetry(reg, valueOrCount, function, kTries, kTryPauseMs)) {
    case RetryOutcome::Valid: return Done;
    case RetryOutcome::LinkFailed: return LinkFailed;
    case RetryOutcome::NoValidReply: break;
    }
    return NoReply;
}

QString line(const QString &when, const QString &value)
{
    return CsvField(when) + u',' + value;
}

QString line(const QString &when, quint32 value)
{
    return line(when, QString::number(value));
}

QString dateText(const QDate &d)
{
    return QStringLiteral("%1/%2/%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// The end of quarter q as hh:mm; the last one of a day is 00:00.
QString quarterEnd(int q)
{
    const int minutes = (q + 1) * 15;
    return QStringLiteral("%1:%2").arg((minutes / 60) % 24, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void progress(Modbus &link, const MeterHistoryKind &kind, const QString &what)
{
    link.View().setStatusPanel(kProgressPanel, QStringLiteral("Meter %1 %2").arg(QLatin1String(kind.flow), what));
}

// One quarter day into the meter's window and out: Done with its 96 value
// lines, NoReply when the meter refused the select, never showed the day
// (the window then holds another day's values) or gave no valid data.
Step readQuarterDay(Modbus &link, const MeterHistoryKind &kind, int d, QStringList &values)
{
    if (const Step s = untilValid(link, kind.select, uint16_t(d), 6); s != Done)
        return s;
    bool ready = false;
    for (int t = 0; t < kReadyTries && !ready; ++t) {
        if (link.Request(kind.ready, 1, 4) != 0)
            return LinkFailed;
        ready = link.Accepted(4) && (link.ReplyWord(0) & 0xFF) == d;
        if (!ready)
            DelayMs(kReadyPauseMs);
    }
    if (!ready)
        return NoReply;
    if (link.Request(kind.data, kQuarters, 4) != 0)
        return LinkFailed;
    if (!link.Accepted(4))
        return NoReply;
    for (int q = 0; q < kQuarters; ++q)
        values << line(quarterEnd(q), link.ReplyWord(q));
    return Done;
}

int readQuarters(Modbus &link, const MeterHistoryKind &kind, const QDateTime &startUtc, QStringList &lines)
{
    int daysRead = 0;
    for (int d = 0; d < kQuarterDays; ++d) {
        progress(link, kind, QStringLiteral("day %1/%2").arg(d + 1).arg(kQuarterDays));
        const QString date = dateText(startUtc.addSecs(-86400LL * d).date());
        QStringList values;
        const Step s = readQuarterDay(link, kind, d, values);
        if (s == LinkFailed)
            return LinkFailed;
        // A day the meter would not give costs only that day: its block
        // keeps its date and says so, the other days keep their values.
        if (s == Done) {
            lines << date << values;
            ++daysRead;
        } else {
            lines << line(date, kNotRead);
        }
        lines << QString();
    }
    return daysRead > 0 ? Done : NoReply;
}

int readDaysOrMonths(Modbus &link, const MeterHistoryKind &kind, const QDateTime &startUtc, QStringList &lines)
{
    const bool months = kind.shape == MeterHistoryKind::Month;
    progress(link, kind, months ? QStringLiteral("months") : QStringLiteral("days"));
    if (const Step s = untilValid(link, kind.data, uint16_t(kDataWords), 4); s != Done)
        return s;
    const QDate today = startUtc.date();
    if (months) {
        // 32-bit entries, the first register the low word, as the meter's
        // other 32-bit values.
        const QDate first(today.year(), today.month(), 1);
        for (int k = 0; k < kMeterMonths; ++k) {
            const QDate m = first.addMonths(-k);
            const quint32 v = quint32(link.ReplyWord(2 * k)) | quint32(link.ReplyWord(2 * k + 1)) << 16;
            lines << line(QStringLiteral("%1/%2").arg(m.year()).arg(m.month()), v);
        }
    } else {
        for (int k = 0; k < kMeterDays; ++k)
            lines << line(dateText(today.addDays(-k)), link.ReplyWord(k));
    }
    lines << QString();
    return Done;
}

} // namespace

const std::array<MeterHistoryKind, 2> *MeterHistoryKindsOf(uint32_t code)
{
    switch (code) {
    case 4608: return &kQuarterKinds;
    case 4097: return &kDayKinds;
    case 5121: return &kMonthKinds;
    default: return nullptr;
    }
}

QString MeterHistoryFileName(const QString &folder, const MeterHistoryKind &kind, const QDateTime &utc)
{
    return folder + QLatin1String(kind.fileBase) + utc.date().toString(QStringLiteral("_MMdd")) + QStringLiteral(".csv");
}

int ReadMeterHistory(Modbus &link, const MeterHistoryKind &kind, const QDateTime &startUtc, QStringList &lines)
{
    lines.clear();
    const int result = kind.shape == MeterHistoryKind::Quarter ? readQuarters(link, kind, startUtc, lines)
                                                                : readDaysOrMonths(link, kind, startUtc, lines);
    if (result != Done)
        lines.clear();
    return result;
}

} // namespace pv
