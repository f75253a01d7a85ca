/*
 * Turns a raw binary file into a firmware image. LoadBinFile passes the file's bytes to LoadBin,
 * which cuts them into rows, takes start address and program size from the meta block, and only
 * then numbers the rows and runs the checksum over them. LoadBin sets result to 0 at the very end,
 * after every refusal has had its chance to return.
 */
#include "link/crc.h"
#include "upgrade/imageload.h"
#include "upgrade/imageloadtexts.h"

#include <cstring>

namespace pv {
namespace {

constexpr int kBinRowSize = 128;

} // namespace

ImageLoad LoadBin(QByteArrayView file)
{
    ImageLoad out;
    out.kind = ImageLoad::Kind::Bin;
    if (file.size() > MaxImageBytes) {
        out.messages << QString::fromLatin1(ImageTooLargeText);
        return out;
    }

    // 128-byte rows, the last one padded with 0xFF.
    const size_t padded = (size_t(file.size()) + kBinRowSize - 1) / kBinRowSize * kBinRowSize;
    // 300 bytes become 384, three rows. The padding counts in both the length and the checksum.
    const int rows = int(padded / kBinRowSize);
    std::vector<quint8> data(padded, 0xFF);
    if (file.size() > 0)
        std::memcpy(data.data(), file.data(), size_t(file.size()));

    RawBlockList blocks;
    blocks.reserve(rows, qsizetype(padded));
    for (int r = 0; r < rows; ++r)
        blocks.append(0, data.data() + size_t(r) * kBinRowSize, kBinRowSize);

    const int index = FindBinMetaBlock(blocks);
    MetaBlock meta;
    if (!takeMetaBlock(index >= 0 && ParseBinMetaBlock(blocks, index, meta, out.eventLog) == 0, meta, out))
        return out;
    // The rows are cut at 128 bytes; another program size would number,
    // address and check rows that do not match the file.
    if (meta.programSize != kBinRowSize) {
        out.messages << programSizeRefusal(meta.programSize, "128 only");
        return out;
    }
    // Added in 64 bits so that the sum cannot wrap: 128 bytes at 0xFFFFFF80 just fit, 256 are
    // refused.
    if (quint64(meta.startAddress) + padded - 1 > 0xFFFFFFFFu) {
        out.messages << QString::fromLatin1(AddressSpaceText);
        return out;
    }

    FirmwareImage image(kBinRowSize);
    image.reserve(rows);
    quint32 crc = 0xFFFF;
    for (int r = 0; r < rows; ++r) {
        const quint8 *row = data.data() + size_t(r) * kBinRowSize;
        image.appendRow(meta.startAddress + quint32(r) * kBinRowSize, row);
        // The checksum so far goes back in as low and high byte, so the last row's value covers
        // the whole padded file.
        crc = Crc16Continue(row, kBinRowSize, quint8(crc), quint8(crc >> 8));
        out.eventLog << crcLineText(crc);
    }
    out.length20 = qint32(padded);
    out.crc20 = qint32(crc);
    out.image = std::move(image);
    out.upgradeLog << LogLine{binLengthText(out.length20)};
    out.upgradeLog << LogLine{binCrcText(out.crc20)};
    out.result = 0;
    return out;
}

ImageLoad LoadBinFile(const QString &path)
{
    return loadImageFile(path, MaxImageBytes, ImageLoad::Kind::Bin, &LoadBin);
}

} // namespace pv
