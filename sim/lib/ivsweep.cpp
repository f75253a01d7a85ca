/*
 * Simulates a current-voltage sweep: a write to the start register begins it, status reads move it
 * on to finished, and a window register picks which string and points the current words show. The
 * currents are computed on each read from the string's parameters and the top voltage passed in,
 * not stored when the sweep ends. They can therefore be read in any sweep state, and another top
 * voltage moves the points at once.
 */
#include "lib/ivsweep.h"

#include <cmath>

namespace pvsim {

namespace {

constexpr int kLastWindowRegister = kIvWindowRegister + kIvWindowPoints;
constexpr double kHighStartFrom = 1000.0;
constexpr double kHighStart = 550.0;
constexpr double kLowStart = 250.0;
// Voc and Isc of a string nobody set: Voc at this share of the top voltage,
// Isc from kDefaultIsc down by kIscSpread per string index.
constexpr double kDefaultVocShare = 0.9;
constexpr double kDefaultIsc = 9.2;
constexpr double kIscSpread = 0.04;
// The knee's sharpness: the exponential's scale as a share of Voc.
constexpr double kKneeShare = 0.08;

} // namespace

bool IvSweep::owns(int reg)
{
    return reg == kIvStartRegister || (reg >= kIvWindowRegister && reg <= kLastWindowRegister);
}

void IvSweep::setTiming(int finishMs, int finishPolls)
{
    m_finishMs = finishMs;
    m_finishPolls = qMax(0, finishPolls);
}

void IvSweep::setString(int index, IvString s)
{
    m_strings[index] = s;
}

IvString IvSweep::string(int index, double topVolts) const
{
    const auto it = m_strings.find(index);
    if (it != m_strings.end())
        return it->second;
    // The index wraps at 24, so strings 0 and 24 get the same default current.
    return {qMax(0.5, kDefaultIsc - kIscSpread * (index % 24)), kDefaultVocShare * topVolts};
}

double IvSweep::startVolts(quint16 topWord)
{
    return topWord * 0.1 >= kHighStartFrom ? kHighStart : kLowStart;
}

double IvSweep::pointVolts(quint16 topWord, int point)
{
    const double top = topWord * 0.1;
    const double start = startVolts(topWord);
    // Dividing by 99 rather than 100 puts point 99 exactly on the top voltage.
    return start + point * (top - start) / (kIvPoints - 1);
}

quint16 IvSweep::currentWord(const IvString &s, double volts)
{
    if (s.vocV <= 0 || s.iscA <= 0 || volts >= s.vocV)
        return 0;
    const double a = kKneeShare * s.vocV;
    const double v = qMax(0.0, volts);
    // The ratio is 0 at 0 V and 1 at Voc, so the current runs from Isc to 0. With Isc 9.2 A, half
    // of Voc still gives 918, as the drop comes close to Voc.
    const double amps = s.iscA * (1.0 - std::expm1(v / a) / std::expm1(s.vocV / a));
    return quint16(qBound(0L, std::lround(amps * 100.0), 65535L));
}

quint16 IvSweep::read(int reg, quint16 topWord, qint64 nowUs) const
{
    if (reg == kIvStartRegister) {
        if (!m_started)
            return kIvIdle;
        if (!m_finished) {
            ++m_polls;
            const bool late = m_finishMs >= 0 && nowUs - m_startUs >= qint64(m_finishMs) * 1000;
            // Early reads count too. With 8000 ms and 3 polls, a third read after 2 s still says
            // sweeping, and a fourth after 9 s finishes. The result then holds until the next
            // start.
            m_finished = late && m_polls >= m_finishPolls;
        }
        return m_finished ? kIvFinished : kIvSweeping;
    }
    if (reg == kIvWindowRegister)
        return m_window;
    // Window 350 means string 3 from point 50, so register 39943 shows point 52.
    const int point = m_window % 100 + (reg - kIvWindowRegister - 1);
    if (point >= kIvPoints)
        return 0;
    return currentWord(string(m_window / 100, topWord * 0.1), pointVolts(topWord, point));
}

int IvSweep::write(int reg, quint16 value, qint64 nowUs)
{
    if (reg == kIvStartRegister) {
        if (value != 1)
            return 0x03;
        m_started = true;
        m_finished = false;
        m_polls = 0;
        m_startUs = nowUs;
        return 0;
    }
    if (reg == kIvWindowRegister) {
        if (value % 100 != 0 && value % 100 != kIvWindowPoints)
            return 0x03;
        m_window = value;
        return 0;
    }
    return 0x02;
}

} // namespace pvsim
