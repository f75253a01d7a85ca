// The tests a reply to a built request must pass, one row per way a reply
// can be wrong.

#include "linktestkit.h"

#include "link/replycheck.h"

#include <gtest/gtest.h>

using namespace pv;
using linktest::hex;
using linktest::withCrc;

namespace {

// The casts cut the arguments to the field widths, so tests can pass plain ints. For a write,
// quantity holds the value written: 2500 with function 6 matches the 09c4 in the echo. The RTU
// rows leave the transaction identifier at 0; the MBAP test sets it.
ReplyShape shape(int slave, int fc, int quantity, int tid = 0)
{
    ReplyShape s;
    s.strict = true;
    s.slave = uint8_t(slave);
    s.function = uint8_t(fc);
    s.quantity = uint16_t(quantity);
    s.transactionId = uint16_t(tid);
    return s;
}

// Starts from a correct frame and exchanges its last two bytes, so the CRC value is right and just
// its byte order is wrong. The body must have a CRC whose two bytes differ, or the swap changes
// nothing.
QByteArray crcSwapped(const QByteArray &body)
{
    QByteArray f = withCrc(body);
    std::swap(f[f.size() - 1], f[f.size() - 2]);
    return f;
}

ReplyVerdict rtu(const ReplyShape &s, const QByteArray &f, bool any = false)
{
    return checkRtuReply(s, reinterpret_cast<const uint8_t *>(f.constData()), int(f.size()), any);
}

TEST(ReplyCheck, ImpliedLengths)
{
    // A read reply is 5 bytes (slave, function, byte count, two of CRC) plus the data. Coils are
    // packed 8 to a byte and rounded up: 8 give 1 + 5 = 6, 9 give 2 + 5 = 7. Registers take 2
    // bytes each: 12 give 24 + 5 = 29.
    EXPECT_EQ(rtuReplyLength(1, 8), 6);
    EXPECT_EQ(rtuReplyLength(1, 9), 7);
    EXPECT_EQ(rtuReplyLength(2, 16), 7);
    EXPECT_EQ(rtuReplyLength(3, 12), 29);
    EXPECT_EQ(rtuReplyLength(4, 2), 9);
    // All 16 bits of the quantity count, not the low byte alone.
    EXPECT_EQ(rtuReplyLength(3, 0x0102), 2 * 258 + 5);
    // A single write is answered by an 8-byte echo, so the second argument is the value written
    // here and does not change the length.
    EXPECT_EQ(rtuReplyLength(6, 2500), 8);
    EXPECT_EQ(rtuReplyLength(5, 0xFF00), 8);
    // 0 stands for a length the function code does not imply, not for an empty reply.
    EXPECT_EQ(rtuReplyLength(8, 1), 0);
}

TEST(ReplyCheck, RtuReplies)
{
    struct Row {
        const char *what;
        ReplyShape shape;
        QByteArray frame;
        bool anyAddress;
        ReplyVerdict verdict;
    };
    const ReplyShape read2 = shape(1, 3, 2);
    // A byte count of 06 still comes in a 9-byte frame, the very length 2 registers imply, so the
    // count itself has to be compared as well as the size.
    const Row rows[] = {
        {"good read", read2, withCrc(hex("010304000a000b")), false, ReplyVerdict::Ok},
        {"bad CRC", read2, hex("010304000a000b0000"), false, ReplyVerdict::BadCrc},
        {"CRC high byte first", read2, crcSwapped(hex("010304000a000b")), false, ReplyVerdict::BadCrc},
        {"foreign slave", read2, withCrc(hex("020304000a000b")), false, ReplyVerdict::ForeignSlave},
        {"any address on Wi-Fi", shape(255, 3, 2), withCrc(hex("070304000a000b")), true, ReplyVerdict::Ok},
        {"byte count 2 short of the request", read2, withCrc(hex("010302000a")), false, ReplyVerdict::WrongLength},
        {"byte count lies about the length", read2, withCrc(hex("010306000a000b")), false, ReplyVerdict::WrongLength},
        {"other function", read2, withCrc(hex("010404000a000b")), false, ReplyVerdict::WrongFunction},
        {"exception", read2, withCrc(hex("018302")), false, ReplyVerdict::Exception},
        {"exception of another function", read2, withCrc(hex("018402")), false, ReplyVerdict::WrongFunction},
        {"exception with extra bytes", read2, withCrc(hex("01830200")), false, ReplyVerdict::WrongLength},
        {"too short", read2, hex("0103"), false, ReplyVerdict::Short},
        {"write echo", shape(1, 6, 2500), hex("0106830f09c4978e"), false, ReplyVerdict::Ok},
        {"write echo cut short", shape(1, 6, 2500), withCrc(hex("0106830f")), false, ReplyVerdict::WrongLength},
        {"8 coils in one byte", shape(1, 1, 8), withCrc(hex("010101a5")), false, ReplyVerdict::Ok},
        {"9 coils in two bytes", shape(1, 1, 9), withCrc(hex("010102a501")), false, ReplyVerdict::Ok},
        {"9 coils in one byte", shape(1, 1, 9), withCrc(hex("010101a5")), false, ReplyVerdict::WrongLength},
        {"unknown length: function and CRC only", shape(1, 8, 0), withCrc(hex("01080000abcd")), false, ReplyVerdict::Ok},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(rtu(r.shape, r.frame, r.anyAddress), r.verdict);
    }
    // An exception is an answer from the slave, so it stands although it carries no data.
    EXPECT_TRUE(replyStands(ReplyVerdict::Exception));
    EXPECT_FALSE(replyStands(ReplyVerdict::WrongLength));
}

TEST(ReplyCheck, MbapReplies)
{
    const ReplyShape s = shape(1, 3, 2, 0x0203);
    struct Row {
        const char *what;
        QByteArray frame;
        ReplyVerdict verdict;
    };
    // The length field counts what follows it: unit identifier, function, byte count and 4 data
    // bytes make 7. The short row's own length, 5, is consistent, so it fails because 2 registers
    // need 4 data bytes and it brings 2.
    const Row rows[] = {
        {"good", hex("0203000000070103040001000b"), ReplyVerdict::Ok},
        {"unit identifier is not compared", hex("0203000000070903040001000b"), ReplyVerdict::Ok},
        {"another transaction", hex("0204000000070103040001000b"), ReplyVerdict::WrongHeader},
        {"another protocol", hex("0203000100070103040001000b"), ReplyVerdict::WrongHeader},
        {"length field disagrees", hex("0203000000080103040001000b"), ReplyVerdict::WrongLength},
        {"byte count short", hex("0203000000050103020001"), ReplyVerdict::WrongLength},
        {"exception", hex("020300000003018302"), ReplyVerdict::Exception},
        {"header alone", hex("020300000006"), ReplyVerdict::Short},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(checkMbapReply(s, reinterpret_cast<const uint8_t *>(r.frame.constData()), int(r.frame.size())),
                  r.verdict);
    }
}

} // namespace
