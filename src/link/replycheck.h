#pragma once
#include <cstdint>

// The tests a reply must pass before the link hands it to a caller as the
// answer to a request that Modbus::Request built. Frames that other routines
// send through the link (service and bootloader frames) keep their own,
// looser tests and never come here.
namespace pv {

// What a request lets its reply be.
struct ReplyShape {
    bool strict = false; // built by Modbus::Request: these tests apply
    uint8_t slave = 0;
    uint8_t function = 0;
    uint16_t quantity = 0; // the second argument, all 16 bits
    uint16_t transactionId = 0; // MBAP only
};

enum class ReplyVerdict {
    Ok,
    Exception,     // a well-formed exception reply (function + 0x80, a code)
    Short,         // too short to hold an address, a function code and a CRC
    BadCrc,
    ForeignSlave,  // another slave's address
    WrongFunction,
    WrongLength,   // the length or the byte count is not what the request implies
    WrongHeader,   // MBAP transaction or protocol identifier not the request's
};

// Register k of data bytes that carry registers high byte first (a Modbus
// reply from its fourth byte on, the older series' data).
inline uint16_t DataWord(const uint8_t *data, int k)
{
    return uint16_t(data[2 * k] << 8 | data[2 * k + 1]);
}

// Bytes of data that a read of count coils or discrete inputs brings back.
int coilBytes(uint16_t count);

// The length of the normal reply on an RTU link (address and CRC included):
// function 1 and 2 the coil bytes + 5, 3 and 4 2 x quantity + 5, 5 and 6 the
// 8-byte echo; 0 when the function code gives no fixed length.
int rtuReplyLength(uint8_t function, uint16_t quantity);

// An RTU reply (address, PDU, CRC). anyAddress: the console addressed 255 on
// a link with one device behind it, which may answer under its own ID.
ReplyVerdict checkRtuReply(const ReplyShape &shape, const uint8_t *frame, int len, bool anyAddress);

// A Modbus TCP reply as a whole MBAP frame (7-byte header with the unit
// identifier, then the PDU). The unit identifier is not compared.
ReplyVerdict checkMbapReply(const ReplyShape &shape, const uint8_t *frame, int len);

// An accepted reply to a read carries every data byte asked for: its byte
// count covers them and the frame received (len bytes) holds them.
inline bool replyCarries(const uint8_t *frame, int len, int dataBytes)
{
    return len >= 3 && frame[2] >= dataBytes && 3 + frame[2] <= len;
}

// Ok and Exception are the verdicts that let the reply stand.
inline bool replyStands(ReplyVerdict v) { return v == ReplyVerdict::Ok || v == ReplyVerdict::Exception; }

} // namespace pv
