// The bootloader frames: what each reply finder takes out of received
// bytes, the retry-request search, and the device table's rules.
#include "upgrade/bootframes.h"
#include "upgrade/upgradetool.h"

#include "link/crc.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Takes the frame without its CRC and appends the right one, so a table entry shows only the bytes
// that matter.
QByteArray crc(const char *h)
{
    return WithCrc16(hex(h));
}

const quint8 *bytes(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

// The prefix puts the colour into the text, so a single list comparison checks both.
QStringList texts(const QList<LogLine> &lines)
{
    QStringList out;
    for (const LogLine &l : lines)
        out << (l.red ? QStringLiteral("red:") : QString()) + l.text;
    return out;
}

// Replies of device 7.
const QByteArray kSelect = crc("FFFF0700021123");
// After FF FF come the device address (low byte first), the length, the code, the data and the
// CRC. The length counts code and data: here 06 is the code 12, the bank 01 and four address
// bytes, which read low byte first as 0x00001000.
const QByteArray kBank = crc("FFFF07000612" "01" "00100000");
// 34 12 is 0x1234 low byte first, the checksum that the test below passes in as the PC's own.
const QByteArray kClose = crc("FFFF07000413" "00" "3412");
const QByteArray kDone = crc("FFFF07000214" "02");

// Result 0 means an accepted reply and 1 none. The search moves on past stray bytes, other
// devices' frames and candidates that fail. Bank close logs the checksum of a candidate before
// deciding on it, which is why a rejected reply still leaves a line, and why a wrong candidate
// followed by the right one leaves two.
TEST(ReplyFinders, TakeTheFirstReplyOfTheDeviceInItsForm)
{
    const struct {
        const char *what;
        const ReplyFinder *finder;
        QByteArray rx;
        int result;
        QStringList lines;
    } cases[] = {
        {"select alone", &SelectProcessorReply, kSelect, 0, {}},
        {"select, any data byte", &SelectProcessorReply, crc("FFFF07000211FF"), 0, {}},
        {"select behind a stray byte", &SelectProcessorReply, hex("55") + kSelect, 0, {}},
        {"select before a stray byte", &SelectProcessorReply, kSelect + hex("00"), 0, {}},
        {"select of another device", &SelectProcessorReply, crc("FFFF0800021123"), 1, {}},
        {"select with another code", &SelectProcessorReply, crc("FFFF0700021223"), 1, {}},
        {"select cut short", &SelectProcessorReply, kSelect.left(8), 1, {}},
        {"select with a bad CRC", &SelectProcessorReply, kSelect.left(7) + hex("00"), 1, {}},
        {"refusal", &SelectProcessorReply, crc("FFFF07000191"), 1, {}},
        {"5 bytes", &SelectProcessorReply, hex("FFFF070002"), 1, {}},
        {"6 bytes", &SelectProcessorReply, hex("FFFF07000211"), 1, {}},
        {"bank select",
         &BankSelectReply,
         kBank,
         0,
         {"   Bank select: 1", "   This Device Starts address: 0x00001000"}},
        {"two replies glued: the first of the device counts",
         &BankSelectReply,
         crc("FFFF06000612" "01" "00200000") + crc("FFFF07000612" "03" "00300000") + kBank,
         0,
         {"   Bank select: 3", "   This Device Starts address: 0x00003000"}},
        {"bank close with the PC's checksum", &BankCloseReply, kClose, 0, {"   ID7: INV_CheckSUM - 0x1234"}},
        {"bank close with another checksum", &BankCloseReply, crc("FFFF07000413" "00" "3512"), 1,
         {"   ID7: INV_CheckSUM - 0x1235"}},
        {"right checksum with another code: logged, not taken", &BankCloseReply,
         crc("FFFF07000414" "00" "3412"), 1, {"   ID7: INV_CheckSUM - 0x1234"}},
        {"right checksum from another device", &BankCloseReply, crc("FFFF08000413" "00" "3412"), 1, {}},
        {"a wrong candidate, then the right one", &BankCloseReply, crc("FFFF07000413" "00" "0000") + kClose, 0,
         {"   ID7: INV_CheckSUM - 0x0000", "   ID7: INV_CheckSUM - 0x1234"}},
        {"done", &DoneReply, kDone, 0, {"   ID7: Done - Bank = 2"}},
        {"done glued to a select reply", &DoneReply, kSelect + kDone, 0, {"   ID7: Done - Bank = 2"}},
    };
    for (const auto &c : cases) {
        QList<LogLine> lines;
        // 7 is the device looked for and 0x1234 the checksum that a bank close reply must carry.
        EXPECT_EQ(FindReply(*c.finder, bytes(c.rx), int(c.rx.size()), 7, lines, nullptr, 0x1234), c.result) << c.what;
        EXPECT_EQ(texts(lines), c.lines) << c.what;
    }
}

// Unlike the bank close search, this one stops at the first frame of the device. 85 is the asked
// code 05 with its top bit set, a refusal, and a confirmation behind it no longer counts. Frames
// of other devices neither decide nor log.
TEST(ReplyFinders, EnterReplyTheFirstFrameOfTheDeviceDecides)
{
    const struct {
        const char *what;
        QByteArray rx;
        int result;
        QStringList lines;
    } cases[] = {
        {"confirmed", crc("FFFF07000105"), 0, {"   ID7: Enter bootloader mode1 - OK"}},
        {"behind a stray byte", hex("00") + crc("FFFF07000105"), 0, {"   ID7: Enter bootloader mode1 - OK"}},
        {"refused, though a confirmation follows", crc("FFFF07000185") + crc("FFFF07000105"), 1,
         {"red:   ID7: Enter bootloader mode1 - ERROR"}},
        {"another device's confirmation", crc("FFFF08000105"), 1, {}},
        {"nothing", QByteArray(), 1, {}},
    };
    for (const auto &c : cases) {
        QList<LogLine> lines;
        EXPECT_EQ(FindEnterReply(bytes(c.rx), int(c.rx.size()), 7, 0x05, 1, lines), c.result) << c.what;
        EXPECT_EQ(texts(lines), c.lines) << c.what;
    }
}

// The reply has to begin at the first byte; there is no search past stray bytes here. The data
// byte comes back unconverted, so 0x42 is the number 66 and the 0x64 in the corrupted frame would
// read as 100 without the CRC check. -1 stands for no valid reply, since 0 is a possible
// percentage.
TEST(ReplyFinders, ProgressReplyAtTheStartWithARightCrcOnly)
{
    const struct {
        const char *what;
        QByteArray rx;
        int percent;
    } cases[] = {
        {"42 %", crc("FFFF0700019042"), 0x42},
        {"behind a stray byte", hex("00") + crc("FFFF0700019042"), -1},
        {"spoilt CRC", crc("FFFF0700019042").left(8) + hex("00"), -1},
        {"a corrupted byte reading 100 %", hex("FFFF070001906400") + hex("00"), -1},
        {"another device", crc("FFFF0800019042"), -1},
        {"high address byte", crc("FFFF0701019042"), -1},
        {"length 2", crc("FFFF070002904200"), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProgressReplyPercent(bytes(c.rx), int(c.rx.size()), 7), c.percent) << c.what;
}

// Rows of 4 bytes at 0x1000 to 0x100C.
FirmwareImage sampleImage()
{
    FirmwareImage image(4);
    const quint8 row[4] = {1, 2, 3, 4};
    for (quint32 a = 0x1000; a <= 0x100C; a += 4)
        image.appendRow(a, row);
    return image;
}

// Length 5 covers the code and four address bytes, low byte first: 0x1008 is sent as 08 10 00 00.
// With the CRC the frame has 12 bytes, so cutting it to 11 in the table below spoils just the last
// CRC byte.
QByteArray retry(int device, quint32 address, int code = 0x90)
{
    QByteArray f = hex("FFFF");
    f.append(char(device));
    f.append(char(0));
    f.append(char(5));
    f.append(char(code));
    for (int k = 0; k < 4; ++k)
        f.append(char(address >> (8 * k)));
    return WithCrc16(f);
}

// A positive result is the row to resend from, counted from 1. An address inside a row means that
// row: 0x1006 lies in 0x1004 to 0x1007, row 2. 0 means nothing to repeat, and -1 an address past
// the image, which gives way to a real row from another request. With rows 4 and 2 both asked for,
// 2 wins, since sending on from there covers both.
TEST(RetryRequests, EveryRequestCountsAndTheEarliestRowWins)
{
    const FirmwareImage image = sampleImage();
    const struct {
        const char *what;
        QByteArray rx;
        int row;
        int lines;
    } cases[] = {
        {"a row", retry(7, 0x1008), 3, 1},
        {"code A0", retry(7, 0x1008, 0xA0), 3, 1},
        {"inside a row", retry(7, 0x1006), 2, 1},
        {"inside the last row", retry(7, 0x100F), 4, 1},
        {"past the image", retry(7, 0x1010), -1, 1},
        {"before the first row: ignored", retry(7, 0x0FFF), 0, 1},
        {"a device not in the run", retry(9, 0x1000), 0, 0},
        {"behind stray bytes", hex("0102") + retry(7, 0x1004), 2, 1},
        {"two: the earliest row", retry(7, 0x100C) + retry(8, 0x1004), 2, 2},
        {"past the image and a row: the row", retry(7, 0x2000) + retry(8, 0x100C), 4, 2},
        {"spoilt CRC", retry(7, 0x1000).left(11) + hex("00"), 0, 0},
        {"length 1 progress reply", crc("FFFF0700019042"), 0, 0},
    };
    for (const auto &c : cases) {
        // The context holds pointers to the counters, the image and the last address, so these
        // must outlive the call. Fresh counters per case keep the requests of one case out of the
        // next.
        std::array<qint32, 254> counts{};
        quint32 last = 0;
        // Only devices 7 and 8 are in the run, so a request from 9 gives neither a row nor a log
        // line.
        RetryContext ctx{[](int d) { return d == 7 || d == 8; }, &counts, &image, &last};
        QList<LogLine> lines;
        EXPECT_EQ(FindRetryRequest(bytes(c.rx), int(c.rx.size()), ctx, lines), c.row) << c.what;
        EXPECT_EQ(lines.size(), c.lines) << c.what;
    }
}

// The counters live across the calls here, unlike in the table test. Requests 1 to 20 return row
// 2; number 21 returns 0 but is still logged, counted and stored as the last address. A device
// that keeps asking therefore cannot hold up the run for ever.
TEST(RetryRequests, TheTwentyFirstOfADeviceIsLoggedAndIgnored)
{
    const FirmwareImage image = sampleImage();
    std::array<qint32, 254> counts{};
    quint32 last = 0;
    RetryContext ctx{[](int) { return true; }, &counts, &image, &last};
    const QByteArray rx = retry(7, 0x1004);
    for (int n = 1; n <= 20; ++n) {
        QList<LogLine> lines;
        ASSERT_EQ(FindRetryRequest(bytes(rx), int(rx.size()), ctx, lines), 2) << n;
    }
    QList<LogLine> lines;
    EXPECT_EQ(FindRetryRequest(bytes(rx), int(rx.size()), ctx, lines), 0);
    EXPECT_EQ(texts(lines), QStringList{"   ID7: Retry Address: 0x00001004"});
    EXPECT_EQ(counts[7], 21);
    EXPECT_EQ(last, 0x1004u);
}

TEST(BootFrames, BuilderAndScannerAgree)
{
    quint8 frame[64];
    const quint8 data[] = {0xAA, 0xBB};
    // The length byte becomes 3, the code and two data bytes. In this direction the address bytes
    // come before FF FF, whereas a reply has them after it.
    const int n = BuildBootFrame(frame, 3, 0x35, 0x03, data, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(frame), n), crc("0335FFFF0303AABB"));
    // Changing the first two bytes makes the old CRC wrong, so readdressing also has to renew it
    // in place; the comparison with a freshly computed CRC checks this.
    ReaddressBootFrame(frame, n, 9, 0x00);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(frame), n), crc("0900FFFF0303AABB"));
    // The progress request: one data byte with L = 1.
    EXPECT_EQ(BuildBootFrame(frame, 3, 0, boot::Progress, data, 1), 9);
    EXPECT_EQ(frame[4], 1);
    // A frame normally takes L + 7 bytes: 8 for L = 1 and 12 for L = 5. A progress frame with L =
    // 1 carries a data byte that L leaves out, hence 9. A scanner using the plain rule would look
    // for the CRC one byte too early.
    EXPECT_EQ(BootFrameLength(1, boot::Progress), 9);
    EXPECT_EQ(BootFrameLength(5, boot::Progress), 12);
    EXPECT_EQ(BootFrameLength(1, boot::SelectProcessor), 8);
}

} // namespace
} // namespace pv
