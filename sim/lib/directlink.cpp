// The Wi-Fi access point and the Bluetooth bridge: one device behind the
// link, RTU frames in TCP, answering slave 255 too; the bridge adds its
// control registers and its upgrade mode.
#include "lib/simulatorimpl.h"

#include "lib/tcpboot.h"

namespace pvsim {

// Serves one classified request: logs it, lets the bridge or the single device answer according to
// its kind, then journals the writes and queues any reply. With silent set, the request is still
// logged but reaches neither of them.
void Simulator::Impl::dispatchDirect(Conn &c, const QByteArray &frame, FrameKind kind, qint64 arrivedUs)
{
    const int h = c.device;
    Device *d = device(h);
    received(c.endpoint, c.number, frame, 0, d ? QList<int>{h} : QList<int>{}, arrivedUs);
    if (silent)
        return;
    const qint64 t = now();
    // Dereferences d, so call it only once forMe has held. With Echo255 set, a request to 255 is
    // answered from 255; otherwise the reply carries the device's own ID.
    auto addressFor = [&](int slave) { return slave == 255 && replyAddress == ReplyAddress::Echo255 ? 255 : d->id(); };
    auto forMe = [&](int slave) { return d && (slave == 255 || slave == d->id()); };
    Reply r;
    r.who = h;
    switch (kind) {
    case FrameKind::Modbus: {
        const int slave = quint8(frame.at(0));
        // Drops the address byte and the two CRC bytes: an 8-byte read request leaves a 5-byte
        // PDU.
        const QByteArray pdu = frame.mid(1, frame.size() - 3);
        // The bridge's claim comes first because forMe also accepts slave 255, so the device would
        // otherwise take the control registers.
        if (c.endpoint == Endpoint::Bridge && bridge.claims(slave, pdu)) {
            r.who = kBridgeHandle;
            r.outcome = bridge.modbus(pdu, t);
            r.address = 255;
            if (!bridge.modeText.isEmpty())
                note(c.endpoint, c.number, bridge.modeText);
            // Cleared once noted, so the next claimed request doesn't log the same mode change
            // again.
            bridge.modeText.clear();
        } else if (forMe(slave) && !d->legacy()) {
            r.outcome = d->modbus(pdu, t);
            r.address = addressFor(slave);
        }
        r.modbus = true;
        break;
    }
    case FrameKind::Service:
        // The bridge takes a program frame before the device hears it.
        if (c.endpoint == Endpoint::Bridge && bridge.upgrade.accepts(frame))
            sendNow(c.number, pv::BridgeUpgradeMode::acceptance());
        // Still runs after the bridge's acceptance, so one program frame can draw both that and
        // the device's own reply.
        if (d && isTcpBootFrame(frame, d->id()))
            r.outcome = serveTcpBoot(*d, frame, t);
        else if (forMe(quint8(frame.at(0))))
            r.outcome = d->service(frame, addressFor(quint8(frame.at(0))), t);
        break;
    case FrameKind::AutoIdScan:
        if (d)
            r.outcome = d->autoIdScan();
        break;
    case FrameKind::SerialQuery:
        if (d)
            r.outcome = d->serialQuery(frame);
        break;
    case FrameKind::SetId:
        if (d)
            r.outcome = d->setIdFrame(frame);
        break;
    case FrameKind::Legacy:
        // Legacy frames carry the address in their third byte, not the first.
        if (forMe(quint8(frame.at(2))))
            r.outcome = d->legacyFrame(frame, addressFor(quint8(frame.at(2))));
        break;
    case FrameKind::Mbap:
        break;
    }
    journalWrites(r.who, r.outcome, c.endpoint, c.number);
    // With no reply to wait for, pending changes such as a new baud rate or ID are applied at
    // once.
    if (!r.outcome.answered) {
        applyAfter(r.who, r.outcome, c.endpoint, c.number);
        return;
    }
    dispatchReply(c.endpoint, c.number, std::move(r), t + latencyUs, 0);
}

void Simulator::Impl::connectedDirect(const Conn &c)
{
    if (c.endpoint != Endpoint::Bridge)
        return;
    bridge.connected(now());
    const QString mode = bridge.upgrade.newConnection();
    if (!mode.isEmpty())
        note(c.endpoint, c.number, mode);
}

int Simulator::listenWifi(int port, int device, QString *error)
{
    // Here d is the Impl, not a device as in dispatchDirect.
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::Wifi, port, device, error);
}

int Simulator::listenBridge(int port, int device, QString *error)
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::Bridge, port, device, error);
}

void Simulator::setBridgeReadyDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->bridge.setReadyDelayMs(ms);
}

} // namespace pvsim
