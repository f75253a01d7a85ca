/*
 * Turns meta fields and raw data into the byte streams that the image code reads, so that a test
 * can state its input as values. A meta block is its start marker, the packed fields and the end
 * marker; sampleMeta supplies a filled-in block to vary. hexImage cuts data into records through
 * hexRecord, which adds length and checksum. The functions share no state, and equal arguments
 * give equal bytes.
 */
#pragma once
// Small image builders for the rule tests: a meta block from its fields and
// Intel HEX records with their checksums.
#include "upgrade/metablock.h"

#include <QByteArray>

namespace pv::test {

// The order of the calls is the layout of the block: 27 bytes, with each minor number before its
// major one and wider numbers low byte first. A start address of 0x08000000 becomes 00 00 00 08.
// With the two markers of 7 bytes the whole block has 41.
inline QByteArray metaFields(const MetaBlock &m)
{
    QByteArray f;
    auto u8 = [&](quint32 v) { f.append(char(v & 0xFF)); };
    auto u16 = [&](quint32 v) { u8(v); u8(v >> 8); };
    auto u32 = [&](quint32 v) { u16(v); u16(v >> 16); };
    u8(m.versionMinor); u8(m.versionMajor);
    u32(m.productId);
    u8(m.processor);
    u8(m.hwMinor); u8(m.hwMajor);
    u8(m.swMinor); u8(m.swMajor);
    u16(m.baudRate);
    u32(m.startAddress);
    u32(m.stopAddress);
    u8(m.eraseSize); u8(m.programSize); u8(m.delay); u8(m.fillValue);
    u16(m.checksum);
    return f;
}

inline QByteArray startMarker() { return QByteArray(reinterpret_cast<const char *>(MetaStartMarker.data()), 7); }
inline QByteArray endMarker() { return QByteArray(reinterpret_cast<const char *>(MetaEndMarker.data()), 7); }

inline QByteArray metaBlockBytes(const MetaBlock &m)
{
    return startMarker() + metaFields(m) + endMarker();
}

inline MetaBlock sampleMeta(quint32 start, quint32 stop)
{
    MetaBlock m;
    m.versionMajor = 1;
    m.versionMinor = 5;
    m.productId = 0x00C0FFEE;
    m.processor = 3;
    m.baudRate = 19200;
    m.startAddress = start;
    m.stopAddress = stop;
    m.delay = 100;
    m.fillValue = 0xFF;
    return m;
}

// The length field is one byte, so data may hold at most 255 bytes. Unlike the meta fields, the
// address goes high byte first.
inline QByteArray hexRecord(int type, quint16 address, const QByteArray &data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    for (char c : body)
        sum = quint8(sum + quint8(c));
    // The checksum is the negated sum, which makes all bytes of a record add up to 0 modulo 256.
    // For the end record 00 00 00 01 the sum is 1 and the checksum FF.
    body.append(char(quint8(-sum)));
    return ':' + body.toHex().toUpper() + '\n';
}

// Data from base in records of recordSize bytes (extended linear records
// where the upper address changes), then the end-of-file record.
inline QByteArray hexImage(quint32 base, const QByteArray &data, int recordSize = 16, bool withEnd = true)
{
    QByteArray out;
    // No 16-bit upper half can equal this start value, so the first data record gets an address
    // record in front even when base is below 64 KB.
    quint32 upper = 0xFFFFFFFF;
    for (qsizetype off = 0; off < data.size(); off += recordSize) {
        const quint32 a = base + quint32(off);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            out += hexRecord(4, 0, QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0')));
        }
        // The upper half is checked only where a record starts, so base and recordSize must be
        // chosen such that no record runs across a 64 KB boundary.
        out += hexRecord(0, quint16(a & 0xFFFF), data.mid(off, recordSize));
    }
    if (withEnd)
        out += ":00000001FF\n";
    return out;
}

// Code-like filler without 0xFF and without marker bytes.
inline QByteArray filler(int size, int seed = 1)
{
    QByteArray out(size, 0);
    // Unsigned arithmetic wraps in a defined way, so a seed gives the same bytes in each run.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(0x80 + ((x >> 16) % 0x70)); // 0x80..0xEF
    }
    return out;
}

} // namespace pv::test
