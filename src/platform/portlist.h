#pragma once
#include <QString>
#include <QList>
#include <QStringList>

#include <functional>

// The serial ports a user can choose from: the paths in
// PVCONSOLE_EXTRA_PORTS (colon-separated, those that exist, first, so a test
// or demo can offer a pseudo-terminal), then /dev/ttyS* that have a UART
// behind them, /dev/ttyUSB*, /dev/ttyACM* and /dev/serial/by-id/*, each
// group in numeric order, every path once.
namespace pv {

QStringList listSerialPorts();

// What a ttyS device itself tells of its UART, asked only when sysfs gives no
// type: the port type TIOCGSERIAL reports (PORT_UNKNOWN, 0, for a dead slot
// and for a device that does not open), or -1 when the device takes no such
// request; then a driver bound to it in sysfs decides.
using UartTypeQuery = std::function<int(const QString &devPath)>;
int askUartType(const QString &devPath);

// The same over other roots (tests): devRoot stands for /dev, sysRoot for
// /sys/class/tty, askDevice for the device's own answer.
QStringList listSerialPorts(const QString &devRoot, const QString &sysRoot,
                            const UartTypeQuery &askDevice = askUartType);

// A port as the port box offers it: the path it opens and what tells it
// apart from the others in a narrow box.
struct PortEntry {
    QString path;
    QString label;
};

// The listed ports as the box offers them: labelled by the device name under
// /dev (ttyUSB0, pts/3), or the file name of a path elsewhere, followed, for a
// device that a /dev/serial/by-id link names, by that stable name (the
// adapter's maker, model and serial number). Such a link is no entry of its
// own when its device is listed; one whose device is not is labelled by its
// own name. Labels that would still be alike show their whole path.
QList<PortEntry> describeSerialPorts(const QStringList &paths);
QList<PortEntry> describeSerialPorts(const QStringList &paths, const QString &devRoot);

} // namespace pv
