#include "lib/simulator.h"

#include "lib/tcpboot.h"

#include "lib/datafile.h"
#include "lib/frames.h"
#include "lib/legacyfaults.h"
#include "lib/loopback.h"
#include "lib/wire.h"

#include "platform/clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace pvsim {

namespace {

// A reply that has not reached its TCP peer or the pty for this long is
// dropped rather than queued without bound.
constexpr int kMaxQueuedOut = 64 * 1024;
// On TCP links the console sends whole frames; bytes that form none are
// dropped after this silence.
constexpr qint64 kTcpSilenceUs = 50000;
constexpr qint64 kDefaultSplitGapUs = 20000;
// A long-running invsim must not grow without bound: past this many entries
// the oldest quarter goes.
constexpr int kJournalLimit = 100000;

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

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

struct Simulator::Impl {
    struct Conn {
        int fd = -1;
        Endpoint endpoint = Endpoint::Pty;
        int number = 0;
        int device = 0; // the device behind a Wi-Fi or bridge connection
        QByteArray in;
        qint64 inStartUs = 0;
        qint64 lastRxUs = 0;
        bool silenceArmed = false;
        QByteArray out;
    };
    struct Listener {
        int fd = -1;
        Endpoint endpoint = Endpoint::Wifi;
        int port = 0;
        int device = 0;
    };
    // One reply on its way out, with what spoils it.
    struct Reply {
        int who = 0; // device handle, kLoggerHandle or kBridgeHandle
        Outcome outcome;
        bool modbus = false;
        int address = 0;     // RTU address byte / MBAP unit
        QByteArray mbapHead; // transaction and protocol identifiers (MBAP)
        QByteArray rawHead;  // header before a raw frame on Modbus TCP
    };

    mutable std::mutex mx;
    mutable std::condition_variable journalCv;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

    std::vector<std::unique_ptr<Device>> devices;
    std::optional<Logger> logger;
    BridgeControl bridge;
    std::vector<Listener> listeners;
    std::map<int, Conn> conns; // by number; 0 is the pty
    int nextConn = 1;
    QString ptyPath;
    QString ptyLink;
    int ptySlaveHold = -1;

    std::multimap<qint64, std::function<void()>> tasks;
    std::map<int, Fault> faultList;
    int nextFault = 1;
    bool silent = false;
    ReplyAddress replyAddress = ReplyAddress::Echo255;
    qint64 latencyUs = 0;
    bool wireTiming = false;
    QList<JournalEntry> journal;

    int wakeFd = -1;
    std::thread thread;
    bool stopping = false;
    bool runningFlag = false;

    Impl() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

