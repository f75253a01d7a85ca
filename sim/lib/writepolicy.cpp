/*
 * Tests a written word against its register's range and refuses it or clamps it in place.
 */
#include "lib/writepolicy.h"

#include <algorithm>

namespace pvsim {

int WritePolicies::apply(int reg, quint16 &value) const
{
    const auto it = m_rules.find(reg);
    if (it == m_rules.end())
        return 0;
    const Rule &r = it->second;
    const qint32 v = r.signedWord ? qint32(qint16(value)) : qint32(value);
    if (v >= r.lowest && v <= r.highest)
        return 0;
    if (r.mode == Mode::Refuse)
        return 0x03;
    // A negative bound goes back to its 16-bit word: -1 is stored as 0xFFFF.
    value = quint16(std::clamp(v, r.lowest, r.highest) & 0xFFFF);
    return 0;
}

} // namespace pvsim
