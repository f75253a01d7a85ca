/*
 * Recognises the program frames (0x20) of a firmware transfer and answers them for a simulated
 * device. isTcpBootFrame decides whether a frame concerns the device; serveTcpBoot passes it to
 * the device and, where that gives no answer, builds the 0xA0 acknowledgement itself.
 */
#include "lib/tcpboot.h"

#include "lib/device.h"
#include "lib/frames.h"

namespace pvsim {

namespace {

constexpr quint8 kProgram = 0x20;
constexpr quint8 kAck = 0xA0;
constexpr quint8 kTcpBroadcastRoute = 0xE0;
// Around the data of a 0x20 frame: header 6, two addresses 8, CRC 2.
constexpr int kProgramOverhead = 16;

quint8 tcpByteAt(const QByteArray &b, int i)
{
    // Without the cast, a signed char of 0xE0 would be negative and spoil comparisons and shifts.
    return quint8(b.at(i));
}

bool broadcastForm(const QByteArray &frame)
{
    return tcpByteAt(frame, 0) == 0x00 && tcpByteAt(frame, 1) == kTcpBroadcastRoute;
}

} // namespace

bool isTcpBootFrame(const QByteArray &frame, int deviceId)
{
    // The length is checked first, so the byte reads here and the data size in serveTcpBoot stay
    // in range.
    if (frame.size() < kProgramOverhead || tcpByteAt(frame, 5) != kProgram)
        return false;
    return broadcastForm(frame) || (tcpByteAt(frame, 0) | tcpByteAt(frame, 1) << 8) == deviceId;
}

Outcome serveTcpBoot(Device &device, const QByteArray &frame, qint64 nowUs)
{
    Outcome out = device.service(frame, kTcpBootAddress, nowUs);
    // The broadcast form, and a block lost (its retry request is the answer).
    if (broadcastForm(frame) || out.answered || device.bootloader().inApplication(nowUs))
        return out;
    quint32 address = 0;
    for (int k = 0; k < 4; ++k)
        address |= quint32(tcpByteAt(frame, 6 + k)) << (8 * k);
    const int ackOtherAt = device.bootloader().config().ackOtherAt;
    // At the configured block the acknowledgement names an address two blocks back: 272 bytes
    // carry 256 of data, so 0x1000 becomes 0x0E00.
    if (ackOtherAt > 0 && device.bootloader().blocksReceived() == ackOtherAt)
        address -= 2 * quint32(frame.size() - kProgramOverhead);
    QByteArray ack;
    ack.append(char(0xFF)).append(char(0xFF));
    ack.append(char(kTcpBootAddress & 0xFF)).append(char(kTcpBootAddress >> 8));
    ack.append(char(5)).append(char(kAck));
    for (int k = 0; k < 4; ++k)
        ack.append(char(address >> (8 * k)));
    out.answered = true;
    out.function = kProgram;
    out.frame = appendCrc(ack);
    return out;
}

} // namespace pvsim
