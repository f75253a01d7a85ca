#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The Bluetooth bridge's upgrade mode: one rule for the bridge program and
// the simulator's stand-in for it.
//
// Writing 1 to register 103 (wire 102) at slave 255 starts upgrade mode;
// writing 0, or a new console connection, ends it. The write is answered by
// its echo, and a read of the register still gives the signal strength. In
// upgrade mode the bridge frames bootloader requests by their length byte
// and answers each whole program frame (code 0x20, right CRC) with the two
// bytes 12 34 once the link has taken it. Everything else, the device's
// retry requests included, passes unchanged; a malformed bootloader frame
// is relayed as it came and never acknowledged.
namespace pv {

// A bootloader frame [b0, b1, FF, FF, L, code, data, CRC] takes L + 7 bytes,
// the progress request (L = 1, code 0x90) 9.
int BootFrameLength(quint8 length, quint8 code);

// The two bytes the bridge answers a program frame with once the link has it.
inline constexpr quint8 kBridgeAcceptance[2] = {0x12, 0x34};

class BridgeUpgradeMode {
public:
    static constexpr int kRegister = 103; // one-based, as the console names it

    bool on() const { return m_on; }
    // A write of value to the register. Returns the line the bridge tells
    // when the mode changed, else an empty text.
    QString write(quint16 value);
    // A new console connection ends the mode (the line, or empty).
    QString newConnection();

    // The length of the bootloader request that begins bytes: 0 when more
    // must come to tell, -1 when the bytes begin no bootloader request.
    static int requestLength(const QByteArray &bytes);
    // Whether a request that goes to the link is answered with acceptance().
    bool accepts(const QByteArray &frame) const;
    static QByteArray acceptance();

private:
    bool m_on = false;
};

} // namespace pv
