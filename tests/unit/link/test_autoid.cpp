// The Auto-ID frames by serial number: their bytes against the layout they
// must have, and the scan, serial query and set-ID routines against a
// scripted pseudo-terminal peer (what they enter, retry and skip).

#include "unit/link/linktestkit.h"
#include "unit/link/ptylinktest.h"

#include "link/autoid.h"
#include "link/modbus.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pv;
using linktest::Chunk;
using linktest::hex;
using linktest::withCrc;

namespace {

// The array starts zeroed and at most kSerialBytes are copied, so a short text keeps zeros behind
// it and a long one is cut instead of running past the end.
ScanSerial serialOf(const QByteArray &text)
{
    ScanSerial s{};
    std::memcpy(s.data(), text.constData(), size_t(std::min<qsizetype>(text.size(), kSerialBytes)));
    return s;
}

QByteArray bytesOf(const uint8_t *f, int n)
{
    return QByteArray(reinterpret_cast<const char *>(f), n);
}

// The last argument of leftJustified also cuts a longer text, so the result has exactly
// kSerialBytes bytes whatever comes in.
QByteArray sixteen(const QByteArray &text)
{
    return text.leftJustified(kSerialBytes, '\0', true);
}

// The answer is 20 bytes long: 55 AA, 16 serial bytes and a two-byte CRC. Index 19 is therefore
// its last CRC byte, and left(19) is an answer that lacks just one byte.
QByteArray scanAnswer(const QByteArray &serial16)
{
    return withCrc(hex("55aa") + serial16);
}

TEST(AutoIdFrames, HaveTheirLayoutByteForByte)
{
    const ScanSerial serial = serialOf("S5K1P2308A0017");
    uint8_t f[32] = {};
    struct Case {
        const char *what;
        int length;
        QByteArray expected;
    };
    const QByteArray sn = sixteen("S5K1P2308A0017");
    const int broadcast = BuildScanBroadcast(f);
    // The three builders share the buffer f, so each frame has to be copied out before the next
    // builder overwrites it.
    const QByteArray broadcastBytes = bytesOf(f, broadcast);
    const int query = BuildSerialQuery(f, serial);
    const QByteArray queryBytes = bytesOf(f, query);
    // ID 12 is 0x0C. The expected frame has 21 bytes, 3 + 16 + 2, and closes with 55 0C where the
    // serial query has a CRC.
    const int setId = BuildSetIdFrame(f, 12, serial);
    const QByteArray setIdBytes = bytesOf(f, setId);
    const Case cases[] = {
        // The broadcast's last two bytes are the CRC of its first four.
        {"scan broadcast", broadcast, hex("55aaac0f0ccc")},
        {"scan broadcast's CRC", 6, withCrc(hex("55aaac0f"))},
        {"serial query", query, withCrc(hex("55bb") + sn)},
        {"set ID", setId, hex("aa550c") + sn + hex("550c")},
    };
    // This array runs parallel to cases, so a new row needs an entry in both. The broadcast is
    // listed twice: once against fixed bytes and once through withCrc, so a mistake shared by the
    // builder and the helper still fails the fixed row.
    const QByteArray got[] = {broadcastBytes, broadcastBytes, queryBytes, setIdBytes};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].length, cases[i].expected.size());
        EXPECT_EQ(got[i].toHex(), cases[i].expected.toHex());
    }
}

