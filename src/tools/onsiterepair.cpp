// The on-site repair record: one line per repair case in
// ConfigLog/OnSiteRepair.csv, with the selected inverter's identity, its
// last five events, the install date it reports, its firmware versions and
// lifetime energy and runtime as the panels show them, and blank columns
// for the service engineer.

#include "tools/servicefiles.h"

#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "common/csvfield.h"
#include "forms/vcl.h"
#include "platform/dialogs.h"
#include "tools/datalogfile.h"

#include <QFileInfo>
#include <QLabel>

namespace pv {

namespace {

constexpr int kInstallDateRegister = 1168;
constexpr int kInstallDateWords = 3;

// Each title is followed by a comma, the last one too.
const char *const kTitles[] = {
    "Korvo P/N",         "1P/3P",
    "S/N",               "Fault description 1",
    "Fault description 2", "Fault description 3",
    "Fault description 4", "Fault description 5",
    "Out of Wanrranty(Y/N)", "Install date",
    "Treatment",         "Site repaired detail",
    "Treated date(YYYY/MM/DD)", "Warehourse location",
    "Replaced Date(YYYY/MM/DD)", "Replaced SN",
    "New unit(Y/N)",     "DSP Ver.",
    "Red Ver.",          "Comm Ver.",
    "Country setting",   "Total Energy",
    "Total Runtime",
};

QString headerLine()
{
    QString line;
    for (const char *t : kTitles)
        line += QLatin1String(t) + u',';
    return line;
}

QString shown(const QLabel *label)
{
    return CsvField(vcl::caption(label));
}

} // namespace

TransferResult WriteOnSiteRepairRecord(TForm_Main &w, const QString &fileName)
{
    Modbus &link = w.ModbusLink;
    if (link.Request(kInstallDateRegister, kInstallDateWords, 4) != 0)
        return TransferResult::LinkFailed;
    QString installDate;
    if (link.Accepted(4) && link.RxFrame[2] == 2 * kInstallDateWords) {
        QStringList parts;
        for (int k = 0; k < kInstallDateWords; ++k)
            parts << QString::number(link.ReplyWord(k));
        installDate = parts.join(u'/');
    }
    const QString blank = QStringLiteral(" ");
    const QStringList columns = {
        blank,
        QString::number(w.PhaseCount) + u'P',
        shown(w.Label_KorvoSN),
        shown(w.Label_Event0),
        shown(w.Label_Event1),
        shown(w.Label_Event2),
        shown(w.Label_Event3),
        shown(w.Label_Event4),
        blank,
        installDate,
        blank,
        blank,
        blank,
        blank,
        blank,
        blank,
        blank,
        shown(w.Label_DSP_Rev),
        shown(w.Label_Redundant_Rev),
        shown(w.Label_Display_Rev),
        blank,
        shown(w.Label_TotalWh),
        shown(w.Label_TotalRuntime),
    };
    QString error;
    const bool fresh = !QFileInfo::exists(fileName) && !QFileInfo(fileName).isSymLink();
    if ((fresh && CreateFileWithLine(fileName, headerLine(), &error) != 0) ||
        AppendLineToExistingFile(fileName, columns.join(u','), &error) != 0) {
        ReportSaveFailure(&w, fileName, error);
        return TransferResult::Stopped;
    }
    return TransferResult::Complete;
}

} // namespace pv
