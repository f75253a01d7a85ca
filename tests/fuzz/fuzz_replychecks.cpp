// A reply as it comes, against a request shape taken from the input's first
// bytes: the RTU and the MBAP check, and the read-data test after them.
#include "fuzzcheck.h"

#include "link/crc.h"
#include "link/replycheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    if (size < 6)
        return 0;
    ReplyShape shape;
    shape.strict = true;
    shape.slave = data[0];
    shape.function = data[1];
    shape.quantity = uint16_t(data[2] << 8 | data[3]);
    // The shift right binds first, so the low bit of data[5] is left for anyAddress: 0x03 gives a
    // low byte of 1 with anyAddress true.
    shape.transactionId = uint16_t(data[4] << 8 | data[5] >> 1);
    const bool anyAddress = data[5] & 1;
    const uint8_t *frame = data + 6;
    const int len = int(std::min<size_t>(size - 6, 1024));

    const ReplyVerdict rtu = checkRtuReply(shape, frame, len, anyAddress);
    if (replyStands(rtu)) {
        // The length is tested first, so the frame reads below stay inside the input.
        require(len >= 4 && CrcTrailerOk(frame, len));
        require(anyAddress || frame[0] == shape.slave);
        if (rtu == ReplyVerdict::Exception)
            require(len == 5 && frame[1] == (shape.function | 0x80));
        else
            require(frame[1] == shape.function);
        // A length of zero or less means the shape does not settle it, and the size is then not
        // compared.
        const int full = rtuReplyLength(shape.function, shape.quantity);
        if (rtu == ReplyVerdict::Ok && full > 0)
            require(len == full);
    }
    const ReplyVerdict mbap = checkMbapReply(shape, frame, len);
    if (replyStands(mbap)) {
        // The MBAP length counts what follows its own six leading bytes: a 9-byte frame announces
        // 3.
        require(len >= 8 && (frame[4] << 8 | frame[5]) == len - 6);
        require((frame[0] << 8 | frame[1]) == shape.transactionId && frame[2] == 0 && frame[3] == 0);
        require(frame[7] == (mbap == ReplyVerdict::Exception ? (shape.function | 0x80) : shape.function));
    }
    // The last value, len, can never be carried, since three bytes precede the data; the check
    // must refuse it.
    for (int asked : {0, 1, 2 * int(shape.quantity), len}) {
        if (len >= 3 && replyCarries(frame, len, asked))
            require(frame[2] >= asked && 3 + frame[2] <= len);
    }
    // Whole bytes, rounded up without a spare one: 9 coils need 2 bytes, as 16 is at least 9 and
    // below 17.
    fuzz::require(coilBytes(shape.quantity) * 8 >= shape.quantity && coilBytes(shape.quantity) * 8 < shape.quantity + 8);
    return 0;
}
