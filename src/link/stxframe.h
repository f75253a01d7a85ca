#pragma once
#include <cstdint>

// The older series' service frame and its reply.
//
// Request (9 bytes): 02 (STX), 05, ID, 02, class, item, CRC-16/ARC of the
// five bytes 05..item (low, high), 03 (ETX).
// Reply: 02, 06 (acknowledge) or 15 (refusal), ID, L, class, item, L - 2
// data bytes, 03, CRC-16/MODBUS of everything before it (low, high): L + 7
// bytes in all.
namespace pv {

constexpr int kStxFrameLength = 9;
constexpr uint8_t kStxAck = 0x06;

// Builds the request for id into frame (9 bytes).
void BuildStxFrame(uint8_t *frame, uint8_t id, uint8_t classByte, uint8_t itemByte);

// The length a reply announces once its byte 3 has come (L + 7), and never
// less than the 9 bytes of a reply without data.
int StxReplyLength(const uint8_t *bytes, int count);

// The data bytes (L - 2) of a reply that counts: it passed the link's
// check (accepted), byte 1 is the acknowledge, byte 2 the addressed id, and
// all L + 7 bytes it announces were received (len). -1 for any other.
int StxReplyData(const uint8_t *frame, int len, bool accepted, uint8_t id);

} // namespace pv
