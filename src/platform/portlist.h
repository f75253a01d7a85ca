#pragma once
#include <QString>
#include <QStringList>

// The serial ports a user can choose from: the paths in
// PVCONSOLE_EXTRA_PORTS (colon-separated, those that exist, first, so a test
// or demo can offer a pseudo-terminal), then /dev/ttyS* that have a UART
// behind them, /dev/ttyUSB*, /dev/ttyACM* and /dev/serial/by-id/*, each
// group in numeric order, every path once.
namespace pv {

QStringList listSerialPorts();

// The same over other roots (tests): devRoot stands for /dev, sysRoot for
// /sys/class/tty.
QStringList listSerialPorts(const QString &devRoot, const QString &sysRoot);

} // namespace pv
