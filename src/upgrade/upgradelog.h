#pragma once
#include <QDate>
#include <QString>
#include <QStringList>

// The upgrade log files: the upgrade log view's lines, saved once at the
// end of every run as Log<yyyyMMdd>_<n>.txt (n the first free number from
// 1 to 999) in a folder that is made when missing.
namespace pv {

struct UpgradeLogSave {
    QString path;  // the file written; empty when nothing was
    QString error; // "Unable to write to <path>: <reason>" when nothing was
};

UpgradeLogSave SaveUpgradeLog(const QString &folder, const QDate &date, const QStringList &lines);

} // namespace pv
