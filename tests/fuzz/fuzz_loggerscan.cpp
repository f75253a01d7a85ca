// A data-logger scan reply's serial bytes, a baud-index word and the scan
// range's address texts as they come.
#include "fuzzcheck.h"

#include "link/loggerscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace pv;
    using fuzz::require;
    const int count = int(std::min<size_t>(size, 1024));
    const QString serial = LoggerSerialChars(data, count);
    require(serial.size() <= count);
    for (QChar c : serial)
        require(c.unicode() >= 0x30 && c.unicode() <= 0x5A);
    // Reads at most four big-endian words, at offsets 0, 2, 4 and 6; bytes 0x01 0x02 give 0x0102.
    // The i + 1 test keeps the second byte inside the input.
    for (int i = 0; i + 1 < count && i < 8; i += 2) {
        const QString rate = LoggerRateText(data[i] << 8 | data[i + 1]);
        require(rate.isEmpty() || rate.toInt() >= 9600);
    }

    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), count);
    if (const auto ip = ParseIpv4(text)) {
        QStringList parts;
        for (int n : *ip) {
            require(n >= 0 && n <= 255);
            parts << QString::number(n);
        }
        // Whatever spelling was accepted, its numbers written back in plain decimal must parse to
        // the same address.
        require(ParseIpv4(parts.join(u'.')) == ip);
    }
    return 0;
}
