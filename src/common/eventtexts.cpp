#include "common/eventtexts.h"

namespace pv {

QString TextTable::operator[](qsizetype index) const
{
    if (index < 0 || index >= m_size)
        return QString();
    const std::u16string_view text = m_entries[index];
    // The tables live for the whole run, so the string may point at them.
    return QString::fromRawData(reinterpret_cast<const QChar *>(text.data()),
                                static_cast<qsizetype>(text.size()));
}

QString FaultText(int source, int code)
{
    QString prefix;
    if (source == 255)
        prefix = QStringLiteral("S");
    else if (source == 127)
        prefix = QStringLiteral("DD");
    return prefix + EventTextsA[code];
}

namespace {

// Each Japanese table serves the event words from its first word on, one word
// per entry; the S side is the G side plus 0xFF00.
struct JapanRange {
    int firstWord;
    const TextTable *table;
};

constexpr JapanRange kJapanRanges[] = {
    {0x0001, &G_F},
    {0x0081, &G_E},
    {0x00D1, &G_W},
    {0xFF01, &S_F},
    {0xFF81, &S_E},
    {0xFFD1, &S_W},
};

} // namespace

QString JapanEventText(int code, [[maybe_unused]] int kind)
{
    for (const JapanRange &range : kJapanRanges) {
        const int entry = code - range.firstWord;
        if (entry >= 0 && entry < range.table->size())
            return (*range.table)[entry];
    }
    return QStringLiteral("0");
}

} // namespace pv
