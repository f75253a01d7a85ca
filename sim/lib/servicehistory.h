#pragma once
#include "lib/registers.h"

#include <QtGlobal>

#include <optional>
#include <set>
#include <utility>

// The inverter's service history that the service workbook reads, each
// page chosen by a select register and filled from the page number, so a
// test knows every word it must find:
//  - HR 24356 selects a day 0..27 of maximum values; HR 24356..24370 read
//    the day (word 0) and its 14 words.
//  - HR 808 selects a day 0..30 of quarter-hour values; IR 2160..2255 read
//    its 96 values.
//  A day marked refused on either select is refused with exception 03, as
//  one the inverter has no record of; the select keeps the day before.
//  - HR 24301 selects an error-data page: record r's six pages are 6r..6r+5.
//    HR 24301..24305 read the select, the record's time (high word first)
//    and its two codes; HR 24306..24355 the page's 50 words.
namespace pvsim {

class ServiceHistory {
public:
    static constexpr int kMaxDaySelect = 24356, kMaxDayWords = 15, kMaxDays = 28;
    static constexpr int kQuarterSelect = 808, kFirstQuarter = 2160, kQuarters = 96, kQuarterDays = 31;
    static constexpr int kErrorSelect = 24301, kErrorHeaderWords = 5, kFirstErrorData = 24306, kErrorPageWords = 50;
    static constexpr int kErrorPages = 36;

    // Word n (1..14) of max-record day d.
    static quint16 maxDayWord(int day, int n);
    // Quarter q of day d.
    static quint16 quarterValue(int day, int q);
    // Record r's time (seconds since 1970), its codes, and data word n (0..299).
    static quint32 errorTime(int record);
    static quint16 errorCommCode(int record) { return quint16(100 + record); }
    static quint16 errorDspCode(int record) { return quint16(200 + record); }
    static quint16 errorData(int record, int n) { return quint16(1000 * record + n); }

    // select: kMaxDaySelect or kQuarterSelect.
    void refuseDay(int select, int day) { m_refused.insert({select, day}); }

    bool takes(Space space, int reg) const;
    std::optional<quint16> read(Space space, int reg) const;
    // nullopt: not a register of this model; 0 taken; else the exception code.
    std::optional<int> write(Space space, int reg, quint16 value);

private:
    int m_maxDay = 0;
    int m_quarterDay = 0;
    int m_errorPage = 0;
    std::set<std::pair<int, int>> m_refused; // (select, day)
};

} // namespace pvsim
