#include "tools/datalogfile.h"

#include "platform/appdir.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pv {

namespace {

constexpr int kLastRunNumber = 998;

QByteArray lineBytes(const QString &line)
{
    return line.toUtf8() + "\r\n";
}

// Writes all of bytes and hands them to the disk, so a crash or power cut
// costs at most the line being written; false with the reason otherwise.
bool writeWhole(QFile &file, const QByteArray &bytes, QString *error)
{
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Devices and pipes cannot be synced (EINVAL); what they took is theirs.
    if (::fdatasync(file.handle()) != 0 && errno != EINVAL) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool missing(const QString &fileName)
{
    const QFileInfo info(fileName);
    return !info.exists() && !info.isSymLink();
}

// 0 appended; 1 failed; 2 no file of that name.
int appendLine(const QString &fileName, const QString &line, QString *error)
{
    if (missing(fileName))
        return 2;
    QFile file(fileName);
    // ExistingOnly: a file removed meanwhile is not made again.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        if (!QFileInfo::exists(fileName))
            return 2;
        if (error)
            *error = file.errorString();
        return 1;
    }
    return writeWhole(file, lineBytes(line), error) ? 0 : 1;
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
    return appendLine(fileName, line, error) == 1 ? 1 : 0;
}

int AppendLineToExistingFile(const QString &fileName, const QString &line, QString *error)
{
    const int result = appendLine(fileName, line, error);
    if (result == 2 && error)
        *error = QStringLiteral("the file no longer exists");
    return result == 0 ? 0 : 1;
}

QString DataLogWriteFailedMessage(const QString &fileName, const QString &error)
{
    return QStringLiteral("Data recording stopped: cannot write ") + fileName + QStringLiteral(": ") + error;
}

} // namespace pv
