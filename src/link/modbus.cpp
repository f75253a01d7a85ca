/*
 * Small helpers of the link object that keep its fixed buffers within bounds and its view usable
 * when none is set.
 */
#include "link/modbus.h"

#include "link/crc.h"
#include "link/endpoints.h"

#include <algorithm>

namespace pv {

Modbus::Modbus() : WifiIp(wifiFirstHost()) {}

LinkView &Modbus::View() const
{
    static NullLinkView none;
    return m_view ? *m_view : none;
}

uint8_t Modbus::CheckReplyCrc() const
{
    // The clamp keeps the check inside RxFrame whatever RxLen holds.
    const int len = std::clamp<int>(RxLen, 0, kFrameSize);
    return CrcTrailerOk(RxFrame.data(), len) ? 1 : 0;
}

void Modbus::SetPlcIp(const QString &address)
{
    // Zeroing first and copying at most 15 characters guarantees the terminator PlcAddress looks
    // for.
    PlcIp.fill(0);
    const QByteArray bytes = address.toLatin1().left(static_cast<int>(PlcIp.size()) - 1);
    std::copy(bytes.begin(), bytes.end(), PlcIp.begin());
}

QString Modbus::PlcAddress() const
{
    const auto end = std::find(PlcIp.begin(), PlcIp.end(), '\0');
    return QString::fromLatin1(PlcIp.data(), static_cast<int>(end - PlcIp.begin()));
}

} // namespace pv
