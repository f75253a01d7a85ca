#include "link/crc.h"
#include "upgrade/imageload.h"
#include "upgrade/imageloadtexts.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace pv {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Largest record: count, address (2), type, 255 data bytes, checksum.
constexpr int kMaxRecordBytes = 5 + 255;
constexpr int kMaxDataRecord = 128;

struct Record {
    int count = 0;
    quint16 offset = 0;
    int type = 0;
    const quint8 *data = nullptr;
};

// Decodes the characters after the colon. False for anything that is not a
// whole record with a right checksum: odd or short lengths, characters that
// are not hexadecimal, a byte count that disagrees with the length.
bool decodeRecord(const char *s, qsizetype n, std::array<quint8, kMaxRecordBytes> &bytes, Record &rec)
{
    if (n < 10 || n % 2 != 0 || n / 2 > kMaxRecordBytes)
        return false;
    const int len = int(n / 2);
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) {
        const int hi = hexValue(s[2 * i]);
        const int lo = hexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[size_t(i)] = quint8(hi << 4 | lo);
        sum += bytes[size_t(i)];
    }
    if ((sum & 0xFF) != 0 || bytes[0] != len - 5)
        return false;
    rec.count = bytes[0];
    rec.offset = quint16(bytes[1] << 8 | bytes[2]);
    rec.type = bytes[3];
    rec.data = bytes.data() + 4;
    return true;
}

quint32 bigEndian(const quint8 *d, int n)
{
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | d[i];
    return v;
}

// Highest address of the image, unit of the addresses and the rows, from
// the records and the meta block; false (with the message in out) when the
// image cannot be laid out.
struct Layout {
    int rowSize = 32;
    int unit = 1;
    quint32 step = 32;
    quint32 start = 0;
    quint32 stop = 0; // meta block's stop: records from here on are left out
    qint64 rows = 0;
};

bool findUnit(const RawBlockList &blocks, Layout &lay)
{
    // The first record that reaches the next one's address tells how many
    // bytes one address step holds (2 for files that count 16-bit words).
    for (int i = 0; i + 1 < blocks.count(); ++i) {
        const qint32 stride = qint32(blocks.block(i + 1).Address - blocks.block(i).Address);
        const int len = blocks.block(i).Length;
        if (stride > 0 && len >= stride) {
            lay.unit = len / stride;
            if (lay.rowSize % lay.unit != 0)
                return false;
            lay.step = quint32(lay.rowSize / lay.unit);
            return true;
        }
    }
    return false;
}

bool inImage(const HexStruct &b, const Layout &lay)
{
    return b.Address >= lay.start && b.Address < lay.stop;
}

} // namespace

