// The serial bus behind the pseudo-terminal: the rate the console set on its
// side decides who hears a frame, the data logger relays to the inverters on
// its carrier, answers to one frame follow each other on the line, and two
// devices that answer at once collide.
#include "lib/simulatorimpl.h"

#include "lib/frames.h"
#include "lib/wire.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace pvsim {

namespace {

// A termios speed is a code, not a number of bauds, so each one is mapped by name. A rate missing
// here gives 0, the value ptyBaud also returns when there is no terminal.
int baudFromSpeed(speed_t s)
{
    switch (s) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

} // namespace

// The terminal is connection 0. Its two sides share one set of line settings, so asking the master
// shows what the client set on its port. Asking anew for each frame makes a changed rate count
// from the next frame on.
int Simulator::Impl::ptyBaud() const
{
    const auto it = conns.find(0);
    if (it == conns.end())
        return 0;
    termios t{};
    if (tcgetattr(it->second.fd, &t) != 0)
        return 0;
    return baudFromSpeed(cfgetospeed(&t));
}

// Leaves the state openPty needs to start afresh: no connection 0, no held slave, empty paths. A
// second call finds no connection 0 and does nothing. The descriptor is closed before the erase,
// which ends the iterator.
void Simulator::Impl::closePtyNow()
{
    const auto it = conns.find(0);
    if (it == conns.end())
        return;
    note(Endpoint::Pty, 0, QStringLiteral("unplugged"));
    ::close(it->second.fd);
    conns.erase(it);
    if (ptySlaveHold >= 0)
        ::close(ptySlaveHold);
    ptySlaveHold = -1;
    // The link goes only while it still points to this terminal; one that has since been turned to
    // another target stays.
    if (!ptyLink.isEmpty() && QFileInfo(ptyLink).symLinkTarget() == ptyPath)
        QFile::remove(ptyLink);
    ptyLink.clear();
    ptyPath.clear();
}

// Works in three steps: find who hears the frame at the line's rate, let each of them handle it
// and gather the answers, then queue those one behind the other. A new rate, carrier or ID waits
// until its answer has gone, so the answer still leaves under the old settings.
void Simulator::Impl::dispatchBus(const QByteArray &frame, FrameKind kind, qint64 startUs)
{
    const int baud = ptyBaud();
    QList<int> direct;
    for (int h = 0; h < int(devices.size()); ++h)
        if (!devices[h]->viaLogger() && devices[h]->hears(baud, now()))
            direct << h;
    const bool loggerHears = logger && logger->baud() == baud;
    QList<int> relayed;
    // A relayed device's own rate plays no part: the logger must hear the frame and the two must
    // share a carrier. With the logger at 9600 on carrier 3, a frame at 9600 reaches the devices
    // on carrier 3 and none on carrier 4.
    if (loggerHears)
        for (int h = 0; h < int(devices.size()); ++h)
            if (devices[h]->viaLogger() && devices[h]->carrier() == logger->carrier())
                relayed << h;
    QList<int> heard = direct + relayed;
    if (loggerHears)
        heard << kLoggerHandle;
    // Journaled before the silent check, so a silenced simulator still records what arrived, but
    // no device acts on it.
    received(Endpoint::Pty, 0, frame, baud, heard);
    if (silent)
        return;

    const qint64 t = now();
    std::vector<Reply> replies;
    const QList<int> targets = direct + relayed;
    // Writes are journaled at once, answered or not. Without an answer there is nothing to wait
    // for, so the changes apply here; otherwise dispatchReply applies them once the answer is out.
    auto add = [&](int who, Outcome o, bool modbus, int address) {
        journalWrites(who, o, Endpoint::Pty, 0);
        if (!o.answered) {
            applyAfter(who, o, Endpoint::Pty, 0);
            return;
        }
        Reply r;
        r.who = who;
        r.outcome = std::move(o);
        r.modbus = modbus;
        r.address = address;
        replies.push_back(std::move(r));
    };

    switch (kind) {
    case FrameKind::Modbus: {
        const int slave = quint8(frame.at(0));
        // Drops the address byte in front and the two CRC bytes behind: a request of 8 bytes
        // leaves a PDU of 5.
        const QByteArray pdu = frame.mid(1, frame.size() - 3);
        // The logger comes first; what it claims reaches no device, even one with the same ID.
        if (loggerHears && logger->claims(slave, pdu)) {
            add(kLoggerHandle, logger->modbus(pdu, t), true, slave);
            break;
        }
        for (int h : targets) {
            Device *d = devices[h].get();
            if (d->legacy())
                continue;
            if (slave == d->id()) {
                add(h, d->modbus(pdu, t), true, d->id());
            } else if (slave == 0) {
                // Modbus broadcast: writes apply, nobody answers.
                const int fc = quint8(pdu.at(0));
                // Only the single writes, 5 and 6, are carried out on a broadcast; other functions
                // are ignored. Clearing answered makes add journal and apply the write without
                // queuing a reply.
                if (fc == 5 || fc == 6) {
                    Outcome o = d->modbus(pdu, t);
                    o.answered = false;
                    add(h, std::move(o), true, 0);
                }
            }
        }
        break;
    }
    case FrameKind::Service:
        if (loggerHears && logger->takesService(frame, t)) {
            add(kLoggerHandle, logger->service(frame, t), false, 0);
            break;
        }
        // Several devices may take the same service frame. Their answers follow one another, since
        // only Modbus answers collide.
        for (int h : targets)
            if (devices[h]->takesService(frame, t))
                add(h, devices[h]->service(frame, devices[h]->id(), t), false, devices[h]->id());
        break;
    case FrameKind::AutoIdScan:
        // Each device that hears the scan is asked, and add keeps just those that answer.
        for (int h : targets)
            add(h, devices[h]->autoIdScan(), false, 0);
        break;
    case FrameKind::SerialQuery:
        for (int h : targets)
            add(h, devices[h]->serialQuery(frame), false, 0);
        break;
    case FrameKind::SetId:
        for (int h : targets)
            add(h, devices[h]->setIdFrame(frame), false, 0);
        break;
    case FrameKind::Legacy: {
        const int slave = quint8(frame.at(2));
        for (int h : targets)
            if (devices[h]->legacy() && devices[h]->id() == slave)
                add(h, devices[h]->legacyFrame(frame, slave), false, slave);
        break;
    }
    case FrameKind::Mbap:
        break;
    }

    // Two devices at one address answer at once: on a real bus their
    // bytes collide into one corrupt frame.
    if (kind == FrameKind::Modbus && replies.size() > 1)
        collide(replies);

    // Answers to one frame (the Auto-ID broadcast) follow each other on
    // the line, each after the silence that ends the one before.
    qint64 due = (wireTiming ? qMax(t, startUs + wireTimeUs(int(frame.size()), baud)) : t) + latencyUs;
    for (Reply &r : replies) {
        // The returned end includes delays from faults, so a late answer pushes back those behind
        // it. Without wire timing a fixed 1000 us keeps them in order: three answers without
        // delays go out at due, due + 1000 and due + 2000.
        const qint64 end = dispatchReply(Endpoint::Pty, 0, std::move(r), due, baud);
        due = end + (wireTiming ? interFrameGapUs(baud) : 1000);
    }
}

// Replaces the replies with one frame of their bytes overlaid, which no
// CRC passes; what the requests changed still takes effect.
void Simulator::Impl::collide(std::vector<Reply> &replies)
{
    // Overlaying is a bitwise OR, so addresses or data 0x01 and 0x02 become 0x03. A shorter frame
    // counts as zeros past its end, which leaves the tail of the longest one as it was.
    QByteArray garbled;
    for (const Reply &r : replies) {
        const QByteArray bytes = appendCrc(QByteArray(1, char(r.address)) + r.outcome.pdu);
        if (garbled.size() < bytes.size())
            garbled.resize(bytes.size(), '\0');
        for (int i = 0; i < bytes.size(); ++i)
            garbled[i] = char(quint8(garbled.at(i)) | quint8(bytes.at(i)));
    }
    // Devices with equal answers overlay to the very same, valid frame; flipping the last byte
    // makes sure the CRC fails then too.
    if (crcOk(garbled))
        garbled[garbled.size() - 1] = char(quint8(garbled.at(garbled.size() - 1)) ^ 0xFF);
    QStringList who;
    for (size_t i = 0; i < replies.size(); ++i) {
        who << whoText(replies[i].who);
        // The first reply's changes are left out here because the merged reply carries its outcome
        // and applies them after sending; doing both would apply them twice.
        if (i > 0)
            applyAfter(replies[i].who, replies[i].outcome, Endpoint::Pty, 0);
    }
    note(Endpoint::Pty, 0, QStringLiteral("collision of %1").arg(who.join(QStringLiteral(", "))));
    Reply merged = replies.front();
    // As a non-Modbus reply the garbled frame is sent as it stands; build would otherwise frame
    // the PDU again with a good CRC.
    merged.modbus = false;
    merged.outcome.frame = garbled;
    replies.assign(1, merged);
}

// Returns the slave's path, or an empty string with the error set. While a terminal is open its
// path is returned again and linkPath is ignored.
QString Simulator::openPty(const QString &linkPath, QString *error)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->conns.count(0))
        return d->ptyPath;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    // The slave can be opened only after grantpt and unlockpt, so they come before the open below.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (error)
            *error = errnoText("pseudo-terminal");
        if (master >= 0)
            ::close(master);
        return QString();
    }
    // Holding the slave side open keeps the master readable while no client
    // has the port open, and fixes its line settings until one sets its own.
    const int hold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold < 0) {
        if (error)
            *error = errnoText("pseudo-terminal slave");
        ::close(master);
        return QString();
    }
    termios t{};
    tcgetattr(hold, &t);
    // Raw mode lets binary frames through unchanged. With echo on, the simulator's own answers
    // would come back to it as input.
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(hold, TCSANOW, &t);

    const QString path = QString::fromLocal8Bit(name);
    if (!linkPath.isEmpty()) {
        const QFileInfo info(linkPath);
        // An old link, even a dangling one, is replaced. Anything else at that path is kept and
        // makes the call fail, with both descriptors closed again.
        if (info.isSymLink())
            QFile::remove(linkPath);
        if (QFileInfo::exists(linkPath) || !QFile::link(path, linkPath)) {
            if (error)
                *error = QStringLiteral("cannot make the link %1").arg(linkPath);
            ::close(hold);
            ::close(master);
            return QString();
        }
        d->ptyLink = linkPath;
    }
    Impl::Conn c;
    c.fd = master;
    c.endpoint = Endpoint::Pty;
    c.number = 0;
    d->conns[0] = c;
    d->ptySlaveHold = hold;
    d->ptyPath = path;
    d->wake();
    return path;
}

void Simulator::closePty()
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (!d->runningFlag) {
        d->closePtyNow();
        return;
    }
    // The simulator's thread may be polling the descriptor: it closes it
    // itself, between two polls.
    Impl *impl = d.get();
    // Until this task has run, ptyPath still returns the old path.
    d->tasks.emplace(d->now(), [impl] { impl->closePtyNow(); });
    d->wake();
}

QString Simulator::ptyPath() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->ptyPath;
}

// Puts the bytes on the line past dispatchBus: no faults, latency or wire timing, but a journal
// entry. Does nothing while no terminal is open.
void Simulator::sendOnPty(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->sendNow(0, bytes);
    d->wake();
}

} // namespace pvsim
