#pragma once
#include <QtGlobal>

// Timing of a serial RS-485 line as the simulator models it: 8N1, so every
// byte takes 10 bit times on the wire.
namespace pvsim {

// Microseconds that count bytes occupy on the wire at baud (rounded up).
constexpr qint64 wireTimeUs(int bytes, int baud)
{
    return baud > 0 ? (qint64(bytes) * 10 * 1000000 + baud - 1) / baud : 0;
}

// The silence that ends an RTU frame: 3.5 character times, but never less
// than a few milliseconds, since a pseudo-terminal delivers a frame in bursts
// whose spacing has nothing to do with the baud rate.
constexpr qint64 interFrameGapUs(int baud)
{
    const qint64 gap = baud > 0 ? (35LL * 1000000 + baud - 1) / baud : 0;
    return gap > 3000 ? gap : 3000;
}

// Baud rates of the inverter link's table, and the link-speed codes of the
// inverter's own rate register (0 = 2400 ... 4 = 38400).
int baudFromLinkSpeedCode(int code); // 0 when the code is unknown
int linkSpeedCodeFromBaud(int baud); // -1 when the rate has no code
int baudFromIndex(int index);        // 1..5 -> 9600..115200, 0 otherwise
int indexFromBaud(int baud);         // 9600..115200 -> 1..5, 0 otherwise

} // namespace pvsim
