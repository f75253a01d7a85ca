#include "app/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

// The standard box for an exception that nobody caught: its message, or an
// empty one when it is not a standard exception.
void showException(const QString &message)
{
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
}

// An exception thrown by an event handler ends in the standard box and the
// program goes on, instead of unwinding through Qt's event loop.
class ConsoleApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            showException(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showException(QString());
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    ConsoleApplication app(argc, argv);
    try {
        // The main window first: the first window created is the one whose
        // close ends the program. The result dialog, the busy dialog and the
        // data-logger scan dialog follow it here, in that order.
        pv::TForm_Main mainWindow;
        pv::Form_Main = &mainWindow;
        mainWindow.show();
        app.exec();
        pv::Form_Main = nullptr;
    } catch (const std::exception &e) {
        pv::Form_Main = nullptr;
        showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        pv::Form_Main = nullptr;
        showException(QString());
    }
    return 0;
}