ImageLoad LoadHex(QByteArrayView text)
{
    ImageLoad out;
    out.kind = ImageLoad::Kind::Hex;

    RawBlockList blocks;
    blocks.reserve(text.size() / 40 + 1, text.size() / 2 + 1);
    std::array<quint8, kMaxRecordBytes> bytes{};
    std::bitset<256> loggedTypes;
    quint32 extended = 0;
    bool sawEnd = false;
    int lineNo = 0;

    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end && !sawEnd) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = nl ? nl : end;
        const char *line = p;
        p = nl ? nl + 1 : end;
        ++lineNo;
        // Text mode drops the carriage return; blanks after a record carry
        // nothing either.
        while (lineEnd > line && (lineEnd[-1] == '\r' || lineEnd[-1] == ' ' || lineEnd[-1] == '\t'))
            --lineEnd;
        if (lineEnd == line || line[0] != ':')
            continue;

        Record rec;
        if (!decodeRecord(line + 1, lineEnd - line - 1, bytes, rec)) {
            const qsizetype addrChars = std::clamp<qsizetype>(lineEnd - line - 3, 0, 4);
            out.upgradeLog << LogLine{hexChecksumErrorText(QString::fromLatin1(line + 3, addrChars), lineNo)};
            return out;
        }
        switch (rec.type) {
        case 0x00:
            if (rec.count > kMaxDataRecord) {
                out.upgradeLog << LogLine{hexRecordTooLongText(rec.count, kMaxDataRecord, lineNo), true};
                return out;
            }
            blocks.append(extended + rec.offset, rec.data, rec.count, lineNo);
            break;
        case 0x01:
            sawEnd = true;
            break;
        case 0x02:
            extended = bigEndian(rec.data, rec.count) * 16;
            break;
        case 0x04:
            extended = bigEndian(rec.data, rec.count) << 16;
            break;
        case 0x03:
        case 0x05:
            break;
        default:
            if (!loggedTypes.test(size_t(rec.type))) {
                loggedTypes.set(size_t(rec.type));
                out.upgradeLog << LogLine{hexRecordTypeIgnoredText(rec.type, lineNo)};
            }
            break;
        }
    }
    if (!sawEnd) {
        out.upgradeLog << LogLine{hexNoEndRecordText(lineNo), true};
        return out;
    }

    const int index = FindMetaBlock(blocks);
    MetaBlock meta;
    if (!takeMetaBlock(index >= 0 && ParseMetaBlock(blocks, index, meta, out.eventLog) == 0, meta, out))
        return out;
    if (meta.programSize > 32 && meta.programSize < 64) {
        out.messages << programSizeRefusal(meta.programSize, "32 or less, or 64 and more");
        return out;
    }

    Layout lay;
    lay.rowSize = meta.programSize >= 64 ? meta.programSize : 32;
    lay.start = meta.startAddress;
    lay.stop = meta.stopAddress;
    for (int i = 0; i < blocks.count(); ++i) {
        if (blocks.block(i).Length > lay.rowSize) {
            out.upgradeLog << LogLine{hexRecordTooLongText(blocks.block(i).Length, lay.rowSize, blocks.block(i).line), true};
            return out;
        }
    }
    if (!findUnit(blocks, lay)) {
        out.messages << QString::fromLatin1(AddressUnitText);
        return out;
    }

    // The rows run from the start address to the last byte of the last
    // record that begins below the stop address.
    bool any = false;
    quint64 last = 0;
    for (int i = 0; i < blocks.count(); ++i) {
        const HexStruct &b = blocks.block(i);
        if (!inImage(b, lay))
            continue;
        const quint64 units = b.Length > 0 ? quint64((b.Length + lay.unit - 1) / lay.unit) : 1;
        last = std::max(last, quint64(b.Address) + units - 1);
        any = true;
    }
    if (!any) {
        out.messages << QString::fromLatin1(NoRowsText);
        return out;
    }
    last = std::min<quint64>(last, 0xFFFFFFFFu);
    lay.rows = qint64((last - lay.start) / lay.step + 1);
    if (lay.rows * lay.rowSize > MaxImageBytes) {
        out.messages << QString::fromLatin1(ImageTooLargeText);
        return out;
    }

    // Gaps hold the fill byte; later records overwrite earlier ones.
    const size_t size = size_t(lay.rows) * size_t(lay.rowSize);
    std::vector<quint8> buffer(size, meta.fillValue);
    for (int i = 0; i < blocks.count(); ++i) {
        const HexStruct &b = blocks.block(i);
        if (!inImage(b, lay))
            continue;
        const size_t at = size_t(b.Address - lay.start) * size_t(lay.unit);
        if (at >= size)
            continue;
        std::memcpy(buffer.data() + at, blocks.data(i), std::min(size - at, size_t(b.Length)));
    }

    // A row is erased when the erase span from its first byte (at least 128
    // bytes, less one) and the row itself hold nothing but 0xFF. Runs of 0xFF
    // are counted backwards once, so the test costs nothing per row.
    const int erase = std::max<int>(meta.eraseSize, 128);
    const size_t need = size_t(std::max(erase - 1, lay.rowSize));
    std::vector<quint8> erased(size_t(lay.rows), 0);
    size_t run = 0;
    for (size_t pos = size; pos-- > 0;) {
        run = buffer[pos] == 0xFF ? run + 1 : 0;
        if (pos % size_t(lay.rowSize) == 0)
            erased[pos / size_t(lay.rowSize)] = run >= need ? 1 : 0;
    }

    FirmwareImage image(lay.rowSize);
    image.reserve(int(lay.rows));
    quint32 crc20 = 0xFFFF;
    qint64 length20 = 0;
    for (qint64 r = 0; r < lay.rows; ++r) {
        const quint8 *row = buffer.data() + size_t(r) * size_t(lay.rowSize);
        const bool numbered = erased[size_t(r)] == 0;
        image.appendRow(lay.start + quint32(r) * lay.step, row, numbered);
        if (numbered) {
            length20 += lay.rowSize;
            crc20 = Crc16Continue(row, quint32(lay.rowSize), quint8(crc20), quint8(crc20 >> 8));
        }
    }
    out.length10 = qint32(size);
    out.crc10 = qint32(Crc16(buffer.data(), quint32(size)));
    out.length20 = qint32(length20);
    out.crc20 = qint32(crc20);
    out.image = std::move(image);
    out.upgradeLog << LogLine{hexLengthText(out.length10, out.length20)};
    out.upgradeLog << LogLine{hexCrcText(out.crc10, out.crc20)};
    out.result = 0;
    return out;
}

ImageLoad LoadHexFile(const QString &path)
{
    return loadImageFile(path, MaxHexFileBytes, ImageLoad::Kind::Hex, &LoadHex);
}

} // namespace pv
