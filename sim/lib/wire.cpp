/*
 * Maps baud rates to link-speed codes and table indexes and back, each pair of functions sharing
 * one table so both directions agree.
 */
#include "lib/wire.h"

namespace pvsim {

namespace {
constexpr int kLinkSpeeds[] = {2400, 4800, 9600, 19200, 38400};
constexpr int kIndexRates[] = {9600, 19200, 38400, 57600, 115200};
} // namespace

int baudFromLinkSpeedCode(int code)
{
    return code >= 0 && code < 5 ? kLinkSpeeds[code] : 0;
}

int linkSpeedCodeFromBaud(int baud)
{
    for (int i = 0; i < 5; ++i)
        if (kLinkSpeeds[i] == baud)
            return i;
    return -1;
}

int baudFromIndex(int index)
{
    // Index 3 reads entry 2, 38400; 0 is no index, so indexFromBaud can return it for an unlisted
    // rate.
    return index >= 1 && index <= 5 ? kIndexRates[index - 1] : 0;
}

int indexFromBaud(int baud)
{
    for (int i = 0; i < 5; ++i)
        if (kIndexRates[i] == baud)
            return i + 1;
    return 0;
}

} // namespace pvsim