TEST(AutoIdFrames, AnswersAreJudgedByTheirOwnRules)
{
    const ScanSerial serial = serialOf("ABC1234567890XYZ");
    // Bytes 0 and 1 are 55 BB, byte 2 is the ID, bytes 3 to 18 the serial number and 19 and 20 the
    // CRC. Reply byte n thus holds serial byte n - 3, and 3 + 14 = 17 bytes are the least that can
    // be judged.
    const QByteArray reply = withCrc(hex("55bb07") + QByteArray("ABC1234567890XYZ"));
    const auto id = [&](const QByteArray &b) {
        return SerialReplyId(reinterpret_cast<const uint8_t *>(b.constData()), int(b.size()), serial);
    };
    QByteArray otherTail = reply;
    otherTail[17] = 'Q'; // byte 17 is serial byte 14: not compared
    QByteArray otherSerial = reply;
    otherSerial[16] = 'Q'; // serial byte 13
    QByteArray badCrc = reply;
    badCrc[reply.size() - 1] = char(reply.at(reply.size() - 1) ^ 0x11);
    EXPECT_EQ(id(reply), 7);
    EXPECT_EQ(id(reply.left(17)), 7) << "17 bytes are enough";
    EXPECT_EQ(id(badCrc), 7) << "its CRC is not tested";
    EXPECT_EQ(id(otherTail), 7) << "only 14 serial bytes are compared";
    EXPECT_EQ(id(otherSerial), 0);
    EXPECT_EQ(id(reply.left(16)), 0);
    EXPECT_EQ(id(hex("55aa07") + reply.mid(3)), 0);

    // The answer is judged by its first three bytes alone, AA 55 and the wanted ID: 0x0C matches
    // 12, while 0x0D is 13.
    const auto setOk = [](const QByteArray &b, int want) {
        return SetIdAnswerMatches(reinterpret_cast<const uint8_t *>(b.constData()), int(b.size()), want);
    };
    EXPECT_TRUE(setOk(hex("aa550c"), 12));
    EXPECT_TRUE(setOk(hex("aa550c") + QByteArray("anything"), 12));
    EXPECT_FALSE(setOk(hex("aa550d"), 12)) << "another ID is a failure";
    EXPECT_FALSE(setOk(hex("aa55"), 12));
    EXPECT_FALSE(setOk(hex("55aa0c"), 12));

    // The literal is split after \x01 because the D would otherwise be read as a further hex digit
    // of the escape. The space and the byte 01 are left out, and the text goes on behind them.
    EXPECT_EQ(SerialShown(serialOf(QByteArray("AB C\x01" "D", 6))), QStringLiteral("ABCD"));
    // The explicit length 5 carries the bytes behind the zero into the serial number; without it
    // the literal would end at "AB" and the test would prove nothing.
    EXPECT_EQ(SerialUpToZero(serialOf(QByteArray("AB\0CD", 5))), QStringLiteral("AB"));
}

// One byte between "AB" and "CD" at the edges of the two ranges: a scan
// answer keeps its serial number up to the first byte outside 0x30..0xA5,
// 0x00 and 0x20; a row shows only the bytes 0x30..0x7A.
TEST(AutoIdFrames, SerialBytesAtTheEdgesOfTheKeptAndShownRanges)
{
    struct Case {
        uint8_t b;
        bool kept, shown;
    };
    const Case cases[] = {
        {0x2F, false, false}, {0x30, true, true},  {0x7A, true, true},  {0x7B, true, false},
        {0xA5, true, false},  {0xA6, false, false}, {0x00, true, false}, {0x20, true, false},
        {0x1F, false, false}, {0x21, false, false}, {0xFF, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.b));
        // The byte under test sits at index 2 with "CD" behind it, which tells the two rules
        // apart: a byte that is not kept ends the stored number at "AB", while a byte that is not
        // shown only drops out and leaves "ABCD". For 0x00 the stored number still has "CD" after
        // the zero.
        const QByteArray serial = QByteArray("AB") + char(c.b) + QByteArray("CD");
        const QByteArray answer = scanAnswer(sixteen(serial));
        const std::vector<ScanSerial> found =
            ScanAnswersIn(reinterpret_cast<const uint8_t *>(answer.constData()), int(answer.size()));
        // This has to be an ASSERT, because found[0] is read next and an empty result would be
        // indexed out of bounds.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(QByteArray(found[0].data(), kSerialBytes).toHex(), sixteen(c.kept ? serial : "AB").toHex());
        EXPECT_EQ(SerialShown(serialOf(serial)), c.shown ? QString::fromLatin1(serial) : QStringLiteral("ABCD"));
    }
}

