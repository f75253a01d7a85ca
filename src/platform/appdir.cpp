/*
 * Locates the folders the program reads and writes, and fills the user's data folder on a first
 * start. AppDir settles the folder, then either seeds it from the shipped data or, if it already
 * holds something, clears out leftovers of interrupted saves. ProgramFile looks beside the
 * executable before it falls back to that folder. Folder paths are returned with a trailing slash,
 * so callers append a relative name directly.
 */
#include "platform/appdir.h"

#include "platform/installsettings.h"
#include "platform/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace pv {
namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

} // namespace

// Covers the folder and its direct subfolders, no deeper. Symbolic links are passed over, so
// nothing outside the folder is deleted through one, and a temporary still in use stays.
void RemoveInterruptedSaves(const QString &dir)
{
    QStringList folders{dir};
    for (const QFileInfo &sub : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!sub.isSymLink())
            folders << sub.filePath();
    for (const QString &folder : folders)
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (!file.isSymLink() && isInterruptedSaveName(file.fileName()) && !temporaryInUse(file.filePath()))
                QFile::remove(file.filePath());
}

QString ExeDir()
{
    if (QCoreApplication::instance())
        return withSlash(QCoreApplication::applicationDirPath());
    // Before the application object exists the kernel still knows.
    return withSlash(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
}

// The installed data wins over the source tree's: an executable in /usr/bin/ looks in
// /usr/share/pvconsole/data.
QString ShippedDataDir()
{
    const QString installed = QDir::cleanPath(ExeDir() + QStringLiteral("../share/pvconsole/data"));
    if (QFileInfo(installed).isDir())
        return withSlash(installed);
#ifdef PVCONSOLE_SOURCE_DATA_DIR
    const QString source = QStringLiteral(PVCONSOLE_SOURCE_DATA_DIR);
    if (QFileInfo(source).isDir())
        return withSlash(source);
#endif
    // Left without a slash on purpose: withSlash would turn the empty string into the root folder,
    // and AppDir takes empty to mean there is nothing to seed from.
    return QString();
}

// Files already in the target are kept. A failed entry does not stop the rest; the result is then
// false, and error, which may be null, holds the last failure.
bool SeedFolder(const QString &source, const QString &target, QString *error)
{
    const QDir src(source);
    if (!QDir().mkpath(target)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(target);
        return false;
    }
    bool ok = true;
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString to = QDir(target).filePath(src.relativeFilePath(fi.filePath()));
        if (fi.isDir()) {
            if (!QDir().mkpath(to)) {
                ok = false;
                if (error)
                    *error = QStringLiteral("Cannot create the folder %1").arg(to);
            }
        } else if (!QFileInfo::exists(to)) {
            QDir().mkpath(QFileInfo(to).absolutePath());
            if (!QFile::copy(fi.filePath(), to)) {
                ok = false;
                if (error)
                    *error = QStringLiteral("Cannot copy %1 to %2").arg(fi.filePath(), to);
                continue;
            }
            // Shipped files may be read-only in the installation; the copies
            // are the user's own and must be writable. The installation
            // settings hold the access codes: for the user's eyes alone.
            if (fi.fileName() == QLatin1String(InstallSettings::kFileName))
                QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            else
                QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner);
        }
    }
    return ok;
}

QString AppDir()
{
    QString dir = qEnvironmentVariable("PVCONSOLE_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/pvconsole");
    dir = withSlash(QDir::cleanPath(QDir(dir).absolutePath()));

    // Seeding is decided once per folder and process: deleting a file later
    // (the previous-settings file, say) must not bring it back.
    static QMutex mutex;
    // Holds normalised paths, so one folder spelled with or without a final slash counts once. The
    // lock is kept during seeding, so a second thread cannot get the path before the files are
    // there.
    static QSet<QString> checked;
    QMutexLocker lock(&mutex);
    if (!checked.contains(dir)) {
        checked.insert(dir);
        const QDir d(dir);
        // A single entry, even a hidden one, makes the folder not fresh, and nothing is copied
        // into it.
        const bool fresh = !d.exists() || d.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QDir().mkpath(dir);
        const QString shipped = ShippedDataDir();
        if (fresh && !shipped.isEmpty()) {
            QString error;
            if (!SeedFolder(shipped, dir, &error))
                qWarning("pvconsole: %s", qPrintable(error));
        } else {
            RemoveInterruptedSaves(dir);
        }
    }
    return dir;
}

QString ProgramFile(const QString &relative)
{
    const QString beside = ExeDir() + relative;
    if (QFileInfo::exists(beside))
        return beside;
    // Returned whether or not the file exists; the caller must handle its absence.
    return AppDir() + relative;
}

} // namespace pv
