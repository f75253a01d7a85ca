// Codes 4608, 4097 and 5121: the power meter's quarter-hour, day and month
// histories of PacIn and PacOut, each written whole into its file in the
// data-log folder.

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "readers/reader_powermeter.h"
#include "tools/datalogfile.h"
#include "tools/meterhistory.h"

#include <QComboBox>

namespace pv {

namespace {

// One export: its lines from the meter, then the file at once, so a failed
// export leaves the earlier file of that name as it was.
void exportOne(TForm_Main *window, const MeterHistoryKind &kind)
{
    if (vcl::itemIndex(window->Combo_SelectMode) == -1) {
        dialogs().showMessage(QStringLiteral("Please Select Mode of Monitor"));
        return;
    }
    Modbus &link = window->ModbusLink;
    const QDateTime startUtc = clock().localNow().toUTC();
    const QString file = MeterHistoryFileName(DataLogFolder(), kind, startUtc);
    QStringList lines;
    const int result = ReadMeterHistory(link, kind, startUtc, lines);
    if (result != 0) {
        ReportCommandLine(window, QStringLiteral("Power meter %1: %2").arg(QLatin1String(kind.fileBase),
                                                                            result == 1 ? QStringLiteral("link failure")
                                                                                        : QStringLiteral("no valid reply")));
        dialogs().showMessage(QStringLiteral("COMM Error"));
        return;
    }
    QString reason;
    if (ReplaceFileWithLines(file, lines, &reason) != 0)
        ReportSaveFailure(window, file, reason);
}

} // namespace

int ExecPowerMeterHistory(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const auto *kinds = MeterHistoryKindsOf(cmd.code);
    ClearSlotCode(link, cmd);
    const int meterId = readers::PowerMeterId(vcl::text(window->Combo_PowerMeter_ID));
    if (meterId == 0) {
        // Neither the broadcast address nor the low byte of a larger number.
        dialogs().showMessage(QStringLiteral("Power meter ID must be 1~254"));
        return 0;
    }
    BusyDialog busy;
    readers::AtPowerMeter(link, meterId, [&] {
        for (const MeterHistoryKind &kind : *kinds)
            exportOne(window, kind);
        return 0;
    });
    link.View().setStatusPanel(2, QString());
    return 0;
}

} // namespace pv
