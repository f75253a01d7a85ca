// The data logger on Modbus TCP (MBAP): units are the devices' slave IDs
// wherever they sit, the logger's registers and ID go to the logger, a unit
// without a device gets exception 0B, and the bare ID probe is answered
// behind a header of its own.
#include "lib/simulatorimpl.h"

#include "lib/frames.h"

namespace pvsim {

void Simulator::Impl::dispatchMbap(Conn &c, const QByteArray &frame, FrameKind kind, qint64 arrivedUs)
{
    const qint64 t = now();
    Reply r;
    QList<int> heard;
    if (kind == FrameKind::Service) {
        // The ID probe arrives without a header; the answer gets a bare one.
        const int slave = quint8(frame.at(0));
        for (int h = 0; h < int(devices.size()) && !r.outcome.answered; ++h) {
            if (devices[h]->id() == slave && !devices[h]->legacy()) {
                heard << h;
                r.who = h;
                r.outcome = devices[h]->service(frame, slave, t);
            }
        }
        QByteArray head(4, '\0');
        putWord(head, quint16(r.outcome.frame.size()));
        r.rawHead = head;
    } else {
        const int unit = quint8(frame.at(6));
        const QByteArray pdu = frame.mid(7);
        r.modbus = true;
        r.address = unit;
        r.mbapHead = frame.left(4);
        if (logger && logger->claims(unit, pdu)) {
            r.who = kLoggerHandle;
            heard << kLoggerHandle;
            r.outcome = logger->modbus(pdu, t);
        } else {
            for (int h = 0; h < int(devices.size()); ++h) {
                if (devices[h]->id() == unit && !devices[h]->legacy()) {
                    heard << h;
                    r.who = h;
                    r.outcome = devices[h]->modbus(pdu, t);
                    break;
                }
            }
            if (heard.isEmpty() && !pdu.isEmpty()) {
                // A gateway with nobody behind that unit.
                r.who = -1;
                r.outcome.answered = true;
                r.outcome.function = quint8(pdu.at(0));
                r.outcome.pdu = exceptionPdu(quint8(pdu.at(0)), 0x0B);
            }
        }
    }
    received(Endpoint::ModbusTcp, c.number, frame, 0, heard, arrivedUs);
    if (silent)
        return;
    journalWrites(r.who, r.outcome, Endpoint::ModbusTcp, c.number);
    if (!r.outcome.answered) {
        applyAfter(r.who, r.outcome, Endpoint::ModbusTcp, c.number);
        return;
    }
    dispatchReply(Endpoint::ModbusTcp, c.number, std::move(r), t + latencyUs, 0);
}

int Simulator::listenModbusTcp(int port, QString *error, const QString &address)
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::ModbusTcp, port, 0, error, address);
}

} // namespace pvsim
