/*
 * Serves a meter's history per flow: quarter-hour values of one selected day, plus day and month
 * tables that need no selection. Writing a select register starts a simulated load, and reads of
 * the ready register complete it once enough time and polls have passed. The quarter words follow
 * the ready day, not the selected one, so a client must poll the ready register before it reads
 * them.
 */
#include "lib/meterhistory.h"

namespace pvsim {

MeterHistory::MeterHistory()
{
    // Values that tell flow, day and slot apart; the months reach past 16
    // bits so that both words of an entry count.
    for (int f = 0; f < kFlows; ++f) {
        // Flow 1, day 2, slot 5 holds 20000 + 600 + 5 = 20605.
        for (int i = 0; i < kQuarterDays * kQuarters; ++i)
            m_quarters[f][size_t(i)] = quint16(f * 20000 + (i / kQuarters) * 300 + i % kQuarters);
        for (int k = 0; k < kDays; ++k)
            m_days[f][size_t(k)] = quint16(f * 30000 + 1000 + 7 * k);
        // Flow 0, month 5 holds 65555, which reads as low word 19 and high word 1.
        for (int k = 0; k < kMonths; ++k)
            m_months[f][size_t(k)] = quint32(f * 500000 + 60000 + 1111 * k);
    }
}

bool MeterHistory::owns(bool holding, int reg)
{
    for (int f = 0; f < kFlows; ++f) {
        if (holding) {
            if (reg == kSelect[f])
                return true;
            continue;
        }
        if ((reg >= kReady[f] && reg <= kReady[f] + kQuarters) || (reg >= kDaysFirst[f] && reg < kDaysFirst[f] + kDays) ||
            (reg >= kMonthsFirst[f] && reg < kMonthsFirst[f] + 2 * kMonths))
            return true;
    }
    return false;
}

quint16 MeterHistory::readyWord(Flow f, qint64 nowUs) const
{
    Load &l = m_load[f];
    // A load is pending only when a day was selected, is not ready yet and is not the one set
    // never to load for this flow. Reads outside a pending load change nothing.
    if (l.select >= 0 && l.select != l.ready && l.select != m_never[f]) {
        ++l.polls;
        const bool late = m_loadMs >= 0 && nowUs - l.sinceUs >= qint64(m_loadMs) * 1000;
        if (late && l.polls >= m_loadPolls)
            l.ready = l.select;
    }
    return quint16(l.ready);
}

quint16 MeterHistory::read(bool holding, int reg, qint64 nowUs) const
{
    for (int f = 0; f < kFlows; ++f) {
        const Flow flow = Flow(f);
        if (holding) {
            if (reg == kSelect[f])
                return quint16(qMax(0, m_load[f].select));
            continue;
        }
        if (reg == kReady[f])
            return readyWord(flow, nowUs);
        if (reg > kReady[f] && reg <= kReady[f] + kQuarters) {
            // While a load runs, this is still the day that was ready before; a ready value
            // outside the stored days reads as 0.
            const int day = m_load[f].ready;
            return day < kQuarterDays ? quarter(flow, day, reg - kReady[f] - 1) : 0;
        }
        if (reg >= kDaysFirst[f] && reg < kDaysFirst[f] + kDays)
            return day(flow, reg - kDaysFirst[f]);
        if (reg >= kMonthsFirst[f] && reg < kMonthsFirst[f] + 2 * kMonths) {
            const int i = reg - kMonthsFirst[f];
            const quint32 v = month(flow, i / 2);
            return quint16(i % 2 ? v >> 16 : v & 0xFFFF);
        }
    }
    return 0;
}

int MeterHistory::write(int reg, quint16 value, qint64 nowUs)
{
    for (int f = 0; f < kFlows; ++f) {
        if (reg != kSelect[f])
            continue;
        // Tested before any state changes, so a refused day leaves the current selection and load
        // as they were.
        if (value == m_refused[f])
            return 0x03;
        Load &l = m_load[f];
        l.select = value;
        l.sinceUs = nowUs;
        l.polls = 0;
        // Without this, selecting the ready day again would count as loaded at once, because
        // readyWord() waits only while the two differ.
        if (value == l.ready)
            l.ready = 0xFF; // loading again
        return 0;
    }
    return 0x02;
}

void MeterHistory::setLoadTiming(int loadMs, int loadPolls)
{
    m_loadMs = loadMs;
    m_loadPolls = qMax(0, loadPolls);
}

} // namespace pvsim
