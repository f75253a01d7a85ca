/*
 * Decides from the first bytes of a receive buffer whether they form a whole request, the start of
 * one, or nothing known. Each scan looks only at the frame that starts the buffer and removes
 * nothing; the caller gets a length and calls again with more bytes or with the rest. Special
 * openings are tested before plain Modbus, whose requests have no start mark and are told by
 * length and CRC. The other helpers build frames and pack words.
 */
#include "lib/frames.h"

#include "link/crc.h"

namespace pvsim {

namespace {

const uint8_t *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const uint8_t *>(b.constData());
}

// char may be signed, so without the cast a byte such as 0xAA would compare as negative and spoil
// the shifts in word(). The index must lie inside the array.
uint8_t at(const QByteArray &b, int i)
{
    return static_cast<uint8_t>(b.at(i));
}

FrameScan complete(int length, FrameKind kind)
{
    return {FrameScan::Complete, length, kind};
}

FrameScan needMore()
{
    return {FrameScan::NeedMore, 0, FrameKind::Modbus};
}

FrameScan garbage()
{
    return {FrameScan::Garbage, 0, FrameKind::Modbus};
}

bool crcOkPrefix(const QByteArray &b, int length)
{
    return pv::CrcTrailerOk(bytesOf(b), length);
}

bool isLegacy(const QByteArray &b)
{
    if (b.size() < 9 || at(b, 0) != 0x02 || at(b, 1) != 0x05 || at(b, 3) != 0x02 || at(b, 8) != 0x03)
        return false;
    const uint32_t crc = pv::Crc16Zero(bytesOf(b) + 1, bytesOf(b) + 5);
    return at(b, 6) == (crc & 0xFF) && at(b, 7) == ((crc >> 8) & 0xFF);
}

// Service frames: [address, route, FF, FF, length, command, data..., CRC].
FrameScan scanService(const QByteArray &b)
{
    const int n = int(b.size());
    if (n < 6)
        return needMore();
    // The progress request carries its one data byte with L = 1.
    const int total = at(b, 5) == 0x90 && at(b, 4) == 1 ? 9 : at(b, 4) + 7;
    if (n < total)
        return needMore();
    return crcOkPrefix(b, total) ? complete(total, FrameKind::Service) : garbage();
}

bool serviceStart(const QByteArray &b)
{
    const int n = int(b.size());
    // Byte 1: 00 direct, 35 through the data logger, E0 a broadcast.
    const bool route = n >= 2 && (at(b, 1) == 0x00 || at(b, 1) == 0x35 || at(b, 1) == 0xE0);
    return route && (n < 3 || at(b, 2) == 0xFF) && (n < 4 || at(b, 3) == 0xFF);
}

} // namespace

const char *frameKindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Modbus: return "modbus";
    case FrameKind::Service: return "service";
    case FrameKind::AutoIdScan: return "autoid-scan";
    case FrameKind::SerialQuery: return "serial-query";
    case FrameKind::SetId: return "set-id";
    case FrameKind::Legacy: return "legacy";
    case FrameKind::Mbap: return "mbap";
    }
    return "?";
}

