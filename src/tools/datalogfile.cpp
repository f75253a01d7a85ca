#include "tools/datalogfile.h"

#include "platform/appdir.h"
#include "platform/clock.h"
#include "platform/fdwait.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace pv {

namespace {

constexpr int kLastRunNumber = 998;

QByteArray lineBytes(const QString &line)
{
    return line.toUtf8() + "\r\n";
}

// Writes all of bytes at the end of the file and hands them to the disk, so
// a crash or power cut costs at most the line being written; false with the
// system's reason otherwise. What a failed write left (half a row on a full
// disk) is cut off again: the file stays whole lines.
bool writeWhole(QFile &file, const QByteArray &bytes, QString *error)
{
    const int fd = file.handle();
    const off_t before = ::lseek(fd, 0, SEEK_END);
    qsizetype done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        err = n < 0 ? errno : ENOSPC;
        break;
    }
    // Devices and pipes cannot be synced (EINVAL); what they took is theirs.
    if (!err && ::fdatasync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (!err)
        return true;
    if (before >= 0 && ::ftruncate(fd, before) == 0)
        ::fdatasync(fd);
    if (error)
        *error = errnoText(err);
    return false;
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

int MakeDataLogFileName(QString &name, const QString &prefix, const QString &folder, QString *error)
{
    QString base = folder;
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    QString reason;
    if (!MakeFolderPath(base.isEmpty() ? QStringLiteral(".") : base, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(base, reason);
        return 1;
    }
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
    if (error)
        error->clear();
    return 1;
}

int MakeDataLogFileName(QString &name, const QString &prefix, QString *error)
{
    return MakeDataLogFileName(name, prefix, DataLogFolder(), error);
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
    if (writeWhole(file, lineBytes(firstLine), error))
        return 0;
    // Ours from the start: a file without its first line is no file.
    file.remove();
    return 1;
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

int ReplaceFileWithLines(const QString &fileName, const QStringList &lines, QString *error)
{
    if (!MakeFolderPath(QFileInfo(fileName).absolutePath(), error))
        return 1;
    return writeTextLines(fileName, lines, nullptr, error) ? 0 : 1;
}

} // namespace pv
