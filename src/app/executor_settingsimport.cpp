// Code 421: a settings file into the selected inverter, or into every found
// one with "Broadcast", as the export addresses them.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include <QRadioButton>

namespace pv {

int ExecSettingsImport(TForm_Main *window, ExecSlot &cmd)
{
    return RunFileImport(window, cmd, window->Radio_CmdBroadcast->isChecked(), &ImportConfigCsv);
}

} // namespace pv
