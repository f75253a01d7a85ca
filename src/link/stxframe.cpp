/*
 * Builds the older series' service request, measures and validates its reply, and runs the
 * exchange over the link shared with the Modbus requests. A zero from the send only means that the
 * exchange ran; whether a usable reply came is for StxReplyData to tell.
 */
#include "link/stxframe.h"

#include "link/crc.h"
#include "link/modbus.h"
#include "platform/clock.h"

#include <algorithm>

namespace pv {

namespace {
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kRequest = 0x05;
constexpr uint8_t kRequestLength = 0x02;
// STX, acknowledge, ID, L before the L bytes; ETX and the CRC after them.
constexpr int kFraming = 7;
} // namespace

void BuildStxFrame(uint8_t *frame, uint8_t id, uint8_t classByte, uint8_t itemByte)
{
    frame[0] = kStx;
    frame[1] = kRequest;
    frame[2] = id;
    frame[3] = kRequestLength;
    frame[4] = classByte;
    frame[5] = itemByte;
    // STX and ETX stay outside the CRC.
    const uint32_t crc = Crc16Zero(frame + 1, frame + 5);
    frame[6] = uint8_t(crc & 0xFF);
    frame[7] = uint8_t(crc >> 8);
    frame[8] = kEtx;
}

int StxReplyLength(const uint8_t *bytes, int count)
{
    if (count < 4)
        return kStxFrameLength;
    return std::max(kStxFrameLength, bytes[3] + kFraming);
}

int StxReplyData(const uint8_t *frame, int len, bool accepted, uint8_t id)
{
    if (!accepted || len < kStxFrameLength || frame[1] != kStxAck || frame[2] != id)
        return -1;
    const int announced = frame[3];
    // L includes class and item, so a value below 2 would yield a negative data size. L = 6 needs
    // 13 received bytes and yields 4 data bytes.
    if (announced < 2 || announced + kFraming > len)
        return -1;
    return announced - 2;
}

int32_t Modbus::SendStxCommand(uint8_t classByte, uint8_t itemByte)
{
    BuildStxFrame(Comm.TxBuf.data(), SlaveId, classByte, itemByte);
    TxLen = kStxFrameLength;
    {
        ExchangeGuard guard(*this);
        if (guard.refused())
            return 1;
        // Clears the strict expectation an earlier Request left behind, which this reply could not
        // meet.
        m_expect = ReplyShape{};
        m_stxReply = true;
        const uint32_t result = transact();
        m_stxReply = false;
        if (result != 0)
            return 1;
    }
    // Runs after the inner block has released the guard.
    clock().pumpMs(0);
    return 0;
}

} // namespace pv
