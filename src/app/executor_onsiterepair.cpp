// Code 440: the on-site repair record of the selected inverter, appended to
// the configuration-log folder's record file.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include "platform/dialogs.h"

namespace pv {

int ExecOnSiteRepair(TForm_Main *window, ExecSlot &cmd)
{
    QString fileName;
    QString error;
    TransferResult result = TransferResult::Stopped;
    if (MakeOnSiteRepairFileName(fileName, window->AppDir, &error) != 0)
        dialogs().showMessage(error);
    else
        result = WriteOnSiteRepairRecord(*window, fileName);
    ClearSlotCode(window->ModbusLink, cmd);
    ShowTransferEnd(result);
    return 0;
}

} // namespace pv
