/*
 * Damages a bootloader reply on purpose: it cuts off the CRC, applies the matching faults in turn
 * to the same body, so that their effects add up, and appends a new CRC only if something changed.
 */
#include "lib/bootfaults.h"

#include "lib/frames.h"

namespace pvsim {

QByteArray spoilBootReply(QByteArray frame, const std::vector<Fault> &hit)
{
    constexpr int kAddressAt = 2, kLengthAt = 4, kCodeAt = 5;
    if (frame.size() < kCodeAt + 3 || quint8(frame.at(0)) != 0xFF || quint8(frame.at(1)) != 0xFF)
        return frame;
    QByteArray body = frame.left(frame.size() - 2);
    bool changed = false;
    for (const Fault &f : hit) {
        if (f.kind == FaultKind::Exception) {
            body.truncate(kCodeAt + 1);
            body[kLengthAt] = 1;
            body[kCodeAt] = char(quint8(body.at(kCodeAt)) | 0x80);
            changed = true;
        } else if (f.kind == FaultKind::WrongFunction) {
            body[kCodeAt] = char(f.code ? f.code : quint8(body.at(kCodeAt)) ^ 0x01);
            changed = true;
        } else if (f.kind == FaultKind::WrongSlave) {
            // Without a code the address goes up by one and wraps, so 255 becomes 0.
            body[kAddressAt] = char(f.code ? f.code : (quint8(body.at(kAddressAt)) + 1) & 0xFF);
            changed = true;
        }
    }
    return changed ? appendCrc(body) : frame;
}

} // namespace pvsim
