#pragma once
#include "common/foundlist.h"

#include <QString>
#include <QtGlobal>

// Helpers that know the inverters' register contents.
namespace pv {

// Power-factor setting code of the Japanese grid settings: 0 "OFF",
// 1 "Ind 0.8", 2..20 "Ind 0.81".."Ind 0.99", 21 "1.00", 22..40 "Cap 0.99"..
// "Cap 0.81", 41 "Cap 0.80"; any other code "??".
QString PowerFactorText(int code);

// Factors that turn the identity registers' raw values into units; each is
// 1, 10, 100 or 1000.
struct ScaleFactors {
    int idcScale = 100;
    int powerScale = 1;
    int energyScale = 10;
    int iacScale = 100;
    int voltageScale = 10;
};

// The largest power unit a scale word can give (1 kW): a power sent to
// inverters of unknown units must fit the words of this one.
inline constexpr int kLargestPowerScale = 1000;

// Decodes the model's scale word. A word of 0 or with bit 0 set carries no
// scale information and gives the defaults (energy 1 on a single-phase model,
// else 10). Bits 14 and 15 are not read.
ScaleFactors DecodeScaleFactors(quint16 word, int phaseCount);

// Trip times: a register value of 60601 or more holds 60000 plus the
// seconds and gives (value - 60000) * 100; anything below is returned
// unchanged.
int NormalizeValue60601(int value);

// Rebuilds the found list from the per-address tables: every ID 1..254 whose
// idList entry equals the ID, in rising order, with its baud index from
// exist. Slots past the count are cleared. Returns 0.
int CompactIdTable(FoundList &foundList, const IdTable &idList, const IdTable &exist);

} // namespace pv