    ~Impl()
    {
        for (auto &[n, c] : conns)
            if (c.fd >= 0)
                ::close(c.fd);
        for (const Listener &l : listeners)
            ::close(l.fd);
        if (ptySlaveHold >= 0)
            ::close(ptySlaveHold);
        if (!ptyLink.isEmpty() && QFileInfo(ptyLink).symLinkTarget() == ptyPath)
            QFile::remove(ptyLink);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    qint64 now() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void log(JournalEntry e)
    {
        e.timeUs = now();
        if (journal.size() >= kJournalLimit)
            journal.remove(0, kJournalLimit / 4);
        journal.append(std::move(e));
        journalCv.notify_all();
    }

    void note(Endpoint ep, int conn, const QString &text)
    {
        JournalEntry e;
        e.kind = JournalEntry::Note;
        e.endpoint = ep;
        e.connection = conn;
        e.text = text;
        log(e);
    }

    void schedule(qint64 due, std::function<void()> fn)
    {
        tasks.emplace(due, std::move(fn));
    }

    Device *device(int h) const
    {
        return h >= 0 && h < int(devices.size()) ? devices[h].get() : nullptr;
    }

    int idOf(int who) const
    {
        if (who == kLoggerHandle)
            return logger ? logger->id() : 0;
        if (who == kBridgeHandle)
            return 255;
        const Device *d = device(who);
        return d ? d->id() : 0;
    }

    QString whoText(int who) const
    {
        if (who == kLoggerHandle)
            return QStringLiteral("logger");
        if (who == kBridgeHandle)
            return QStringLiteral("bridge");
        return QStringLiteral("device %1 (id %2)").arg(who).arg(idOf(who));
    }

    int ptyBaud() const
    {
        const auto it = conns.find(0);
        if (it == conns.end())
            return 0;
        termios t{};
        if (tcgetattr(it->second.fd, &t) != 0)
            return 0;
        return baudFromSpeed(cfgetospeed(&t));
    }

    // ------------------------------------------------------------ sending

    void flush(Conn &c)
    {
        while (!c.out.isEmpty()) {
            const ssize_t n = c.endpoint == Endpoint::Pty
                                  ? ::write(c.fd, c.out.constData(), size_t(c.out.size()))
                                  : ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: poll for POLLOUT; errors surface as POLLERR/POLLHUP
        }
    }

    void sendNow(int connNumber, const QByteArray &bytes)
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

    void closeConn(int number, const QString &why)
    {
        const auto it = conns.find(number);
        if (it == conns.end() || number == 0)
            return;
        note(it->second.endpoint, number, why);
        ::close(it->second.fd);
        conns.erase(it);
    }

    void closePtyNow()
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
        if (!ptyLink.isEmpty() && QFileInfo(ptyLink).symLinkTarget() == ptyPath)
            QFile::remove(ptyLink);
        ptyLink.clear();
        ptyPath.clear();
    }

