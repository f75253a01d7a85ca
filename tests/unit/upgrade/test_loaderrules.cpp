// Loader rules that the generated images do not reach: address records
// replacing each other, the erased-row rule at its edges, file and size
// refusals.
#include "imagebuilder.h"
#include "upgrade/imageload.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pv {
namespace {

using test::filler;
using test::hexImage;
using test::hexRecord;
using test::metaBlockBytes;
using test::sampleMeta;

int rowAt(const FirmwareImage &image, quint32 address)
{
    for (int r = 1; r <= image.rowCount(); ++r) {
        if (image.address(r) == address)
            return r;
    }
    return 0;
}

TEST(HexLoader, SegmentThenLinearRecordReplacesTheExtendedAddress)
{
    // 02 with 1000: offset 0010 lands at 0x00010010; 04 with 0001 then puts
    // offset 0100 at 0x00010100, not on top of the segment value.
    QByteArray data = filler(0x100);
    data.replace(0x30, 41, metaBlockBytes(sampleMeta(0x10000, 0x20000)));
    QByteArray text = hexRecord(2, 0, QByteArray::fromHex("1000"));
    for (int off = 0; off < data.size(); off += 16)
        text += hexRecord(0, quint16(off), data.mid(off, 16));
    text += hexRecord(4, 0, QByteArray::fromHex("0001"));
    text += hexRecord(0, 0x0100, QByteArray(16, char(0x11)));
    text += ":00000001FF\n";

    const ImageLoad r = LoadHex(text);
    ASSERT_EQ(r.result, 0) << r.messages.join(u'|').toStdString();
    EXPECT_EQ(r.image.address(1), 0x10000u);
    EXPECT_EQ(r.image.rowData(1)[0x10], quint8(data[0x10]));
    const int row = rowAt(r.image, 0x10100);
    ASSERT_GT(row, 0);
    EXPECT_EQ(r.image.rowData(row)[0], 0x11);
    EXPECT_EQ(row, r.image.rowCount()); // the image ends with that record
}

// 0xFF runs at the start of a row with 128-byte rows: the row must be wholly
// erased to lose its number, also where the erase span is shorter.
TEST(HexLoader, ErasedRowsAreWhollyErased)
{
    const struct {
        const char *what;
        quint8 eraseSize;
        int ffInRow2; // 0xFF bytes from the start of row 2, then data
        bool row2Numbered;
    } cases[] = {
        {"127 bytes of 0xFF and one data byte", 0, 127, true},
        {"the whole row", 0, 128, false},
        {"the whole row, but the 254-byte span reaches data", 255, 128, true},
        {"the whole span of 254 bytes", 255, 254, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MetaBlock m = sampleMeta(0, 0x10000);
        m.programSize = 128;
        m.eraseSize = c.eraseSize;
        QByteArray data = filler(128 * 6);
        data.replace(20, 41, metaBlockBytes(m));
        data.replace(128, c.ffInRow2, QByteArray(c.ffInRow2, char(0xFF)));
        const ImageLoad r = LoadHex(hexImage(0, data, 16));
        ASSERT_EQ(r.result, 0) << r.messages.join(u'|').toStdString();
        ASSERT_EQ(r.image.rowCount(), 6);
        EXPECT_EQ(r.image.numbered(2), c.row2Numbered);
        EXPECT_EQ(r.length20, c.row2Numbered ? 6 * 128 : 5 * 128);
    }
}

TEST(HexLoader, RecordLinesMayCarryBlanksAndOtherLinesAreSkipped)
{
    QByteArray data = filler(0x80);
    data.replace(0x10, 41, metaBlockBytes(sampleMeta(0, 0x10000)));
    const QByteArray plain = hexImage(0, data);
    QByteArray noisy = "; produced by hand\n\n" + plain;
    noisy.replace("\n", " \t\r\n");
    const ImageLoad a = LoadHex(plain);
    const ImageLoad b = LoadHex(noisy);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.crc10, b.crc10);
    EXPECT_EQ(a.image.rowCount(), b.image.rowCount());

    // A blank inside a record is no hexadecimal digit.
    QByteArray broken = plain;
    broken.insert(12, ' ');
    const ImageLoad c = LoadHex(broken);
    EXPECT_EQ(c.result, 1);
    ASSERT_EQ(c.upgradeLog.size(), 1);
    EXPECT_TRUE(c.upgradeLog[0].text.startsWith(QLatin1String("CheckSUM Error: ")));
}

TEST(HexLoader, OnlyAnEndRecordHasNoMetaBlock)
{
    const ImageLoad r = LoadHex(":00000001FF\r\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, QStringList{QStringLiteral("No Meta Block")});
    EXPECT_FALSE(r.meta.has_value());
}

TEST(ImageFiles, MissingFileAndOversizedBinaryAreRefused)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/none.hex");
    for (const ImageLoad &r : {LoadHexFile(missing), LoadBinFile(missing)}) {
        EXPECT_EQ(r.result, 1);
        ASSERT_EQ(r.upgradeLog.size(), 1);
        EXPECT_TRUE(r.upgradeLog[0].red);
        EXPECT_TRUE(r.upgradeLog[0].text.contains(missing));
    }

    const ImageLoad big = LoadBin(QByteArray(MaxImageBytes + 1, char(0xFF)));
    EXPECT_EQ(big.result, 1);
    EXPECT_EQ(big.messages, QStringList{QStringLiteral("Image larger than 16 MiB")});
    EXPECT_TRUE(big.eventLog.isEmpty());
}

} // namespace
} // namespace pv
