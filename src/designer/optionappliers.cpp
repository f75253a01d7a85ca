#include "designer/optionappliers.h"

#include "app/mainwindow.h"

namespace pv {

std::array<OptionApplierFn, kOptionApplierCount> OptionAppliers = {
    nullptr, // JapanUserSettingMode
    nullptr, // VoltProtectCaptions
    nullptr, // FreqProtectCaptions
    nullptr, // QofUCaptions
    nullptr, // ReactivePowerMode
    nullptr, // ActivePowerMode
    nullptr, // FanFailOption
    [](TForm_Main &w, int mode) { w.ApplyAcVoltageCaptions(mode); }, // AcVoltageCaptions
    nullptr, // AcTitle
};

void ApplyOption(TForm_Main &window, OptionApplier which, int value)
{
    if (const OptionApplierFn fn = OptionAppliers[std::size_t(which)])
        fn(window, value);
}

} // namespace pv
