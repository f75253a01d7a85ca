/*
 * Turns Qt values into text for GoogleTest's failure messages, through PrintTo overloads chosen by
 * argument type. Strings, byte arrays and valid variants share one escaping helper, while dates
 * and times print as ISO text or a plain phrase when invalid. No state is kept between calls.
 */
#include "support/qtprinters.h"

#include <cstdio>

namespace {

// Quoted, with anything a terminal would not show as itself escaped, so a
// stray CR or NUL is visible in a failure. Text keeps its UTF-8 sequences;
// wire bytes escape everything above 0x7E as well.
enum class Bytes { Text, Wire };

void quoted(std::ostream &os, const QByteArray &bytes, Bytes kind)
{
    os << '"';
    for (const char ch : bytes) {
        // Unsigned, since a signed char holding 0xC3 would be negative and pass for a control
        // character below 0x20.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            os << '\\' << ch;
        } else if (ch == '\n') {
            os << "\\n";
        } else if (ch == '\r') {
            os << "\\r";
        } else if (ch == '\t') {
            os << "\\t";
        } else if (u < 0x20 || u == 0x7F || (kind == Bytes::Wire && u > 0x7F)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            os << hex;
        } else {
            os << ch;
        }
    }
    os << '"';
}

} // namespace

// Argument-dependent lookup needs the overloads in the Qt types' own namespace, if Qt is built
// with one.
QT_BEGIN_NAMESPACE

void PrintTo(const QString &s, std::ostream *os)
{
    quoted(*os, s.toUtf8(), Bytes::Text);
}

void PrintTo(QStringView s, std::ostream *os)
{
    quoted(*os, s.toUtf8(), Bytes::Text);
}

void PrintTo(QLatin1StringView s, std::ostream *os)
{
    quoted(*os, QString(s).toUtf8(), Bytes::Text);
}

void PrintTo(const QByteArray &b, std::ostream *os)
{
    // The UTF-8 bytes of é print as "\xC3\xA9" (2 bytes), where a QString shows the letter.
    quoted(*os, b, Bytes::Wire);
    *os << " (" << b.size() << " bytes)";
}

void PrintTo(QChar c, std::ostream *os)
{
    *os << '\'' << QString(c).toStdString() << "' (U+" << QString::number(c.unicode(), 16).toUpper().toStdString()
        << ')';
}

void PrintTo(const QVariant &v, std::ostream *os)
{
    // An invalid variant has a null typeName(), which must not reach the stream.
    if (!v.isValid()) {
        *os << "QVariant()";
        return;
    }
    *os << v.typeName() << ' ';
    // The type name in front tells int "5" from QString "5".
    quoted(*os, v.toString().toUtf8(), Bytes::Text);
}

void PrintTo(const QDate &d, std::ostream *os)
{
    *os << (d.isValid() ? d.toString(Qt::ISODate).toStdString() : std::string("invalid date"));
}

// Milliseconds stay in, so times within one second print differently.
void PrintTo(const QTime &t, std::ostream *os)
{
    *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : std::string("invalid time"));
}

void PrintTo(const QDateTime &t, std::ostream *os)
{
    *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : std::string("invalid date-time"));
}

QT_END_NAMESPACE
