/*
 * Turns raw register values into text, scale factors and times, and packs the per-address tables
 * into the found list. The functions keep no state and don't call one another. Scale decoding runs
 * from one table of bit fields, whose power row is checked against the header's limit while
 * compiling.
 */
#include "common/valuehelpers.h"

namespace pv {

QString PowerFactorText(int code)
{
    if (code == 0)
        return QStringLiteral("OFF");
    if (code == 1)
        return QStringLiteral("Ind 0.8");
    // Code 2 gives 79 + 2 = 81 and code 20 gives 99; the Cap branch counts down instead, 121 - 22
    // = 99 to 121 - 40 = 81.
    if (code >= 2 && code <= 20)
        return QStringLiteral("Ind 0.") + QString::number(79 + code);
    if (code == 21)
        return QStringLiteral("1.00");
    if (code >= 22 && code <= 40)
        return QStringLiteral("Cap 0.") + QString::number(121 - code);
    if (code == 41)
        return QStringLiteral("Cap 0.80");
    return QStringLiteral("??");
}

namespace {

// One field of the scale word: its position, width and the factor each of
// its values selects. A factor of 0 stands for "the phase-count default".
struct ScaleField {
    int shift;
    int width;
    int ScaleFactors::*target;
    int factors[16];
};

constexpr int kByPhase = 0;

constexpr ScaleField kFields[] = {
    {1, 2, &ScaleFactors::idcScale, {100, 100, 10, 1}},
    {3, 3, &ScaleFactors::powerScale, {1, 1, 1, 10, 100, 1000, 1, 1}},
    {6, 4, &ScaleFactors::energyScale, {kByPhase, 1, 1, 1, 1, 10, 100, 1000, 10, 10, 10, 10, 10, 10, 10, 10}},
    {10, 2, &ScaleFactors::iacScale, {100, 100, 10, 1}},
    {12, 2, &ScaleFactors::voltageScale, {10, 100, 10, 1}},
};

constexpr bool largestPowerScaleHolds()
{
    for (const ScaleField &field : kFields)
        if (field.target == &ScaleFactors::powerScale)
            for (const int factor : field.factors)
                if (factor > kLargestPowerScale)
                    return false;
    return true;
}
static_assert(largestPowerScaleHolds(), "kLargestPowerScale is the largest power unit");

} // namespace

ScaleFactors DecodeScaleFactors(quint16 word, int phaseCount)
{
    const int energyDefault = phaseCount == 1 ? 1 : 10;
    ScaleFactors f;
    f.energyScale = energyDefault;
    if (word == 0 || (word & 1u))
        return f;
    for (const ScaleField &field : kFields) {
        // Word 0x0020 holds 4 in the power field (bits 3 to 5), so powerScale becomes 100; its
        // energy field is 0 and takes the phase default.
        const unsigned value = (word >> field.shift) & ((1u << field.width) - 1u);
        const int factor = field.factors[value];
        f.*field.target = factor == kByPhase ? energyDefault : factor;
    }
    return f;
}

int NormalizeValue60601(int value)
{
    // 60600 stays 60600, while 60601 becomes 601 * 100 = 60100.
    if (value < 60601)
        return value;
    // 60000 plus the seconds, for every number of seconds a register holds
    // (a remainder by 2000 would turn 2000 s and more into nonsense).
    return (value - 60000) * 100;
}

int CompactIdTable(FoundList &foundList, const IdTable &idList, const IdTable &exist)
{
    int n = 0;
    for (int id = 1; id <= 254; ++id) {
        if (idList[id] == id) {
            foundList.ids[n] = id;
            foundList.bauds[n] = exist[id];
            ++n;
        }
    }
    // A shorter list than last time must leave no old IDs behind its count.
    for (int i = n; i < FoundList::kMaxEntries; ++i) {
        foundList.ids[i] = 0;
        foundList.bauds[i] = 0;
    }
    foundList.count = n;
    foundList.terminator = 0;
    return 0;
}

} // namespace pv
