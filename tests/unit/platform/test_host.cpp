#include "platform/clock.h"
#include "platform/host.h"
#include "platform/shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The domain is what follows the first dot, without a closing dot. A name without a dot, or an
// empty one, gives an empty domain and no error.
TEST(Host, DomainOfAHostName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"pc7.lab.pvmaker.example", "lab.pvmaker.example"},
        {"pc7.lab.pvmaker.example.", "lab.pvmaker.example"},
        {"pc7", ""},
        {"", ""},
    };
    for (const auto &[name, domain] : cases)
        EXPECT_EQ(pv::domainOfHostName(name), domain) << name;
}

TEST(Host, TestsSetTheDomainAndTheClock)
{
    pv::FakeHost fake;
    pv::ScopedHost scope(fake);
    // An untouched fake answers with a filled optional holding an empty string, which callers must
    // keep apart from the empty optional below.
    EXPECT_EQ(pv::host().dnsDomainName(), std::optional<QString>(QString())) << "in no domain";
    fake.domain = "lab.pvmaker.example";
    EXPECT_EQ(pv::host().dnsDomainName().value(), "lab.pvmaker.example");
    fake.domain.reset();
    EXPECT_FALSE(pv::host().dnsDomainName().has_value()) << "cannot be had, unlike empty";

    pv::FakeClock clock;
    pv::ScopedClock clockScope(clock);
    // One advance moves both readings: the tick count goes from 0 to 1234 and the local time from
    // 09:07:03.000 to 09:07:04.234.
    clock.advance(1234);
    EXPECT_EQ(pv::host().tickCountMs(), 1234);
    EXPECT_EQ(pv::host().localNow(), QDateTime(QDate(2024, 3, 5), QTime(9, 7, 4, 234)));
}

TEST(Host, RealComputerAnswersWithoutTheNetwork)
{
    pv::SystemHost sys;
    EXPECT_FALSE(sys.hostName().isEmpty());
    const auto domain = sys.dnsDomainName();
    // Stops here if there is no answer, because the next line dereferences it. An empty domain
    // passes.
    ASSERT_TRUE(domain.has_value());
    EXPECT_FALSE(domain->startsWith('.'));
    // Text that is no address gives a null QHostAddress, whose protocol is not IPv4, so an empty
    // answer fails too.
    const QHostAddress ip(sys.firstIPv4());
    EXPECT_EQ(ip.protocol(), QAbstractSocket::IPv4Protocol) << sys.firstIPv4().toStdString();
}

TEST(Shell, RecordingShellKeepsArgumentsApart)
{
    pv::RecordingShell rec;
    pv::ScopedShell scope(rec);
    EXPECT_TRUE(pv::shell().startProgram("QRW_BLE.exe", {"--port", "5020", "a b; rm -rf x"}));
    // A refused call must still be recorded, which is why two calls are expected below.
    rec.result = false;
    EXPECT_FALSE(pv::shell().openDocument("/opt/LYR_Guide.pdf"));
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].kind, pv::RecordingShell::Call::Kind::Start);
    EXPECT_EQ(rec.calls[0].arguments, QStringList({"--port", "5020", "a b; rm -rf x"}));
    EXPECT_EQ(rec.calls[1].kind, pv::RecordingShell::Call::Kind::Open);
    EXPECT_EQ(rec.calls[1].target, "/opt/LYR_Guide.pdf");
}

TEST(Shell, DesktopShellPassesArgumentsLiterally)
{
    QTemporaryDir dir;
    // Through a shell this name would run a second command and split in two.
    const QString name = dir.filePath("a b; touch injected");
    pv::DesktopShell desktop;
    // The working folder is the listed one, so a stray "injected" made by a second command would
    // show up in the listing below.
    ASSERT_TRUE(desktop.startProgram("touch", {name}, dir.path()));
    QElapsedTimer t;
    t.start();
    // A true result means started, not finished, so the file is awaited for up to 5 s.
    while (!QFile::exists(name) && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"a b; touch injected"}));

    EXPECT_FALSE(desktop.startProgram(dir.filePath("no-such-program"), {}));
    EXPECT_FALSE(desktop.openDocument(dir.filePath("missing.pdf")));
}

// What the desktop's type query answers decides; without the query program
// the opener is left to find out.
TEST(Shell, TheDesktopIsAskedWhetherAProgramOpensTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("bin"));
    QFile book(dir.filePath("IV_Curve_ID1.xlsx"));
    ASSERT_TRUE(book.open(QIODevice::WriteOnly));
    book.write("PK\x03\x04");
    book.close();
    const QByteArray oldPath = qgetenv("PATH");
    // Only a query that succeeds and prints nothing counts as "no program". A failing query proves
    // nothing, so the answer stays true.
    const struct {
        const char *name;
        const char *query; // the script's body; nullptr: no query program
        bool named;
    } cases[] = {
        {"no program set for the type", "exit 0\n", false},
        {"a program", "echo calc.desktop\n", true},
        {"the query fails", "exit 4\n", true},
        {"no query program", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the script of the previous case, or the last case would still find one.
        QFile::remove(dir.filePath("bin/xdg-mime"));
        if (c.query) {
            QFile f(dir.filePath("bin/xdg-mime"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("#!/bin/sh\n") + c.query);
            // Closed before it is run, since Linux refuses to execute a file that is open for
            // writing.
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Only the test's folder, so that the machine's own query is not found.
        qputenv("PATH", QFile::encodeName(dir.filePath("bin")));
        EXPECT_EQ(pv::DesktopNamesProgramFor(book.fileName()), c.named);
        // Restored in each round. The check above is an EXPECT, so a failure does not skip this
        // line.
        qputenv("PATH", oldPath);
    }
}

} // namespace
