// Code 423: a gain file into the selected inverter.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

namespace pv {

int ExecGainImport(TForm_Main *window, ExecSlot &cmd)
{
    return RunFileImport(window, cmd, false, &ImportGainCsv);
}

} // namespace pv
