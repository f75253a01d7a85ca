#pragma once
#include <QString>

// One field of a comma-separated line as the console writes its reports:
// unchanged, unless it holds a comma, a quote or a line end; then it is
// enclosed in quotes with its quotes doubled, so no value can shift a column.
namespace pv {

inline QString CsvField(const QString &text)
{
    const bool needsQuotes = text.contains(u',') || text.contains(u'"') || text.contains(u'\r') ||
                             text.contains(u'\n');
    if (!needsQuotes)
        return text;
    QString out = text;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

} // namespace pv
