// The upgrade log files: one per run, numbered through the day, plain text.
#include "upgrade/upgradelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pv {
namespace {

// Log files are saved into temporary folders, and the tests check the returned path or error and
// then the bytes on disk. The file name carries the date and a run number that depends on the
// files already there, so the order of the saves within a test matters.
const QDate kDay(2026, 3, 14);

QByteArray contents(const QString &path)
{
    // A file that cannot be opened reads as empty, so comparing with non-empty text also catches a
    // missing file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(UpgradeLog, RunsOfADayTakeTheNextNumberAsText)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/UpgradeLog");
    // The folder does not exist yet; the save creates it.
    const UpgradeLogSave first = SaveUpgradeLog(folder, kDay, {QStringLiteral("Start Time: 9:5:3"), QStringLiteral("µ done")});
    EXPECT_EQ(first.path, folder + QStringLiteral("/Log20260314_1.txt"));
    EXPECT_TRUE(first.error.isEmpty());
    // Each line, the last included, ends in CR LF, and the micro sign is two UTF-8 bytes. The
    // space after \xB5 also ends the escape, as the d of "done" is a hexadecimal digit.
    EXPECT_EQ(contents(first.path), QByteArray("Start Time: 9:5:3\r\n\xC2\xB5 done\r\n"));
    const UpgradeLogSave second = SaveUpgradeLog(folder, kDay, {QStringLiteral("two")});
    EXPECT_EQ(second.path, folder + QStringLiteral("/Log20260314_2.txt"));
    EXPECT_EQ(contents(first.path).left(5), QByteArray("Start"));
    // Another day starts again at 1, and an empty list of lines still gets a path.
    EXPECT_EQ(SaveUpgradeLog(folder, QDate(2026, 3, 15), {}).path, folder + QStringLiteral("/Log20260315_1.txt"));
}

TEST(UpgradeLog, NothingIsOverwrittenAndAFailureSaysWhere)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/UpgradeLog");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int n = 1; n <= 999; ++n) {
        // Leaving the loop body closes each file, so "old" is on disk before the save runs.
        QFile f(folder + QStringLiteral("/Log20260314_%1.txt").arg(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    const UpgradeLogSave full = SaveUpgradeLog(folder, kDay, {QStringLiteral("new")});
    EXPECT_TRUE(full.path.isEmpty());
    EXPECT_EQ(full.error, QStringLiteral("Unable to write to ") + folder + ": every log name of the day is taken");
    EXPECT_EQ(contents(folder + QStringLiteral("/Log20260314_999.txt")), QByteArray("old"));

    // A file where the folder should be.
    const QString blocked = dir.path() + QStringLiteral("/file");
    // Opening for writing creates the empty file that then blocks the folder path.
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const UpgradeLogSave noFolder = SaveUpgradeLog(blocked + QStringLiteral("/UpgradeLog"), kDay, {});
    EXPECT_TRUE(noFolder.path.isEmpty());
    EXPECT_EQ(noFolder.error, QStringLiteral("Unable to write to ") + blocked + QStringLiteral("/UpgradeLog: Not a directory"));
}

} // namespace
} // namespace pv
