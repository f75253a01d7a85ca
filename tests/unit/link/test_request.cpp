// Request frames on the wire, the user-command log, retries and the refusal
// of a nested exchange, against the small peers.

#include "linktestkit.h"

#include "link/modbus.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pv;
using linktest::Chunk;
using linktest::FakeLinkView;
using linktest::hex;
using linktest::PtyPeer;
using linktest::TcpPeer;

namespace {

// Answers reads with words 1, 2, ... and echoes writes.
std::vector<Chunk> inverter(const QByteArray &req, int)
{
    const int fc = quint8(req.at(1));
    if (fc == 3 || fc == 4)
        return {{linktest::readReply(req)}};
    // The normal answer to a single write (functions 5 and 6) is the request itself, CRC included.
    return {{req}};
}

// Runs a Modbus object over a pseudo-terminal whose other end plays the inverter. The script is
// set before the peer starts, so the first request already finds it. The link is declared last and
// so destroyed first, while the view it points to still exists.
class SerialRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path().isEmpty());
        pty.setScript(inverter);
        pty.start();
        link.SetView(&view);
        ASSERT_EQ(link.OpenCom(pty.path()), 0u);
        link.SetBaud(5);
        link.SlaveId = 1;
    }
    void TearDown() override { link.Comm.Close(); }

    // Returns an empty array when nothing has been sent, so a missing request shows up as a failed
    // comparison and not as a read past the end.
    QByteArray lastRequest() const
    {
        const auto r = pty.requests();
        return r.empty() ? QByteArray() : r.back();
    }

    PtyPeer pty;
    FakeLinkView view;
    Modbus link;
};

TEST_F(SerialRequest, RtuFramesOnTheWire)
{
    struct Row {
        int slave;
        uint32_t reg;
        uint16_t value;
        int fc;
        const char *frame;
    };
    // Register numbers count from 1 and the wire counts from 0: 33552 is 0x8310 and goes out as
    // 830f, 65536 goes out as ffff. The third column is the value for a write and the quantity for
    // a read. Rows with 6 bytes leave the CRC to the check in the loop.
    const Row rows[] = {
        {1, 33552, 2500, 6, "0106830f09c4978e"},
        {1, 1, 2, 3, "010300000002c40b"},
        {1, 65536, 1, 4, "0104ffff0001"},
        {7, 24576, 65280, 5, "07055fffff00"},
        {7, 24576, 0, 5, "07055fff0000"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.frame);
        link.SlaveId = uint8_t(r.slave);
        ASSERT_EQ(link.Request(r.reg, r.value, r.fc), 0u);
        const QByteArray want = hex(r.frame);
        EXPECT_EQ(lastRequest().left(want.size()).toHex(), want.toHex());
        EXPECT_EQ(lastRequest().size(), 8);
        // Recomputes the CRC from the first 6 bytes, which covers the rows whose expected frame
        // stops before it.
        EXPECT_EQ(lastRequest(), linktest::withCrc(lastRequest().left(6)));
        EXPECT_TRUE(link.Accepted(r.fc));
    }
}

// 16 bits carry the numbers 1 to 65536 (less one): a larger number, or 0,
// would be cut to another register on the wire, so nothing goes out, the
// caller sees no reply, and the event log says why.
TEST_F(SerialRequest, ARegisterTheWireCannotCarryIsRefusedNotCut)
{
    // Less one and cut to 16 bits, 99088 would become 0x830F, which is register 33552, a valid but
    // different one. In the same way 65537 would reach register 1, and 0 would reach 65536.
    for (uint32_t reg : {0u, 65537u, 99088u, 0x10001u}) {
        SCOPED_TRACE(reg);
        const int before = pty.requestCount();
        view.events.clear();
        // The return value is 0 although nothing was sent: it does not report a refused register,
        // so a caller has to ask Accepted before using the reply.
        EXPECT_EQ(link.Request(reg, 1, 3), 0u);
        EXPECT_EQ(pty.requestCount(), before);
        EXPECT_FALSE(link.Accepted(3));
        EXPECT_EQ(link.RxLen, 0);
        ASSERT_EQ(view.events.size(), 1);
        EXPECT_TRUE(view.events[0].contains(QString::number(reg))) << view.events[0].toStdString();
    }
}