// The link on a scripted peer, with time that stands still until the peer
// has answered each frame the link wrote (the link logs each one), and then
// moves through the fixed waits without real time.
class AutoIdPeer : public linktest::PtyLinkTest<linktest::PeerPacedClock> {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a peer that was not set up.
        ASSERT_NO_FATAL_FAILURE(PtyLinkTest::SetUp());
        link.SetBaud(1);
        clk.settled = [this] {
            // A frame counts as sent once its "Tx:" line is in either of the two logs, so this
            // depends on the link logging each write exactly once.
            const int sent = int(view.commission.filter(QStringLiteral("Tx:")).size()
                                 + view.events.filter(QStringLiteral("Tx:")).size());
            // The count is remembered because the link drains its queue afterwards. QueuedBytes
            // would then fall below lastAnswerBytes, and a frame already answered would look
            // unanswered again.
            if (sent == m_settledAt)
                return true;
            // Both conditions are needed: the peer may have served the frame while its bytes are
            // still on the way to the link. For an empty answer the byte condition holds at once.
            if (peer.served() < sent || link.Comm.QueuedBytes() < peer.lastAnswerBytes())
                return false;
            m_settledAt = sent;
            return true;
        };
        clk.quiet = [this] { return !clk.settled || clk.settled(); };
    }
    int m_settledAt = 0; // frames written whose answer has reached the link

    // The scan table's serial numbers as text, up to the first zero.
    QStringList table() const
    {
        QStringList out;
        for (int e = 0; e < link.ScanCount; ++e)
            out << SerialUpToZero(link.ScanSn[size_t(e)]);
        return out;
    }
    // The script ignores the request and gives the same bytes to every frame. They are captured by
    // value, so the script does not depend on the caller's array.
    void answerBroadcastWith(const QByteArray &bytes)
    {
        peer.setScript([bytes](const QByteArray &, int) { return std::vector<Chunk>{{bytes, 0}}; });
    }
};

