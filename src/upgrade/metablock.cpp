/*
 * Finds the meta block inside image data held as blocks, decodes its 27 field bytes and turns them
 * into log lines, page texts and the fields of HexInfo. A filled RawBlockList goes to one of the
 * two find functions, which gives the index of the block where the start marker completes; the
 * matching parse function then gathers a window of bytes from that block on. The fields are taken
 * from directly before the last end marker in that window, so the start marker only says where to
 * begin looking. The HEX and binary forms share the search pass and the decoding.
 */
#include "upgrade/metablock.h"

#include <algorithm>

namespace pv {
namespace {

const char *const kBanner =
    "||----------------------------------Load Hex File-------------------------------||";

// The prefix is added after toUpper, so its x stays small. Digits are padded but not cut: 0x1F
// with four digits gives "0x001F".
QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

// One pass of the marker search over the blocks as one byte stream. A match
// that completes in block 0 is noted but does not end the pass (a later one
// replaces it); the result 0 therefore also stands for "not found".
int markerPass(const RawBlockList &blocks, const std::array<quint8, 7> &marker, int matchLength)
{
    int noted = 0;
    // Marker bytes matched so far. The count is carried from block to block, so a marker split
    // over two blocks is found and counts for the block that holds its last needed byte.
    int m = 0;
    for (int i = 0; i < blocks.count(); ++i) {
        const quint8 *d = blocks.data(i);
        const int n = blocks.block(i).Length;
        for (int j = 0; j < n; ++j) {
            const quint8 b = d[j];
            if (b == marker[size_t(m)])
                ++m;
            else
                m = b == marker[0] ? 1 : 0;
            if (m == matchLength) {
                noted = i;
                if (i > 0)
                    return i;
                // The rest of block 0 is not searched after a match in it; the pass goes on with
                // block 1.
                m = 0;
                break;
            }
        }
    }
    return noted;
}

// The window of a decoder: data bytes of the blocks from index on, block by
// block, until maxBlocks blocks are taken or the window holds at least
// stopAt bytes; then cut to cap bytes.
std::vector<quint8> window(const RawBlockList &blocks, int index, int maxBlocks, int stopAt, int cap)
{
    std::vector<quint8> w;
    if (index < 0)
        return w;
    // The size is tested before a block is added, so the last one may run past stopAt. With stopAt
    // 512, four blocks of 128 bytes fill the window and a fifth is not taken, while five 16-byte
    // records give 80 bytes.
    for (int i = index; i < blocks.count() && i - index < maxBlocks && int(w.size()) < stopAt; ++i)
        w.insert(w.end(), blocks.data(i), blocks.data(i) + blocks.block(i).Length);
    // Four blocks of 127 bytes and one of 128 make 636 bytes, which a cap of 512 cuts here.
    if (int(w.size()) > cap)
        w.resize(size_t(cap));
    return w;
}

// Position of the last full end marker in the window, or -1.
int lastEndMarker(const std::vector<quint8> &w)
{
    const int k = int(MetaEndMarker.size());
    // The size is made signed before the subtraction, so a window shorter than the marker starts
    // below zero and gives -1 instead of a huge index.
    for (int p = int(w.size()) - k; p >= 0; --p) {
        if (std::equal(MetaEndMarker.begin(), MetaEndMarker.end(), w.begin() + p))
            return p;
    }
    return -1;
}

// Takes each text by name from MetaLabelTexts, so that the log and the page agree. A name not
// found there leaves its line with an empty value, so a renamed label must be changed here too.
void logFields(const MetaBlock &meta, QStringList &log)
{
    const auto texts = MetaLabelTexts(meta);
    auto text = [&](const char *name) {
        for (const auto &t : texts) {
            if (t.first == QLatin1String(name))
                return t.second;
        }
        return QString();
    };
    log << QString::fromLatin1(kBanner);
    log << QStringLiteral("MetaBlock Version: ") + text("L_METAVERSION");
    log << QStringLiteral("Product ID: ") + text("L_PRODUCTID");
    log << QStringLiteral("Processor: ") + text("L_PROCESSOR");
    log << QStringLiteral("Hardware Version: ") + text("L_HVERSION");
    log << QStringLiteral("Software Version: ") + text("L_SVERSION");
    log << QStringLiteral("Start Address: ") + text("L_STARTADDR");
    log << QStringLiteral("Stop Address: ") + text("L_STOPADDR");
    log << QStringLiteral("Erase Size: ") + text("L_ERASESIZE");
    log << QStringLiteral("Fill Value: ") + text("L_FILLVALUE");
    log << QStringLiteral("Checksum: ") + text("L_CHECKSUM");
    log << QStringLiteral("Baud Rate: ") + text("L_BAUDRATE");
    log << QStringLiteral("Program Size: ") + text("L_PROGRAMSIZE");
    log << QStringLiteral("Delay: ") + text("Combo_Delay");
}

int parseWindow(const std::vector<quint8> &w, bool logBytes, MetaBlock &meta, QStringList &eventLog)
{
    const int p = lastEndMarker(w);
    // Covers both a missing end marker (-1) and one with fewer than 27 bytes before it; meta and
    // the log are then left as they were.
    if (p < MetaFieldBytes)
        return 1;
    if (logBytes) {
        // Goes backwards from the byte next to the marker. With p at 27 there is no 28th byte, and
        // 27 lines are logged.
        for (int i = p - 1; i >= std::max(0, p - 28); --i)
            eventLog << QString::number(w[size_t(i)], 16).toUpper().rightJustified(2, u'0');
    }
    meta = DecodeMetaFields(w.data() + (p - MetaFieldBytes));
    logFields(meta, eventLog);
    return 0;
}

} // namespace

void RawBlockList::reserve(qsizetype blocks, qsizetype bytes)
{
    m_blocks.reserve(size_t(blocks));
    m_bytes.reserve(size_t(bytes));
}

// The data must not point into this list's own store, because the insert may move it. The offset
// is noted before the insert: after a first block of 16 bytes the second gets 16.
void RawBlockList::append(quint32 address, const quint8 *data, int length, int line)
{
    HexStruct b;
    b.Address = address;
    b.Length = length;
    b.Offset = qint64(m_bytes.size());
    b.line = line;
    m_bytes.insert(m_bytes.end(), data, data + length);
    m_blocks.push_back(b);
}

// The pointer holds only until the next append, which may move the store; the offsets stay right.
const quint8 *RawBlockList::data(int i) const
{
    return m_bytes.data() + m_blocks[size_t(i)].Offset;
}

int FindMetaBlock(const RawBlockList &blocks)
{
    const int e = markerPass(blocks, MetaEndMarker, 7);
    const int s = markerPass(blocks, MetaStartMarker, 7);
    // An end result of 0 is never above s, so a missing end marker gives -1. Markers that complete
    // in the same block are refused as well. With s at 3, an e of 7 is accepted and 8 is not.
    return (s < e && e - s <= 4) ? s : -1;
}

int FindBinMetaBlock(const RawBlockList &blocks)
{
    const int e = markerPass(blocks, MetaEndMarker, 6);
    const int s = markerPass(blocks, MetaStartMarker, 6);
    // Here e may equal s, since a 128-byte piece has room for both markers and the fields between
    // them (7 + 27 + 7 = 41 bytes).
    return (e >= 1 && e - s <= 4) ? s : -1;
}

int ParseMetaBlock(const RawBlockList &blocks, int index, MetaBlock &meta, QStringList &eventLog)
{
    // Five blocks are the start block and the four after it, the farthest that FindMetaBlock lets
    // the end marker lie.
    return parseWindow(window(blocks, index, 5, 512, 512), false, meta, eventLog);
}

int ParseBinMetaBlock(const RawBlockList &blocks, int index, MetaBlock &meta, QStringList &eventLog)
{
    return parseWindow(window(blocks, index, blocks.count(), 1024, 1 << 30), true, meta, eventLog);
}

// Reads f[0] to f[26] without a length check; parseWindow makes sure that 27 bytes are there.
MetaBlock DecodeMetaFields(const quint8 *f)
{
    auto u16 = [f](int o) { return quint16(f[o] | (f[o + 1] << 8)); };
    auto u32 = [f](int o) {
        // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
        // be shifted into the sign bit.
        return quint32(f[o]) | (quint32(f[o + 1]) << 8) | (quint32(f[o + 2]) << 16) | (quint32(f[o + 3]) << 24);
    };
    MetaBlock m;
    m.versionMinor = f[0];
    m.versionMajor = f[1];
    m.productId = u32(2);
    m.processor = f[6];
    m.hwMinor = f[7];
    m.hwMajor = f[8];
    m.swMinor = f[9];
    m.swMajor = f[10];
    m.baudRate = u16(11);
    m.startAddress = u32(13);
    m.stopAddress = u32(17);
    m.eraseSize = f[21];
    m.programSize = f[22];
    m.delay = f[23];
    m.fillValue = f[24];
    m.checksum = u16(25);
    return m;
}

QString VersionText(int major, int minor)
{
    return QString::number(major) + u'.' + QString::number(minor).rightJustified(2, u'0');
}

QList<QPair<QString, QString>> MetaLabelTexts(const MetaBlock &m)
{
    // The product number is shown as signed, so 0xFFFFFFFF appears as "-1", while ApplyMetaBlock
    // keeps it as "0xFFFFFFFF".
    return {
        {QStringLiteral("L_METAVERSION"), VersionText(m.versionMajor, m.versionMinor)},
        {QStringLiteral("L_PRODUCTID"), QString::number(qint32(m.productId))},
        {QStringLiteral("L_PROCESSOR"), QString::number(m.processor)},
        {QStringLiteral("L_HVERSION"), VersionText(m.hwMajor, m.hwMinor)},
        {QStringLiteral("L_SVERSION"), VersionText(m.swMajor, m.swMinor)},
        {QStringLiteral("L_BAUDRATE"), QString::number(m.baudRate)},
        {QStringLiteral("L_STARTADDR"), hex(m.startAddress, 8)},
        {QStringLiteral("L_STOPADDR"), hex(m.stopAddress, 8)},
        {QStringLiteral("L_ERASESIZE"), QString::number(m.eraseSize)},
        {QStringLiteral("L_PROGRAMSIZE"), QString::number(m.programSize)},
        {QStringLiteral("Combo_Delay"), QString::number(m.delay)},
        {QStringLiteral("L_FILLVALUE"), hex(m.fillValue, 2)},
        {QStringLiteral("L_CHECKSUM"), hex(m.checksum, 4)},
    };
}

QStringList MetaLabelNames()
{
    // Holds the same thirteen names as MetaLabelTexts, with the baud rate last; a label added
    // there has to be added here to be cleared too.
    return {QStringLiteral("L_METAVERSION"), QStringLiteral("L_PRODUCTID"), QStringLiteral("L_PROCESSOR"),
            QStringLiteral("L_HVERSION"),    QStringLiteral("L_SVERSION"),  QStringLiteral("L_STARTADDR"),
            QStringLiteral("L_STOPADDR"),    QStringLiteral("L_ERASESIZE"), QStringLiteral("L_PROGRAMSIZE"),
            QStringLiteral("Combo_Delay"),   QStringLiteral("L_FILLVALUE"), QStringLiteral("L_CHECKSUM"),
            QStringLiteral("L_BAUDRATE")};
}

void ApplyMetaBlock(const MetaBlock &m, HexInfo &info)
{
    info.MetaVersionMajor = m.versionMajor;
    info.MetaVersionMinor = m.versionMinor;
    info.ProductId = hex(m.productId, 8);
    info.Processor = m.processor;
    info.HwVersionMajor = m.hwMajor;
    info.HwVersionMinor = m.hwMinor;
    info.SwVersionMajor = m.swMajor;
    info.SwVersionMinor = m.swMinor;
    info.StartAddress = hex(m.startAddress, 8);
    info.StopAddress = hex(m.stopAddress, 8);
    info.EraseSize = m.eraseSize;
    info.ProgramSize = m.programSize;
    info.FillValue = hex(m.fillValue, 2);
    info.Checksum = hex(m.checksum, 4);
    info.Delay = m.delay;
    info.BaudRate = m.baudRate;
}

} // namespace pv
