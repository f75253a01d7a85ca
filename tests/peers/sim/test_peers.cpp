// Independent Modbus peers against the invsim program: pymodbus over the
// pseudo-terminal (RTU) and Modbus TCP, mbpoll over Modbus TCP (and RTU).

#include "peers/sim/peerclients.h"

#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace peerclients;

// invsim on free loopback ports with its pseudo-terminal linked into a
// temporary folder, and its command channel for checking what it did.
class Invsim {
public:
    // Port 0 lets the system choose free ports, so the real numbers must be read back from the
    // program's output before anything can connect.
    bool start()
    {
        m_link = m_dir.filePath(QStringLiteral("ttyINV"));
        m_process.start(QStringLiteral(PVCONSOLE_BINARY_DIR "/sim/invsim"),
                        {QStringLiteral("--pty-link"), m_link, QStringLiteral("--wifi-port"), QStringLiteral("0"),
                         QStringLiteral("--bridge-port"), QStringLiteral("0"), QStringLiteral("--tcp-port"),
                         QStringLiteral("0"), QStringLiteral("--control-port"), QStringLiteral("0")});
        if (!m_process.waitForStarted())
            return false;
        QString out;
        // Output may arrive in pieces, so it is gathered until "ready" stands on a line of its
        // own. Five seconds of silence or the program's end also stops the loop, and then a port
        // that was not announced makes start() fail.
        while (!out.contains(QStringLiteral("\nready\n")) && m_process.waitForReadyRead(5000))
            out += QString::fromUtf8(m_process.readAllStandardOutput());
        m_tcp = portOf(out, "tcp");
        const int control = portOf(out, "control");
        if (m_tcp <= 0 || control <= 0)
            return false;
        // The descriptor is stored before connecting, so the destructor closes it even when the
        // connection fails.
        m_control = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(control));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_control, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    // Also runs after a start() that failed half way: m_control is still -1 if no socket was made.
    ~Invsim()
    {
        if (m_control >= 0)
            ::close(m_control);
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

    QString link() const { return m_link; }
    int tcpPort() const { return m_tcp; }

    // One command on the control channel; its reply without the blank line.
    QString command(const QString &line)
    {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        // MSG_NOSIGNAL turns a vanished simulator into a failed send; otherwise SIGPIPE would end
        // the whole test program. A failed or short send returns an empty reply.
        if (::send(m_control, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            return QString();
        QByteArray got;
        // A blank line ends a reply, which may span several lines and several reads. The three
        // seconds apply to each wait, not to the whole reply; on a time-out or a closed
        // connection, what came so far is returned.
        while (!got.endsWith("\n\n")) {
            pollfd p{m_control, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(m_control, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        // Trimming turns "ok\n\n" into "ok", which callers compare exactly.
        return QString::fromUtf8(got).trimmed();
    }

private:
    static int portOf(const QString &out, const char *name)
    {
        const QRegularExpression re(QStringLiteral("^%1 127\\.0\\.0\\.1:(\\d+)$").arg(QLatin1String(name)),
                                    QRegularExpression::MultilineOption);
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // Declared before the process, so it is destroyed after it and the folder holding the link
    // outlives the simulator.
    QTemporaryDir m_dir;
    QString m_link;
    QProcess m_process;
    int m_tcp = -1;
    int m_control = -1;
};

// Every function code the console uses, and two exception replies, through
// pymodbus; then the simulator's own account of the writes.
void checkPymodbus(Invsim &sim, const QStringList &target, const char *endpoint)
{
    // The operations run in this order: each write is followed by a read of the same address, and
    // the last two ask for an address and a function the simulator refuses. The expected values
    // assume coil 24609 at 0 and register 33552 at 2645 beforehand.
    const QList<QJsonObject> r = RunPymodbus(
        target, {QStringLiteral("coils:24576:2"), QStringLiteral("holding:33552:3"), QStringLiteral("input:40986:2"),
                 QStringLiteral("writecoil:24609:1"), QStringLiteral("coils:24609:1"),
                 QStringLiteral("writereg:33552:2512"), QStringLiteral("holding:33552:1"),
                 QStringLiteral("holding:1:1"), QStringLiteral("discrete:1:1")});
    ASSERT_EQ(r.size(), 9) << endpoint;
    EXPECT_EQ(Values(r[0]), (QList<int>{1, 0})) << endpoint;
    EXPECT_EQ(Values(r[1]), (QList<int>{2645, 20, 2530})) << endpoint;
    EXPECT_EQ(Values(r[2]), (QList<int>{2, 1})) << endpoint << ": two strings, one phase";
    EXPECT_EQ(Values(r[3]), QList<int>{1}) << endpoint;
    EXPECT_EQ(r[3].value(QStringLiteral("address")).toInt(), 24609) << endpoint;
    // The read after the write shows that the value was stored, not just echoed in the reply.
    EXPECT_EQ(Values(r[4]), QList<int>{1}) << endpoint;
    EXPECT_EQ(Values(r[5]), QList<int>{2512}) << endpoint;
    EXPECT_EQ(Values(r[6]), QList<int>{2512}) << endpoint;
    EXPECT_EQ(r[7].value(QStringLiteral("exception")).toInt(), 2) << endpoint << ": illegal data address";
    EXPECT_EQ(r[8].value(QStringLiteral("exception")).toInt(), 1) << endpoint << ": illegal function";

    // Each write as the journal tells it, on this endpoint ("tcp#3" names a connection).
    const QString journal = sim.command(QStringLiteral("journal 60"));
    // The old values are part of the match, so a write counts only if it started from the
    // simulator's initial state. The brackets are escaped because these texts go into a regular
    // expression.
    for (const char *write : {"coil 24609 := 1 \\(was 0\\)", "hr 33552 := 2512 \\(was 2645\\)"}) {
        // The endpoint name keeps the two runs apart: the entries left by "pty" cannot satisfy the
        // check for "tcp".
        const QRegularExpression re(QStringLiteral(" %1(#\\d+)? write device 0 \\(id 1\\) %2")
                                        .arg(QLatin1String(endpoint), QLatin1String(write)));
        EXPECT_TRUE(journal.contains(re)) << endpoint << " " << write << "\n" << qPrintable(journal);
    }
}

} // namespace

TEST(PeerPymodbus, EveryFunctionCodeOverThePtyAndModbusTcp)
{
    if (!QFileInfo::exists(kPython) || !PymodbusPresent())
        GTEST_SKIP() << "/usr/bin/python3 with pymodbus (python3-pymodbus) is not installed";
    Invsim sim;
    ASSERT_TRUE(sim.start());
    checkPymodbus(sim, {QStringLiteral("--serial"), sim.link(), QStringLiteral("--baud"), QStringLiteral("9600"),
                        QStringLiteral("--slave"), QStringLiteral("1")},
                  "pty");
    // Both written places go back to their first values. Otherwise the second run would read 2512
    // instead of 2645 and the journal would say "was 2512".
    EXPECT_EQ(sim.command(QStringLiteral("set 0 hr 33552 2645")), QStringLiteral("ok"));
    EXPECT_EQ(sim.command(QStringLiteral("set 0 coil 24609 0")), QStringLiteral("ok"));
    checkPymodbus(sim, {QStringLiteral("--tcp"), QString::number(sim.tcpPort()), QStringLiteral("--slave"),
                        QStringLiteral("1")},
                  "tcp");

    // The second inverter answers only at its own rate.
    const QList<QJsonObject> wrongRate = RunPymodbus(
        {QStringLiteral("--serial"), sim.link(), QStringLiteral("--baud"), QStringLiteral("9600"),
         QStringLiteral("--slave"), QStringLiteral("2")},
        {QStringLiteral("input:40987:1")});
    // A request without an answer must still yield one line, with an "error" key, and exit code 0,
    // since RunPymodbus checks the exit code.
    ASSERT_EQ(wrongRate.size(), 1);
    EXPECT_TRUE(wrongRate[0].contains(QStringLiteral("error")));
    // Only the rate differs from the request before, so the rate alone explains the different
    // outcome.
    const QList<QJsonObject> rightRate = RunPymodbus(
        {QStringLiteral("--serial"), sim.link(), QStringLiteral("--baud"), QStringLiteral("19200"),
         QStringLiteral("--slave"), QStringLiteral("2")},
        {QStringLiteral("input:40987:1")});
    ASSERT_EQ(rightRate.size(), 1);
    // The first inverter holds 1 in this register, so 3 also shows that the second one answered.
    EXPECT_EQ(Values(rightRate[0]), QList<int>{3});
}

TEST(PeerMbpoll, EveryFunctionCodeOverModbusTcpAndRtu)
{
    if (!MbpollPresent())
        GTEST_SKIP() << "mbpoll is not installed";
    Invsim sim;
    ASSERT_TRUE(sim.start());
    const QStringList tcp = {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                             QString::number(sim.tcpPort()), QStringLiteral("-a"), QStringLiteral("1")};
    const QString host = QStringLiteral("127.0.0.1");
    // The connection options come first, then the request's own, the host, and last any values to
    // write: mbpoll reads what follows the host as values, which turns the poll into a write.
    auto args = [&](std::initializer_list<const char *> more, const QStringList &after = {}) {
        QStringList a = tcp;
        for (const char *m : more)
            a << QLatin1String(m);
        return a << host << after;
    };
    // mbpoll's type -t 0 is coils, 3 input registers and 4 holding registers. Its references count
    // from 1, as the console's do.
    EXPECT_EQ(Mbpoll(args({"-t", "0", "-r", "24576", "-c", "2"})), (QStringList{"24576=1", "24577=0"}));
    EXPECT_EQ(Mbpoll(args({"-t", "4", "-r", "33552", "-c", "3"})), (QStringList{"33552=2645", "33553=20", "33554=2530"}));
    EXPECT_EQ(Mbpoll(args({"-t", "3", "-r", "40987", "-c", "1"})), QStringList{"40987=1"});
    int rc = -1;
    // A write is judged by its exit code here, and by the journal further down.
    Mbpoll(args({"-t", "0", "-r", "24609"}, {QStringLiteral("1")}), &rc);
    EXPECT_EQ(rc, 0);
    Mbpoll(args({"-t", "4", "-r", "33552"}, {QStringLiteral("2500")}), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Mbpoll(args({"-t", "4", "-r", "33552", "-c", "1"})), QStringList{"33552=2500"});
    // Register 1 is the address that pymodbus gets exception 2 for.
    Mbpoll(args({"-t", "4", "-r", "1", "-c", "1"}), &rc);
    EXPECT_NE(rc, 0) << "an exception reply is an error to mbpoll";

    const QString journal = sim.command(QStringLiteral("journal 60"));
    // The bytes on the wire: transaction 1, protocol 0, length 6, unit 1, function 5, then address
    // 0x6020 = 24608, one below reference 24609, and FF 00 for on.
    EXPECT_TRUE(journal.contains(QStringLiteral("rx 00 01 00 00 00 06 01 05 60 20 FF 00"))) << "single coil write, fc 5";
    // Likewise 0x830F = 33551 for reference 33552, and 0x09C4 = 2500.
    EXPECT_TRUE(journal.contains(QStringLiteral("rx 00 01 00 00 00 06 01 06 83 0F 09 C4"))) << "single register write, fc 6";
    EXPECT_TRUE(journal.contains(QRegularExpression(
        QStringLiteral(" tcp#\\d+ write device 0 \\(id 1\\) hr 33552 := 2500 \\(was 2645\\)"))))
        << qPrintable(journal);

    // The same over the pseudo-terminal, RTU at the first inverter's rate.
    const QStringList rtu = {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("9600"),
                             QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("1"),
                             QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("33552"),
                             QStringLiteral("-c"), QStringLiteral("2"), sim.link()};
    // The 2500 was written over TCP, so reading it here shows that both endpoints serve the same
    // registers. The options name no parity because mbpoll would otherwise use even parity.
    EXPECT_EQ(Mbpoll(rtu), (QStringList{"33552=2500", "33553=20"}));
}
