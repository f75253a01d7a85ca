#pragma once
#include "common/imagemarkers.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <vector>

// The meta block that every firmware image carries inside its own data, the
// block list in which the loaders look for it, and what a loaded image tells
// about itself (HexInfo). Qt Core only: the loaders, the fuzz targets and the
// benchmark use this without any window.
namespace pv {

// Meta data of the loaded image, with the lengths and CRCs of its rows. The
// text fields keep the "0x" forms that the programming steps read back.
struct HexInfo {
    quint8 MetaVersionMajor = 0;
    quint8 MetaVersionMinor = 0;
    QString ProductId;  // "0x" + 8 hex digits
    qint32 Processor = 0;
    qint32 HwVersionMajor = 0;
    qint32 HwVersionMinor = 0;
    qint32 SwVersionMajor = 0;
    qint32 SwVersionMinor = 0;
    QString StartAddress; // "0x" + 8 hex digits
    QString StopAddress;  // "0x" + 8 hex digits
    qint32 EraseSize = 0;
    qint32 ProgramSize = 0;
    QString FillValue;  // "0x" + 2 hex digits
    QString Checksum;   // "0x" + 4 hex digits
    qint32 Delay = 0;
    qint32 FrameDelay = 0; // set by the upgrade run, never by a loader
    qint32 BaudRate = 0;
    qint32 Length10 = 0; // bytes of every row (program frames 0x10); HEX loads only
    qint32 Crc10 = 0;
    qint32 Length20 = 0; // bytes of the numbered rows (program frames 0x20)
    qint32 Crc20 = 0;
};

// The 27 field bytes decoded, all little-endian and unsigned.
struct MetaBlock {
    quint8 versionMinor = 0, versionMajor = 0;
    quint32 productId = 0;
    quint8 processor = 0;
    quint8 hwMinor = 0, hwMajor = 0;
    quint8 swMinor = 0, swMajor = 0;
    quint16 baudRate = 0;
    quint32 startAddress = 0;
    quint32 stopAddress = 0;
    quint8 eraseSize = 0;
    quint8 programSize = 0;
    quint8 delay = 0;
    quint8 fillValue = 0;
    quint16 checksum = 0;
};

// One block of image data for the meta-block search: a HEX data record, or
// a 128-byte piece of a binary file. The bytes live in the list's store so
// that a large image costs its data and a small header per block.
struct HexStruct {
    quint32 Address = 0; // for a HEX record: extended address + record offset
    qint32 Length = 0;   // at most 128
    qint64 Offset = 0;   // first data byte in RawBlockList::bytes
    int line = 0;        // line of the HEX record, for messages; 0 for binary
};

class RawBlockList {
public:
    void reserve(qsizetype blocks, qsizetype bytes);
    void append(quint32 address, const quint8 *data, int length, int line = 0);
    int count() const { return int(m_blocks.size()); }
    const HexStruct &block(int i) const { return m_blocks[size_t(i)]; }
    const quint8 *data(int i) const;

private:
    std::vector<HexStruct> m_blocks;
    std::vector<quint8> m_bytes;
};

// Index of the block in which the start marker completes, or -1. The HEX
// form matches all 7 marker bytes and needs the end marker in a later block
// at most 4 blocks on; the binary form matches 6 bytes and takes any end
// marker from block 1 on that lies at most 4 blocks after the start.
int FindMetaBlock(const RawBlockList &blocks);
int FindBinMetaBlock(const RawBlockList &blocks);

// Decodes the fields ending before the last end marker in the window that
// starts at block index (5 blocks, at most 512 bytes for HEX; up to 1,024
// bytes for binary). Returns 0 and appends the event-log lines (the binary
// form first the 28 bytes before the marker, one a line; then the banner and
// the 13 field lines), or 1 when there is no field area.
int ParseMetaBlock(const RawBlockList &blocks, int index, MetaBlock &meta, QStringList &eventLog);
int ParseBinMetaBlock(const RawBlockList &blocks, int index, MetaBlock &meta, QStringList &eventLog);

// The fields from 27 bytes.
MetaBlock DecodeMetaFields(const quint8 *fields);

// "1.05": major, a point, minor with at least two digits.
QString VersionText(int major, int minor);

// The texts the upgrade page shows, as (control name, text) in the order the
// decoder sets them; Combo_Delay gets the delay.
QList<QPair<QString, QString>> MetaLabelTexts(const MetaBlock &meta);
// The controls that emptying the view clears, in that order.
QStringList MetaLabelNames();

// Writes every decoded field into info; lengths, CRCs and FrameDelay stay.
void ApplyMetaBlock(const MetaBlock &meta, HexInfo &info);

} // namespace pv