    void applyAfter(int who, const Outcome &o, Endpoint ep, int conn)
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
            const int old = d->id();
            d->setId(o.newId);
            note(ep, conn, QStringLiteral("device %1 id %2 -> %3").arg(who).arg(old).arg(o.newId));
        }
    }

    void journalWrites(int who, const Outcome &o, Endpoint ep, int conn)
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

    // ------------------------------------------------------------ faults

    struct Spoil {
        bool drop = false;
        bool close = false;
        qint64 delayUs = 0;
        int splitAt = 0;
        qint64 splitGapUs = 0;
        qint64 repeatUs = -1; // a copy goes out this much after the reply
    };

    bool matches(const Fault &f, Endpoint ep, const Reply &r) const
    {
        if (f.device != -1 && f.device != r.who)
            return false;
        if (f.endpoint && *f.endpoint != ep)
            return false;
        if (f.function && (!r.modbus || r.outcome.function != f.function))
            return false;
        if (f.service >= 0 && (r.modbus || r.outcome.function != f.service))
            return false;
        if (f.reg && (!r.modbus || f.reg < r.outcome.firstReg || f.reg >= r.outcome.firstReg + qMax(1, r.outcome.count)))
            return false;
        return true;
    }

    // Frames a reply for its link, spoiling it by the faults that match.
    QByteArray build(Endpoint ep, int conn, Reply &r, Spoil &s)
    {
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
                putWord(bytes, quint16(pdu.size() + 1));
                bytes.append(char(address));
                bytes.append(pdu);
            } else {
                bytes = r.rawHead + r.outcome.frame;
            }
        } else {
            bytes = r.modbus           ? appendCrc(QByteArray(1, char(address)) + pdu)
                    : r.outcome.legacy ? spoilLegacyReply(r.outcome.frame, hit)
                                       : r.outcome.frame;
        }
        for (const Fault &f : hit) {
            switch (f.kind) {
            case FaultKind::NoReply: s.drop = true; break;
            case FaultKind::BadCrc:
                if (ep != Endpoint::ModbusTcp && !bytes.isEmpty())
                    bytes[bytes.size() - 1] = char(quint8(bytes.at(bytes.size() - 1)) ^ 0xFF);
                break;
            case FaultKind::ShortReply: {
                const int keep = f.bytes > 0 ? f.bytes : int(bytes.size()) / 2;
                bytes.truncate(qBound(0, keep, qMax(0, int(bytes.size()) - 1)));
                break;
            }
            case FaultKind::SplitReply:
                s.splitAt = f.bytes > 0 ? f.bytes : int(bytes.size()) / 2;
                s.splitGapUs = f.ms > 0 ? qint64(f.ms) * 1000 : kDefaultSplitGapUs;
                break;
            case FaultKind::Delay: s.delayUs += qint64(f.ms) * 1000; break;
            case FaultKind::Repeat: s.repeatUs = qint64(f.ms) * 1000; break;
            case FaultKind::DropConnection:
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
    qint64 dispatchReply(Endpoint ep, int conn, Reply r, qint64 due, int baud)
    {
        Spoil s;
        const QByteArray bytes = build(ep, conn, r, s);
        if (ep == Endpoint::Pty && wireTiming)
            due += wireTimeUs(int(bytes.size()), baud);
        due += s.delayUs + r.outcome.delayUs;
        const int who = r.who;
        const Outcome outcome = r.outcome;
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
            if (!s.drop && !s.close && s.repeatUs >= 0)
                schedule(now() + s.repeatUs, [this, conn, bytes]() { sendNow(conn, bytes); });
            applyAfter(who, outcome, ep, conn);
        });
        return due;
    }

    // ------------------------------------------------------------ receiving

    void received(Endpoint ep, int conn, const QByteArray &frame, int baud, const QList<int> &heard)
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

    // The serial bus: who hears a frame depends on the rate the console set.
    void dispatchBus(const QByteArray &frame, FrameKind kind, qint64 startUs)
    {
        const int baud = ptyBaud();
        QList<int> direct;
        for (int h = 0; h < int(devices.size()); ++h)
            if (!devices[h]->viaLogger() && devices[h]->hears(baud, now()))
                direct << h;
        const bool loggerHears = logger && logger->baud() == baud;
        QList<int> relayed;
        if (loggerHears)
            for (int h = 0; h < int(devices.size()); ++h)
                if (devices[h]->viaLogger() && devices[h]->carrier() == logger->carrier())
                    relayed << h;
        QList<int> heard = direct + relayed;
        if (loggerHears)
            heard << kLoggerHandle;
        received(Endpoint::Pty, 0, frame, baud, heard);
        if (silent)
            return;

        const qint64 t = now();
        std::vector<Reply> replies;
        const QList<int> targets = direct + relayed;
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
            const QByteArray pdu = frame.mid(1, frame.size() - 3);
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
            for (int h : targets)
                if (devices[h]->takesService(frame, t))
                    add(h, devices[h]->service(frame, devices[h]->id(), t), false, devices[h]->id());
            break;
        case FrameKind::AutoIdScan:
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
            const qint64 end = dispatchReply(Endpoint::Pty, 0, std::move(r), due, baud);
            due = end + (wireTiming ? interFrameGapUs(baud) : 1000);
        }
    }

    // Replaces the replies with one frame of their bytes overlaid, which no
    // CRC passes; what the requests changed still takes effect.
    void collide(std::vector<Reply> &replies)
    {
        QByteArray garbled;
        for (const Reply &r : replies) {
            const QByteArray bytes = appendCrc(QByteArray(1, char(r.address)) + r.outcome.pdu);
            if (garbled.size() < bytes.size())
                garbled.resize(bytes.size(), '\0');
            for (int i = 0; i < bytes.size(); ++i)
                garbled[i] = char(quint8(garbled.at(i)) | quint8(bytes.at(i)));
        }
        if (crcOk(garbled))
            garbled[garbled.size() - 1] = char(quint8(garbled.at(garbled.size() - 1)) ^ 0xFF);
        QStringList who;
        for (size_t i = 0; i < replies.size(); ++i) {
            who << whoText(replies[i].who);
            if (i > 0)
                applyAfter(replies[i].who, replies[i].outcome, Endpoint::Pty, 0);
        }
        note(Endpoint::Pty, 0, QStringLiteral("collision of %1").arg(who.join(QStringLiteral(", "))));
        Reply merged = replies.front();
        merged.modbus = false;
        merged.outcome.frame = garbled;
        replies.assign(1, merged);
    }

    // Wi-Fi and bridge: one device behind the link, answering slave 255 too.
    void dispatchDirect(Conn &c, const QByteArray &frame, FrameKind kind)
    {
        const int h = c.device;
        Device *d = device(h);
        received(c.endpoint, c.number, frame, 0, d ? QList<int>{h} : QList<int>{});
        if (silent)
            return;
        const qint64 t = now();
        auto addressFor = [&](int slave) { return slave == 255 && replyAddress == ReplyAddress::Echo255 ? 255 : d->id(); };
        auto forMe = [&](int slave) { return d && (slave == 255 || slave == d->id()); };
        Reply r;
        r.who = h;
        switch (kind) {
        case FrameKind::Modbus: {
            const int slave = quint8(frame.at(0));
            const QByteArray pdu = frame.mid(1, frame.size() - 3);
            if (c.endpoint == Endpoint::Bridge && bridge.claims(slave, pdu)) {
                r.who = kBridgeHandle;
                r.outcome = bridge.modbus(pdu, t);
                r.address = 255;
                if (!bridge.modeText.isEmpty())
                    note(c.endpoint, c.number, bridge.modeText);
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
            if (forMe(quint8(frame.at(2))))
                r.outcome = d->legacyFrame(frame, addressFor(quint8(frame.at(2))));
            break;
        case FrameKind::Mbap:
            break;
        }
        journalWrites(r.who, r.outcome, c.endpoint, c.number);
        if (!r.outcome.answered) {
            applyAfter(r.who, r.outcome, c.endpoint, c.number);
            return;
        }
        dispatchReply(c.endpoint, c.number, std::move(r), t + latencyUs, 0);
    }

    // The data logger on Modbus TCP: units are the devices' slave IDs.
    void dispatchMbap(Conn &c, const QByteArray &frame, FrameKind kind)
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
        received(Endpoint::ModbusTcp, c.number, frame, 0, heard);
        if (silent)
            return;
        journalWrites(r.who, r.outcome, Endpoint::ModbusTcp, c.number);
        if (!r.outcome.answered) {
            applyAfter(r.who, r.outcome, Endpoint::ModbusTcp, c.number);
            return;
        }
        dispatchReply(Endpoint::ModbusTcp, c.number, std::move(r), t + latencyUs, 0);
    }

    qint64 silenceUs(const Conn &c) const
    {
        return c.endpoint == Endpoint::Pty ? interFrameGapUs(ptyBaud()) : kTcpSilenceUs;
    }

    void armSilence(int number)
    {
        Conn &c = conns[number];
        if (c.silenceArmed)
            return;
        c.silenceArmed = true;
        schedule(c.lastRxUs + silenceUs(c), [this, number]() { silenceCheck(number); });
    }

    void silenceCheck(int number)
    {
        const auto it = conns.find(number);
        if (it == conns.end())
            return;
        Conn &c = it->second;
        c.silenceArmed = false;
        if (c.in.isEmpty())
            return;
        const qint64 gap = silenceUs(c);
        if (now() - c.lastRxUs < gap) {
            c.silenceArmed = true;
            schedule(c.lastRxUs + gap, [this, number]() { silenceCheck(number); });
            return;
        }
        JournalEntry e;
        e.kind = JournalEntry::Dropped;
        e.endpoint = c.endpoint;
        e.connection = c.number;
        e.bytes = c.in;
        e.baud = c.endpoint == Endpoint::Pty ? ptyBaud() : 0;
        e.text = QStringLiteral("no frame");
        log(e);
        c.in.clear();
    }

    void process(int number)
    {
        while (true) {
            const auto it = conns.find(number);
            if (it == conns.end() || it->second.in.isEmpty())
                return;
            Conn &c = it->second;
            const FrameScan scan = c.endpoint == Endpoint::ModbusTcp ? scanMbapStream(c.in) : scanRtuStream(c.in);
            if (scan.status != FrameScan::Complete) {
                armSilence(number);
                return;
            }
            const QByteArray frame = c.in.left(scan.length);
            const qint64 start = c.inStartUs;
            c.in.remove(0, scan.length);
            c.inStartUs = c.lastRxUs;
            switch (c.endpoint) {
            case Endpoint::Pty: dispatchBus(frame, scan.kind, start); break;
            case Endpoint::Wifi:
            case Endpoint::Bridge: dispatchDirect(c, frame, scan.kind); break;
            case Endpoint::ModbusTcp: dispatchMbap(c, frame, scan.kind); break;
            }
        }
    }

    void readable(int number)
    {
        const auto it = conns.find(number);
        if (it == conns.end())
            return;
        Conn &c = it->second;
        char buf[4096];
        bool got = false;
        while (true) {
            const ssize_t n = ::read(c.fd, buf, sizeof buf);
            if (n > 0) {
                if (c.in.isEmpty())
                    c.inStartUs = now();
                c.in.append(buf, int(n));
                c.lastRxUs = now();
                got = true;
                if (c.in.size() > kMaxQueuedOut) {
                    // A flood that forms no frame: drop it rather than grow.
                    c.in.clear();
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 && c.endpoint != Endpoint::Pty) {
                if (got)
                    process(number);
                closeConn(number, QStringLiteral("closed by peer"));
                return;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && c.endpoint != Endpoint::Pty) {
                closeConn(number, errnoText("read"));
                return;
            }
            break;
        }
        if (got)
            process(number);
    }

    void accept(const Listener &l)
    {
        while (true) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(l.fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn c;
            c.fd = fd;
            c.endpoint = l.endpoint;
            c.number = nextConn++;
            c.device = l.device;
            conns[c.number] = c;
            note(l.endpoint, c.number, QStringLiteral("connected"));
            if (l.endpoint == Endpoint::Bridge) {
                bridge.connected(now());
                const QString mode = bridge.upgrade.newConnection();
                if (!mode.isEmpty())
                    note(l.endpoint, c.number, mode);
            }
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mx);
        while (!stopping) {
            std::vector<pollfd> fds;
            std::vector<int> tags; // >= 0 connection number, -1 wake, -2 - i listener i
            fds.push_back({wakeFd, POLLIN, 0});
            tags.push_back(-1);
            for (size_t i = 0; i < listeners.size(); ++i) {
                fds.push_back({listeners[i].fd, POLLIN, 0});
                tags.push_back(-2 - int(i));
            }
            for (const auto &[n, c] : conns) {
                fds.push_back({c.fd, short(POLLIN | (c.out.isEmpty() ? 0 : POLLOUT)), 0});
                tags.push_back(n);
            }
            timespec ts{};
            timespec *timeout = nullptr;
            if (!tasks.empty()) {
                const qint64 wait = qMax<qint64>(0, tasks.begin()->first - now());
                ts.tv_sec = wait / 1000000;
                ts.tv_nsec = (wait % 1000000) * 1000;
                timeout = &ts;
            }
            lock.unlock();
            const int ready = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
            lock.lock();
            if (stopping)
                break;
            if (ready > 0) {
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (!fds[i].revents)
                        continue;
                    const int tag = tags[i];
                    if (tag == -1) {
                        uint64_t v;
                        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &v, sizeof v);
                    } else if (tag <= -2) {
                        const size_t li = size_t(-2 - tag);
                        if (li < listeners.size())
                            accept(listeners[li]);
                    } else {
                        const auto it = conns.find(tag);
                        if (it == conns.end())
                            continue;
                        if (fds[i].revents & POLLOUT)
                            flush(it->second);
                        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                            readable(tag);
                    }
                }
            }
            const qint64 t = now();
            while (!tasks.empty() && tasks.begin()->first <= t) {
                auto fn = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
                fn();
            }
        }
        runningFlag = false;
    }

    int listen(Endpoint ep, int port, int dev, QString *error, const QString &address = QStringLiteral("127.0.0.1"))
    {
        int bound = 0;
        const int fd = listenOnLoopback(port, 16, true, &bound, error, address);
        if (fd < 0)
            return -1;
        Listener l;
        l.fd = fd;
        l.endpoint = ep;
        l.port = bound;
        l.device = dev;
        listeners.push_back(l);
        wake();
        return l.port;
    }
};

