/*
 * Recognises bootloader requests by header and length byte, and keeps the flag that decides
 * whether they are acknowledged. write() and newConnection() change the flag; accepts() combines
 * it with requestLength() and the CRC, while requestLength() works without it.
 */
#include "link/bridgeupgrade.h"

#include "link/crc.h"

namespace pv {

namespace {

constexpr quint8 kProgram = 0x20;
constexpr quint8 kProgress = 0x90;
// Byte 1 of a bootloader request: the high byte of the device address on
// TCP, or the broadcast form's E0.
constexpr quint8 kHighAddress = 0x00;
constexpr quint8 kBroadcast = 0xE0;

} // namespace

int BootFrameLength(quint8 length, quint8 code)
{
    return length == 1 && code == kProgress ? 9 : int(length) + 7;
}

QString BridgeUpgradeMode::write(quint16 value)
{
    const bool on = value == 1;
    if (on == m_on)
        return QString();
    m_on = on;
    return on ? QStringLiteral("Upgrade mode on") : QStringLiteral("Upgrade mode off");
}

QString BridgeUpgradeMode::newConnection()
{
    return write(0);
}

int BridgeUpgradeMode::requestLength(const QByteArray &b)
{
    const auto at = [&](int i) { return quint8(b.at(i)); };
    if (b.size() < 2)
        return 0;
    if (at(1) != kHighAddress && at(1) != kBroadcast)
        return -1;
    // Each FF is tested as soon as it is there, so foreign bytes are turned away early; the length
    // needs six bytes, as the code is at index 5.
    for (int i = 2; i < 4; ++i)
        if (b.size() > i && at(i) != 0xFF)
            return -1;
    if (b.size() < 6)
        return 0;
    return BootFrameLength(at(4), at(5));
}

bool BridgeUpgradeMode::accepts(const QByteArray &frame) const
{
    // The size test keeps the results 0 and -1 from matching.
    return m_on && frame.size() >= 8 && requestLength(frame) == frame.size() && quint8(frame.at(5)) == kProgram &&
           CrcTrailerOk(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
}

QByteArray BridgeUpgradeMode::acceptance()
{
    return QByteArray(reinterpret_cast<const char *>(kBridgeAcceptance), sizeof kBridgeAcceptance);
}

} // namespace pv
