#pragma once
#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

// A loaded firmware image as the programming procedures see it: rows of one
// size per image, each with its address and its data, in ascending address
// order; a row that the loader found wholly erased has no number and is not
// sent by the program frames of command 0x20. Rows count from 1, as in the
// image grid that shows them (Grid_HEX, a view over this model).
namespace pv {

class FirmwareImage {
public:
    FirmwareImage() = default;
    explicit FirmwareImage(int rowSize) : m_rowSize(rowSize) {}

    int rowSize() const { return m_rowSize; }
    int rowCount() const { return int(m_addresses.size()); }
    bool isEmpty() const { return m_addresses.empty(); }

    // Rows 1..rowCount(); callers check the range.
    quint32 address(int row) const { return m_addresses[size_t(row - 1)]; }
    bool numbered(int row) const { return m_numbered[size_t(row - 1)] != 0; }
    const quint8 *rowData(int row) const { return m_data.data() + size_t(row - 1) * size_t(m_rowSize); }
    // All row data, row after row.
    const std::vector<quint8> &data() const { return m_data; }

    void reserve(int rows);
    // Appends a row of rowSize() bytes; addresses ascend from row to row.
    void appendRow(quint32 address, const quint8 *bytes, bool numbered = true);
    void setNumbered(int row, bool numbered);

    // The first numbered row after row, or 0 when none follows.
    int nextNumberedRow(int row) const;

    // The grid's cell texts: the row number ("" for an erased row), the
    // address in 8 upper-case hex digits, a data byte in 2.
    QString numberText(int row) const;
    QString addressText(int row) const;
    QString byteText(int row, int byte) const;

private:
    void buildNext() const;

    int m_rowSize = 0;
    std::vector<quint32> m_addresses;
    std::vector<quint8> m_numbered;
    std::vector<quint8> m_data;
    mutable std::vector<int> m_next; // next numbered row per row, built on demand
    mutable bool m_nextValid = false;
};

// One image row read back for sending.
struct HexRow {
    quint32 Address = 0;
    quint32 NextAddress = 0; // next numbered row's address; after the last, the stop address (odd ones rounded up)
    std::array<quint8, 255> Data{};
};

// Reads row (from 1) with rowSize bytes (at most 255; bytes past the image's
// own row size read as 0). Returns 0, or 1 when there is no such row: rows
// out of range, and any row after the first whose address is 0.
int ReadGridHexRow(int row, HexRow &out, const FirmwareImage &image, int rowSize, quint32 stopAddress);

// The row holding address: the row with that address, else the one before
// the first row above it (0 when that is row 1); the last row for an address
// inside it; -1 when the address lies past the last row.
int FindGridRowByValue(quint32 address, const FirmwareImage &image);

} // namespace pv
