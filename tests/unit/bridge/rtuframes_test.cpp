/*
 * Tests how a frame is cut into Bluetooth-sized pieces and how a byte stream is put back into RTU
 * frames. The assembler gets its time as an argument to feed() and poll(), so silence is simulated
 * with plain numbers and no test waits. Frames of known length come out during feed(); what can't
 * be measured stays pending until poll() sees enough silence.
 */
#include "lib/rtuframes.h"

#include "link/crc.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// A function-3 reply of `regs` registers from slave 255.
QByteArray readReply(int regs)
{
    // The result has 5 + 2 * regs bytes, so 125 registers give 255, and the byte count of 250
    // still fits its single byte.
    QByteArray f;
    f.append(char(0xFF)).append(char(3)).append(char(regs * 2));
    for (int i = 0; i < regs * 2; ++i)
        f.append(char(0x30 + i % 40));
    return WithCrc16(f);
}

QList<QByteArray> pieces(const QByteArray &f, int n)
{
    QList<QByteArray> out;
    // Rounding up yields at most n pieces, sometimes fewer: 7 bytes in 5 parts give a step of 2
    // and so 4 pieces.
    const qsizetype step = (f.size() + n - 1) / n;
    for (qsizetype at = 0; at < f.size(); at += step)
        out.append(f.mid(at, step));
    return out;
}

TEST(SplitToMtu, PiecesFitThePayloadAndJoinToTheFrame)
{
    struct Case { int len, mtu; QList<int> sizes; };
    // Three bytes of each MTU are overhead: 23 leaves 20, and 247 leaves 244, so 256 bytes split
    // into 244 and 12. An MTU of 10 is also below the minimum and gives pieces of 20.
    const Case cases[] = {
        {8, 23, {8}},
        {20, 23, {20}},
        {21, 23, {20, 1}},
        {255, 23, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 15}},
        {8, 5, {8}},          // below the ATT minimum: treated as 23
        {45, 10, {20, 20, 5}},
        {100, 103, {100}},
        {256, 247, {244, 12}},
        {0, 23, {}},
    };
    for (const Case &c : cases) {
        QByteArray frame(c.len, 0);
        for (int i = 0; i < c.len; ++i)
            frame[i] = char(i);
        const QList<QByteArray> parts = splitToMtu(frame, c.mtu);
        QList<int> sizes;
        QByteArray joined;
        for (const QByteArray &p : parts) {
            sizes.append(int(p.size()));
            joined += p;
        }
        EXPECT_EQ(sizes, c.sizes) << "len " << c.len << " mtu " << c.mtu;
        EXPECT_EQ(joined, frame);
    }
}

TEST(FrameAssembler, ReplyInOneToManyNotificationsComesOutWholeOnce)
{
    for (int regs : {1, 10, 125}) {
        const QByteArray reply = readReply(regs);
        for (int n = 1; n <= 8; ++n) {
            FrameAssembler a(FrameAssembler::Kind::Replies, 100);
            QList<QByteArray> got;
            const QList<QByteArray> parts = pieces(reply, n);
            for (int i = 0; i < parts.size(); ++i) {
                // Pieces come 10 ms apart, below the 100 ms silence, so an early frame could only
                // come from a wrong length.
                got += a.feed(parts[i], i * 10);
                if (i + 1 < parts.size()) {
                    EXPECT_TRUE(got.isEmpty()) << "early frame, regs " << regs << " n " << n;
                }
            }
            ASSERT_EQ(got.size(), 1) << "regs " << regs << " n " << n;
            EXPECT_EQ(got[0], reply);
            EXPECT_FALSE(a.pending());
        }
    }
}

TEST(FrameAssembler, KnownLengthsOfWriteAndExceptionReplies)
{
    const QByteArray write = WithCrc16(QByteArray::fromHex("ff0600640002"));
    const QByteArray exc = WithCrc16(QByteArray::fromHex("ff8302"));
    FrameAssembler a(FrameAssembler::Kind::Replies, 100);
    // Both replies arrive in one call and are parted by function code: 8 bytes for the write, 5
    // for the exception.
    const QList<QByteArray> got = a.feed(write + exc, 0);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], write);
    EXPECT_EQ(got[1], exc);
}

TEST(FrameAssembler, GarbageIsDroppedAndTheNextReplyStillPasses)
{
    FrameAssembler a(FrameAssembler::Kind::Replies, 100);
    QByteArray bad = readReply(4);
    // One flipped CRC bit spoils a reply of full length; all 13 bytes are dropped at once, without
    // waiting for silence.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x01);
    EXPECT_TRUE(a.feed(bad, 0).isEmpty());
    EXPECT_FALSE(a.pending());
    EXPECT_EQ(a.droppedBytes(), bad.size());

    // A byte count that makes the frame longer than RTU allows.
    EXPECT_TRUE(a.feed(QByteArray::fromHex("ff03ff"), 10).isEmpty());
    // 255 data bytes and 5 others would make 260, above the RTU limit of 256, so three bytes are
    // enough to reject it.
    EXPECT_FALSE(a.pending());

    // An incomplete reply is kept until the silence, then dropped.
    const QByteArray good = readReply(2);
    EXPECT_TRUE(a.feed(good.left(4), 20).isEmpty());
    // The last bytes came at 20, so 119 is 99 ms of silence and 120 is exactly 100: the limit
    // itself already counts.
    EXPECT_TRUE(a.poll(119).isEmpty());
    EXPECT_TRUE(a.pending());
    EXPECT_TRUE(a.poll(120).isEmpty());
    EXPECT_FALSE(a.pending());

    const QList<QByteArray> got = a.feed(good, 200);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], good);
}

TEST(FrameAssembler, UnknownFunctionPassesUnchangedAtSilenceUnlessOverlong)
{
    FrameAssembler a(FrameAssembler::Kind::Replies, 50);
    const QByteArray odd = QByteArray::fromHex("ff2b0e01020304");
    EXPECT_TRUE(a.feed(odd.left(3), 0).isEmpty());
    EXPECT_TRUE(a.feed(odd.mid(3), 30).isEmpty());
    // Silence runs from the latest bytes: 80 is 50 ms after the second piece at 30.
    const QList<QByteArray> got = a.poll(80);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], odd);

    // 300 bytes exceed any RTU frame, so they are discarded during feed() and later silence has
    // nothing to release.
    QByteArray flood(300, char(0x2b));
    EXPECT_TRUE(a.feed(flood, 200).isEmpty());
    EXPECT_FALSE(a.pending());
    EXPECT_TRUE(a.poll(1000).isEmpty());
}

TEST(FrameAssembler, RequestLengthsOfWriteMultiple)
{
    // Function 16, two registers: 7 header bytes + 4 data + CRC.
    const QByteArray req = WithCrc16(QByteArray::fromHex("ff1000640002040001 0002"));
    FrameAssembler a(FrameAssembler::Kind::Requests, 20);
    // Six bytes stop just short of the byte count at index 6, so the length isn't known yet. The
    // count of 4 then gives 7 + 4 + 2 = 13.
    EXPECT_TRUE(a.feed(req.left(6), 0).isEmpty());
    const QList<QByteArray> got = a.feed(req.mid(6), 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], req);

    // Bytes of no Modbus request pass at once, unchanged.
    const QByteArray raw = QByteArray::fromHex("3a4142430d");
    // This comes 1 ms after the last feed, well inside the 20 ms silence, so no timeout can be
    // what releases it.
    const QList<QByteArray> passed = a.feed(raw, 2);
    ASSERT_EQ(passed.size(), 1);
    EXPECT_EQ(passed[0], raw);
}

} // namespace
} // namespace pv