// ==================================================================== API

Simulator::Simulator() : d(std::make_unique<Impl>()) {}

Simulator::~Simulator()
{
    stop();
}

int Simulator::addDevice(const DeviceSpec &devSpec)
{
    // The device clock starts at the console's idea of local time, read in
    // the caller's thread through the time seam; from then on it runs on the
    // simulator's own steady clock.
    const QDateTime local = pv::clock().localNow();
    const qint64 wall = local.toSecsSinceEpoch() + local.offsetFromUtc();
    std::lock_guard<std::mutex> lock(d->mx);
    d->devices.push_back(std::make_unique<Device>(devSpec, wall, d->now()));
    return int(d->devices.size()) - 1;
}

int Simulator::addDeviceFile(const QString &path, QString *error, int id, int baud)
{
    DeviceSpec devSpec;
    if (!loadDeviceFile(path, &devSpec, error))
        return -1;
    if (id)
        devSpec.id = id;
    if (baud)
        devSpec.baud = baud;
    return addDevice(devSpec);
}

int Simulator::deviceCount() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return int(d->devices.size());
}

int Simulator::findDevice(int slaveId) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    for (int h = 0; h < int(d->devices.size()); ++h)
        if (d->devices[h]->id() == slaveId)
            return h;
    return -1;
}

