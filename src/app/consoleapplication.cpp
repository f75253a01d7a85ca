/*
 * Hands each event's delivery to DeliverShowingExceptions as a callable, so the base notify runs
 * inside its exception handling.
 */
#include "app/consoleapplication.h"

#include "forms/exceptionbox.h"

namespace pv {

ConsoleApplication::ConsoleApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ConsoleApplication::notify(QObject *receiver, QEvent *event)
{
    return DeliverShowingExceptions([&] { return QApplication::notify(receiver, event); });
}

} // namespace pv
