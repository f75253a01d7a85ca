#pragma once
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// Parsing of typed texts, display texts of register values, and 8-bit copies
// of texts. No state, no windows. Numbers always use "." whatever the locale:
// the console's own files and texts do.
namespace pv {

// --- Parsing ---

// Whole number with the class library's rules: leading blanks, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x"
// or "0X" (eight hex digits give the full 32-bit pattern). Empty, malformed
// or out-of-range texts give 0.
qint32 StrToIntOrZero(const QString &text);

// Empty text gives exactly 0.0. Otherwise the value (a rejected text counts
// as 0.0) moved 1e-5 away from zero, so that a caller's scaling and
// truncation give the typed decimal: "0.29" * 100 truncates to 29, not 28.
double StrToFloatRounded(const QString &text);

// Empty or rejected text gives 1.0 (an empty multiplier cell means 1).
double StrToFloatOrOne(const QString &text);

// Type box of a user poll panel to the function code to read with:
// 0 coils (1), 1 input registers (4), 2 holding registers (3), else -1.
int MapModeIndex(int index);

// --- Texts into 8-bit buffers (Windows-1252, '?' for what it lacks) ---

// Copies the converted text and a terminating zero into buffer, which holds
// size bytes. Returns 0, or 1 when the text had to be cut to fit (the buffer
// then holds the terminated head) or there is no room at all.
int UStrToCharBuf(char *buffer, std::size_t size, const QString &text);
int UStrToCharBuf2(const QString &text, char *buffer, std::size_t size);

template <std::size_t N>
int UStrToCharBuf(char (&buffer)[N], const QString &text) { return UStrToCharBuf(buffer, N, text); }
template <std::size_t N>
int UStrToCharBuf2(const QString &text, char (&buffer)[N]) { return UStrToCharBuf(buffer, N, text); }

// The leading run of the text up to the first carriage return, blank or zero,
// at most 200 characters (and at most size - 1), copied with a terminating
// zero; returns its length. '230.5 V' gives '230.5' and 5.
int FirstToken(char *buffer, std::size_t size, const QString &text);

template <std::size_t N>
int FirstToken(char (&buffer)[N], const QString &text) { return FirstToken(buffer, N, text); }

// --- Display texts ---

// value * 0.001 (0.01, 0.1), held in single precision, "%.3f" ("%.2f", "%.1f").
QString FormatFloat3(float value);
QString FormatFloat2(float value);
QString FormatFloat1(float value);
// The value with 1..9 decimals; another count gives "%g".
QString FormatFloatN(float value, int decimals);
// The general text of a number: the shortest of at most 15 significant
// digits, trailing zeros dropped, "." whatever the locale (60.9, 61, 0.5).
QString FormatGeneral(double value);
// value / scale held in single precision; the decimals follow the scale alone
// (1, 10, 100, 1000, 10000 give 0..4 decimals). Another scale gives "%g" of
// the quotient (a scale of 0 counts as 1).
QString FormatScaled(float value, int scale);
// As FormatScaled for a raw register value; with signed16 the value is first
// read as its low 16 bits, signed (0xFFFF gives -1).
QString FormatScaled2(qint32 value, int scale, bool signed16);
// 0 gives the empty text, else the value followed by the suffix ("7 sec").
QString FormatIntOrEmpty(qint32 value, const QString &suffix);

// --- Byte and bit tests ---

// Leading positions at which a and b hold equal bytes, at most n; a position
// past the end of either buffer counts as a difference.
int CountEqualBytes(QByteArrayView a, QByteArrayView b, int n);
// The same with a taken from its second byte.
int CountEqualBytesFrom1(QByteArrayView a, QByteArrayView b, int n);

// Tests the highest set bit among bits 0..14 of mask in value: with mask bit
// 15 set, 1 when that bit of value is set; with it clear, 1 when it is clear.
// A mask with none of bits 0..14 gives 0.
int TestMaskBit(quint16 mask, quint16 value);

} // namespace pv
