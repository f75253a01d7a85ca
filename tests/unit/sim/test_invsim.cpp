// The invsim program as scripts/run and the peer tests start it.

#include "rawlink.h"

#include "lib/frames.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString invsimPath()
{
    return QStringLiteral(PVCONSOLE_BINARY_DIR "/sim/invsim");
}

// Port 0 lets the system choose a free port, so test runs do not collide. The program prints the
// port it got.
const QStringList kFreePorts = {QStringLiteral("--wifi-port"), QStringLiteral("0"),  QStringLiteral("--bridge-port"),
                                QStringLiteral("0"),           QStringLiteral("--tcp-port"), QStringLiteral("0")};

// Reads the program's output up to its "ready" line.
QString waitReady(QProcess &p)
{
    // Ends when the line arrives, or after 5 s without output or when the program exits. The text
    // is returned in each case, so callers must check for the line themselves if they depend on
    // it.
    QString out;
    while (!out.contains(QStringLiteral("\nready\n")) && p.waitForReadyRead(5000))
        out += QString::fromUtf8(p.readAllStandardOutput());
    return out;
}

int portOf(const QString &out, const char *name)
{
    const QRegularExpression re(QStringLiteral("^%1 127\\.0\\.0\\.1:(\\d+)$").arg(QLatin1String(name)),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString ask(simtest::TcpClient &c, const char *line)
{
    c.send(QByteArray(line) + '\n');
    QByteArray got;
    // A reply ends with a blank line. An empty read also ends the loop, so a silent program makes
    // the comparison fail and does not hang the test.
    while (!got.endsWith("\n\n")) {
        const QByteArray more = c.read(0, 2000, 100);
        if (more.isEmpty())
            break;
        got += more;
    }
    return QString::fromUtf8(got).trimmed();
}

} // namespace

TEST(Invsim, ServesThePtyLinkAndControlPortAndEndsCleanlyOnSigterm)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyINV"));
    QProcess p;
    p.start(invsimPath(), QStringList{QStringLiteral("--pty-link"), link, QStringLiteral("--control-port"),
                                      QStringLiteral("0")} + kFreePorts);
    ASSERT_TRUE(p.waitForStarted());
    const QString out = waitReady(p);
    ASSERT_TRUE(out.contains(QStringLiteral("\nready\n"))) << qPrintable(out);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(out.contains(QStringLiteral("pty ") + QFileInfo(link).symLinkTarget())) << qPrintable(out);
    for (const char *name : {"wifi", "bridge", "tcp", "control"})
        EXPECT_GT(portOf(out, name), 0) << name;

    simtest::TcpClient control(portOf(out, "control"));
    ASSERT_TRUE(control.ok());
    EXPECT_EQ(ask(control, "get 0 hr 33552"), QStringLiteral("ok 2645"));
    EXPECT_EQ(ask(control, "set 0 hr 33552 2500"), QStringLiteral("ok"));

    // The change is what the bus answers, here on the pseudo-terminal.
    simtest::PtyClient pty(link);
    ASSERT_TRUE(pty.ok());
    pty.setBaud(9600);
    // 0x830F is wire address 33551, register 33552, which was just set over the control port. The
    // seven reply bytes are ID, function, byte count, 2500 = 0x09C4 and the CRC.
    const QByteArray reply = pty.exchange(pvsim::appendCrc(QByteArray::fromHex("0103830F0001")), 7, 2000);
    EXPECT_EQ(reply, pvsim::appendCrc(QByteArray::fromHex("01030209C4")));
    EXPECT_TRUE(ask(control, "journal 2").contains(QStringLiteral("pty tx 01 03 02 09 C4")));

    // On Unix this sends SIGTERM. Unhandled, the signal would show as a crash exit, and the link
    // would be left behind.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // exists() follows the link and is false when its target is gone, so a dangling link has to be
    // looked for separately.
    EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink()) << "the link goes with the program";
}

TEST(Invsim, StdinEndsItOnlyWhenItIsTheCommandChannel)
{
    QProcess background;
    background.start(invsimPath(), QStringList{QStringLiteral("--no-pty")} + kFreePorts);
    ASSERT_TRUE(background.waitForStarted());
    waitReady(background);
    // The program sees end of input on stdin here. Without --stdin-control that must not end it,
    // while the second program below must end on the same event.
    background.closeWriteChannel(); // what a shell's & gives it: no input at all
    EXPECT_FALSE(background.waitForFinished(500)) << "started in the background it keeps running";

    QProcess driven;
    driven.start(invsimPath(), QStringList{QStringLiteral("--no-pty"), QStringLiteral("--stdin-control")} + kFreePorts);
    ASSERT_TRUE(driven.waitForStarted());
    waitReady(driven);
    // One good and one bad command are sent together. Two blank lines mean both were answered, and
    // the error reply shows that a bad command does not end the channel.
    driven.write("get 1 ir 40987\nfault nonsense\n");
    QString replies;
    while (replies.count(QStringLiteral("\n\n")) < 2 && driven.waitForReadyRead(3000))
        replies += QString::fromUtf8(driven.readAllStandardOutput());
    EXPECT_TRUE(replies.startsWith(QStringLiteral("ok 3\n\nerror "))) << qPrintable(replies);
    driven.closeWriteChannel();
    EXPECT_TRUE(driven.waitForFinished(3000));
    EXPECT_EQ(driven.exitCode(), 0);

    background.terminate();
    EXPECT_TRUE(background.waitForFinished(3000));
}

TEST(Invsim, RefusesBadOptionsAndTakenPortsItWasGiven)
{
    QProcess bad;
    bad.start(invsimPath(), {QStringLiteral("--wifi-port"), QStringLiteral("seventy")});
    ASSERT_TRUE(bad.waitForFinished(3000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("--wifi-port"));

    QProcess first;
    first.start(invsimPath(), QStringList{QStringLiteral("--no-pty")} + kFreePorts);
    ASSERT_TRUE(first.waitForStarted());
    // The first program has to stay running while the second starts, since it is what holds the
    // port.
    const int taken = portOf(waitReady(first), "tcp");
    ASSERT_GT(taken, 0);
    QProcess second;
    // The port is given by number, so the program must exit with code 2 and not move to another
    // one.
    second.start(invsimPath(), {QStringLiteral("--no-pty"), QStringLiteral("--wifi-port"), QStringLiteral("-1"),
                                QStringLiteral("--bridge-port"), QStringLiteral("-1"), QStringLiteral("--tcp-port"),
                                QString::number(taken)});
    ASSERT_TRUE(second.waitForFinished(3000));
    EXPECT_EQ(second.exitCode(), 2);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(3000));
}
