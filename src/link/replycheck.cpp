/*
 * Judges a received frame against the request it should answer. The RTU and MBAP entry points
 * first test what their own framing adds, then hand the bare PDU to one shared check, so both
 * transports apply the same rules to function code and length. The first test that fails decides
 * the verdict, and nothing is kept between calls.
 */
#include "link/replycheck.h"

#include "link/crc.h"

namespace pv {
namespace {

// The PDU after the address byte: function code and data. pduLen counts the
// function code and the data, without address and CRC.
ReplyVerdict checkPdu(const ReplyShape &shape, const uint8_t *pdu, int pduLen)
{
    if (pduLen < 1)
        return ReplyVerdict::Short;
    const uint8_t fc = pdu[0];
    // Tested before the plain function code, or an exception would end as WrongFunction. Function
    // 3 is refused with 0x83 and one code byte.
    if (fc == (shape.function | 0x80))
        return pduLen == 2 ? ReplyVerdict::Exception : ReplyVerdict::WrongLength;
    if (fc != shape.function)
        return ReplyVerdict::WrongFunction;
    const int full = rtuReplyLength(shape.function, shape.quantity);
    if (full == 0)
        return ReplyVerdict::Ok;
    // Address and CRC are 3 of the RTU length.
    if (pduLen != full - 3)
        return ReplyVerdict::WrongLength;
    switch (shape.function) {
    case 1:
    case 2:
    case 3:
    case 4:
        // Reading 10 registers gives full = 25, so the PDU has 22 bytes and its byte count must be
        // 20.
        if (pdu[1] != full - 5)
            return ReplyVerdict::WrongLength;
        break;
    default: break;
    }
    return ReplyVerdict::Ok;
}

} // namespace

int coilBytes(uint16_t count)
{
    // A started byte counts whole: 10 coils take 2 bytes.
    return count / 8 + (count % 8 ? 1 : 0);
}

int rtuReplyLength(uint8_t function, uint16_t quantity)
{
    switch (function) {
    case 1:
    case 2: return coilBytes(quantity) + 5;
    case 3:
    case 4: return 2 * int(quantity) + 5;
    case 5:
    case 6: return 8;
    default: return 0;
    }
}

ReplyVerdict checkRtuReply(const ReplyShape &shape, const uint8_t *frame, int len, bool anyAddress)
{
    if (!frame || len < 4)
        return ReplyVerdict::Short;
    if (!CrcTrailerOk(frame, len))
        return ReplyVerdict::BadCrc;
    if (!anyAddress && frame[0] != shape.slave)
        return ReplyVerdict::ForeignSlave;
    return checkPdu(shape, frame + 1, len - 3);
}

ReplyVerdict checkMbapReply(const ReplyShape &shape, const uint8_t *frame, int len)
{
    if (!frame || len < 8)
        return ReplyVerdict::Short;
    const int tid = frame[0] << 8 | frame[1];
    const int protocol = frame[2] << 8 | frame[3];
    const int length = frame[4] << 8 | frame[5];
    if (tid != shape.transactionId || protocol != 0)
        return ReplyVerdict::WrongHeader;
    // The length field counts from the unit identifier on, so the six bytes before it are left
    // out.
    if (length != len - 6)
        return ReplyVerdict::WrongLength;
    return checkPdu(shape, frame + 7, len - 7);
}

} // namespace pv