QString Simulator::deviceName(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->devSpec().name : QString();
}

void Simulator::setLogger(const LoggerSpec &devSpec)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->logger.emplace(devSpec);
}

void Simulator::removeLogger()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->logger.reset();
}

bool Simulator::hasLogger() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger.has_value();
}

QString Simulator::openPty(const QString &linkPath, QString *error)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->conns.count(0))
        return d->ptyPath;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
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
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(hold, TCSANOW, &t);

    const QString path = QString::fromLocal8Bit(name);
    if (!linkPath.isEmpty()) {
        const QFileInfo info(linkPath);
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
    d->tasks.emplace(d->now(), [impl] { impl->closePtyNow(); });
    d->wake();
}

QString Simulator::ptyPath() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->ptyPath;
}

int Simulator::listenWifi(int port, int device, QString *error)
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::Wifi, port, device, error);
}

int Simulator::listenBridge(int port, int device, QString *error)
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::Bridge, port, device, error);
}

int Simulator::listenModbusTcp(int port, QString *error, const QString &address)
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->listen(Endpoint::ModbusTcp, port, 0, error, address);
}

int Simulator::port(Endpoint endpoint) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    for (const auto &l : d->listeners)
        if (l.endpoint == endpoint)
            return l.port;
    return -1;
}

