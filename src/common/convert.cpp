/*
 * Converts typed text to numbers, numbers to display text and text to Windows-1252 buffers, with
 * results that do not depend on the user's locale. Parsing goes through parseInt and parseDouble,
 * which report failure as a bool that the public functions turn into their own default. Number
 * texts with decimals end in fixed or general; the scaled formats reach them through
 * printQuotient, where the scale decides between the two.
 */
#include "common/convert.h"

#include "platform/codepage.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>

namespace pv {
namespace {

// Printf-style "%.Nf" in the C locale. The process runs under the user's
// locale (a comma on many desktops), so the C library's printf is no choice;
// to_chars prints exactly what printf prints in the C locale.
QString fixed(double v, int decimals)
{
    // The largest double has 309 digits before the point; with a sign, the point and the at most 9
    // decimals asked for here that makes 320 characters.
    char buf[384];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return QString();
    // to_chars writes no terminating zero, so the length comes from its end pointer.
    return QString::fromLatin1(buf, r.ptr - buf);
}

// "%g" in the C locale ("%.15g" with digits 15).
QString general(double v, int digits = 6)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    if (r.ec != std::errc())
        return QString();
    return QString::fromLatin1(buf, r.ptr - buf);
}

int decimalsOfScale(int scale)
{
    switch (scale) {
    case 1: return 0;
    case 10: return 1;
    case 100: return 2;
    case 1000: return 3;
    case 10000: return 4;
    default: return -1;
    }
}

QString printQuotient(float q, int scale)
{
    const int d = decimalsOfScale(scale);
    return d >= 0 ? fixed(q, d) : general(q);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// out is written only on success. Every character after the prefix must be a digit, so a trailing
// blank rejects the text.
bool parseInt(QStringView s, qint32 &out)
{
    qsizetype i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        neg = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with nothing after it, such as "-" or "$", is no number.
    if (i >= s.size())
        return false;
    quint64 v = 0;
    // The sign moves the decimal limit by one: -2147483648 passes and 2147483648 does not.
    const quint64 limit = hex ? 0xFFFFFFFFull : (neg ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0 || (!hex && d > 9))
            return false;
        v = v * (hex ? 16 : 10) + static_cast<quint64>(d);
        // Checked after each digit, v still fits 32 bits before the next multiplication, so the
        // 64-bit arithmetic cannot overflow however long the text is.
        if (v > limit)
            return false;
    }
    // Two's complement on a 32-bit pattern: "$FFFFFFFF" is -1, "-$1" is -1.
    const auto bits = static_cast<quint32>(v);
    out = static_cast<qint32>(neg ? 0u - bits : bits);
    return true;
}

bool parseDouble(const QString &text, double &out)
{
    // Built once, on the first call. Rejecting group separators makes "1,234" fail instead of
    // reading as 1234.
    static const QLocale c = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        return l;
    }();
    bool ok = false;
    const double v = c.toDouble(text, &ok);
    // Infinities and NaN would turn the callers' truncation into nonsense.
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

int countEqual(QByteArrayView a, QByteArrayView b, int n)
{
    int i = 0;
    while (i < n && i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

qint32 StrToIntOrZero(const QString &text)
{
    qint32 v = 0;
    if (text.isEmpty() || !parseInt(text, v))
        return 0;
    return v;
}

double StrToFloatRounded(const QString &text)
{
    if (text.isEmpty())
        return 0.0;
    double v = 0.0;
    if (!parseDouble(text, v))
        v = 0.0;
    // The shift follows the sign: -0.29 becomes -0.29001, which times 100 truncates to -29.
    return v < 0.0 ? v - 0.00001 : v + 0.00001;
}

double StrToFloatOrOne(const QString &text)
{
    double v = 1.0;
    if (text.isEmpty() || !parseDouble(text, v))
        return 1.0;
    return v;
}

int MapModeIndex(int index)
{
    switch (index) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 3;
    default: return -1;
    }
}

int UStrToCharBuf(char *buffer, std::size_t size, const QString &text)
{
    if (!buffer || size == 0)
        return 1;
    const QByteArray bytes = encodeCp1252(text);
    const std::size_t have = static_cast<std::size_t>(bytes.size());
    // size is at least 1 here, so size - 1 cannot wrap; it keeps one byte for the zero.
    const std::size_t n = have < size - 1 ? have : size - 1;
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
    return n < have ? 1 : 0;
}

int UStrToCharBuf2(const QString &text, char *buffer, std::size_t size)
{
    return UStrToCharBuf(buffer, size, text);
}

int FirstToken(char *buffer, std::size_t size, const QString &text)
{
    constexpr qsizetype kMax = 200;
    if (!buffer || size == 0)
        return 0;
    const QByteArray bytes = encodeCp1252(text.left(kMax));
    const qsizetype room = static_cast<qsizetype>(size - 1) < kMax ? static_cast<qsizetype>(size - 1) : kMax;
    qsizetype n = 0;
    while (n < bytes.size() && n < room) {
        const char c = bytes[n];
        // A line feed or tab does not end the run, and a leading blank gives an empty token.
        if (c == '\r' || c == ' ' || c == '\0')
            break;
        buffer[n] = c;
        ++n;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

QString FormatFloat3(float value)
{
    const float p = static_cast<float>(value * 0.001);
    return fixed(p, 3);
}

QString FormatFloat2(float value)
{
    const float p = static_cast<float>(value * 0.01);
    return fixed(p, 2);
}

QString FormatFloat1(float value)
{
    const float p = static_cast<float>(value * 0.1);
    return fixed(p, 1);
}

QString FormatFloatN(float value, int decimals)
{
    if (decimals < 1 || decimals > 9)
        return general(value);
    return fixed(value, decimals);
}

QString FormatGeneral(double value)
{
    return general(value, 15);
}

QString FormatScaled(float value, int scale)
{
    // A scale of 0 divides by 1, yet printQuotient still sees 0 and takes the general form: 2.5
    // stays 2.5, where scale 1 would print no decimals.
    const float q = value / static_cast<float>(scale == 0 ? 1 : scale);
    return printQuotient(q, scale);
}

QString FormatScaled2(qint32 value, int scale, bool signed16)
{
    const qint32 v = signed16 ? static_cast<qint16>(static_cast<quint16>(value & 0xFFFF)) : value;
    // Divided in double, then rounded to float once. 0xFFFF at scale 10 gives -0.1 with signed16
    // and 6553.5 without.
    const float q = static_cast<float>(static_cast<double>(v) / (scale == 0 ? 1 : scale));
    return printQuotient(q, scale);
}

QString FormatIntOrEmpty(qint32 value, const QString &suffix)
{
    if (value == 0)
        return QString();
    return QString::number(value) + suffix;
}

int CountEqualBytes(QByteArrayView a, QByteArrayView b, int n)
{
    return countEqual(a, b, n);
}

int CountEqualBytesFrom1(QByteArrayView a, QByteArrayView b, int n)
{
    // sliced(1) needs at least one byte, so an empty a is passed on as it is and counts 0.
    return countEqual(a.isEmpty() ? a : a.sliced(1), b, n);
}

int TestMaskBit(quint16 mask, quint16 value)
{
    int bit = -1;
    // Bit 15 only selects the wanted state, so the search starts below it. Mask 0x8006 picks bit
    // 2: value 0x0004 gives 1, value 0x0002 gives 0.
    for (int i = 14; i >= 0; --i) {
        if (mask & (1u << i)) {
            bit = i;
            break;
        }
    }
    if (bit < 0)
        return 0;
    const bool set = (value >> bit) & 1u;
    const bool wantSet = (mask & 0x8000u) != 0;
    return set == wantSet ? 1 : 0;
}

} // namespace pv
