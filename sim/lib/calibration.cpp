/*
 * Turns true values set per channel and quantity into what an inverter's registers show. A read
 * maps the register, and for some ranges the selected page, to a channel and quantity, converts
 * the true value to a raw word and, for a measurement, runs that through the channel's gains.
 * Nothing derived is stored, so a gain write shows in the next read. Gain reads and writes share
 * one select word, which has to be set before the gain words it concerns.
 */
#include "lib/calibration.h"

namespace pvsim {

namespace {

constexpr int kRawOffset = 200;
constexpr int kGridVoltage = 1057; // w1 of the window: V, I, P follow
constexpr int kRedVoltage = 1062;  // w6: the second voltage
constexpr int kInputs1to6 = 45057, kInputs7to12 = 45093;
constexpr int kOutputBlock = 49153; // V, I, P, f of each phase
constexpr int kPowerUnit = 10;      // the registers count W, the meter 10 W
constexpr int kSecondSide = 16;

bool isOutput(int channel)
{
    return channel >= 0 && channel <= 2;
}
bool isOutputSide(int channel)
{
    return channel >= kSecondSide && channel <= kSecondSide + 2;
}
bool windowShows(int channel)
{
    return isOutput(channel) || isOutputSide(channel) || channel == 64 || channel == 65;
}

int unitOf(CalibrationModel::Quantity q)
{
    return q == CalibrationModel::Power ? kPowerUnit : 1;
}

} // namespace

void CalibrationModel::setTrue(int channel, Quantity q, int value)
{
    m_true[{channel, int(q)}] = value;
}

std::optional<int> CalibrationModel::trueValue(int channel, Quantity q) const
{
    const auto it = m_true.find({channel, int(q)});
    if (it != m_true.end())
        return it->second;
    // The second voltage path of an output measures its grid voltage again;
    // the output side's second path is that grid voltage as well.
    if (q == Volt2 && isOutput(channel))
        return trueValue(channel, Volt);
    if (q == Volt2 && isOutputSide(channel))
        return trueValue(channel - kSecondSide, Volt);
    return std::nullopt;
}

// A true value of 2300 gives 1725 + 200 = 1925. Values below about -266 stop at 0 instead of
// wrapping to a large word.
quint16 CalibrationModel::rawOf(int trueValue)
{
    return quint16(qBound(0, trueValue * 3 / 4 + kRawOffset, 0xFFFF));
}

CalibrationModel::Gains CalibrationModel::gainsOf(int channel) const
{
    const auto it = m_gains.find(channel);
    if (it != m_gains.end())
        return it->second;
    // Uncalibrated: the raw word as it is.
    Gains g{};
    // With the boundary at 0xFFFF no raw word exceeds it, so only the low gain of 4096 / 4096
    // counts.
    for (int q = 0; q < kQuantities; ++q)
        g[size_t(3 * q)] = kOneFixed, g[size_t(3 * q + 1)] = 0xFFFF, g[size_t(3 * q + 2)] = kOneFixed;
    return g;
}

qint64 CalibrationModel::shown(int channel, Quantity q, quint16 raw) const
{
    const Gains g = gainsOf(channel);
    // The slope alone is signed: 0xFFFF is -1 here, so the curve may fall above the boundary.
    const qint64 slope = qint16(g[size_t(3 * q)]);
    const qint64 boundary = g[size_t(3 * q + 1)];
    const qint64 low = g[size_t(3 * q + 2)];
    // The inverter rounds the fixed-point sum once.
    const qint64 sum = raw <= boundary ? raw * low : boundary * low + (raw - boundary) * slope;
    // With low gain 4096, boundary 1000 and slope 8192, raw 1500 gives 1000 + 500 x 2 = 2000.
    return (sum + kOneFixed / 2) / kOneFixed;
}

std::optional<quint16> CalibrationModel::rawWord(int channel, Quantity q) const
{
    const std::optional<int> t = trueValue(channel, q);
    if (!t)
        return std::nullopt;
    return rawOf(*t);
}

std::optional<quint16> CalibrationModel::measured(int channel, Quantity q, int unit) const
{
    const std::optional<quint16> raw = rawWord(channel, q);
    if (!raw)
        return std::nullopt;
    // Negative results go out as two's complement, so -1 reads as 0xFFFF.
    return quint16(qBound(qint64(-32768), shown(channel, q, *raw) * unit, qint64(0xFFFF)));
}

bool CalibrationModel::takes(Space space, int reg) const
{
    return space == Space::Holding && reg >= kSelect && reg < kFirstGain + kGainWords;
}

std::optional<quint16> CalibrationModel::read(Space space, int reg, int page) const
{
    if (space == Space::Holding) {
        if (reg == kSelect)
            return quint16(m_select);
        if (reg >= kFirstGain && reg < kFirstGain + kGainWords)
            return gainsOf(m_select)[size_t(reg - kFirstGain)];
        return std::nullopt;
    }
    if (space != Space::Input)
        return std::nullopt;
    if (reg >= kFirstRaw && reg < kFirstRaw + kQuantities)
        return rawWord(page, Quantity(reg - kFirstRaw));
    if (windowShows(page)) {
        if (reg == kRedVoltage && page != 64 && page != 65)
            return measured(page, Volt2, 1);
        const int q = reg - kGridVoltage;
        const bool bus = page == 64 || page == 65;
        // The bus halves show a voltage only; the outputs show voltage, current and power.
        if (q >= 0 && q <= (bus ? 0 : 2))
            return measured(page, Quantity(q), unitOf(Quantity(q)));
    }
    for (const int first : {kInputs1to6, kInputs7to12}) {
        const int offset = reg - first;
        if (offset >= 0 && offset < 18) {
            // Three registers per input: 45061 has offset 4, so it is the current of input 2,
            // channel 49.
            const int input = offset / 3 + (first == kInputs1to6 ? 1 : 7);
            const Quantity q = Quantity(offset % 3);
            return measured(47 + input, q, unitOf(q));
        }
    }
    const int offset = reg - kOutputBlock;
    // Every fourth register is the frequency, which the model leaves unanswered.
    if (offset >= 0 && offset < 12 && offset % 4 < 3)
        return measured(offset / 4, Quantity(offset % 4), unitOf(Quantity(offset % 4)));
    return std::nullopt;
}

bool CalibrationModel::write(Space space, int reg, quint16 value)
{
    if (!takes(space, reg))
        return false;
    if (reg == kSelect) {
        m_select = value;
        return true;
    }
    // The first write to a channel starts from the uncalibrated set, so its other eleven words
    // keep their neutral values.
    Gains g = gainsOf(m_select);
    g[size_t(reg - kFirstGain)] = value;
    m_gains[m_select] = g;
    return true;
}

} // namespace pvsim
