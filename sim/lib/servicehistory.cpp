/*
 * Answers reads of three paged histories with values computed from the page and register, so that
 * a reader can tell from a value which page it came from. A write to a select register stores the
 * page, and later reads of that window use it. Nothing else is stored per page.
 */
#include "lib/servicehistory.h"

namespace pvsim {

namespace {
bool within(int reg, int first, int count) { return reg >= first && reg < first + count; }
} // namespace

// Negative currents wrap to 16 bits: for day 2, word 1 is -25 and reads 65511.
quint16 ServiceHistory::maxDayWord(int day, int n)
{
    // The two currents are signed (words 1 and 4), the times follow them.
    switch (n) {
    case 1: return quint16(qint16(-(10 * day + 5)));
    case 4: return quint16(qint16(7 * day - 50));
    case 2:
    case 5: return quint16(errorTime(day) >> 16);
    case 3:
    case 6: return quint16(errorTime(day) & 0xFFFF);
    default: return quint16(100 * day + n);
    }
}

quint16 ServiceHistory::quarterValue(int day, int q) { return quint16(100 * day + q); }

// Reads split this into words, high first: record 1 is 1704157261, read as 26003 and 24653.
quint32 ServiceHistory::errorTime(int record) { return 1704067200u + quint32(record) * 90061u; }

bool ServiceHistory::takes(Space space, int reg) const
{
    if (space == Space::Input)
        return within(reg, kFirstQuarter, kQuarters);
    return within(reg, kMaxDaySelect, kMaxDayWords) || reg == kQuarterSelect
        || within(reg, kErrorSelect, kErrorHeaderWords + kErrorPageWords);
}

std::optional<quint16> ServiceHistory::read(Space space, int reg) const
{
    if (!takes(space, reg))
        return std::nullopt;
    if (space == Space::Input)
        return quarterValue(m_quarterDay, reg - kFirstQuarter);
    if (reg == kQuarterSelect)
        return quint16(m_quarterDay);
    if (within(reg, kMaxDaySelect, kMaxDayWords))
        return reg == kMaxDaySelect ? quint16(m_maxDay) : maxDayWord(m_maxDay, reg - kMaxDaySelect);
    // Six pages make one record, with 50 data words to a page: page 13 is record 2, data from
    // index 50.
    const int record = m_errorPage / 6;
    switch (reg - kErrorSelect) {
    case 0: return quint16(m_errorPage);
    case 1: return quint16(errorTime(record) >> 16);
    case 2: return quint16(errorTime(record) & 0xFFFF);
    case 3: return errorCommCode(record);
    case 4: return errorDspCode(record);
    default: return errorData(record, 50 * (m_errorPage % 6) + reg - kFirstErrorData);
    }
}

// No value means the register belongs to someone else; 0 is taken, otherwise the exception code. A
// refused select keeps the page held before.
std::optional<int> ServiceHistory::write(Space space, int reg, quint16 value)
{
    if (space != Space::Holding || !takes(space, reg))
        return std::nullopt;
    if (reg == kMaxDaySelect) {
        if (value >= kMaxDays || m_refused.count({reg, value}))
            return 0x03;
        m_maxDay = value;
        return 0;
    }
    if (reg == kQuarterSelect) {
        if (value >= kQuarterDays || m_refused.count({reg, value}))
            return 0x03;
        m_quarterDay = value;
        return 0;
    }
    if (reg == kErrorSelect) {
        if (value >= kErrorPages)
            return 0x03;
        m_errorPage = value;
        return 0;
    }
    return 0x02; // the pages are read-only
}

} // namespace pvsim
