// "Create Server": the Modbus TCP gateway's start from the layout-edit popup
// menu.

#include "app/mainwindow.h"

#include "link/endpoints.h"
#include "platform/dialogs.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace pv {

void TForm_Main::StartServer()
{
    if (ModbusGateway.Running())
        return;
    // The threads queue their lines; the window writes them when it handles
    // its messages, every line queued meanwhile at once, so that a flood of
    // clients costs the cycle one message, not one a line. A line queued as
    // the window goes is dropped with it.
    struct Queued {
        std::mutex lock;
        QStringList lines;
    };
    const auto queued = std::make_shared<Queued>();
    QPointer<TForm_Main> self(this);
    ModbusGateway.SetLog([self, queued](const QString &line) {
        {
            std::lock_guard<std::mutex> hold(queued->lock);
            queued->lines << line;
            if (queued->lines.size() > 1)
                return; // the message for the first is on its way
        }
        QMetaObject::invokeMethod(
            self.data(), [self, queued] {
                QStringList lines;
                {
                    std::lock_guard<std::mutex> hold(queued->lock);
                    lines.swap(queued->lines);
                }
                for (const QString &l : lines)
                    if (self)
                        self->logLine(LinkLog::Event, l);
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
