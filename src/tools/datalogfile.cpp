#include "tools/datalogfile.h"

#include "platform/appdir.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pv {

namespace {

constexpr int kLastRunNumber = 998;

QByteArray lineBytes(const QString &line)
{
    return line.toUtf8() + "\r\n";
}

// Writes all of bytes and flushes; false with the reason otherwise.
bool writeWhole(QFile &file, const QByteArray &bytes, QString *error)
{
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QString DataLogFolder()
{
    return AppDir() + QStringLiteral("DataLog/");
}

int MakeDataLogFileName(QString &name, const QString &prefix, const QString &folder)
{
    QString base = folder;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    if (!QDir().mkpath(base.isEmpty() ? QStringLiteral(".") : base))
        return 1;
    const QDate today = clock().localNow().date();
    base += prefix + u'_' + QStringLiteral("%1.%2.%3_").arg(today.year()).arg(today.month()).arg(today.day());
    for (int n = 1; n <= kLastRunNumber; ++n) {
        const QString candidate = base + QStringLiteral("%1.csv").arg(n, 3, 10, QLatin1Char('0'));
        // A directory or a dangling link of that name takes the number too.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            name = candidate;
            return 0;
        }
    }
    return 1;
}

int MakeDataLogFileName(QString &name, const QString &prefix)
{
    return MakeDataLogFileName(name, prefix, DataLogFolder());
}

int CreateFileWithLine(const QString &fileName, const QString &firstLine, QString *error)
{
    QFile file(fileName);
    // NewOnly: an existing file of that name is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (error)
            *error = file.errorString();
        return 1;
    }
    return writeWhole(file, lineBytes(firstLine), error) ? 0 : 1;
}

int AppendLineToFile(const QString &fileName, const QString &line, QString *error)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return 0;
    QFile file(fileName);
    // ExistingOnly: a file removed meanwhile is not made again.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        if (!QFileInfo::exists(fileName))
            return 0;
        if (error)
            *error = file.errorString();
        return 1;
    }
    return writeWhole(file, lineBytes(line), error) ? 0 : 1;
}

} // namespace pv
