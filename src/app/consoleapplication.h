#pragma once
#include <QApplication>

namespace pv {

// The application object of the console: an exception thrown by an event
// handler ends in the standard exception box and the program goes on,
// instead of unwinding through Qt's event loop.
class ConsoleApplication : public QApplication {
    Q_OBJECT
public:
    ConsoleApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace pv
