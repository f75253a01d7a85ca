#pragma once
#include <cstdint>

// The ID probe of the inverter family's service frame, apart from the
// protocol object so that its acceptance can be tested on bare bytes.
// Modbus::ProbeId, ScanIds and SetLinkSpeed (discovery.cpp) use these.
namespace pv {

// Probe request: address, 00, FF FF, length 01, command 00, CRC.
inline constexpr int kProbeRequestLength = 8;
// A full probe reply: FF FF, address, one byte, 05, 00, the device word, CRC.
inline constexpr int kProbeReplyLength = 12;
// The lowest and highest address that a scan may probe: 0 is the broadcast
// address, 255 the address of the one device behind a point-to-point link.
inline constexpr int kFirstScanId = 1;
inline constexpr int kLastScanId = 254;

// Writes the probe for id into frame (8 bytes); returns 8.
int BuildProbeFrame(uint8_t *frame, int id);

// True when bytes hold the answer of the inverter at id: at least 10 bytes,
// FF FF at 0 and 1, id at 2, 05 at 4, 00 at 5. The device word (bytes 6 to
// 9, least significant first) goes to *deviceWord when given. Byte 3 and the
// CRC are not tested.
bool ProbeReplyMatches(const uint8_t *bytes, int count, int id, uint32_t *deviceWord = nullptr);

} // namespace pv
