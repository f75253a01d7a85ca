#pragma once
#include <QtGlobal>

#include <array>

// The external power meter's PacIn and PacOut histories:
//
//   HR 3602 / 3603   the day (0 = today, 1 = yesterday, ...) whose quarter
//                    hours the PacIn / PacOut window is to load
//   IR 4608 / 4864   ready word: low byte = the day the window holds, 0xFF
//                    before the first load; a new select shows after its
//                    load time, or never when the meter is set so; a
//                    day the meter is set to refuse gets exception 03
//   IR 4609 / 4865   96 quarter-hour values of that day
//   IR 4097 / 4353   120 daily values, today first
//   IR 5121 / 5377   60 monthly values of 32 bits, low word first
//
// The meter keeps 30 days of quarter hours; a select beyond them loads zeros.
namespace pvsim {

class MeterHistory {
public:
    enum Flow { PacIn, PacOut, kFlows };
    static constexpr int kSelect[kFlows] = {3602, 3603};
    static constexpr int kReady[kFlows] = {4608, 4864};
    static constexpr int kDaysFirst[kFlows] = {4097, 4353};
    static constexpr int kMonthsFirst[kFlows] = {5121, 5377};
    static constexpr int kQuarterDays = 30;
    static constexpr int kQuarters = 96;
    static constexpr int kDays = 120;
    static constexpr int kMonths = 60;

    MeterHistory();
    // The holding side (the two selects) or the input side (the rest).
    static bool owns(bool holding, int reg);
    quint16 read(bool holding, int reg, qint64 nowUs) const;
    // 0 taken; 02 for a read-only register.
    int write(int reg, quint16 value, qint64 nowUs);

    // A select is loaded at the first ready-word read at least loadMs after
    // it that is also at least the loadPolls-th; loadMs < 0: never.
    void setLoadTiming(int loadMs, int loadPolls);
    // The select of that day never loads (its ready word keeps the last day).
    void setNeverLoads(Flow f, int day) { m_never[f] = day; }
    // The select of that day is refused; the window keeps what it held.
    void setRefuses(Flow f, int day) { m_refused[f] = day; }

    quint16 quarter(Flow f, int day, int q) const { return m_quarters[f][size_t(day * kQuarters + q)]; }
    quint16 day(Flow f, int k) const { return m_days[f][size_t(k)]; }
    quint32 month(Flow f, int k) const { return m_months[f][size_t(k)]; }
    void setMonth(Flow f, int k, quint32 value) { m_months[f][size_t(k)] = value; }

private:
    struct Load {
        int select = -1;  // the day asked for last, -1 none
        int ready = 0xFF; // the day the window holds
        qint64 sinceUs = 0;
        int polls = 0;
    };
    quint16 readyWord(Flow f, qint64 nowUs) const;

    std::array<std::array<quint16, kQuarterDays * kQuarters>, kFlows> m_quarters{};
    std::array<std::array<quint16, kDays>, kFlows> m_days{};
    std::array<std::array<quint32, kMonths>, kFlows> m_months{};
    mutable std::array<Load, kFlows> m_load{};
    int m_loadMs = 0;
    int m_loadPolls = 2;
    std::array<int, kFlows> m_never{-1, -1};
    std::array<int, kFlows> m_refused{-1, -1};
};

} // namespace pvsim
