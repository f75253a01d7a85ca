// Code 422: the gain table of the selected inverter into a new file of the
// configuration-log folder, as the profile folder's gain model lists it.

#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "app/formwait.h"

#include "platform/dialogs.h"

namespace pv {

int ExecGainExport(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    TransferResult result = TransferResult::Stopped;
    {
        BusyDialog busy;
        QString outFile;
        QString error;
        if (MakeGainLogFileName(outFile, window->AppDir, &error) != 0) {
            dialogs().showMessage(error);
        } else {
            SelectedInverterGuard selected(link);
            TransferContext run = MakeTransferContext(window, selected, false);
            run.targets = {TransferContext::kConnected};
            result = ExportGainCsv(run, outFile, window->AppDir + QStringLiteral("profile/GainModel.csv"));
        }
    }
    ClearSlotCode(link, cmd);
    ShowTransferEnd(result);
    return 0;
}

} // namespace pv
