// The way into the upgrade page: the firmware icon shows the page alone and
// ends the communication cycle with the port kept open, for the upgrade and
// for the ID scan that stands on the page.

#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "platform/dialogs.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

namespace pv {

void TForm_Main::Image_FirmwareClick()
{
    if (OpenPort->isEnabled()) {
        dialogs().showMessage(QStringLiteral("Please Connect to Inverters first."));
        return;
    }
    KeepDesignerWork();
    // The cycle ends at its next check and leaves the port open.
    KeepPortOpen = 1;
    CloseRequested = 1;
    Timer_Datalog->stop();
    Timer_Record->stop();
    // Recording ends with the cycle; its end must not bring the other tabs
    // back over this page.
    ReportingActive = 0;

    for (QWidget *sheet : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7, Tab_AutoID})
        vcl::setTabVisible(sheet, false);
    vcl::setTabVisible(Tab_Firmware, true);
    vcl::setTabIndex(PageControl, 0);
    // Choosing a profile again brings the pages back and restarts the cycle.
    vcl::setItemIndex(Combo_SelectMode, -1);
    ConnectUpgradeEngine();
}

} // namespace pv
