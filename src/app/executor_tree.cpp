// The executor's first blocks, which run even while writes are locked: the
// rescan of the bus, the clocks of the found inverters and of the power
// meter, and the temperature-difference check with its report. Each ends the
// executor with 0, whatever its requests meet. Also the controls that queue
// them.

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"

#include "forms/logviews.h"
#include "forms/vcl.h"
#include "link/tempcheck.h"
#include "platform/dialogs.h"
#include "readers/reader_powermeter.h"
#include "tools/datalogfile.h"

#include <QComboBox>
#include <QLabel>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace pv {

namespace {

// Calls a handler each time the watched widget loses the focus.
class FocusLeaveFilter : public QObject {
public:
    FocusLeaveFilter(QWidget *watched, std::function<void()> handler)
        : QObject(watched), m_handler(std::move(handler))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Leaving the edit, not the window losing the focus or a menu opening.
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason why = static_cast<QFocusEvent *>(event)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason)
                m_handler();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

} // namespace

// ---- the controls

void TForm_Main::connectTreeControls()
{
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this] { TreeViewDblClick(); });
    vcl::onClick(Btn_ScanID, this, [this] { Btn_ScanIDClick(); });
    new FocusLeaveFilter(Edit_StartID, [this] { Edit_StartIDExit(); });
    new FocusLeaveFilter(Edit_EndID, [this] { Edit_EndIDExit(); });
    vcl::onClick(Image_SyncClock, this, [this] { Image_SyncClockClick(); });
    vcl::onClick(Btn_CheckDiffT_Run, this, [this] { Btn_CheckDiffT_RunClick(); });
    vcl::onClick(Btn_P3_SyncClock, this, [this] { Btn_P3_SyncClockClick(); });
}

void TForm_Main::Image_SyncClockClick()
{
    ModbusLink.SetPendingCode(400);
    MarkPendingLabel(Label_SyncClock);
}

void TForm_Main::Btn_CheckDiffT_RunClick()
{
    LogView(List_CheckDiffT).clear();
    ModbusLink.SetPendingCode(1250);
}

void TForm_Main::Btn_P3_SyncClockClick()
{
    ModbusLink.SetPendingCode(3584);
}

// ---- the blocks

int ExecRescan(TForm_Main *window, ExecSlot &cmd)
{
    if (Form_wait)
        Form_wait->show();
    window->RebuildTree();
    ClearSlotCode(window->ModbusLink, cmd);
    if (Form_wait)
        Form_wait->hide();
    return 0;
}

int ExecSyncClocks(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    int tried = 0;
    int failed = 0;
    auto syncOne = [&] {
        ++tried;
        if (link.SyncInverterClock() != 0) {
            ++failed;
            dialogs().showMessage(QStringLiteral("Sync Clock Fail"));
        }
    };

    const int mode = link.ConnMode;
    if (mode == Modbus::ModeSerial || mode == Modbus::ModeLogger || mode == Modbus::ModeTcp) {
        SelectedInverterGuard selected(link);
        ForEachFound(window->FoundList, selected, [&](int) {
            syncOne();
            return true;
        });
    } else if (mode == Modbus::ModeWifi) {
        syncOne();
    }
    ClearSlotCode(link, cmd);

    // Done and green only when every clock was set and read back.
    if (tried == 0) {
        dialogs().showMessage(mode == Modbus::ModeBridge || mode == Modbus::ModeNone
                                  ? QStringLiteral("Sync Clock: not available on this link")
                                  : QStringLiteral("Sync Clock: no inverter found"));
    } else if (failed == 0) {
        dialogs().showMessage(QStringLiteral("Sync Clock Done"));
        vcl::setFontColor(window->Label_SyncClock, vcl::clGreen);
    } else {
        dialogs().showMessage(QStringLiteral("Sync Clock: %1 of %2 failed").arg(failed).arg(tried));
    }
    return 0;
}

int ExecSyncMeterClock(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const int id = readers::PowerMeterId(vcl::text(window->Combo_PowerMeter_ID));
    // At the meter's own rate, as the cycle reads it; the inverter's ID and
    // rate come back afterwards.
    const int result = id == 0 ? -1 : readers::AtPowerMeter(link, id, [&] { return link.SyncInverterClock2(); });
    ClearSlotCode(link, cmd);
    if (id == 0) {
        // Neither the broadcast address nor the low byte of a larger number.
        dialogs().showMessage(QStringLiteral("Sync Clock: power meter ID must be 1~254"));
    } else if (result != 0) {
        dialogs().showMessage(QStringLiteral("Sync Clock Fail"));
    } else {
        dialogs().showMessage(QStringLiteral("Sync Clock Done"));
        vcl::setFontColor(window->Label_SyncClock, vcl::clGreen);
    }
    return 0;
}

int ExecTempDiffCheck(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    // Its own file: the data-log file name stays as recording set it.
    QString report;
    QString error;
    if (MakeDataLogFileName(report, QStringLiteral("Tdiff")) != 0) {
        ClearSlotCode(link, cmd);
        dialogs().showMessage(QStringLiteral("No free report file name for today in ") + DataLogFolder());
        return 0;
    }
    if (TForm_Main::WriteDiffTReportHeader(window, report, &error) != 0) {
        ClearSlotCode(link, cmd);
        dialogs().showMessage(QStringLiteral("Cannot write ") + report + QStringLiteral(": ") + error);
        return 0;
    }

    auto *view = window->List_CheckDiffT;
    const auto viewLine = [view](const QString &text) { MemoAddLine(LogView(view), text); };
    bool writeFailed = false;
    {
        SelectedInverterGuard selected(link);
        ForEachFound(window->FoundList, selected, [&](int) {
            QString line;
            if (link.RunTempDiffCheck(link.SlaveId, viewLine, line) == 2) {
                dialogs().showMessage(QStringLiteral("Please press \"Search INV\" button first"));
                return false;
            }
            // A report gone or unwritable since its header: the check goes
            // on in the view, the failure is said in place of "Done".
            if (!writeFailed && AppendLineToExistingFile(report, line, &error) != 0)
                writeFailed = true;
            return true;
        });
    }
    if (writeFailed)
        dialogs().showMessage(QStringLiteral("Cannot write ") + report + QStringLiteral(": ") + error);
    else
        dialogs().showMessage(QStringLiteral("Done"));
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