void Simulator::start()
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->runningFlag)
        return;
    d->stopping = false;
    d->runningFlag = true;
    d->thread = std::thread([this] {
        // Named, so that a benchmark can leave the simulator out of the
        // console's CPU time.
        pthread_setname_np(pthread_self(), "pvsim");
        d->run();
    });
}

void Simulator::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->mx);
        d->stopping = true;
        d->wake();
    }
    if (d->thread.joinable())
        d->thread.join();
}

bool Simulator::running() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->runningFlag;
}

std::optional<quint16> Simulator::value(int device, Space space, int reg) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    const qint64 t = d->now();
    if (!dev || !dev->readable(space, reg, t))
        return std::nullopt;
    return dev->read(space, reg, t);
}

void Simulator::setValue(int device, Space space, int reg, quint16 value)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->poke(space, reg, value, d->now());
}

void Simulator::setWritePolicy(int device, int reg, const WritePolicies::Rule &rule)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->writePolicies().set(reg, rule);
}

void Simulator::setTrueValue(int device, int channel, CalibrationModel::Quantity q, int value)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->calibration().setTrue(channel, q, value);
}

int Simulator::deviceId(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->id() : 0;
}

void Simulator::setDeviceId(int device, int id)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setId(id);
}

int Simulator::deviceBaud(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->baud() : 0;
}

