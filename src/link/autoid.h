#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// The Auto-ID frames by serial number, apart from the protocol object so
// that their bytes and their acceptance can be tested on bare buffers. They
// start with 55 or AA instead of a slave address and go straight to the
// serial port; the Modbus::AutoId* routines (autoid.cpp) send and read them.
namespace pv {

// A serial number as the scan table keeps it: 16 bytes and a terminating 0.
inline constexpr int kSerialBytes = 16;
using ScanSerial = std::array<char, kSerialBytes + 1>;

inline constexpr int kScanBroadcastLength = 6;
inline constexpr int kScanAnswerLength = 20;
inline constexpr int kSerialQueryLength = 20;
inline constexpr int kSerialReplyMinLength = 17;
inline constexpr int kSetIdLength = 21;
inline constexpr int kSetIdAnswerMinLength = 3;

// The IDs an inverter may be given by serial number.
inline constexpr int kFirstAssignableId = 1;
inline constexpr int kLastAssignableId = 249;
inline bool AssignableId(int id) { return id >= kFirstAssignableId && id <= kLastAssignableId; }

// 55 AA AC 0F and its CRC; returns 6.
int BuildScanBroadcast(uint8_t *frame);
// 55 BB, the 16 stored bytes, CRC over the first 18; returns 20.
int BuildSerialQuery(uint8_t *frame, const ScanSerial &serial);
// AA 55, new ID, the 16 stored bytes, 55, new ID (no CRC); returns 21.
int BuildSetIdFrame(uint8_t *frame, int id, const ScanSerial &serial);

// The serial numbers of the whole scan answers in bytes, in the order they
// came: at every position where 20 bytes fit and 55 AA with a valid CRC
// stand. Each is taken byte by byte while the byte is 0x30..0xA5, 0x00 or
// 0x20; the first other byte ends it and the rest stays 0.
std::vector<ScanSerial> ScanAnswersIn(const uint8_t *bytes, int count);

// The ID in a serial query answer for serial (55 BB, ID, then the first 14
// serial bytes), or 0 when bytes hold no such answer. The CRC is not tested.
int SerialReplyId(const uint8_t *bytes, int count, const ScanSerial &serial);

// True when bytes begin AA 55 id.
bool SetIdAnswerMatches(const uint8_t *bytes, int count, int id);

class Modbus;

// The data logger's carrier through one run over the scan table: switched
// (tries writes, then the settling wait) only when an entry needs another
// carrier than the one selected last.
class CarrierChoice {
public:
    CarrierChoice(Modbus &link, int tries) : m_link(link), m_tries(tries) {}
    void select(int carrier);

private:
    Modbus &m_link;
    int m_tries;
    int m_last = -1;
};

// The serial number up to its first zero byte (the commissioning log, the
// import's log lines).
QString SerialUpToZero(const ScanSerial &serial);
// The serial number as a row shows it: only the bytes 0x30..0x7A, in order.
QString SerialShown(const ScanSerial &serial);

} // namespace pv
