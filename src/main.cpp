#include "app/consoleapplication.h"
#include "forms/exceptionbox.h"
#include "forms/qtdialogs.h"
#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "platform/appdir.h"
#include "platform/startupheap.h"
#include "platform/termsignals.h"

#include <memory>
#include <optional>

int main(int argc, char **argv)
{
    std::optional<pv::StartupHeap> startupHeap(std::in_place);
    pv::ConsoleApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pvconsole"));
    pv::UseQtDialogs();
    pv::DeliverShowingExceptions([&] {
        // The program folder first: a first start seeds it from the shipped
        // data before any window looks for its files.
        pv::AppDir();

        // The main window first: its close ends the program. The result
        // dialog, the busy dialog and the data-logger scan dialog follow it,
        // owned by it and centred over it.
        auto mainWindow = std::make_unique<pv::TForm_Main>();
        pv::Form_Main = mainWindow.get();
        QGuiApplication::setApplicationDisplayName(mainWindow->windowTitle());
        pv::Form_Message = new pv::TForm_Message(mainWindow.get());
        pv::Form_wait = new pv::TForm_wait(mainWindow.get());
        pv::Form_PLC = new pv::TForm_PLC(mainWindow.get());

        // A logout or a service manager ends the console as its close
        // button does: settings saved, the bridge program told to stop.
        const pv::TermSignalClose closeOnTerm(mainWindow.get());
        mainWindow->ShowMaximizedOnScreen();
        startupHeap.reset();
        QApplication::exec();

        pv::Form_Message = nullptr;
        pv::Form_wait = nullptr;
        pv::Form_PLC = nullptr;
        pv::Form_Main = nullptr;
        return true;
    });
    pv::Form_Message = nullptr;
    pv::Form_wait = nullptr;
    pv::Form_PLC = nullptr;
    pv::Form_Main = nullptr;
    return 0;
}
