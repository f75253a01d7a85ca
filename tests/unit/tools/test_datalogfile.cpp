// The data-log folder's files: numbered names per day, new files that never
// replace an old one, appended lines, and the quoting of report fields.

#include "common/csvfield.h"
#include "platform/clock.h"
#include "tools/datalogfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace pv;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class DataLogFiles : public ::testing::Test {
protected:
    QString folder() const { return dir.path() + QStringLiteral("/DataLog/"); }
    QTemporaryDir dir;
};

TEST_F(DataLogFiles, NamesCarryTheUnpaddedDateAndTheFirstFreeNumber)
{
    struct Case {
        QDate date;
        const char *expected;
    };
    const Case cases[] = {
        {QDate(2026, 3, 7), "Log_2026.3.7_001.csv"},
        {QDate(2026, 12, 14), "Log_2026.12.14_001.csv"},
    };
    for (const Case &c : cases) {
        FakeClock clk(QDateTime(c.date, QTime(9, 5, 7)));
        ScopedClock scoped(clk);
        QString name;
        ASSERT_EQ(MakeDataLogFileName(name, QStringLiteral("Log"), folder()), 0);
        EXPECT_EQ(name, folder() + QLatin1String(c.expected));
    }
    // The folder is made on the way.
    EXPECT_TRUE(QDir(folder()).exists());
}

TEST_F(DataLogFiles, TakenNumbersAreSkippedAndAFreedOneIsTakenAgain)
{
    FakeClock clk(QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
    ScopedClock scoped(clk);
    QDir().mkpath(folder());
    touch(folder() + "Tdiff_2026.3.7_001.csv");
    touch(folder() + "Tdiff_2026.3.7_002.csv");
    // A folder of that name takes its number as well as a file would.
    QDir().mkpath(folder() + "Tdiff_2026.3.7_003.csv");
    // Other prefixes and days do not count.
    touch(folder() + "Log_2026.3.7_004.csv");
    touch(folder() + "Tdiff_2026.3.6_004.csv");

    QString name;
    ASSERT_EQ(MakeDataLogFileName(name, QStringLiteral("Tdiff"), folder()), 0);
    EXPECT_EQ(name, folder() + "Tdiff_2026.3.7_004.csv");

    QFile::remove(folder() + "Tdiff_2026.3.7_001.csv");
    ASSERT_EQ(MakeDataLogFileName(name, QStringLiteral("Tdiff"), folder()), 0);
    EXPECT_EQ(name, folder() + "Tdiff_2026.3.7_001.csv");
}

TEST_F(DataLogFiles, AllNumbersOfTheDayTakenRefusesAndLeavesTheNameAlone)
{
    FakeClock clk(QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
    ScopedClock scoped(clk);
    QDir().mkpath(folder());
    for (int n = 1; n <= 998; ++n)
        touch(folder() + QStringLiteral("Log_2026.3.7_%1.csv").arg(n, 3, 10, QLatin1Char('0')));
    QString name = QStringLiteral("before");
    EXPECT_EQ(MakeDataLogFileName(name, QStringLiteral("Log"), folder()), 1);
    EXPECT_EQ(name, QStringLiteral("before"));
    // 999 is not a run number.
    EXPECT_FALSE(QFile::exists(folder() + "Log_2026.3.7_999.csv"));
}

TEST_F(DataLogFiles, ANewFileNeverReplacesAnOldOne)
{
    const QString path = dir.path() + "/report.csv";
    ASSERT_EQ(CreateFileWithLine(path, QStringLiteral("ID,MN")), 0);
    EXPECT_EQ(fileBytes(path), QByteArray("ID,MN\r\n"));

    QString error;
    EXPECT_EQ(CreateFileWithLine(path, QStringLiteral("other"), &error), 1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path), QByteArray("ID,MN\r\n"));
}

TEST_F(DataLogFiles, AppendAddsWholeLinesToAnExistingFileOnly)
{
    const QString path = dir.path() + "/report.csv";
    // No file: nothing is written and nothing is made.
    EXPECT_EQ(AppendLineToFile(path, QStringLiteral("lost")), 0);
    EXPECT_FALSE(QFile::exists(path));

    touch(path, "ID\r\n");
    const QString longLine = QString(5000, u'7') + QStringLiteral(",Größe");
    EXPECT_EQ(AppendLineToFile(path, QStringLiteral("1,A")), 0);
    EXPECT_EQ(AppendLineToFile(path, QString()), 0);
    EXPECT_EQ(AppendLineToFile(path, longLine), 0);
    EXPECT_EQ(fileBytes(path), QByteArray("ID\r\n1,A\r\n\r\n") + longLine.toUtf8() + "\r\n");
}

TEST_F(DataLogFiles, AppendToSomethingThatCannotBeWrittenReportsIt)
{
    // A directory where the file should be: holds for root as well.
    const QString path = dir.path() + "/gone.csv";
    QDir().mkpath(path);
    QString error;
    EXPECT_EQ(AppendLineToFile(path, QStringLiteral("1,A"), &error), 1);
    EXPECT_FALSE(error.isEmpty());

    if (QFile::exists(QStringLiteral("/dev/full"))) {
        error.clear();
        EXPECT_EQ(AppendLineToFile(QStringLiteral("/dev/full"), QStringLiteral("1,A"), &error), 1);
        EXPECT_EQ(error, "No space left on device") << "the system's reason";
    }
}

// A disk that fills in the middle of a row (here: a file size limit, which
// takes the first bytes and refuses the rest): the half row is cut off, the
// reason is the system's, and the file reads back as whole CSV rows.
TEST_F(DataLogFiles, ARowThatCannotBeWrittenWholeIsCutOff)
{
    const QString path = dir.path() + "/Log_2024.3.5_001.csv";
    ASSERT_EQ(CreateFileWithLine(path, QStringLiteral("Time,P,Q")), 0);
    ASSERT_EQ(AppendLineToFile(path, QStringLiteral("09:00:00,100,20")), 0);
    const QByteArray before = fileBytes(path);

    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = rlim_t(before.size() + 6);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const int result = AppendLineToFile(path, QStringLiteral("09:00:05,101,21"), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(fileBytes(path), before);
    QProcess py;
    py.start("/usr/bin/python3", {"-c", "import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=''))); "
                                        "print(len(rows), set(len(r) for r in rows))",
                                  path});
    ASSERT_TRUE(py.waitForFinished(10000));
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("2 {3}"));
}

TEST_F(DataLogFiles, AFolderThatCannotBeMadeSaysWhy)
{
    // A file where the folder should be: refused for root as well.
    touch(dir.path() + "/DataLog");
    QString name = "unchanged", error;
    EXPECT_EQ(MakeDataLogFileName(name, QStringLiteral("Log"), folder(), &error), 1);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(error, QStringLiteral("Cannot create %1: Not a directory").arg(folder()));
}

TEST(CsvField, QuotesOnlyFieldsThatWouldShiftAColumn)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"TPX20K-3P", "TPX20K-3P"},
        {"A B;C", "A B;C"},
        {"20K,3P", "\"20K,3P\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CsvField(in), out) << qPrintable(in);
}

} // namespace
