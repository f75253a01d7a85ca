#pragma once

// Built-in text tables of the inverters' event codes and protection counters,
// and the lookups that turn an event word into its text.
//
// Event word: high byte = origin, low byte = code. One code range numbers all
// families: 1..128 faults F01..F128, 129..175 grid events E01..E47,
// 176..208 faults F129..F161, 209..255 warnings W01..W47.

#include <QString>

#include <cstddef>
#include <string_view>

namespace pv {

// A fixed table of texts, read by index only. The texts sit in constant static
// storage, so every table is complete before any code of the program runs,
// exists once, never changes and may be read from any thread without a lock.
// An entry is handed out as a QString that refers to that storage (no copy).
class TextTable {
public:
    template <std::size_t N>
    constexpr TextTable(const std::u16string_view (&entries)[N]) noexcept
        : m_entries(entries), m_size(static_cast<qsizetype>(N)) {}

    constexpr qsizetype size() const noexcept { return m_size; }

    // An index outside the table gives the empty text; nothing is read past
    // either end.
    QString operator[](qsizetype index) const;

private:
    const std::u16string_view *m_entries;
    qsizetype m_size;
};

// English texts by event code: 257 entries, entry i is the text of code i,
// entry 0 is empty, entry 256 ("W48-") is beyond any one-byte code.
extern const TextTable EventTextsA;

// Labels of the 24 protection counters of the maintenance report, by counter number.
extern const TextTable CounterNames;

// Japanese event texts. Entry i is code number i+1 of its family; the G tables
// serve event words with high byte 0x00, the S tables those with high byte 0xFF.
extern const TextTable G_F;  // 113 faults F01..F113
extern const TextTable S_F;
extern const TextTable G_E;  // 35 grid events E01..E35
extern const TextTable S_E;
extern const TextTable G_W;  // 30 warnings W01..W30
extern const TextTable S_W;

// The English text of an event: "S" before it when the source byte is 255,
// "DD" when it is 127, nothing otherwise; code is the event word's low byte.
QString FaultText(int source, int code);

// The Japanese text of a 16-bit event word, chosen by the ranges of the six
// Japanese tables; a word outside all of them (0 included) gives "0".
// kind is accepted for the callers' sake and not used.
QString JapanEventText(int code, int kind);

} // namespace pv
