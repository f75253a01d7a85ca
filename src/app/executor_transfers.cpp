// What the file-transfer blocks share: the inverters a transfer addresses
// and the message at its end.

#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "app/formwait.h"

#include "platform/dialogs.h"
#include "tools/servicefiles.h"

#include <QRadioButton>

namespace pv {

TransferContext MakeTransferContext(TForm_Main *window, SelectedInverterGuard &selected, bool every)
{
    Modbus &link = window->ModbusLink;
    TransferContext run{link, [window](const QString &line) { ReportCommandLine(window, line); }, {}, {},
                        window->EnergyScale, {}};
    // A copy: what the walk addresses stays as it was when it began.
    const pv::FoundList found = window->FoundList;
    run.select = [&selected, found](int i) { selected.select(found, i); };
    // Slave 255 reaches whichever inverter is connected: one pass, not one
    // per found entry.
    if (link.ConnMode == Modbus::ModeWifi || link.ConnMode == Modbus::ModeBridge) {
        run.targets.push_back(TransferContext::kConnected);
        return run;
    }
    for (int i = 0; i < FoundCount(found); ++i)
        if (every || found.ids[size_t(i)] == link.SlaveId)
            run.targets.push_back(i);
    return run;
}

int RunFileImport(TForm_Main *window, ExecSlot &cmd, bool every,
                  TransferResult (*import)(TransferContext &, const QString &))
{
    Modbus &link = window->ModbusLink;
    std::optional<TransferResult> result;
    QString said;
    {
        SelectedInverterGuard selected(link);
        BusyDialog busy;
        // Where the exports wrote the files it reads back.
        const QString file =
            dialogs().openFile(QString(), ConfigLogFolder(window->AppDir), QStringLiteral("*.csv|*.csv"));
        if (!file.isEmpty()) {
            TransferContext run = MakeTransferContext(window, selected, every);
            result = import(run, file);
            said = run.result;
        }
    }
    ClearSlotCode(link, cmd);
    if (result)
        ShowTransferEnd(*result, said);
    return 0;
}

void ShowTransferEnd(TransferResult result, const QString &said)
{
    if (result == TransferResult::Complete)
        dialogs().showMessage(said.isEmpty() ? QStringLiteral("Done") : said);
    else if (result == TransferResult::LinkFailed)
        dialogs().showMessage(QStringLiteral("COMM Error"));
}

} // namespace pv
