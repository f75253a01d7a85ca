/*
 * Reports a failed save as an event line and then in a message box; the window overload only
 * supplies ReportCommandLine as the line writer.
 */
#include "app/executorblocks.h"

#include "platform/dialogs.h"

namespace pv {

void ReportSaveFailure(const std::function<void(const QString &)> &eventLine, const QString &file,
                       const QString &reason, const QString &what)
{
    const QString message = (what.isEmpty() ? QStringLiteral("Unable to write to") : what) + u' ' + file
        + QStringLiteral(": ") + reason;
    // Calling an empty std::function throws, so without one only the dialog appears.
    if (eventLine)
        eventLine(message);
    dialogs().showMessage(message);
}

void ReportSaveFailure(TForm_Main *window, const QString &file, const QString &reason, const QString &what)
{
    ReportSaveFailure([window](const QString &line) { ReportCommandLine(window, line); }, file, reason, what);
}

} // namespace pv
