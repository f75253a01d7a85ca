// Reading image rows back for sending, finding a row by address, and the
// grid that shows the rows.
#include "upgrade/firmwareimage.h"
#include "upgrade/imagegrid.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// Rows of 4 bytes at 0x1000, 0x1004, 0x1008 (erased), 0x100C (erased),
// 0x1010; row r holds r, r+1, r+2, r+3.
FirmwareImage fiveRowImage()
{
    FirmwareImage image(4);
    for (int r = 1; r <= 5; ++r) {
        const quint8 bytes[4] = {quint8(r), quint8(r + 1), quint8(r + 2), quint8(r + 3)};
        image.appendRow(0x1000 + quint32(r - 1) * 4, bytes, r != 3 && r != 4);
    }
    return image;
}

TEST(ReadGridHexRow, NextAddressSkipsErasedRowsAndEndsAtTheStopAddress)
{
    const FirmwareImage image = fiveRowImage();
    HexRow row;
    struct Case {
        int row;
        quint32 stop;
        quint32 next;
    } cases[] = {
        {1, 0x3FFFF, 0x1004},
        {2, 0x3FFFF, 0x1010},      // rows 3 and 4 are erased
        {3, 0x3FFFF, 0x1010},      // an erased row itself still reads
        {5, 0x3FFFF, 0x40000},     // odd stop address rounded up
        {5, 0x40000, 0x40000},
        {5, 0x80000001, 0x80000001}, // negative as a signed number: kept
        {5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_EQ(ReadGridHexRow(c.row, row, image, 4, c.stop), 0);
        EXPECT_EQ(row.Address, 0x1000 + quint32(c.row - 1) * 4);
        EXPECT_EQ(row.NextAddress, c.next);
        EXPECT_EQ(row.Data[0], c.row);
        EXPECT_EQ(row.Data[3], c.row + 3);
    }
    EXPECT_EQ(ReadGridHexRow(0, row, image, 4, 0x3FFFF), 1);
    EXPECT_EQ(ReadGridHexRow(6, row, image, 4, 0x3FFFF), 1);
    EXPECT_EQ(ReadGridHexRow(1, row, FirmwareImage(4), 4, 0x3FFFF), 1);

    // The stop address as HexInfo holds it.
    ASSERT_EQ(ReadGridHexRow(5, row, image, 4, QStringLiteral("0x0003FFFF")), 0);
    EXPECT_EQ(row.NextAddress, 0x40000u);
}

TEST(ReadGridHexRow, BytesPastTheRowReadAsZeroAndRowOneMayBeAtZero)
{
    FirmwareImage image(2);
    const quint8 a[2] = {0xAA, 0xBB};
    image.appendRow(0, a);
    image.appendRow(2, a);
    HexRow row;
    row.Data.fill(0x55);
    ASSERT_EQ(ReadGridHexRow(1, row, image, 4, 3), 0);
    EXPECT_EQ(row.Address, 0u);
    EXPECT_EQ(row.NextAddress, 2u);
    EXPECT_EQ(row.Data[0], 0xAA);
    EXPECT_EQ(row.Data[1], 0xBB);
    EXPECT_EQ(row.Data[2], 0);
    EXPECT_EQ(row.Data[3], 0);
    EXPECT_EQ(row.Data[4], 0x55); // beyond the asked size: untouched
}

TEST(FindGridRowByValue, ExactLowerInsideTheLastOrNone)
{
    const FirmwareImage image = fiveRowImage();
    const struct {
        quint32 address;
        int row;
    } cases[] = {{0x1000, 1}, {0x1006, 2}, {0x100C, 4}, {0x0FFF, 0}, {0x1010, 5}, {0x1011, 5}, {0x1013, 5}, {0x1014, -1}, {0xFFFFFFFF, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(FindGridRowByValue(c.address, image), c.row) << std::hex << c.address;
    EXPECT_EQ(FindGridRowByValue(0, FirmwareImage(4)), -1);
}

TEST(ImageGridModel, ShowsNumberAddressAndBytes)
{
    const FirmwareImage image = fiveRowImage();
    ImageGridModel grid;
    EXPECT_EQ(grid.rowCount(), 0);
    grid.setImage(&image);
    ASSERT_EQ(grid.rowCount(), 5);
    ASSERT_EQ(grid.columnCount(), 6);
    EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString(), QString());
    EXPECT_EQ(grid.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Address"));
    EXPECT_EQ(grid.headerData(2, Qt::Horizontal).toString(), QStringLiteral("1"));
    EXPECT_EQ(grid.headerData(5, Qt::Horizontal).toString(), QStringLiteral("4"));
    auto cell = [&](int r, int c) { return grid.data(grid.index(r, c)).toString(); };
    EXPECT_EQ(cell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(2, 0), QString()); // erased row: no number
    EXPECT_EQ(cell(4, 0), QStringLiteral("5"));
    EXPECT_EQ(cell(4, 1), QStringLiteral("00001010"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("01"));
    EXPECT_EQ(cell(4, 5), QStringLiteral("08"));
    grid.setImage(nullptr);
    EXPECT_EQ(grid.rowCount(), 0);
}

} // namespace
} // namespace pv
