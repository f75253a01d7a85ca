#include "platform/stopask.h"

namespace pv {

namespace {
// Main thread only, as all the work it stops.
bool g_stopAsked = false;
} // namespace

bool StopAsked()
{
    return g_stopAsked;
}

void AskStop(bool asked)
{
    g_stopAsked = asked;
}

} // namespace pv
