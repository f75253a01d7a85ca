// Code 808, the service workbook: every found inverter's service history in
// its own column band, and for a repair profile the "RMA Log" sheet of what
// the window shows, saved in the data-log folder.

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"

#include "common/datetime.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "platform/dialogs.h"
#include "platform/spreadsheet.h"
#include "tools/datalogfile.h"

#include <QComboBox>
#include <QLabel>

namespace pv {

QString RepairWorkbookSerial(const QString &caption)
{
    QString out;
    for (const QChar c : caption) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-')
            out += c;
        if (out.size() == 32)
            break;
    }
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

int ExecServiceWorkbook(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const bool repair = vcl::text(window->Combo_SelectMode).startsWith(QLatin1String("RMA"));
    // The repair sheet copies what the blocks show: not before one pass.
    if (PollRoundCounter <= 0 && repair) {
        dialogs().showMessage(QStringLiteral("Wait 10 sec & Retry Kvf"));
        ClearSlotCode(link, cmd);
        return 0;
    }
    const uint8_t selectedId = link.SlaveId;
    QString path;
    {
        BusyDialog busy;
        Workbook book;
        book.setVisible(true);
        book.sheet(1)->activate();
        book.sheet(1)->setName(QStringLiteral("Event"));
        for (const char *name : {"Max Record", "Quarter", "Kvf", "Error code", "Information"})
            book.addSheet()->setName(QString::fromLatin1(name));

        {
            SelectedInverterGuard selected(link);
            ForEachFound(window->FoundList, selected, [&](int i) {
                TForm_Main::ExportInverterReportToExcel(window, book, i);
                return window->CloseRequested != 1;
            });
        }
        // A close stopped the reports: what they gathered so far, saved under
        // a report's name, would pass for a whole report.
        if (window->CloseRequested == 1) {
            ReportCommandLine(window, QStringLiteral("Kvf: not saved, the console closed during the report"));
            window->setStatusPanel(2, QString());
            ClearSlotCode(link, cmd);
            return 0;
        }
        const QString stamp = FormatLocalTimeA() + u'_' + FormatLocalTimeB() + QStringLiteral(".xlsx");
        if (repair) {
            // In front of everything, whichever sheet a stopped report left active.
            book.sheet(1)->activate();
            book.addSheet()->setName(QStringLiteral("RMA Log"));
            TForm_Main::ExportPageToExcel(window, book);
            path = DataLogFolder() + QStringLiteral("ID") + QString::number(selectedId) + u'_'
                + RepairWorkbookSerial(vcl::caption(window->Label_KorvoSN)) + u'_' + stamp;
        } else {
            path = DataLogFolder() + QStringLiteral("Kvf_") + stamp;
        }
        MemoAddLine(LogView(window->List_Event), path);
        QString error;
        if (!MakeFolderPath(DataLogFolder(), &error)) {
            ReportSaveFailure(window, path, error);
        } else if (!book.saveAs(path)) {
            ReportSaveFailure(window, path, book.lastReason());
        } else if (book.showFailed()) {
            const QString unopened = QStringLiteral("Saved %1, but no program on this computer opens it").arg(path);
            ReportCommandLine(window, unopened);
            dialogs().showMessage(unopened);
        }
    }
    window->setStatusPanel(2, QString());
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
