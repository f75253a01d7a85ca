/*
 * Finds the serial ports under a device root and turns their paths into short labels.
 * listSerialPorts() gathers the groups in a fixed order through addOnce(), so a path found twice
 * keeps its first place, and filters ttyS nodes through isRealUart(). describeSerialPorts() takes
 * such a list, drops by-id links whose device is already in it, and lengthens labels that collide.
 */
#include "platform/portlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pv {
namespace {

// Device names of one family ("ttyUSB" -> ttyUSB0, ttyUSB1, ...) in numeric
// order, so ttyS10 follows ttyS9.
QStringList numbered(const QString &devRoot, const QString &stem)
{
    // The wildcard below also lets through names such as ttySAC0; the anchored pattern keeps only
    // the stem followed by digits.
    const QRegularExpression pattern(QStringLiteral("^%1(\\d+)$").arg(stem));
    QList<std::pair<int, QString>> found;
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out.
    const QStringList names =
        QDir(devRoot).entryList({stem + QLatin1Char('*')}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            found.append({m.captured(1).toInt(), devRoot + QLatin1Char('/') + name});
    }
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto &f : found)
        out.append(f.second);
    return out;
}

// The kernel makes a ttyS node for every possible UART; only those with a
// port type have hardware behind them. The type is read from sysfs, which
// needs no open (opening a real port raises its modem lines); without it the
// device itself is asked. Any tty takes line settings, so those prove nothing.
bool isRealUart(const QString &devPath, const QString &sysRoot, const UartTypeQuery &askDevice)
{
    const QString sysDir = sysRoot + QLatin1Char('/') + QFileInfo(devPath).fileName();
    QFile type(sysDir + QStringLiteral("/type"));
    if (type.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int t = type.readAll().trimmed().toInt(&ok);
        // Once the sysfs file opens, its answer is final: text that is not a number counts as no
        // UART, and the device is not asked.
        return ok && t != PORT_UNKNOWN;
    }
    const int t = askDevice(devPath);
    // Zero or more is a port type, so 0 rejects the port here; only a negative answer moves on to
    // the driver check.
    if (t >= 0)
        return t != PORT_UNKNOWN;
    return QFileInfo::exists(sysDir + QStringLiteral("/device/driver"));
}

void addOnce(QStringList &list, const QString &path)
{
    if (!list.contains(path))
        list.append(path);
}

} // namespace

int askUartType(const QString &devPath)
{
    const QByteArray native = devPath.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal of the process.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Returns the unknown type rather than -1, so isRealUart() drops the port without looking for
    // a driver.
    if (fd < 0)
        return PORT_UNKNOWN;
    serial_struct info{};
    const int type = ::ioctl(fd, TIOCGSERIAL, &info) == 0 ? info.type : -1;
    ::close(fd);
    return type;
}

QStringList listSerialPorts()
{
    return listSerialPorts(QStringLiteral("/dev"), QStringLiteral("/sys/class/tty"));
}

QStringList listSerialPorts(const QString &devRoot, const QString &sysRoot, const UartTypeQuery &askDevice)
{
    QStringList out;
    const QStringList extra =
        qEnvironmentVariable("PVCONSOLE_EXTRA_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // These paths are taken as given, with no test that they are serial devices.
    for (const QString &path : extra) {
        if (QFileInfo::exists(path))
            addOnce(out, path);
    }
    for (const QString &path : numbered(devRoot, QStringLiteral("ttyS"))) {
        if (isRealUart(path, sysRoot, askDevice))
            addOnce(out, path);
    }
    for (const QString &path : numbered(devRoot, QStringLiteral("ttyUSB")))
        addOnce(out, path);
    for (const QString &path : numbered(devRoot, QStringLiteral("ttyACM")))
        addOnce(out, path);
    const QString byId = devRoot + QStringLiteral("/serial/by-id");
    const QStringList links = QDir(byId).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : links) {
        const QString path = byId + QLatin1Char('/') + name;
        if (QFileInfo::exists(path)) // a link whose device has gone is no port
            addOnce(out, path);
    }
    return out;
}

QList<PortEntry> describeSerialPorts(const QStringList &paths)
{
    return describeSerialPorts(paths, QStringLiteral("/dev"));
}

QList<PortEntry> describeSerialPorts(const QStringList &paths, const QString &devRoot)
{
    // Made absolute in the same way as the paths compared with it below, so the string comparison
    // recognises by-id entries.
    const QString byId = QDir(devRoot + QStringLiteral("/serial/by-id")).absolutePath();
    QHash<QString, QString> stableName; // device -> the first by-id name leading to it
    for (const QFileInfo &link :
         QDir(byId).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // Empty for a link whose target is gone. Links come sorted by name, so the first name wins
        // when several lead to one device.
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty() && !stableName.contains(device))
            stableName.insert(device, link.fileName());
    }
    // Collected in a pass of its own, because a by-id link may stand in the list before the device
    // it leads to.
    QSet<QString> listedDevices;
    for (const QString &path : paths)
        if (QFileInfo(path).absolutePath() != byId)
            listedDevices.insert(QFileInfo(path).canonicalFilePath());

    // The closing slash keeps a sibling such as /device/x from passing as something below /dev.
    const QString devPrefix = QDir(devRoot).absolutePath() + QLatin1Char('/');
    QList<PortEntry> entries;
    QHash<QString, int> uses;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        QString label;
        if (info.absolutePath() == byId) {
            if (listedDevices.contains(info.canonicalFilePath()))
                continue;
            label = info.fileName();
        } else {
            // Links are not resolved for the label, so the user sees the name that was listed;
            // only the lookup of the stable name uses the resolved device.
            const QString absolute = info.absoluteFilePath();
            label = absolute.startsWith(devPrefix) ? absolute.mid(devPrefix.size()) : info.fileName();
            const QString stable = stableName.value(info.canonicalFilePath());
            if (!stable.isEmpty())
                label += QStringLiteral(" (%1)").arg(stable);
        }
        // Skipped links never get here, so they cannot make another label look ambiguous.
        ++uses[label];
        entries.append({path, label});
    }
    // Runs once all labels are counted, so each of the colliding entries changes, including the
    // first: /tmp/a/port and /tmp/b/port both start as "port" and both end up as their paths.
    for (PortEntry &entry : entries)
        if (uses.value(entry.label) > 1)
            entry.label = entry.path;
    return entries;
}

} // namespace pv
