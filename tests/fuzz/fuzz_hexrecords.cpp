// Well-formed records with any content: the input is read as a list of
// records (type, address, length, data) and written as HEX text with right
// checksums, so the fuzzer reaches the meta block, the address unit, the
// rows and the erased marks instead of stopping at a checksum.
#include "fuzzcheck.h"

#include <QByteArray>

#include <algorithm>

namespace {

void appendRecord(QByteArray &text, quint8 type, quint16 address, const uint8_t *d, int n)
{
    static const char digits[] = "0123456789ABCDEF";
    quint8 sum = quint8(n + (address >> 8) + (address & 0xFF) + type);
    auto byte = [&](quint8 b) {
        text.append(digits[b >> 4]);
        text.append(digits[b & 0xF]);
    };
    text.append(':');
    byte(quint8(n));
    byte(quint8(address >> 8));
    byte(quint8(address & 0xFF));
    byte(type);
    for (int i = 0; i < n; ++i) {
        byte(d[i]);
        sum = quint8(sum + d[i]);
    }
    byte(quint8(-sum));
    text.append('\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray text;
    size_t i = 0;
    while (i + 4 <= size) {
        // Types above 5 mostly become data records, so that data dominates.
        const quint8 type = data[i] < 0xF0 ? 0 : quint8(data[i] - 0xF0);
        const quint16 address = quint16(data[i + 1] << 8 | data[i + 2]);
        const int n = std::min<int>(data[i + 3], int(size - i - 4));
        appendRecord(text, type, address, data + i + 4, n);
        i += 4 + size_t(n);
    }
    if (size % 7 != 0)
        text += ":00000001FF\n";
    pv::fuzz::checkLoad(pv::LoadHex(text));
    return 0;
}
