#pragma once
#include <QString>

#include <optional>

// Faults that tests switch on per device and per request.
namespace pvsim {

enum class Endpoint { Pty, Wifi, Bridge, ModbusTcp };
const char *endpointName(Endpoint e); // "pty", "wifi", "bridge", "tcp"
bool parseEndpoint(const QString &text, Endpoint *e);

enum class FaultKind {
    NoReply,        // the device stays silent
    BadCrc,         // the reply's last CRC byte is flipped (RTU links)
    WrongFunction,  // the reply carries another function code (`code`, default request + 1), valid CRC
    WrongSlave,     // the reply carries another address (`code`, default own ID + 1), valid CRC
    ShortReply,     // only the first `bytes` bytes go out (default: half the reply)
    SplitReply,     // the reply goes out in two writes: `bytes` (default half), `ms` later the rest
    Delay,          // the reply goes out `ms` later
    DropConnection, // the TCP connection is closed instead of the reply
    Exception,      // a Modbus exception reply with `code` (default 04)
    OverLength,     // an older-series reply whose L claims `bytes` more than it carries (default 4)
    Repeat,         // the reply goes out twice, the copy `ms` later
};
const char *faultKindName(FaultKind kind);
bool parseFaultKind(const QString &text, FaultKind *kind);

struct Fault {
    explicit Fault(FaultKind k = FaultKind::NoReply) : kind(k) {}

    FaultKind kind;
    int device = -1;   // device handle; -1 any
    int count = -1;    // how many matching replies it spoils; -1 without end
    int after = 0;     // the first `after` matching replies pass unspoilt
    int function = 0;  // only Modbus requests with this function code; 0 any request
    int reg = 0;       // only requests whose registers include reg; 0 any
    int service = -1;  // only service frames with this command code; -1 any
    std::optional<Endpoint> endpoint; // only this endpoint
    int ms = 0;
    int code = 0;
    int bytes = 0;
};

} // namespace pvsim
