#pragma once
#include "lib/registers.h"

#include <QtGlobal>

#include <array>
#include <map>
#include <optional>

// The inverter's gain calibration. Each measuring channel (DC inputs 48-59,
// AC outputs 0-2 and their output sides 16-18, bus halves 64 and 65) sees a
// true value per quantity, set from outside like a bench supply. Its ADC
// gives raw words with an offset (IR 1068-1071 of the page HR 800 selects:
// voltage, current, power, second voltage), and what the measurement
// registers show is each raw word through the channel's gain set: raw x low
// gain up to the boundary, then the excess x slope on top, / 4096 rounded.
// HR 33536 selects the set that HR 33537-33548 read and write (slope,
// boundary, low gain of voltage, current, power and second voltage).
// A channel without a true value leaves its registers to the data file.
namespace pvsim {

class CalibrationModel {
public:
    enum Quantity { Volt, Curr, Power, Volt2, kQuantities };
    static constexpr int kSelect = 33536;
    static constexpr int kFirstGain = 33537;
    static constexpr int kGainWords = 12;
    static constexpr int kWindowSelect = 800;
    static constexpr int kFirstRaw = 1068;
    static constexpr int kOneFixed = 4096;

    // The true value in the meter's units (0.1 V, 0.01 A, 10 W).
    void setTrue(int channel, Quantity q, int value);
    std::optional<int> trueValue(int channel, Quantity q) const;
    // The ADC's word for a true value: three quarters of it plus an offset.
    static quint16 rawOf(int trueValue);
    // What the channel's set makes of a raw word of quantity q.
    qint64 shown(int channel, Quantity q, quint16 raw) const;

    bool takes(Space space, int reg) const;
    // Registers the model answers: the gain registers, and for a channel
    // with a true value its raw words and measurements. page: HR 800 now.
    std::optional<quint16> read(Space space, int reg, int page) const;
    // The gain registers; false when reg is not one of them.
    bool write(Space space, int reg, quint16 value);

private:
    using Gains = std::array<quint16, kGainWords>;
    Gains gainsOf(int channel) const;
    std::optional<quint16> rawWord(int channel, Quantity q) const;
    std::optional<quint16> measured(int channel, Quantity q, int unit) const;

    int m_select = 0;
    std::map<int, Gains> m_gains;
    std::map<std::pair<int, int>, int> m_true;
};

} // namespace pvsim
