/*
 * Keeps image rows in flat arrays and finds rows by number or address. Rows count from 1 and the
 * arrays from 0, so each access subtracts one. The table of following numbered rows is built on
 * the first query and marked stale by any change to the rows. ReadGridHexRow combines a row's
 * bytes with that table's answer, while FindGridRowByValue searches the addresses directly.
 */
#include "upgrade/firmwareimage.h"

#include <algorithm>

namespace pv {
namespace {

QString hexDigits(quint32 value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

} // namespace

void FirmwareImage::reserve(int rows)
{
    m_addresses.reserve(size_t(rows));
    m_numbered.reserve(size_t(rows));
    m_data.reserve(size_t(rows) * size_t(m_rowSize));
}

void FirmwareImage::appendRow(quint32 address, const quint8 *bytes, bool numbered)
{
    m_addresses.push_back(address);
    m_numbered.push_back(numbered ? 1 : 0);
    m_data.insert(m_data.end(), bytes, bytes + m_rowSize);
    m_nextValid = false;
}

void FirmwareImage::setNumbered(int row, bool numbered)
{
    m_numbered[size_t(row - 1)] = numbered ? 1 : 0;
    m_nextValid = false;
}

// Walking backwards lets one pass serve all rows: with rows 1 and 3 of three numbered, the table
// becomes 3, 3, 0.
void FirmwareImage::buildNext() const
{
    m_next.assign(m_addresses.size(), 0);
    int next = 0;
    for (int r = rowCount(); r >= 1; --r) {
        m_next[size_t(r - 1)] = next;
        if (numbered(r))
            next = r;
    }
    m_nextValid = true;
}

int FirmwareImage::nextNumberedRow(int row) const
{
    if (row < 1 || row > rowCount())
        return 0;
    if (!m_nextValid)
        buildNext();
    return m_next[size_t(row - 1)];
}

QString FirmwareImage::numberText(int row) const
{
    return numbered(row) ? QString::number(row) : QString();
}

QString FirmwareImage::addressText(int row) const
{
    return hexDigits(address(row), 8);
}

QString FirmwareImage::byteText(int row, int byte) const
{
    return hexDigits(rowData(row)[byte], 2);
}

int ReadGridHexRow(int row, HexRow &out, const FirmwareImage &image, int rowSize, quint32 stopAddress)
{
    if (row < 1 || row > image.rowCount())
        return 1;
    out.Address = image.address(row);
    if (out.Address == 0 && row > 1)
        return 1;

    // The next row that is sent; after the last one, the stop address.
    const int next = image.nextNumberedRow(row);
    out.NextAddress = next > 0 ? image.address(next) : 0;
    // After the last numbered row NextAddress is 0, which is below any other row address and so
    // brings in the stop address.
    if (out.NextAddress < out.Address) {
        out.NextAddress = stopAddress;
        // An odd 0x0003FFFF becomes 0x00040000. Values above 0x7FFFFFFF are negative as qint32 and
        // stay unrounded.
        if (qint32(stopAddress) > 0 && (stopAddress & 1))
            out.NextAddress = stopAddress + 1;
    }

    const int n = std::clamp(rowSize, 0, int(out.Data.size()));
    const int have = std::min(n, image.rowSize());
    std::copy_n(image.rowData(row), have, out.Data.begin());
    std::fill(out.Data.begin() + have, out.Data.begin() + n, quint8(0));
    return 0;
}

int FindGridRowByValue(quint32 address, const FirmwareImage &image)
{
    // Addresses ascend, so the first row at or above the address decides.
    int lo = 1, hi = image.rowCount() + 1;
    // With rows at 0x100, 0x120 and 0x140, address 0x130 ends at row 3, and the method returns 2.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (image.address(mid) < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > image.rowCount()) {
        // An address inside the last row is that row's; only one past it
        // lies outside the image.
        const int last = image.rowCount();
        // The sum is taken in 64 bits so that it cannot wrap for a row near the top of the address
        // range.
        return last > 0 && quint64(address) < quint64(image.address(last)) + quint64(image.rowSize()) ? last : -1;
    }
    return image.address(lo) == address ? lo : lo - 1;
}

} // namespace pv
