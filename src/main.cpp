#include "app/consoleapplication.h"
#include "forms/exceptionbox.h"
#include "forms/qtdialogs.h"
#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "platform/appdir.h"
#include "platform/blockedclose.h"
#include "platform/startupheap.h"
#include "platform/stopask.h"
#include "platform/termsignals.h"

#include <QApplication>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

int main(int argc, char **argv)
{
    std::optional<pv::StartupHeap> startupHeap(std::in_place);
    pv::ConsoleApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pvconsole"));
    pv::UseQtDialogs();
    // A logout or a service manager ends the console as its close button
    // does (settings saved, the bridge program told to stop), from the first
    // moment: a box that start-up shows is closed, so start-up runs to its
    // end, and the window closes as soon as it exists. A window manager's
    // close of the window while a box blocks it does the same.
    QPointer<pv::TForm_Main> window; // set once start-up is over and the window runs
    bool closeAsked = false;
    const std::function<void()> closeConsole = [&] {
        closeAsked = true;
        pv::RejectOpenBoxes();
        if (window)
            window->close();
        else
            pv::AskStop(true); // a box start-up shows after this one answers at once
    };
    const pv::TermSignalClose closeOnTerm(closeConsole);
    pv::BlockedWindowClose closeWhileBlocked([&] { return window ? window->windowHandle() : nullptr; }, closeConsole);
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

        // The window's construction and its first show may show a box; a
        // signal meanwhile is answered here, once both are over.
        if (!closeAsked)
            mainWindow->ShowMaximizedOnScreen();
        startupHeap.reset();
        if (closeAsked) {
            pv::AskStop(false);
            mainWindow->close();
        } else {
            window = mainWindow.get();
            QApplication::exec();
        }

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
