// Replies on their way out, and the record of it all: the faults that spoil
// a reply, its framing for the link, the queue by due time, the sending, what
// a request changes once its reply has gone, and the journal.
#include "lib/simulatorimpl.h"

#include "lib/bootfaults.h"
#include "lib/frames.h"
#include "lib/legacyfaults.h"
#include "lib/wire.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pvsim {

namespace {

// Pause between the two parts of a split reply when the fault gives no time of its own.
constexpr qint64 kDefaultSplitGapUs = 20000;
// A long-running invsim must not grow without bound: past this many entries
// the oldest quarter goes.
constexpr int kJournalLimit = 100000;

} // namespace

// Stamps the entry, so the time a caller sets is overwritten. A full journal of 100000 drops its
// oldest 25000 first, which shifts the index of each entry that stays. Whoever waits on journalCv
// is woken for every entry.
void Simulator::Impl::log(JournalEntry e)
{
    e.timeUs = now();
    if (journal.size() >= kJournalLimit)
        journal.remove(0, kJournalLimit / 4);
    journal.append(std::move(e));
    journalCv.notify_all();
}

void Simulator::Impl::note(Endpoint ep, int conn, const QString &text)
{
    JournalEntry e;
    e.kind = JournalEntry::Note;
    e.endpoint = ep;
    e.connection = conn;
    e.text = text;
    log(e);
}

void Simulator::Impl::received(Endpoint ep, int conn, const QByteArray &frame, int baud, const QList<int> &heard)
{
    JournalEntry e;
    e.kind = JournalEntry::Received;
    e.endpoint = ep;
    e.connection = conn;
    e.bytes = frame;
    e.baud = baud;
    e.heardBy = heard;
    log(e);
}

void Simulator::Impl::journalWrites(int who, const Outcome &o, Endpoint ep, int conn)
{
    for (const AppliedWrite &w : o.writes) {
        JournalEntry e;
        e.kind = JournalEntry::Write;
        e.endpoint = ep;
        e.connection = conn;
        e.device = who;
        e.deviceId = idOf(who);
        e.space = w.space;
        e.reg = w.reg;
        e.value = w.value;
        e.previous = w.previous;
        log(e);
    }
}

// Gives 0 for a handle with nobody behind it, such as -1.
int Simulator::Impl::idOf(int who) const
{
    if (who == kLoggerHandle)
        return logger ? logger->id() : 0;
    if (who == kBridgeHandle)
        return 255;
    const Device *d = device(who);
    return d ? d->id() : 0;
}

QString Simulator::Impl::whoText(int who) const
{
    if (who == kLoggerHandle)
        return QStringLiteral("logger");
    if (who == kBridgeHandle)
        return QStringLiteral("bridge");
    return QStringLiteral("device %1 (id %2)").arg(who).arg(idOf(who));
}

// Asked on the slave side, FIONREAD counts the bytes the client has yet to read. A failed call
// counts as none.
int Simulator::Impl::terminalQueued() const
{
    int queued = 0;
    return ::ioctl(ptySlaveHold, FIONREAD, &queued) == 0 ? queued : 0;
}

