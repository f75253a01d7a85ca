#include "lib/commandwords.h"

#include "platform/installsettings.h"

namespace pvsim {

namespace {

struct CommandWord {
    int reg;
    quint16 timeField; // bits a 0x8000 + time write replaces; 0: none
    // A release word: 0x8000 plus bits clears them (releases those locks);
    // a write without bit 15 is stored as it came.
    bool release = false;
};

constexpr quint16 kSetBit = 0x8000;

constexpr CommandWord kCommandWords[] = {
    {48158, 0},      // grid lock and the other service flags
    {48160, 0},      // enter service: bit 0 energize, bit 1 cease to energize
    {25428, 0x003F}, // fan reverse: bit 13 scheduled, bit 14 manual; seconds in bits 0-5
    {48976, 0},      // PV dark current: bit 0 enable, bit 1 standby for power on
    {52672, 0},      // external trip input 1: bit 0 enabled, bit 1 normally open, bit 2 manual reconnect
    {52675, 0},      // external trip input 2: the same bits
    {25411, 0, true}, // lock state: 0x8008 releases trip input 1 (bit 3), 0x8010 input 2 (bit 4)
};

} // namespace

const GuardWords &guardWords()
{
    static const GuardWords words = [] {
        const pv::InstallSettings shipped = pv::InstallSettings::load(QStringLiteral(PVCONSOLE_SHIPPED_DATA_DIR));
        return GuardWords{shipped.saveGuardWord, shipped.serialGuardWord};
    }();
    return words;
}

std::optional<quint16> commandWordResult(int reg, quint16 written, quint16 held)
{
    for (const CommandWord &w : kCommandWords) {
        if (w.reg != reg)
            continue;
        const quint16 bits = written & ~kSetBit;
        if (w.release)
            return written & kSetBit ? quint16(held & ~bits) : written;
        if (!(written & kSetBit))
            return quint16(held & ~bits);
        const quint16 flags = bits & ~w.timeField;
        quint16 result = quint16(held | flags);
        if (bits & w.timeField)
            result = quint16((result & ~w.timeField) | (bits & w.timeField));
        return result;
    }
    return std::nullopt;
}

} // namespace pvsim
