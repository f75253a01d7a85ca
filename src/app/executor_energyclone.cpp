// Codes 410 and 411: the energy-history clone. The link does the transfer;
// the block reports it and gives the two buttons back on every exit.

#include "app/executorblocks.h"
#include "app/mainwindow.h"

#include "platform/dialogs.h"

#include <QPushButton>

namespace pv {

int ExecEnergyClone(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const bool reading = cmd.code == 410;
    QString problem;
    const int32_t result = reading ? link.ReadEnergyHistory(problem) : link.WriteEnergyHistory(problem);
    // Not again after a reconnect: the user starts a transfer anew.
    ClearSlotCode(link, cmd);
    window->Btn_ReadEnergy->setEnabled(true);
    window->Btn_WriteEnergy->setEnabled(link.CloneHeld);
    if (result != 0)
        dialogs().showMessage(QStringLiteral("Energy Clone: %1").arg(problem));
    else
        window->setCloneProgress(reading ? QStringLiteral("Read done") : QStringLiteral("Write done"));
    return result == 1 ? 1 : 0;
}

} // namespace pv