TEST_F(SerialRequest, RetryStopsAtTheFirstAcceptedReply)
{
    linktest::QuickClock clk;
    ScopedClock scoped(clk);
    const qint64 t0 = clk.monotonicMs();
    EXPECT_EQ(link.RequestRetry(33552, 12, 3, 3), pv::RetryOutcome::Valid);
    EXPECT_EQ(pty.requestCount(), 1);
    EXPECT_EQ(clk.skippedMs(), 0) << "no retry sleep after an accepted reply";
    EXPECT_LT(clk.monotonicMs() - t0, 300);
    EXPECT_EQ(link.RequestRetry(1, 1, 3, 0), pv::RetryOutcome::NoValidReply);
    EXPECT_EQ(pty.requestCount(), 1) << "no traffic for 0 tries";
}

TEST_F(SerialRequest, RetryEndsAtOnceWhenThePortFails)
{
    linktest::HybridClock clk;
    ScopedClock scoped(clk);
    // With the port closed the exchange fails in the transport, which RequestRetry reports as
    // LinkFailed. A working port with no usable answer gives NoValidReply instead.
    link.Comm.Close();
    EXPECT_EQ(link.RequestRetry(33552, 12, 3, 3, 200), pv::RetryOutcome::LinkFailed);
    EXPECT_EQ(pty.requestCount(), 0);
    EXPECT_LT(clk.waitedMs(), 200) << "no pause after a failed port, no second try";
}

TEST_F(SerialRequest, RetryGivesUpOnSilenceAndOnExceptions)
{
    for (bool exception : {false, true}) {
        SCOPED_TRACE(exception ? "exception" : "silent");
        // Both passes share one peer, so the count must start again from 0 for the check of 3
        // tries to hold in the second pass.
        pty.clearRequests();
        // The flag is captured by value because the script stays installed in the peer after this
        // pass of the loop, and its variable, are gone.
        pty.setScript([exception](const QByteArray &req, int) {
            if (!exception)
                return std::vector<Chunk>{};
            // An exception reply repeats the slave address and sets the top bit of the function
            // code: 3 becomes 0x83. The 02 after it is the exception code.
            return std::vector<Chunk>{{linktest::withCrc(req.left(1) + hex("8302"))}};
        });
        linktest::HybridClock clk;
        ScopedClock scoped(clk);
        EXPECT_EQ(link.RequestRetry(33552, 12, 3, 3), pv::RetryOutcome::NoValidReply);
        EXPECT_EQ(pty.requestCount(), 3);
        // Three half-second pauses besides the exchanges' own waits.
        EXPECT_GE(clk.waitedMs(), 3 * 500);
        if (exception) {
            EXPECT_EQ(link.ReplyOk, 1) << "an exception is an answer";
            EXPECT_EQ(link.RxFrame[1], 0x83);
            EXPECT_FALSE(link.Accepted(3));
        }
    }
}

TEST_F(SerialRequest, ANestedRequestIsRefusedAndTheOuterOneCompletes)
{
    // Starts at a value Request is not expected to return, so a handler that never ran cannot be
    // mistaken for a refusal, which gives 1.
    uint32_t nested = 99;
    int txLenSeen = 0;
    // A handler that runs during the outer request's 30 ms gap.
    QTimer::singleShot(5, [&] {
        // A length of 8 shows that the outer frame was already built when the handler ran, so a
        // nested request let through here would have overwritten it.
        txLenSeen = link.TxLen;
        nested = link.Request(100, 1, 6);
    });
    ASSERT_EQ(link.Request(33552, 2, 3), 0u);
    EXPECT_EQ(nested, 1u);
    EXPECT_EQ(txLenSeen, 8);
    EXPECT_EQ(pty.requestCount(), 1);
    // The CRC is copied from the request itself, so this compares the six bytes before it: they
    // must be the outer read, not the nested write.
    EXPECT_EQ(lastRequest().toHex(), hex("0103830f0002").append(lastRequest().right(2)).toHex());
    EXPECT_TRUE(link.Accepted(3));
    EXPECT_FALSE(link.Busy());
}

// --- Modbus TCP framing ------------------------------------------------------