void Simulator::setDeviceBaud(int device, int baud)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setBaud(baud);
}

int Simulator::deviceCarrier(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->carrier() : 0;
}

void Simulator::setDeviceCarrier(int device, int carrier)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setCarrier(carrier);
}

QByteArray Simulator::deviceSerial(int device) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->serial() : QByteArray();
}

void Simulator::setDeviceSerial(int device, const QByteArray &serial)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->setSerial(serial);
}

std::optional<quint32> Simulator::deviceClock(int device, int index) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    const Device *dev = d->device(device);
    return dev ? dev->clock(index, d->now()) : std::nullopt;
}

bool Simulator::setDeviceClock(int device, quint32 seconds, int index)
{
    std::lock_guard<std::mutex> lock(d->mx);
    Device *dev = d->device(device);
    return dev && dev->setClock(index, seconds, d->now());
}

void Simulator::setIvString(int device, int string, double iscA, double vocV)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->ivSweep().setString(string, {iscA, vocV});
}

void Simulator::refuseServiceDay(int device, int select, int day)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->serviceHistory().refuseDay(select, day);
}

void Simulator::setIvSweepTiming(int device, int finishMs, int finishPolls)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        dev->ivSweep().setTiming(finishMs, finishPolls);
}

int Simulator::loggerBaud() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger ? d->logger->baud() : 0;
}

int Simulator::loggerCarrier() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->logger ? d->logger->carrier() : 0;
}

void Simulator::setLoggerBaud(int baud)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (d->logger)
        d->logger->setBaud(baud);
}

void Simulator::setBridgeReadyDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->bridge.setReadyDelayMs(ms);
}

void Simulator::withBootloader(int device, const std::function<void(Bootloader &)> &fn)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (device == kLoggerHandle && d->logger)
        fn(d->logger->bootloader());
    else if (Device *dev = d->device(device))
        fn(dev->bootloader());
}

void Simulator::withMeterHistory(int device, const std::function<void(MeterHistory &)> &fn)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (Device *dev = d->device(device))
        fn(dev->meterHistory());
}

void Simulator::sendOnPty(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->sendNow(0, bytes);
    d->wake();
}

int Simulator::addFault(const Fault &fault)
{
    std::lock_guard<std::mutex> lock(d->mx);
    const int h = d->nextFault++;
    d->faultList[h] = fault;
    return h;
}

void Simulator::removeFault(int handle)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->faultList.erase(handle);
}

void Simulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->faultList.clear();
}

QList<Fault> Simulator::faults() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    QList<Fault> out;
    for (const auto &[h, f] : d->faultList)
        out << f;
    return out;
}

void Simulator::setSilentBus(bool silent)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->silent = silent;
}

bool Simulator::silentBus() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->silent;
}

void Simulator::setReplyAddress(ReplyAddress mode)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->replyAddress = mode;
}

ReplyAddress Simulator::replyAddress() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->replyAddress;
}

void Simulator::setResponseLatencyUs(qint64 us)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->latencyUs = qMax<qint64>(0, us);
}

qint64 Simulator::responseLatencyUs() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->latencyUs;
}

void Simulator::setWireTiming(bool on)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->wireTiming = on;
}

bool Simulator::wireTiming() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->wireTiming;
}

QList<JournalEntry> Simulator::journal() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->journal;
}

int Simulator::journalSize() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return int(d->journal.size());
}

QList<JournalEntry> Simulator::journalSince(int index) const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->journal.mid(qMax(0, index));
}

void Simulator::clearJournal()
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->journal.clear();
}

bool Simulator::waitForJournal(const std::function<bool(const QList<JournalEntry> &)> &done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mx);
    return d->journalCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(d->journal); });
}

qint64 Simulator::nowUs() const
{
    return d->now();
}

qint64 Simulator::exchangeTimeUs(int requestBytes, int replyBytes, int baud, qint64 latencyUs)
{
    return wireTimeUs(requestBytes, baud) + latencyUs + wireTimeUs(replyBytes, baud);
}

} // namespace pvsim
