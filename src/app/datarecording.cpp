// The record button: data recording on and off. While it is on, the window
// shows the recorded page's tab alone, so the page (and with it the blocks
// under the header's names) stays put; the cycle writes one row per pass.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include "forms/vcl.h"
#include "platform/dialogs.h"
#include "tools/datalogfile.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace pv {

namespace {

// Why no file could be named: the folder's own failure, or every number taken.
QString noFreeName(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("No free data-log file name for today in ") + DataLogFolder() : error;
}

} // namespace

void TForm_Main::Image_DataLogClick()
{
    if (LayoutEditMode != 1) {
        if (OpenPort->isEnabled()) {
            dialogs().showMessage(QStringLiteral("You have to communicate with Inverters first"));
            return;
        }
        if (!vcl::tabVisible(TabSheet1)) {
            dialogs().showMessage(QStringLiteral("Please Select Monitor Mode"));
            return;
        }
    }
    if (ReportingActive == 1) {
        StopDataRecording();
        return;
    }
    // With every number of the day taken the start is refused before
    // anything changes; no file is touched.
    {
        QString probe, error;
        if (MakeDataLogFileName(probe, QStringLiteral("Log"), &error) != 0) {
            dialogs().showMessage(noFreeName(error));
            return;
        }
    }

    ReportingActive = 1;
    QWidget *shown = PageControl->currentWidget();
    if (LayoutEditMode != 1) {
        vcl::setTabIndex(PageControl, 0);
        PageControlChange();
        shown = PageControl->currentWidget();
    }
    // The shown tab is never hidden on the way, so it stays the current one.
    for (QWidget *sheet : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7})
        if (sheet != shown)
            vcl::setTabVisible(sheet, false);
    if (shown)
        vcl::setTabVisible(shown, true);

    dialogs().showMessage(QStringLiteral("Start reporting"));
    ReportRowCount = 0;
    Timer_Record->start();
    Timer_Datalog->start();

    QString name, nameError;
    if (MakeDataLogFileName(name, QStringLiteral("Log"), &nameError) != 0) {
        // Taken by someone else while the message stood.
        StopDataRecording();
        dialogs().showMessage(noFreeName(nameError));
        return;
    }
    DataLogFileName = name;
    QString error;
    if (WriteDataLogHeader(this, DataLogFileName, &error) != 0) {
        StopDataRecording();
        ReportSaveFailure(this, DataLogFileName, error, QLatin1String(kDataLogWriteFailed));
    }
}

void TForm_Main::StopDataRecording()
{
    ReportingActive = 0;
    Timer_Record->stop();
    Timer_Datalog->stop();
    ShowLayoutTabs();
}

} // namespace pv