void Simulator::Impl::awaitTerminal(int before, int sent) const
{
    // A poll on a terminal that holds nothing unread hands over what is in
    // flight at once; one that holds bytes does not, so the new ones are
    // waited for (or for the reader to have taken some: it then has them in
    // hand or on their way).
    pollfd p{ptySlaveHold, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (before == 0)
        return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const int queued = terminalQueued();
        // With 10 bytes unread before and 8 sent, the wait ends at 18 or more, or below 10 once
        // the reader has taken some. The one-second limit keeps a terminal that shows neither from
        // holding up the simulator for good.
        if (queued >= before + sent || queued < before || std::chrono::steady_clock::now() >= giveUp)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// Writes until the queue is empty or the descriptor takes no more; what is left stays in c.out for
// a later call. With deliverAtOnce, each piece written to the terminal is waited for until the
// client can read it.
void Simulator::Impl::flush(Conn &c)
{
    const bool confirm = c.endpoint == Endpoint::Pty && deliverAtOnce && ptySlaveHold >= 0;
    while (!c.out.isEmpty()) {
        const int before = confirm ? terminalQueued() : 0;
        // MSG_NOSIGNAL turns a write to a socket the peer has closed into an error; the default
        // signal would end the process.
        const ssize_t n = c.endpoint == Endpoint::Pty
                              ? ::write(c.fd, c.out.constData(), size_t(c.out.size()))
                              : ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // A write may take only part of the bytes, so just those n are removed and the loop
            // goes on with the rest.
            c.out.remove(0, n);
            if (confirm)
                awaitTerminal(before, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: poll for POLLOUT; errors surface as POLLERR/POLLHUP
    }
}

// Queues the bytes whole or not at all: if they would take the queue past kMaxQueuedOut they are
// journaled as Dropped, so a frame is never cut short by a full queue. An unknown connection or
// empty bytes leave no journal entry.
void Simulator::Impl::sendNow(int connNumber, const QByteArray &bytes)
{
    const auto it = conns.find(connNumber);
    if (it == conns.end() || bytes.isEmpty())
        return;
    Conn &c = it->second;
    JournalEntry e;
    e.kind = JournalEntry::Sent;
    e.endpoint = c.endpoint;
    e.connection = c.number;
    e.bytes = bytes;
    if (c.out.size() + bytes.size() > kMaxQueuedOut) {
        e.kind = JournalEntry::Dropped;
        e.text = QStringLiteral("nobody reads the link");
        log(e);
        return;
    }
    log(e);
    c.out.append(bytes);
    flush(c);
}

void Simulator::Impl::closeConn(int number, const QString &why)
{
    const auto it = conns.find(number);
    // Connection 0 is the terminal, which closePtyNow closes together with its slave side and
    // link.
    if (it == conns.end() || number == 0)
        return;
    note(it->second.endpoint, number, why);
    ::close(it->second.fd);
    conns.erase(it);
}

// Zero in newBaud, newCarrier or newId means no change. The logger takes only rate and carrier;
// its branch returns before the device lookup.
void Simulator::Impl::applyAfter(int who, const Outcome &o, Endpoint ep, int conn)
{
    if (who == kLoggerHandle && logger) {
        if (o.newBaud) {
            logger->setBaud(o.newBaud);
            note(ep, conn, QStringLiteral("logger now at %1 baud").arg(o.newBaud));
        }
        if (o.newCarrier) {
            logger->setCarrier(o.newCarrier);
            note(ep, conn, QStringLiteral("logger now on carrier %1").arg(o.newCarrier));
        }
        return;
    }
    Device *d = device(who);
    if (!d)
        return;
    if (o.newBaud) {
        d->setBaud(o.newBaud);
        note(ep, conn, QStringLiteral("%1 now at %2 baud").arg(whoText(who)).arg(o.newBaud));
    }
    if (o.newCarrier) {
        d->setCarrier(o.newCarrier);
        note(ep, conn, QStringLiteral("%1 now on carrier %2").arg(whoText(who)).arg(o.newCarrier));
    }
    if (o.newId) {
        // The old ID is kept for the note, as whoText would already give the new one after setId.
        const int old = d->id();
        d->setId(o.newId);
        note(ep, conn, QStringLiteral("device %1 id %2 -> %3").arg(who).arg(old).arg(o.newId));
    }
}

// A criterion left unset matches everything: -1 for the device, no endpoint, 0 for function and
// register, a negative service. Function and register match Modbus replies only, service only the
// others, so a fault that sets both function and service never matches.
bool Simulator::Impl::matches(const Fault &f, Endpoint ep, const Reply &r) const
{
    if (f.device != -1 && f.device != r.who)
        return false;
    if (f.endpoint && *f.endpoint != ep)
        return false;
    if (f.function && (!r.modbus || r.outcome.function != f.function))
        return false;
    if (f.service >= 0 && (r.modbus || r.outcome.function != f.service))
        return false;
    // A reply for 5 registers from 100 matches 100 to 104. With a count of 0 it still matches its
    // first register.
    if (f.reg && (!r.modbus || f.reg < r.outcome.firstReg || f.reg >= r.outcome.firstReg + qMax(1, r.outcome.count)))
        return false;
    return true;
}

// Frames a reply for its link, spoiling it by the faults that match.
QByteArray Simulator::Impl::build(Endpoint ep, int conn, Reply &r, Spoil &s)
{
    // Picks the faults and counts them down. With after 2 and count 1, two matching replies pass,
    // the third is spoiled and the fault is removed; a count of 0 never runs out. Faults are
    // copied into hit because the erase destroys the original.
    std::vector<Fault> hit;
    for (auto it = faultList.begin(); it != faultList.end();) {
        if (matches(it->second, ep, r)) {
            if (it->second.after > 0) {
                --it->second.after;
                ++it;
                continue;
            }
            hit.push_back(it->second);
            note(ep, conn, QStringLiteral("fault %1 on %2").arg(QLatin1String(faultKindName(it->second.kind)), whoText(r.who)));
            if (it->second.count > 0 && --it->second.count == 0) {
                it = faultList.erase(it);
                continue;
            }
        }
        ++it;
    }
    // These faults change the content before framing, so the CRC or length fits the changed reply
    // and the client gets a well-formed frame that says the wrong thing.
    QByteArray pdu = r.outcome.pdu;
    int address = r.address;
    for (const Fault &f : hit) {
        if (!r.modbus || pdu.isEmpty())
            continue;
        if (f.kind == FaultKind::Exception)
            pdu = exceptionPdu(quint8(r.outcome.function), f.code ? f.code : 0x04);
        else if (f.kind == FaultKind::WrongFunction)
            pdu[0] = char(f.code ? f.code : ((quint8(pdu.at(0)) & 0x7F) % 127) + 1);
        else if (f.kind == FaultKind::WrongSlave)
            address = f.code ? f.code : (address + 1) & 0xFF;
    }
    QByteArray bytes;
    if (ep == Endpoint::ModbusTcp) {
        if (r.modbus) {
            bytes = r.mbapHead;
            // The MBAP length counts the unit byte as well as the PDU: a PDU of 5 bytes gives 6.
            putWord(bytes, quint16(pdu.size() + 1));
            bytes.append(char(address));
            bytes.append(pdu);
        } else {
            bytes = r.rawHead + spoilBootReply(r.outcome.frame, hit);
        }
    } else {
        bytes = r.modbus           ? appendCrc(QByteArray(1, char(address)) + pdu)
                : r.outcome.legacy ? spoilLegacyReply(r.outcome.frame, hit)
                                   : spoilBootReply(r.outcome.frame, hit);
    }
    // These faults work on the finished frame, in the order of the list, so a split after a short
    // reply halves what the cut left.
    for (const Fault &f : hit) {
        switch (f.kind) {
        case FaultKind::NoReply: s.drop = true; break;
        case FaultKind::BadCrc:
            // Modbus TCP carries no CRC, so the fault leaves its replies alone.
            if (ep != Endpoint::ModbusTcp && !bytes.isEmpty())
                bytes[bytes.size() - 1] = char(quint8(bytes.at(bytes.size() - 1)) ^ 0xFF);
            break;
        case FaultKind::ShortReply: {
            const int keep = f.bytes > 0 ? f.bytes : int(bytes.size()) / 2;
            // At least one byte is always cut: asked to keep 20 of 8, it keeps 7.
            bytes.truncate(qBound(0, keep, qMax(0, int(bytes.size()) - 1)));
            break;
        }
        case FaultKind::SplitReply:
            s.splitAt = f.bytes > 0 ? f.bytes : int(bytes.size()) / 2;
            s.splitGapUs = f.ms > 0 ? qint64(f.ms) * 1000 : kDefaultSplitGapUs;
            break;
        // Several delays add up, whereas the last repeat or split replaces those before it.
        case FaultKind::Delay: s.delayUs += qint64(f.ms) * 1000; break;
        case FaultKind::Repeat: s.repeatUs = qint64(f.ms) * 1000; break;
        case FaultKind::DropConnection:
            // A terminal has no connection to close, so there the fault only withholds the reply.
            if (ep == Endpoint::Pty)
                s.drop = true;
            else
                s.close = true;
            break;
        default: break;
        }
    }
    return bytes;
}

// Sends r on conn at `due`; returns when its last byte goes out.
qint64 Simulator::Impl::dispatchReply(Endpoint ep, int conn, Reply r, qint64 due, int baud)
{
    Spoil s;
    const QByteArray bytes = build(ep, conn, r, s);
    // Moves due from the start of the frame to its end: the bytes are handed over in one piece
    // when the last would have arrived.
    if (ep == Endpoint::Pty && wireTiming)
        due += wireTimeUs(int(bytes.size()), baud);
    due += s.delayUs + r.outcome.delayUs;
    const int who = r.who;
    const Outcome outcome = r.outcome;
    // The task keeps copies and the connection's number, since r and perhaps the connection are
    // gone when it runs. sendNow looks the number up again and sends nothing if it is closed.
    schedule(due, [this, ep, conn, who, outcome, bytes, s]() {
        if (s.close)
            closeConn(conn, QStringLiteral("connection dropped by fault"));
        else if (!s.drop && s.splitAt > 0 && s.splitAt < bytes.size()) {
            sendNow(conn, bytes.left(s.splitAt));
            const QByteArray rest = bytes.mid(s.splitAt);
            schedule(now() + s.splitGapUs, [this, conn, rest]() { sendNow(conn, rest); });
        } else if (!s.drop) {
            sendNow(conn, bytes);
        }
        // The repeat sends the whole frame, even after a split one. A repeat time of 0 counts,
        // hence the test for >= 0.
        if (!s.drop && !s.close && s.repeatUs >= 0)
            schedule(now() + s.repeatUs, [this, conn, bytes]() { sendNow(conn, bytes); });
        // Runs for a dropped reply too: the device has carried out the request, only its answer is
        // lost.
        applyAfter(who, outcome, ep, conn);
    });
    return due;
}

} // namespace pvsim
