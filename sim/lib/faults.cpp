/*
 * Translates endpoints and fault kinds to their text names and back. Fault kinds go through one
 * table in both directions, while endpoints are parsed by comparing the text with what
 * endpointName() gives. Matching is exact, including case.
 */
#include "lib/faults.h"

namespace pvsim {

namespace {

struct KindName {
    FaultKind kind;
    const char *name;
};

constexpr KindName kKinds[] = {
    {FaultKind::NoReply, "noreply"},     {FaultKind::BadCrc, "badcrc"},
    {FaultKind::WrongFunction, "wrongfc"}, {FaultKind::WrongSlave, "wrongslave"},
    {FaultKind::ShortReply, "short"},    {FaultKind::SplitReply, "split"},
    {FaultKind::Delay, "delay"},         {FaultKind::DropConnection, "drop"},
    {FaultKind::Exception, "exception"}, {FaultKind::OverLength, "overlength"},
    {FaultKind::Repeat, "repeat"},
};

} // namespace

const char *endpointName(Endpoint e)
{
    switch (e) {
    case Endpoint::Pty: return "pty";
    case Endpoint::Wifi: return "wifi";
    case Endpoint::Bridge: return "bridge";
    case Endpoint::ModbusTcp: return "tcp";
    }
    return "?";
}

bool parseEndpoint(const QString &text, Endpoint *e)
{
    // A new endpoint needs an entry in this list as well as a case in endpointName(), else it has
    // a name that does not parse.
    for (Endpoint c : {Endpoint::Pty, Endpoint::Wifi, Endpoint::Bridge, Endpoint::ModbusTcp}) {
        if (text == QLatin1String(endpointName(c))) {
            *e = c;
            return true;
        }
    }
    return false;
}

const char *faultKindName(FaultKind kind)
{
    for (const KindName &k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

// On an unknown name *kind keeps the caller's value, so the result must be checked before it is
// used.
bool parseFaultKind(const QString &text, FaultKind *kind)
{
    for (const KindName &k : kKinds) {
        if (text == QLatin1String(k.name)) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

} // namespace pvsim
