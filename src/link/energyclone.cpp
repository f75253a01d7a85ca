#include "link/modbus.h"
#include "link/replycheck.h"
#include "platform/installsettings.h"

#include <algorithm>
#include <vector>

// Copying an inverter's energy history into another: the day and month
// windows paged by their select registers, the accumulated counters and the
// serial number. A read keeps nothing unless every reply was accepted and
// whole, so a write never stores a missing page (or a zero serial) in the
// target.
namespace pv {

namespace {

constexpr uint32_t kServiceRegister = 24665;
constexpr uint32_t kCounterRead = 1076;
constexpr uint32_t kCounterWrite = 44224;
constexpr uint32_t kSerialRegister = 24832;

struct History {
    const char *name; // "Day", "Month"
    uint32_t select;  // HR: the first entry the window shows
    uint32_t window;  // IR (read) and HR (write) side
    int pageWords;
    uint16_t open;
    uint16_t close;
};

constexpr History kDays{"Day", 809, 2048, 64, 4112, 4113};
constexpr History kMonths{"Month", 810, 2112, 48, 4114, 4115};

enum Step { Done = 0, LinkFailed = 1, Refused = 2 };

// One read whose every word came: Done, LinkFailed, or Refused.
Step readWords(Modbus &link, uint32_t reg, int count, int function)
{
    if (link.Request(reg, uint16_t(count), function) != 0)
        return LinkFailed;
    if (!link.Accepted(function) || !replyCarries(link.RxFrame.data(), link.RxLen, 2 * count))
        return Refused;
    return Done;
}

// One register write the inverter echoed.
Step writeWord(Modbus &link, uint32_t reg, uint16_t value)
{
    if (link.Request(reg, value, 6) != 0)
        return LinkFailed;
    return link.Accepted(6) ? Done : Refused;
}

// The paged read of one history into out; problem names the entry whose
// page did not come.
Step readHistory(Modbus &link, const History &h, std::vector<int32_t> &out, QString &problem)
{
    LinkView &view = link.View();
    for (size_t i = 0; i < out.size();) {
        const int first = int(i / 2);
        auto failed = [&](Step s) {
            problem = QStringLiteral("%1 %2 not read").arg(QLatin1String(h.name)).arg(first);
            return s;
        };
        if (const Step s = writeWord(link, h.select, uint16_t(first)); s != Done)
            return failed(s);
        if (const Step s = readWords(link, h.window, h.pageWords, 4); s != Done)
            return failed(s);
        for (int j = 0; j < h.pageWords && i < out.size(); ++j, ++i) {
            out[i] = link.ReplyWord(j);
            view.logLine(LinkLog::Event,
                         QStringLiteral("%1%2: %3").arg(QLatin1String(h.name)).arg(i / 2).arg(out[i]));
            view.setCloneProgress(QStringLiteral("%1: %2").arg(QLatin1String(h.name)).arg(i / 2));
        }
    }
    return Done;
}

template <size_t N>
Step readBlock(Modbus &link, uint32_t reg, int function, std::array<int32_t, N> &out, const char *what,
               QString &problem)
{
    const Step s = readWords(link, reg, int(N), function);
    if (s != Done) {
        problem = QStringLiteral("%1 not read").arg(QLatin1String(what));
        return s;
    }
    for (size_t k = 0; k < N; ++k)
        out[k] = link.ReplyWord(int(k));
    return Done;
}

// The paged write of one history; at a refusal the transfer is closed as
// best it can be and problem names the entry.
Step writeHistory(Modbus &link, const History &h, const int32_t *words, size_t n, QString &problem)
{
    LinkView &view = link.View();
    int at = 0;
    auto failed = [&](Step s) {
        problem = QStringLiteral("%1 %2 not written").arg(QLatin1String(h.name)).arg(at);
        if (s == Refused)
            link.Request(kServiceRegister, h.close, 6);
        return s;
    };
    if (const Step s = writeWord(link, kServiceRegister, h.open); s != Done)
        return failed(s);
    for (size_t i = 0; i < n;) {
        at = int(i / 2);
        if (const Step s = writeWord(link, h.select, uint16_t(at)); s != Done)
            return failed(s);
        for (int j = 0; j < h.pageWords && i < n; ++j, ++i) {
            at = int(i / 2);
            if (const Step s = writeWord(link, h.window + uint32_t(j), uint16_t(words[i])); s != Done)
                return failed(s);
            view.setCloneProgress(QStringLiteral("%1: %2").arg(QLatin1String(h.name)).arg(at));
        }
    }
    return Done;
}

// The energy panels read the windows without selecting: leave them on the
// latest days and months.
void resetSelects(Modbus &link)
{
    link.Request(kDays.select, 0, 6);
    link.Request(kMonths.select, 0, 6);
}

} // namespace

int32_t Modbus::ReadEnergyHistory(QString &problem)
{
    std::vector<int32_t> days(DayEnergyBuf.size());
    std::vector<int32_t> months(MonthEnergyBuf.size());
    std::array<int32_t, 4> counters{};
    std::array<int32_t, 7> serial{};
    Step s = readHistory(*this, kDays, days, problem);
    if (s == Done)
        s = readBlock(*this, kCounterRead, 4, counters, "Counters", problem);
    if (s == Done)
        s = readBlock(*this, kSerialRegister, 3, serial, "Serial number", problem);
    if (s == Done)
        s = readHistory(*this, kMonths, months, problem);
    if (s == LinkFailed)
        return 1;
    resetSelects(*this);
    if (s != Done)
        return 2;
    std::copy(days.begin(), days.end(), DayEnergyBuf.begin());
    std::copy(months.begin(), months.end(), MonthEnergyBuf.begin());
    CloneCounters = counters;
    CloneSerial = serial;
    CloneHeld = true;
    return 0;
}

int32_t Modbus::WriteEnergyHistory(QString &problem)
{
    if (!CloneHeld) {
        problem = QStringLiteral("no complete read to write");
        return 2;
    }
    Step s = writeHistory(*this, kDays, DayEnergyBuf.data(), DayEnergyBuf.size(), problem);
    if (s == Done && (s = writeWord(*this, kServiceRegister, kDays.close)) != Done)
        problem = QStringLiteral("Day transfer not closed");
    auto writeAll = [&](uint32_t first, const int32_t *words, size_t n, const char *what) {
        for (size_t k = 0; k < n && s == Done; ++k)
            if ((s = writeWord(*this, first + uint32_t(k), uint16_t(words[k]))) != Done)
                problem = QStringLiteral("%1 not written").arg(QLatin1String(what));
    };
    writeAll(kCounterWrite, CloneCounters.data(), CloneCounters.size(), "Counters");
    writeAll(kSerialRegister, CloneSerial.data(), CloneSerial.size(), "Serial number");
    if (s == Done && (s = writeWord(*this, kServiceRegister, InstallSettings::get().saveGuardWord)) != Done)
        problem = QStringLiteral("store command not taken");
    if (s == Done)
        s = writeHistory(*this, kMonths, MonthEnergyBuf.data(), MonthEnergyBuf.size(), problem);
    if (s == Done && (s = writeWord(*this, kServiceRegister, kMonths.close)) != Done)
        problem = QStringLiteral("Month transfer not closed");
    if (s == LinkFailed)
        return 1;
    resetSelects(*this);
    return s == Done ? 0 : 2;
}

} // namespace pv
