#pragma once
#include <QByteArray>
#include <QString>

// The 8-bit code page of older installations (Windows-1252) and the rule the
// console reads its text files by: UTF-8 when the bytes are valid UTF-8,
// Windows-1252 otherwise. One table for the whole program.
namespace pv {

// Every byte maps to one character; the five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// number, as the platform's own conversion does, so a round trip keeps them.
QString decodeCp1252(const QByteArray &bytes);

// Characters outside the code page become '?'. lossless (when given) tells
// whether every character could be kept.
QByteArray encodeCp1252(const QString &text, bool *lossless = nullptr);

// True when the bytes are valid UTF-8 (an empty array is).
bool isValidUtf8(const QByteArray &bytes);

// UTF-8 (a leading byte-order mark skipped) when valid, else Windows-1252.
QString decodeText(const QByteArray &bytes);

} // namespace pv
