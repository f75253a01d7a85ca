#pragma once
// Test tooling, not shipped: the simulator's faults as the tests name them.

#include "lib/faults.h"

namespace testsupport {

// The reply to the next request with this function code whose registers
// include reg, spoilt by kind; the replies after it are sound again.
inline pvsim::Fault SpoilOnce(pvsim::FaultKind kind, int function, int reg)
{
    pvsim::Fault f(kind);
    f.function = function;
    f.reg = reg;
    f.count = 1;
    return f;
}

} // namespace testsupport