FrameScan scanRtuStream(const QByteArray &b)
{
    const int n = int(b.size());
    if (n < 2)
        return needMore();
    const uint8_t b0 = at(b, 0);
    const uint8_t b1 = at(b, 1);

    if (b0 == 0x55 && b1 == 0xAA) {
        static const QByteArray scan = QByteArray::fromHex("55AAAC0F0CCC");
        // A partial frame is compared with as much of the pattern as has arrived, so a wrong byte
        // shows at once instead of after the sixth.
        if (n < 6)
            return b.startsWith(scan.left(n)) ? needMore() : garbage();
        return b.startsWith(scan) ? complete(6, FrameKind::AutoIdScan) : garbage();
    }
    if (b0 == 0x55 && b1 == 0xBB) {
        if (n < 20)
            return needMore();
        return crcOkPrefix(b, 20) ? complete(20, FrameKind::SerialQuery) : garbage();
    }
    if (b0 == 0xAA && b1 == 0x55) {
        if (n < 21)
            return needMore();
        // This form has no CRC. The 16 serial bytes end at byte 18, so the fixed 55 and the
        // repeated ID behind them are the only check.
        return at(b, 19) == 0x55 && at(b, 20) == at(b, 2) ? complete(21, FrameKind::SetId) : garbage();
    }
    // Must come before the function code test below, which would reject routes 00 and E0 as
    // garbage. Until both FF bytes are there the start is only a candidate.
    if (serviceStart(b))
        return n < 4 ? needMore() : scanService(b);

    // The STX frame looks like a coil write to slave 2 until its ninth byte.
    if (b0 == 0x02 && b1 == 0x05) {
        if (isLegacy(b))
            return complete(9, FrameKind::Legacy);
        // Eight bytes with a good Modbus CRC are a coil write. If that CRC fails and byte 3 is 02,
        // the buffer may still be an STX frame that lacks its closing 03, so the scan waits for
        // byte 9.
        if (n >= 8 && crcOkPrefix(b, 8))
            return complete(8, FrameKind::Modbus);
        if (n < 9 && (n < 4 || at(b, 3) == 0x02))
            return needMore();
        return garbage();
    }

    // Request function codes run from 1 to 127; the high bit marks exception replies.
    if (b1 == 0 || b1 >= 0x80)
        return garbage();
    // Address, function, two 16-bit fields and the CRC make 8 bytes. Functions 15 and 16 add a
    // byte count and that many data bytes: writing two registers has count 4, so 9 + 4 = 13 bytes.
    int total = 8;
    if (b1 == 15 || b1 == 16) {
        if (n < 7)
            return needMore();
        total = 9 + at(b, 6);
    }
    if (n < total)
        return needMore();
    return crcOkPrefix(b, total) ? complete(total, FrameKind::Modbus) : garbage();
}

FrameScan scanMbapStream(const QByteArray &b)
{
    const int n = int(b.size());
    // Bytes 2 and 3 tell the two forms apart: FF FF in a service frame, 00 00 as the protocol
    // identifier in an MBAP header.
    if (serviceStart(b))
        return n < 4 ? needMore() : scanService(b);
    if (n < 4)
        return needMore();
    if (at(b, 2) != 0 || at(b, 3) != 0)
        return garbage();
    if (n < 6)
        return needMore();
    // The length field counts what follows it, the unit identifier and the PDU: at least 2 bytes,
    // at most 1 + 253. A plain read request has length 6 and so takes 12 bytes in all. MBAP
    // carries no CRC to test.
    const int length = (at(b, 4) << 8) | at(b, 5);
    if (length < 2 || length > 254)
        return garbage();
    if (n < 6 + length)
        return needMore();
    return complete(6 + length, FrameKind::Mbap);
}

QByteArray appendCrc(QByteArray frame)
{
    return pv::WithCrc16(std::move(frame));
}

bool crcOk(const QByteArray &frame)
{
    return pv::CrcTrailerOk(bytesOf(frame), int(frame.size()));
}

QByteArray legacyRequest(int id, int cls, int item)
{
    QByteArray f;
    f.append(char(0x02));
    f.append(char(0x05));
    f.append(char(id));
    f.append(char(0x02));
    f.append(char(cls));
    f.append(char(item));
    const uint32_t crc = pv::Crc16Zero(bytesOf(f) + 1, bytesOf(f) + 5);
    f.append(char(crc & 0xFF));
    f.append(char((crc >> 8) & 0xFF));
    f.append(char(0x03));
    return f;
}

quint16 word(const QByteArray &bytes, int i)
{
    return quint16((at(bytes, i) << 8) | at(bytes, i + 1));
}

void putWord(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

} // namespace pvsim
