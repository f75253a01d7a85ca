#pragma once
#include <QtGlobal>

#include <array>

// The inverter's day and month energy history behind its two windows:
//
//   HR 809   day select: the first day the day window shows (0, 32, ...)
//   IR 2048 ... 2111  the day window, 32 days of two words
//   HR 2048 ... 2111  its write side, taken only while the day transfer is
//            open (HR 24665 := 4112 until 4113), else exception 04
//   HR 810   month select; IR/HR 2112 ... 2159 the month window (24 months),
//            written only between 4114 and 4115
//
// Words past the end of a history read 0 and are not stored.
namespace pvsim {

constexpr int kDaySelectRegister = 809;
constexpr int kMonthSelectRegister = 810;
constexpr int kDayWindowRegister = 2048;
constexpr int kMonthWindowRegister = 2112;
constexpr int kDayWindowWords = 64;
constexpr int kMonthWindowWords = 48;
constexpr int kHistoryDays = 366;
constexpr int kHistoryMonths = 120;
constexpr quint16 kDayTransferOpen = 4112;
constexpr quint16 kDayTransferClose = 4113;
constexpr quint16 kMonthTransferOpen = 4114;
constexpr quint16 kMonthTransferClose = 4115;

class EnergyHistory {
public:
    // The window registers (both sides).
    static bool owns(int reg);
    // Seeds both histories: the first window's words as the data file gives
    // them (seedDay, seedMonth, may be shorter), the rest a pattern of seed.
    void fill(int seed, const quint16 *seedDay, int dayWords, const quint16 *seedMonth, int monthWords);
    quint16 read(int reg, quint16 daySelect, quint16 monthSelect) const;
    // 0 taken; 04 while the window's transfer is closed.
    int write(int reg, quint16 value, quint16 daySelect, quint16 monthSelect);
    // Sets a window word from outside (tests, command channel), transfer or not.
    void poke(int reg, quint16 value, quint16 daySelect, quint16 monthSelect);
    // A word written to the store-settings register: opens or closes a
    // transfer; true when it was a transfer word.
    bool command(quint16 word);
    quint16 dayWord(int i) const { return m_days[size_t(i)]; }
    quint16 monthWord(int i) const { return m_months[size_t(i)]; }

private:
    std::array<quint16, 2 * kHistoryDays> m_days{};
    std::array<quint16, 2 * kHistoryMonths> m_months{};
    bool m_dayOpen = false;
    bool m_monthOpen = false;
};

} // namespace pvsim
