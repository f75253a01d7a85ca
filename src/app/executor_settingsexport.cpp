// Code 420: the settings of the selected inverter, or of every found one
// with "Broadcast", into a new file of the configuration-log folder, as the
// register model table the user picks lists them.

#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "app/formwait.h"

#include "forms/vcl.h"
#include "platform/dialogs.h"

#include <QLabel>
#include <QRadioButton>

namespace pv {

int ExecSettingsExport(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    QLabel *label = window->Label_GridSetLog;
    const quint32 colour = vcl::fontColor(label);
    vcl::setFontColor(label, vcl::clRed);
    TransferResult result = TransferResult::Stopped;
    bool chosen = false;
    {
        SelectedInverterGuard selected(link);
        BusyDialog busy;
        // The models lie in the profile folder, beside the gain model.
        const QString model =
            dialogs().openFile(QString(), window->AppDir + QStringLiteral("profile/"), QStringLiteral("*.csv|*.csv"));
        chosen = !model.isEmpty();
        QString outFile;
        QString error;
        if (!chosen) {
        } else if (MakeConfigLogFileName(outFile, window->AppDir, &error) != 0) {
            dialogs().showMessage(error);
        } else {
            TransferContext run = MakeTransferContext(window, selected, window->Radio_CmdBroadcast->isChecked());
            result = ExportConfigCsv(run, outFile, model);
        }
    }
    ClearSlotCode(link, cmd);
    if (!chosen) {
        vcl::setFontColor(label, colour);
        return 0;
    }
    ShowTransferEnd(result);
    if (result == TransferResult::Complete)
        vcl::setFontColor(label, vcl::clGreen);
    return 0;
}

} // namespace pv
