// "Create Server": the Modbus TCP gateway's start from the layout-edit popup
// menu.

#include "app/mainwindow.h"

#include "link/endpoints.h"
#include "platform/dialogs.h"

#include <QMetaObject>
#include <QPointer>

#include <cerrno>
#include <cstring>

namespace pv {

void TForm_Main::StartServer()
{
    if (ModbusGateway.Running())
        return;
    // The threads post their lines; the window writes them when it handles
    // its messages, and a line posted as it goes is dropped with it.
    QPointer<TForm_Main> self(this);
    ModbusGateway.SetLog([self](const QString &line) {
        QMetaObject::invokeMethod(
            self.data(), [self, line] {
                if (self)
                    self->logLine(LinkLog::Event, line);
            },
            Qt::QueuedConnection);
    });
    const QString port = gatewayPort();
    int err = 0;
    if (ModbusGateway.Start(port, &err) != Gateway::StartResult::Failed)
        return;
    // The event log has the system's code; this says what to do about it.
    QString why;
    if (err == EADDRINUSE)
        why = QStringLiteral("another program is using port %1.").arg(port);
    else if (err == EACCES)
        why = QStringLiteral("this program may not use port %1. Ports below 1024 need the "
                             "cap_net_bind_service capability (see README).")
                  .arg(port);
    else
        why = QString::fromLocal8Bit(std::strerror(err)) + u'.';
    dialogs().showMessage(QStringLiteral("The Modbus TCP server cannot start: ") + why);
}

} // namespace pv
