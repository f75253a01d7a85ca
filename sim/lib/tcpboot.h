#pragma once
#include <QByteArray>

// The bootloader of the device behind the Wi-Fi link and the bridge, in the
// TCP form of the service frames: a 16-bit device address in bytes 0 and 1
// of a request and in bytes 2 and 3 of a reply. The device's bootloader is
// the one of the serial bus; this is only how its frames travel.
namespace pvsim {

class Device;
struct Outcome;

// The address the console's TCP bootloader frames name, and that the
// device's TCP replies carry.
constexpr int kTcpBootAddress = 1;

// A frame this file serves rather than the serial path: a program frame
// (0x20) in the broadcast form 00 E0 that the bridge relays, or one
// addressed to the device (its 16-bit address, the Wi-Fi form).
bool isTcpBootFrame(const QByteArray &frame, int deviceId);

// The device's answer. An addressed program frame is acknowledged with
// FF FF, the address, 05, A0, the block address and the CRC; a broadcast one
// gets nothing but the retry request for a lost block.
Outcome serveTcpBoot(Device &device, const QByteArray &frame, qint64 nowUs);

} // namespace pvsim
