/*
 * Looks up and stores 16-bit register values in one sorted map per space, and turns spaces into
 * their short names and back. A register never set is absent, which value tells apart from one
 * holding 0.
 */
#include "lib/registers.h"

namespace pvsim {

const char *spaceName(Space space)
{
    switch (space) {
    case Space::Coil: return "coil";
    case Space::Holding: return "hr";
    case Space::Input: return "ir";
    }
    return "?";
}

bool parseSpace(const QString &text, Space *space)
{
    const QString t = text.toLower();
    if (t == QLatin1String("coil"))
        *space = Space::Coil;
    else if (t == QLatin1String("hr"))
        *space = Space::Holding;
    else if (t == QLatin1String("ir"))
        *space = Space::Input;
    else
        return false;
    return true;
}

bool RegisterMap::has(Space space, int reg) const
{
    return m_maps[int(space)].count(reg) != 0;
}

std::optional<quint16> RegisterMap::value(Space space, int reg) const
{
    const auto &m = m_maps[int(space)];
    const auto it = m.find(reg);
    if (it == m.end())
        return std::nullopt;
    return it->second;
}

void RegisterMap::set(Space space, int reg, quint16 value)
{
    // Any nonzero value turns a coil on, so 0xFF00 is stored as 1.
    m_maps[int(space)][reg] = space == Space::Coil ? quint16(value ? 1 : 0) : value;
}

bool RegisterMap::anyIn(Space space, int first, int count) const
{
    // The first key not below the range's start decides: with 10 and 40 stored, first 11 and count
    // 20 finds 40, which is not below 31.
    const auto &m = m_maps[int(space)];
    const auto it = m.lower_bound(first);
    return it != m.end() && it->first < first + count;
}

} // namespace pvsim