// The data logger: answers with the request's identifiers, words 1, 2, ...
std::vector<Chunk> logger(const QByteArray &req, int)
{
    QByteArray pdu;
    const int fc = quint8(req.at(7));
    if (fc == 3 || fc == 4) {
        // In a Modbus TCP request the function code is at byte 7, the register at 8 and 9, and the
        // quantity at 10 and 11, high byte first.
        const int q = quint8(req.at(10)) << 8 | quint8(req.at(11));
        pdu.append(char(fc));
        pdu.append(char(2 * q));
        for (int i = 0; i < q; ++i)
            pdu.append(char(0)).append(char(i + 1));
    } else {
        pdu = req.mid(7);
    }
    QByteArray f = req.left(4);
    // The length field counts the unit identifier as well as the PDU, hence the + 1: 12 registers
    // make a PDU of 2 + 24 = 26 bytes and a length of 27. The high byte can stay 0 for replies
    // this small.
    f.append(char(0)).append(char(pdu.size() + 1)).append(req.at(6)).append(pdu);
    return {{f}};
}

TEST(TcpRequest, MbapTransactionIdentifiersByDecimalDigits)
{
    TcpPeer peer;
    peer.setScript(logger);
    peer.start();
    linktest::ScopedEnv port("PVCONSOLE_PLC_PORT", peer.portText());
    linktest::QuickClock clk;
    ScopedClock scoped(clk);
    Modbus link;
    link.ConnMode = Modbus::ModeTcp;
    link.SlaveId = 1;
    link.SetPlcIp(QStringLiteral("127.0.0.1"));

    // The last two decimal digits of the counter become the two identifier bytes, and the counter
    // moves on after use. 123 gives 02 03 and leaves 124; further down, 99 gives 09 09 and the 100
    // after it gives 00 00.
    link.MbapCounter = 123;
    ASSERT_EQ(link.Request(33552, 12, 3), 0u);
    ASSERT_EQ(peer.requestCount(), 1);
    EXPECT_EQ(peer.requests()[0].toHex(), QByteArray("02030000000601") + "03830f000c");
    EXPECT_TRUE(link.Accepted(3));
    // RxFrame holds the reply without the 6-byte header in front of the unit identifier: unit,
    // function and byte count, then 24 data bytes. Data therefore starts at byte 3, as in an RTU
    // frame.
    EXPECT_EQ(link.RxLen, 3 + 24);
    EXPECT_EQ(link.RxFrame[0], 1);
    EXPECT_EQ(link.RxFrame[4], 1) << "data from byte 3, high byte first";
    EXPECT_EQ(link.MbapCounter, 124);

    link.MbapCounter = 99;
    ASSERT_EQ(link.Request(33552, 2500, 6), 0u);
    ASSERT_EQ(link.Request(33552, 1, 3), 0u);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].left(4).toHex(), QByteArray("09090000"));
    EXPECT_EQ(reqs[1].toHex(), QByteArray("090900000006010683") + "0f09c4");
    EXPECT_EQ(reqs[2].left(4).toHex(), QByteArray("00000000"));
    EXPECT_TRUE(link.Accepted(3));
}

// --- the user-command log -------------------------------------------------------

class UserLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        InstallSettings s;
        s.saveGuardWord = 0x55AA;   // 21930
        s.serialGuardWord = 0x5AA5; // 23205
        settings = std::make_unique<ScopedInstallSettings>(s);
        ASSERT_FALSE(pty.path().isEmpty());
        pty.start(); // silent: only the log matters here
        view.debugShown = false; // no frame lines among the events
        link.SetView(&view);
        ASSERT_EQ(link.OpenCom(pty.path()), 0u);
        link.SlaveId = 1;
        link.PrepareUserCmdLog(dir.path());
    }
    void TearDown() override { link.Comm.Close(); }

    QStringList logLines() const
    {
        QFile f(link.UserCmdLogPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
        // Log lines end in CR LF, so the split leaves an empty piece after the last one. A missing
        // file gives an empty list too, so callers cannot tell it from an empty log.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QTemporaryDir dir;
    std::unique_ptr<ScopedInstallSettings> settings;
    PtyPeer pty;
    FakeLinkView view;
    Modbus link;
    FakeClock clk; // 2024-03-05 09:07:03; silent exchanges pass at once
    // Must stay declared after clk, which it refers to: members are built in order and destroyed
    // in reverse, so the clock outlives its use.
    ScopedClock scoped{clk};
};

TEST_F(UserLog, WritesMadeForAPendingCommandAreLogged)
{
    EXPECT_EQ(link.UserCmdLogPath, dir.path() + QStringLiteral("/ConfigLog/UserCMD_Log.txt"));
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/ConfigLog")).exists()) << "created at connection";
    struct Row {
        uint32_t cmd;
        uint32_t reg;
        uint16_t value;
        int fc;
        const char *line; // nullptr: not logged
    };
    // A line needs both a pending command and a write: the reads under command 300 and the write
    // under command 0 leave none. Masking needs both a guard value and one of its registers, so
    // 4113 at 24665 and 0x55AA (21930) at 33552 are printed in full.
    const Row rows[] = {
        {6, 33552, 2500, 6, "2024/03/05 09:07:03 >> Write HR33552:2500"},
        {5, 24576, 65280, 5, "2024/03/05 09:07:03 >> Write Coil24576:65280"},
        {5, 24576, 0, 5, "2024/03/05 09:07:03 >> Write Coil24576:0"},
        {300, 33552, 12, 3, nullptr},
        {300, 33552, 12, 4, nullptr},
        {0, 33552, 2500, 6, nullptr},
        // Guard values are masked where they act, and only there.
        {401, 24665, 0x55AA, 6, "2024/03/05 09:07:03 >> Write HR24665:*****"},
        {401, 24665, 0x5AA5, 6, "2024/03/05 09:07:03 >> Write HR24665:*****"},
        {401, 60567, 0x55AA, 6, "2024/03/05 09:07:03 >> Write HR60567:*****"},
        {401, 60515, 0x55AA, 6, "2024/03/05 09:07:03 >> Write HR60515:*****"},
        {401, 24665, 4113, 6, "2024/03/05 09:07:03 >> Write HR24665:4113"},
        {6, 33552, 0x55AA, 6, "2024/03/05 09:07:03 >> Write HR33552:21930"},
    };
    QStringList expected;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.reg);
        link.CmdCode = r.cmd;
        clk.advance(-(clk.monotonicMs())); // every line at the same second
        ASSERT_EQ(link.Request(r.reg, r.value, r.fc), 0u);
        if (r.line)
            expected << QString::fromLatin1(r.line);
        // The whole log is compared after each request, so a row with no line also proves that
        // nothing was appended.
        EXPECT_EQ(logLines(), expected);
    }
    // The silent peer's notice alone: no user-log line goes to the events.
    for (const QString &e : view.events)
        EXPECT_TRUE(e.startsWith(QStringLiteral("No reply from ID 1 at "))) << qPrintable(e);
}

TEST_F(UserLog, NoTransportSendsAndLogsNothing)
{
    link.ConnMode = Modbus::ModeNone;
    link.CmdCode = 6;
    // Leftovers of an earlier exchange: the zeros expected below show that Request clears them
    // even when it has no transport to send on.
    link.RxLen = 9;
    link.ReplyOk = 1;
    const int before = pty.requestCount();
    EXPECT_EQ(link.Request(33552, 2500, 6), 0u);
    EXPECT_EQ(link.RxLen, 0);
    EXPECT_EQ(link.ReplyOk, 0);
    EXPECT_EQ(link.TxCount, 0);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(pty.requestCount(), before);
}

TEST_F(UserLog, AFailedAppendIsReportedOncePerConnection)
{
    // A folder where the file should be: every append fails.
    ASSERT_TRUE(QDir().mkpath(link.UserCmdLogPath));
    link.CmdCode = 6;
    ASSERT_EQ(link.Request(33552, 2500, 6), 0u);
    ASSERT_EQ(link.Request(33552, 2501, 6), 0u);
    ASSERT_EQ(view.events.size(), 1);
    EXPECT_TRUE(view.events[0].contains(QStringLiteral("UserCMD_Log.txt"))) << qPrintable(view.events[0]);
    EXPECT_EQ(link.TxCount, 2) << "the writes still go out";
    // Preparing the log again allows one new report, so the third failed write brings the events
    // to 2, while the second write added none.
    link.PrepareUserCmdLog(dir.path()); // the next connection
    ASSERT_EQ(link.Request(33552, 2502, 6), 0u);
    EXPECT_EQ(view.events.size(), 2);
}

} // namespace
