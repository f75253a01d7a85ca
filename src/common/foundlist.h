#pragma once
#include <QtGlobal>

#include <array>

namespace pv {

// Per-address tables of the link, indexed by the slave address itself. The
// console addresses 0..255 (255 on the Wi-Fi and bridge transports), so every
// address has its entry; inverters are only ever found at 1..254.
inline constexpr int kIdTableSize = 256;
using IdTable = std::array<qint32, kIdTableSize>;

// The compact list of found inverters, in rising ID order: entries
// 0..count-1 hold the slave ID (low byte) and its baud index. The closing
// zero word follows the baud slots.
struct FoundList {
    static constexpr int kMaxEntries = 255;
    qint32 count = 0;
    std::array<qint32, kMaxEntries> ids{};
    std::array<qint32, kMaxEntries> bauds{};
    qint32 terminator = 0;
};

} // namespace pv
