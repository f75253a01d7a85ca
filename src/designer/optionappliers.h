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

// The variants that the profile choice and the layout-edit menu both put on
// the window from an option member's value.
// VacProtectSet 0 to 3: the voltage-protection block's width, its second
// stage box and its caption set; another value changes nothing.
void ApplyVacProtectVariant(TForm_Main &window, int vacProtectSet);
// PowerMeterMode 3 or 1: three outputs or one, and the widths that go with
// them; another value changes nothing.
void ApplyPowerMeterMode(TForm_Main &window, int powerMeterMode);
// Every option of the profile that changes the blocks, from the members, in
// the order the profile choice applies them after reading the options file
// (the output captions and titles come after the page is shown).
void ApplyProfileOptions(TForm_Main &window);
// The rows that an option shows (1) or hides (0): the constant-voltage group
// of the status block, and the language and start-up rows of the country block.
void ShowConstVoltRow(TForm_Main &window, int show);
void ShowLanguageRow(TForm_Main &window, int show);
void ShowStartUpTimeRow(TForm_Main &window, int show);

} // namespace pv
