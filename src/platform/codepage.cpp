/*
 * Converts between 8-bit text and QString with one table for 0x80..0x9F; outside that range byte
 * and character have the same number. Decoding indexes the table and encoding searches it.
 * decodeText tries UTF-8 first, and its fallback cannot fail because each byte value has a
 * character.
 */
#include "platform/codepage.h"

#include <QStringDecoder>

namespace pv {
namespace {

// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int toCp1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    // The index gives the byte: 0x2122 is found at 25, so it becomes 0x99. U+0080 is not in the
    // table and yields -1.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

QString decodeCp1252(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // A plain char may be signed, which would make the table index negative.
        const auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = QChar((b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

QByteArray encodeCp1252(const QString &text, bool *lossless)
{
    QByteArray out;
    out.reserve(text.size());
    bool all = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const int b = toCp1252(c);
        if (b < 0) {
            // The flag is the only sign of a loss, since a '?' already in the text encodes to the
            // same byte.
            all = false;
            out.append('?');
            // A surrogate pair is one character: one '?' for both halves.
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        } else {
            out.append(static_cast<char>(b));
        }
    }
    if (lossless)
        *lossless = all;
    return out;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object; the conversion to QString does the work, so hasError() means
    // something only afterwards. Stateless makes a sequence cut off at the end an error.
    const QString s = dec.decode(bytes);
    Q_UNUSED(s);
    return !dec.hasError();
}

QString decodeText(const QByteArray &bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(bytes);
    if (!dec.hasError())
        return s;
    return decodeCp1252(bytes);
}

} // namespace pv
