/*
 * Keeps day and month words in two arrays and shows a movable part of each through a fixed
 * register window. Reads, writes and pokes turn a register and a select value into an array index
 * by the same rule; the select values are not stored here, so the caller passes them each time.
 * Writes also depend on two flags, one per window, that command() switches.
 */
#include "lib/energyhistory.h"

namespace pvsim {

namespace {

// Slot of a window word, or -1 past the history's end.
int slot(int reg, int first, quint16 select, int size)
{
    // An entry takes two words, so select counts entries, not words. Day select 352 starts at word
    // 704: register 2075 then gives 731, the last of 732 words, and 2076 gives -1.
    const int i = 2 * int(select) + (reg - first);
    return i < size ? i : -1;
}

} // namespace

bool EnergyHistory::owns(int reg)
{
    return reg >= kDayWindowRegister && reg < kMonthWindowRegister + kMonthWindowWords;
}

void EnergyHistory::fill(int seed, const quint16 *seedDay, int dayWords, const quint16 *seedMonth, int monthWords)
{
    for (int i = 0; i < int(m_days.size()); ++i)
        m_days[size_t(i)] = i < dayWords ? seedDay[i] : quint16(i % 2 ? seed : (seed * 1000 + i) & 0xFFFF);
    for (int i = 0; i < int(m_months.size()); ++i)
        m_months[size_t(i)] = i < monthWords ? seedMonth[i] : quint16(i % 2 ? seed + 1 : (seed * 3000 + 7 * i) & 0xFFFF);
}

quint16 EnergyHistory::read(int reg, quint16 daySelect, quint16 monthSelect) const
{
    if (reg < kMonthWindowRegister) {
        const int i = slot(reg, kDayWindowRegister, daySelect, int(m_days.size()));
        return i < 0 ? 0 : m_days[size_t(i)];
    }
    const int i = slot(reg, kMonthWindowRegister, monthSelect, int(m_months.size()));
    return i < 0 ? 0 : m_months[size_t(i)];
}

int EnergyHistory::write(int reg, quint16 value, quint16 daySelect, quint16 monthSelect)
{
    const bool day = reg < kMonthWindowRegister;
    // The flag is tested before the index, so a word past the end also gets 04 while closed; once
    // open it returns 0 although poke() drops it.
    if (!(day ? m_dayOpen : m_monthOpen))
        return 0x04;
    poke(reg, value, daySelect, monthSelect);
    return 0;
}

void EnergyHistory::poke(int reg, quint16 value, quint16 daySelect, quint16 monthSelect)
{
    const bool day = reg < kMonthWindowRegister;
    const int i = day ? slot(reg, kDayWindowRegister, daySelect, int(m_days.size()))
                      : slot(reg, kMonthWindowRegister, monthSelect, int(m_months.size()));
    if (i >= 0)
        (day ? m_days[size_t(i)] : m_months[size_t(i)]) = value;
}

bool EnergyHistory::command(quint16 word)
{
    switch (word) {
    case kDayTransferOpen: m_dayOpen = true; return true;
    case kDayTransferClose: m_dayOpen = false; return true;
    case kMonthTransferOpen: m_monthOpen = true; return true;
    case kMonthTransferClose: m_monthOpen = false; return true;
    default: return false;
    }
}

} // namespace pvsim
