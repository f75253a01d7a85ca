#include "upgrade/upgradelog.h"

#include "platform/textfile.h"

#include <QDir>
#include <QFileInfo>

namespace pv {

namespace {

constexpr int kMaxLogsPerDay = 999;

QString unableText(const QString &path)
{
    return QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path);
}

} // namespace

UpgradeLogSave SaveUpgradeLog(const QString &folder, const QDate &date, const QStringList &lines)
{
    UpgradeLogSave out;
    if (!QDir().mkpath(folder)) {
        out.error = unableText(folder);
        return out;
    }
    const QString stem = QDir(folder).filePath(QStringLiteral("Log") + QString::number(date.year()) + date.toString(QStringLiteral("MMdd")) + u'_');
    for (int n = 1; n <= kMaxLogsPerDay; ++n) {
        const QString path = stem + QString::number(n) + QStringLiteral(".txt");
        if (QFileInfo::exists(path))
            continue;
        if (!writeTextLines(path, lines)) {
            out.error = unableText(path);
            return out;
        }
        out.path = path;
        return out;
    }
    // Every name of the day is taken: nothing is overwritten.
    out.error = unableText(folder);
    return out;
}

} // namespace pv
