#pragma once
#include <QByteArray>
#include <cstdint>

// CRC routines of the inverter link. They touch no state of the protocol
// object, so every caller (frames, image loaders, the simulator) shares them.
namespace pv {

// CRC-16/MODBUS; the low byte of the result goes first on the wire.
uint32_t Crc16(const uint8_t *data, uint32_t count);
// The same computation continued from an earlier state (low, high byte).
uint32_t Crc16Continue(const uint8_t *data, uint32_t count, uint8_t low, uint8_t high);
// CRC-16/ARC over first..last, both included (the older series' STX/ETX frame).
uint32_t Crc16Zero(const uint8_t *first, const uint8_t *last);

// True when the last two of len bytes hold the CRC-16/MODBUS of the bytes
// before them, low byte first. Fewer than 2 bytes never pass.
bool CrcTrailerOk(const uint8_t *frame, int len);
// Appends the CRC-16/MODBUS of frame[0..len) at frame[len], frame[len+1];
// returns len + 2.
int AppendCrc16(uint8_t *frame, int len);
// The frame with its CRC-16/MODBUS appended.
QByteArray WithCrc16(QByteArray frame);

} // namespace pv
