/*
 * Stateless helpers that check an address, build the fixed serial-number read and turn reply bytes
 * and baud indexes into text.
 */
#include "link/loggerscan.h"

#include <QStringList>

#include <algorithm>

#include <array>

namespace pv {

std::optional<std::array<int, 4>> ParseIpv4(const QString &text)
{
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        // An empty part, as in "1..2.3", fails here, and three digits at most keep toInt from
        // overflowing.
        if (p.isEmpty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        out[size_t(i)] = p.toInt();
        if (out[size_t(i)] > 255)
            return std::nullopt;
    }
    return out;
}

int BuildLoggerScanRequest(uint8_t *frame)
{
    // The wire address is one below the register number: 60863 - 1 = 60862 = 0xEDBE. The caller's
    // frame must have room for all 12 bytes.
    const uint8_t request[12] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0xED, 0xBE, 0x00, 0x07};
    std::copy(std::begin(request), std::end(request), frame);
    return 12;
}

QString LoggerSerialChars(const uint8_t *bytes, int count)
{
    QString out;
    // Other bytes, such as zero padding or lower-case letters, are skipped, so the result may be
    // shorter than count.
    for (int i = 0; i < count; ++i)
        if (bytes[i] >= 0x30 && bytes[i] <= 0x5A)
            out += QChar(bytes[i]);
    return out;
}

QString LoggerRateText(int index)
{
    static const char *const rates[] = {"9600", "19200", "38400", "57600", "115200"};
    return index >= 1 && index <= 5 ? QString::fromLatin1(rates[index - 1]) : QString();
}

} // namespace pv
