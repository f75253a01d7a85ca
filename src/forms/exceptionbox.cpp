#include "forms/exceptionbox.h"

#include "platform/dialogs.h"

namespace pv {

void ShowExceptionBox(std::exception_ptr error)
{
    QString message;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    // The box itself must not throw out of the handler that shows it.
    try {
        dialogs().messageBox(message, QString(), MessageIcon::Error, MessageButtons::Ok);
    } catch (...) {
    }
}

} // namespace pv
