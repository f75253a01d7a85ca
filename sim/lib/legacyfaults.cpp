/*
 * Applies ID and length faults to an older-series reply in list order, each on the result of the
 * one before, and then renews the CRC.
 */
#include "lib/legacyfaults.h"

#include "lib/frames.h"

namespace pvsim {

QByteArray spoilLegacyReply(QByteArray frame, const std::vector<Fault> &hit)
{
    // 02, ACK/NAK, ID, L ... 03, CRC.
    if (frame.size() < 6)
        return frame;
    bool changed = false;
    for (const Fault &f : hit) {
        if (f.kind == FaultKind::WrongSlave) {
            frame[2] = char(f.code ? f.code : (quint8(frame.at(2)) + 1) & 0xFF);
            changed = true;
        } else if (f.kind == FaultKind::OverLength) {
            frame[3] = char((quint8(frame.at(3)) + (f.bytes > 0 ? f.bytes : 4)) & 0xFF);
            changed = true;
        }
    }
    // The old two CRC bytes are cut off first. An untouched frame goes back with the CRC it came
    // with.
    return changed ? appendCrc(frame.left(frame.size() - 2)) : frame;
}

} // namespace pvsim
