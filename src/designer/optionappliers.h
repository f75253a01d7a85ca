#pragma once
#include <array>
#include <cstddef>

// The option appliers: each puts one display variant of the chosen profile
// on the blocks that exist in variants (captions, rows, sizes). The profile
// choice calls them through this one table, so an applier is added by
// filling its entry; an empty entry does nothing.
namespace pv {

class TForm_Main;

enum class OptionApplier {
    JapanUserSettingMode, // ApplyJapanUserSettingMode (JapanUserSettingMode)
    VoltProtectCaptions,  // ApplyVoltProtectCaptions (caption set 0 to 2)
    FreqProtectCaptions,  // ApplyFreqProtectCaptions (ShowGsFacMode)
    QofUCaptions,         // ApplyQofUCaptions (ShowQofUMode)
    ReactivePowerMode,    // ApplyReactivePowerMode (ReactivePowerMode)
    ActivePowerMode,      // ApplyActivePowerMode (ActivePowerMode)
    FanFailOption,        // ApplyFanFailOption (reads FanFailOption itself)
    AcVoltageCaptions,    // ApplyAcVoltageCaptions (ShowAcMode)
    AcTitle,              // ApplyAcTitle (ShowAcTitle)
};
inline constexpr std::size_t kOptionApplierCount = std::size_t(OptionApplier::AcTitle) + 1;

using OptionApplierFn = void (*)(TForm_Main &window, int value);

// Indexed by OptionApplier; nullptr while the applier does not exist.
extern std::array<OptionApplierFn, kOptionApplierCount> OptionAppliers;

// Runs the applier of that kind with the value, when there is one.
void ApplyOption(TForm_Main &window, OptionApplier which, int value);

} // namespace pv
