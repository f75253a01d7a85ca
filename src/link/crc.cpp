/*
 * Computes CRC-16 with the reflected polynomial, by table from 0xFFFF for MODBUS and bit by bit
 * from zero in Crc16Zero. The MODBUS helpers all rest on Crc16Continue, which takes its state as
 * arguments and returns it, so only constant tables are shared.
 */
#include "link/crc.h"

#include <array>

namespace pv {
namespace {

// The two byte tables of the table-driven CRC-16/MODBUS, derived from the
// reflected polynomial 0xA001 at compile time.
struct CrcTables {
    std::array<uint8_t, 256> high{};
    std::array<uint8_t, 256> low{};
};

constexpr CrcTables makeTables()
{
    CrcTables t;
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        // The table named high holds the low byte of each entry: i = 1 gives 0xC0C1, so high[1] is
        // 0xC1 and low[1] is 0xC0.
        t.high[i] = static_cast<uint8_t>(c & 0xFF);
        t.low[i] = static_cast<uint8_t>(c >> 8);
    }
    return t;
}

constexpr CrcTables kTables = makeTables();
static_assert(kTables.high[1] == 0xC1 && kTables.high[2] == 0x81 && kTables.high[3] == 0x40);
static_assert(kTables.low[1] == 0xC0 && kTables.low[2] == 0xC1 && kTables.low[4] == 0xC3);

} // namespace

// To continue a result, pass its bits 0 to 7 as low and 8 to 15 as high.
uint32_t Crc16Continue(const uint8_t *data, uint32_t count, uint8_t low, uint8_t high)
{
    uint8_t l = low;
    uint8_t h = high;
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t i = data[n] ^ l;
        // Uses the old h, so it must run before h is replaced.
        l = kTables.high[i] ^ h;
        h = kTables.low[i];
    }
    return (static_cast<uint32_t>(h) << 8) | l;
}

uint32_t Crc16(const uint8_t *data, uint32_t count)
{
    return Crc16Continue(data, count, 0xFF, 0xFF);
}

uint32_t Crc16Zero(const uint8_t *first, const uint8_t *last)
{
    uint16_t c = 0;
    for (const uint8_t *p = first; p <= last; ++p) {
        c ^= *p;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}

bool CrcTrailerOk(const uint8_t *frame, int len)
{
    if (len < 2)
        return false;
    const uint32_t crc = Crc16(frame, static_cast<uint32_t>(len - 2));
    return frame[len - 2] == (crc & 0xFF) && frame[len - 1] == ((crc >> 8) & 0xFF);
}

int AppendCrc16(uint8_t *frame, int len)
{
    const uint32_t crc = Crc16(frame, static_cast<uint32_t>(len));
    frame[len] = static_cast<uint8_t>(crc & 0xFF);
    frame[len + 1] = static_cast<uint8_t>((crc >> 8) & 0xFF);
    return len + 2;
}

QByteArray WithCrc16(QByteArray frame)
{
    const int len = int(frame.size());
    // Grown first, because AppendCrc16 writes two bytes past len.
    frame.resize(len + 2);
    AppendCrc16(reinterpret_cast<uint8_t *>(frame.data()), len);
    return frame;
}

} // namespace pv
