#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The logic-country file: a plain list of country names in which line n + 1
// names country code n. What the inverter allows is a bitmap of 320 flags
// (IR 41269 x20); the main window combines both into its country tables
// (TForm_Main::LoadLogicCountries).
namespace pv {

inline constexpr int kCountryCodes = 512;
inline constexpr int kCountryFlags = 320;
// The longest name kept from one line, its line end not counted; the rest of
// a longer line is dropped, so every line still names exactly one code.
inline constexpr int kCountryNameMax = 98;

// Where the file lies below the program folder.
inline constexpr const char kLogicCountryFolder[] = "LogicCountry";
inline constexpr const char kLogicCountryFile[] = "LogicID.ZKR";

// The names of the file's bytes by code, at most kCountryCodes. A name keeps
// its line end as "\n" (CRLF and LF alike); a last line without one gives a
// name without one. Bytes that are not UTF-8 are read as Windows-1252.
QStringList SplitLogicCountryFile(const QByteArray &bytes);

// A name as the boxes and labels show it: without its line end.
QString CountryDisplayName(const QString &name);

} // namespace pv
