// The way into the upgrade page: the firmware icon shows the page alone and
// ends the communication cycle with the port kept open, for the upgrade and
// for the ID scan that stands on the page.

#include "app/mainwindow.h"

#include "platform/dialogs.h"

#include <QPushButton>

namespace pv {

void TForm_Main::Image_FirmwareClick()
{
    if (OpenPort->isEnabled()) {
        dialogs().showMessage(QStringLiteral("Please Connect to Inverters first."));
        return;
    }
    ShowToolPage(Tab_Firmware);
    ConnectUpgradeEngine();
}

} // namespace pv
