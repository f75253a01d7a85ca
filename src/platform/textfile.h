#pragma once
#include "platform/cappedfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Text files as the console keeps them: written UTF-8 with CRLF line ends;
// read accepting CRLF, LF (and a lone CR), UTF-8 or, when the bytes are not
// valid UTF-8, Windows-1252 so that files of older installations load.
namespace pv {

// Splits text into lines the way the class library's string list does: a line
// ends at CRLF, LF or CR; a line end at the very end adds no empty line.
QStringList splitTextLines(const QString &text);

// The whole file as lines; nullopt (with error, "Cannot read <path>: <reason>")
// when it cannot be read, is larger than maxBytes, or is no text: it holds
// NUL bytes or no line with a visible character.
std::optional<QStringList> readTextLines(const QString &path, QString *error = nullptr,
                                         qint64 maxBytes = filecap::kCsvTable);

// UTF-16 text (little-endian unless a byte-order mark says otherwise; the mark
// itself is skipped), split into lines as above.
std::optional<QStringList> readUtf16Lines(const QString &path, QString *error = nullptr,
                                          qint64 maxBytes = filecap::kProfileFile);

// Replaces the file with the lines, each ended by CRLF, UTF-8 without a mark.
// Atomic: a crash leaves either the old file or the new one.
bool writeTextLines(const QString &path, const QStringList &lines, QString *error = nullptr);

// Appends one line and CRLF, creating the file when it is missing (logs).
bool appendTextLine(const QString &path, const QString &line, QString *error = nullptr);

// Replaces the file's content by writing a temporary file beside it and
// renaming it over the old one. A file without write permission is refused.
// reason (when given) takes the cause alone, without the path.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         QString *reason = nullptr);

} // namespace pv
