#pragma once
#include <QByteArray>

// Recognising the frames that arrive on a simulated link, and small helpers
// to build replies. The request forms are the console's: Modbus RTU, the
// inverter family's service frame, the Auto-ID frames by serial number, the
// older series' STX/ETX frame, and MBAP on Modbus TCP.
namespace pvsim {

enum class FrameKind {
    Modbus,      // address, function, data, CRC-16/MODBUS
    Service,     // address, 00, FF, FF, length, command, data, CRC (ID probe ...)
    AutoIdScan,  // 55 AA AC 0F 0C CC
    SerialQuery, // 55 BB, 16-byte serial, CRC
    SetId,       // AA 55, new ID, 16-byte serial, 55, new ID
    Legacy,      // 02 05 ID 02 class item CRC-16/ARC 03
    Mbap,        // Modbus TCP header and PDU
};

const char *frameKindName(FrameKind kind);

struct FrameScan {
    enum Status {
        Complete, // a whole frame of `length` bytes starts the buffer
        NeedMore, // the start fits a known form; more bytes must come
        Garbage,  // no known form; dropped once the line falls silent
    };
    Status status = NeedMore;
    int length = 0;
    FrameKind kind = FrameKind::Modbus;
};

// The serial, Wi-Fi and bridge links (RTU family).
FrameScan scanRtuStream(const QByteArray &buffer);
// The Modbus TCP link: MBAP frames, and the raw service frames that the ID
// probe sends there without a header.
FrameScan scanMbapStream(const QByteArray &buffer);

// frame plus its CRC-16/MODBUS, low byte first.
QByteArray appendCrc(QByteArray frame);
bool crcOk(const QByteArray &frame);
// The older series' 9-byte request: 02 05 ID 02 class item, CRC-16/ARC of
// bytes 1 to 5 (low byte first), 03.
QByteArray legacyRequest(int id, int cls, int item);

quint16 word(const QByteArray &bytes, int at); // high byte first
void putWord(QByteArray &bytes, quint16 value); // appends high byte first

} // namespace pvsim