TEST_F(AutoIdPeer, ScanEntersEachNewSerialNumberOnceInTheOrderOfTheAnswers)
{
    const QByteArray a = scanAnswer(sixteen("AAA0000000001"));
    const QByteArray b = scanAnswer(sixteen("BBB0000000002"));
    QByteArray badCrc = scanAnswer(sixteen("CCC0000000003"));
    // Flipping one bit of the last CRC byte leaves header and serial number intact, so only the
    // CRC check can reject this answer.
    badCrc[19] = char(badCrc.at(19) ^ 0x01);
    const QByteArray slash = scanAnswer(QByteArray("DDD/0000000004XY"));
    const QByteArray empty = scanAnswer(QByteArray(16, '\0'));
    // Again the literal is split so that the E's do not join the hex escape: one byte 0x10 plus 15
    // characters make the 16 serial bytes.
    const QByteArray endsAtOnce = scanAnswer(QByteArray("\x10" "EEE000000000005", 16));
    const QByteArray trailingSpaces = scanAnswer(QByteArray("FFF00000000006  "));
    struct Case {
        const char *what;
        QByteArray bytes;
        QStringList entered;
    };
    // The noise row ends its first noise with a 0x55 right before the real 55 AA, so a search that
    // gave up that second 0x55 after the false start would lose the answer. The cut-off row lacks
    // one CRC byte.
    const Case cases[] = {
        {"two answers, then the first again", a + b + a, {"AAA0000000001", "BBB0000000002"}},
        {"noise before and between the answers", hex("00ff55") + a + hex("aa") + b, {"AAA0000000001", "BBB0000000002"}},
        {"a wrong CRC", badCrc + b, {"BBB0000000002"}},
        {"an answer cut off at the end of the read", b + a.left(19), {"BBB0000000002"}},
        {"0x2F ends the serial number", slash, {"DDD"}},
        {"an empty serial number", empty + a, {"AAA0000000001"}},
        {"a first byte outside the range", endsAtOnce, {}},
        {"spaces are kept", trailingSpaces, {"FFF00000000006  "}},
        {"nothing", QByteArray(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without clearing, serial numbers of the previous row would count as already entered and
        // the expected lists would not match.
        link.ClearScanTable();
        answerBroadcastWith(c.bytes);
        ASSERT_EQ(link.AutoIdScanBroadcast(), 0u);
        // The broadcast only sends; this call reads the answers and enters them. Its argument is
        // what ends up in ScanBaud for each new entry, here 2.
        ASSERT_EQ(link.QueryIdRaw(2), 0);
        EXPECT_EQ(table(), c.entered);
        EXPECT_EQ(link.ScanCount, c.entered.size());
        for (int e = 0; e < link.ScanCount; ++e)
            EXPECT_EQ(link.ScanBaud[size_t(e)], 2);
    }
    // The rest of an entry ended by 0x2F stays 0.
    link.ClearScanTable();
    answerBroadcastWith(slash);
    link.AutoIdScanBroadcast();
    link.QueryIdRaw(1);
    // Seventeen bytes are compared, one more than a serial number has, so the byte behind the 16
    // must be zero too.
    EXPECT_EQ(QByteArray(link.ScanSn[0].data(), 17), QByteArray("DDD", 3) + QByteArray(14, '\0'));
    EXPECT_EQ(peer.requests().back().toHex(), QByteArray("55aaac0f0ccc"));
}

TEST_F(AutoIdPeer, ALaterBroadcastKeepsTheFirstSpeedAndAFullTableDropsNewSerialNumbers)
{
    link.ClearScanTable();
    answerBroadcastWith(scanAnswer(sixteen("AAA0000000001")));
    link.AutoIdScanBroadcast();
    link.QueryIdRaw(1);
    answerBroadcastWith(scanAnswer(sixteen("AAA0000000001")) + scanAnswer(sixteen("BBB0000000002")));
    link.AutoIdScanBroadcast();
    link.QueryIdRaw(2);
    EXPECT_EQ(table(), (QStringList{"AAA0000000001", "BBB0000000002"}));
    // AAA was first heard in the round read with 1 and keeps that value although the second round
    // was read with 2; only BBB, new in that round, gets 2.
    EXPECT_EQ(link.ScanBaud[0], 1);
    EXPECT_EQ(link.ScanBaud[1], 2);

    // Clearing keeps the speeds.
    link.ClearScanTable();
    // Only the count and the serial numbers are reset. ScanBaud still holds values of the old
    // table, so entries at or beyond ScanCount must not be taken as current.
    EXPECT_EQ(link.ScanCount, 0);
    EXPECT_EQ(link.ScanSn[0][0], 0);
    EXPECT_EQ(link.ScanBaud[0], 1);
    EXPECT_EQ(link.ScanBaud[1], 2);

    QByteArray all;
    // The 33 answers carry SN1000 to SN1032. The table takes 32, so entry 31 is SN1031 and SN1032
    // is dropped without disturbing the others.
    for (int i = 0; i < 33; ++i)
        all += scanAnswer(sixteen(QByteArray("SN") + QByteArray::number(1000 + i)));
    answerBroadcastWith(all);
    link.AutoIdScanBroadcast();
    link.QueryIdRaw(3);
    EXPECT_EQ(link.ScanCount, 32);
    EXPECT_EQ(SerialUpToZero(link.ScanSn[31]), QStringLiteral("SN1031"));
}

TEST_F(AutoIdPeer, SerialQueryTriesThreeTimesAndTakesOnlyAMatchingIdAboveZero)
{
    const ScanSerial serial = serialOf("ABC1234567890");
    const QByteArray sn = sixteen("ABC1234567890");
    struct Case {
        const char *what;
        std::vector<QByteArray> answers; // per try
        int id;
        int tries;
    };
    const Case cases[] = {
        {"the first answer", {withCrc(hex("55bb05") + sn)}, 5, 1},
        {"silence, then the answer", {QByteArray(), withCrc(hex("55bb06") + sn)}, 6, 2},
        {"ID 0 counts as no answer", {withCrc(hex("55bb00") + sn), withCrc(hex("55bb00") + sn), withCrc(hex("55bb00") + sn)}, 0, 3},
        {"another serial number", {withCrc(hex("55bb05") + sixteen("XYZ1234567890"))}, 0, 3},
        {"nobody", {}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearRequests();
        const auto answers = c.answers;
        peer.setScript([answers](const QByteArray &, int i) {
            // Tries beyond the listed answers get silence. The row with another serial number
            // therefore sees one wrong reply and two silences, and still has to use all three
            // tries.
            return std::vector<Chunk>{{size_t(i) < answers.size() ? answers[size_t(i)] : QByteArray(), 0}};
        });
        EXPECT_EQ(link.QueryIdBySerial(serial), c.id);
        const auto sent = peer.requests();
        ASSERT_EQ(int(sent.size()), c.tries);
        // A retry must repeat the very same query.
        for (const QByteArray &q : sent)
            EXPECT_EQ(q.toHex(), withCrc(hex("55bb") + sn).toHex());
    }
}

TEST_F(AutoIdPeer, SetIdConfirmsIdAndSpeedPerEntryAndSkipsIdsOutsideTheRange)
{
    // Entry 0: confirms its ID and its speed. Entry 1: ID 250, skipped.
    // Entry 2: answers with another ID (five failures). Entry 3: confirms its
    // ID but refuses the speed.
    const QByteArray names[] = {"AAA0000000001", "BBB0000000002", "CCC0000000003", "DDD0000000004"};
    link.ClearScanTable();
    const int ids[] = {11, 250, 13, 14};
    for (int e = 0; e < 4; ++e) {
        link.ScanSn[size_t(e)] = serialOf(names[e]);
        link.ScanId[size_t(e)] = ids[e];
        link.ScanBaud[size_t(e)] = 1;
        // The flag is preset to 1 so that a 0 afterwards proves that SetId cleared it, also for
        // the entry it skips.
        link.ScanSetOk[size_t(e)] = 1;
    }
    link.ScanCount = 4;
    peer.setScript([](const QByteArray &req, int) {
        // The first byte and the length together mark a set-ID frame; anything else is taken as a
        // speed write. The ID is in byte 2 and the serial number starts at byte 3.
        if (quint8(req.at(0)) == 0xAA && req.size() == kSetIdLength) {
            const QByteArray sn = req.mid(3, 16);
            int id = quint8(req.at(2));
            if (sn.startsWith("CCC"))
                id = 99;
            return std::vector<Chunk>{{withCrc(hex("aa55") + QByteArray(1, char(id)) + sn), 0}};
        }
        // The speed register: slave 11 echoes, slave 14 refuses.
        if (quint8(req.at(0)) == 14)
            return std::vector<Chunk>{{withCrc(QByteArray(1, req.at(0)) + hex("8603")), 0}};
        // Returning the request unchanged is the normal Modbus answer to a single-register write.
        // The refusal above it is 86 03: function 06 with the high bit set, then the exception
        // code.
        return std::vector<Chunk>{{req, 0}};
    });

    // Choice 1 leads to register value 3 and to baud index 2 in the table, so the three numbers
    // must not be mixed up when reading the checks below.
    ASSERT_EQ(link.SetId(1), 0u);

    EXPECT_EQ(link.ScanSetOk[0], 1);
    EXPECT_EQ(link.ScanBaud[0], 2) << "the new baud index";
    EXPECT_EQ(link.ScanSetOk[1], 0);
    EXPECT_EQ(link.ScanSetOk[2], 0);
    EXPECT_EQ(link.ScanSetOk[3], 0) << "its speed was not confirmed";
    EXPECT_EQ(link.ScanBaud[3], 1) << "the old speed stays";
    EXPECT_EQ(view.commission.filter(QStringLiteral("Set ")),
              (QStringList{"Set ID:11 OK", "Set BR:11,3 OK", "Set ID:13 Fail", "Set ID:13 Fail", "Set ID:13 Fail",
                           "Set ID:13 Fail", "Set ID:13 Fail", "Set ID:14 OK", "Set BR:14,3 Fail"}));
    int setIdFrames = 0, to250 = 0;
    for (const QByteArray &r : peer.requests()) {
        if (quint8(r.at(0)) == 0xAA) {
            ++setIdFrames;
            to250 += quint8(r.at(2)) == 250 ? 1 : 0;
        }
    }
    // One frame went to entry 0, five failed ones to entry 2 and one to entry 3. The skipped ID
    // 250 must not reach the wire at all.
    EXPECT_EQ(setIdFrames, 1 + 5 + 1);
    EXPECT_EQ(to250, 0);
    // Speed register 33821 := choice + 2, written to the entry's new ID.
    const QByteArray speedWrite = withCrc(hex("0b06841c0003"));
    // Index 1 is the second request, so entry 0 gets its speed write directly after its own set-ID
    // frame and before any other entry is touched.
    EXPECT_EQ(peer.requests()[1].toHex(), speedWrite.toHex());
}

TEST_F(AutoIdPeer, APortThatFailsEndsEveryRoutineWithItsFailure)
{
    link.ClearScanTable();
    // One entry with a valid ID gives SetId and ReadScanModelNames something to send; the failure
    // has to come from the closed port.
    link.ScanSn[0] = serialOf("AAA0000000001");
    link.ScanId[0] = 3;
    link.ScanCount = 1;
    link.Comm.Close();
    EXPECT_EQ(link.AutoIdScanBroadcast(), 1u);
    // The two query routines report failure as -1, because 0 is already taken: for QueryIdBySerial
    // it means that nobody answered with a usable ID.
    EXPECT_EQ(link.QueryIdRaw(1), -1);
    EXPECT_EQ(link.QueryIdBySerial(link.ScanSn[0]), -1);
    EXPECT_EQ(link.SetId(0), 1u);
    EXPECT_EQ(link.ReadScanModelNames(), 1u);
}

} // namespace
