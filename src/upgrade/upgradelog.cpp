/*
 * Writes a list of lines to a new text file, numbered within its day so that earlier files stay as
 * they are. A failure comes back as a sentence in the result, whose path then stays empty.
 */
#include "upgrade/upgradelog.h"

#include "platform/textfile.h"

#include <QDir>
#include <QFileInfo>

namespace pv {

namespace {

constexpr int kMaxLogsPerDay = 999;

QString unableText(const QString &path, const QString &reason)
{
    return QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

} // namespace

UpgradeLogSave SaveUpgradeLog(const QString &folder, const QDate &date, const QStringList &lines)
{
    UpgradeLogSave out;
    if (QString reason; !MakeFolderPath(folder, &reason)) {
        out.error = unableText(folder, reason);
        return out;
    }
    // 5 March 2025 gives the stem Log20250305_, and the day's first file ends in _1.txt.
    const QString stem = QDir(folder).filePath(QStringLiteral("Log") + QString::number(date.year()) + date.toString(QStringLiteral("MMdd")) + u'_');
    for (int n = 1; n <= kMaxLogsPerDay; ++n) {
        const QString path = stem + QString::number(n) + QStringLiteral(".txt");
        if (QFileInfo::exists(path))
            continue;
        // A failed write ends the search; the next number is not tried.
        if (QString reason; !writeTextLines(path, lines, nullptr, &reason)) {
            out.error = unableText(path, reason);
            return out;
        }
        out.path = path;
        return out;
    }
    // Every name of the day is taken: nothing is overwritten.
    out.error = unableText(folder, QStringLiteral("every log name of the day is taken"));
    return out;
}

} // namespace pv
