// Codes 161 and 162: the country chosen in the country box, and the reload
// of the logic-country list.

#include "app/executorblocks.h"
#include "app/logiccountry.h"
#include "app/mainwindow.h"

namespace pv {

namespace {
constexpr uint32_t kCountryRegister = 48161;
} // namespace

// The box sends its position; the sorted list gives the country code. A
// position without a name (beyond the list, or the "NONE" of a missing
// file, whose code would be a stale one) writes nothing.
int ExecCountryWrite(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const int position = cmd.value;
    if (position < kCountryCodes) {
        const QString &name = window->SortedCountryNames[size_t(position)];
        if (!name.isEmpty() && name != QLatin1String("NONE")) {
            const uint16_t code = uint16_t(window->SortedCountryIndex[size_t(position)]);
            ReportWriteResult(window, kCountryRegister, code, 6, link.Request(kCountryRegister, code, 6));
        }
    }
    ClearSlotCode(link, cmd);
    return 0;
}

int ExecCountryRefresh(TForm_Main *window, ExecSlot &cmd)
{
    window->LoadLogicCountries(0);
    ClearSlotCode(window->ModbusLink, cmd);
    return 0;
}

} // namespace pv
