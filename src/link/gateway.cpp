#include "link/gateway.h"

#include "link/modbus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace pv {

namespace {

struct FaultCode {
    GatewayFault fault;
    uint8_t code;
};

// Every answer the gateway gives on its own. An inverter's exception is
// relayed as it stands and is not in this table.
constexpr FaultCode kFaultCodes[] = {
    {GatewayFault::NotRelayed, 0x01},   // illegal function
    {GatewayFault::BadValue, 0x03},     // illegal data value
    {GatewayFault::WriteLocked, 0x04},  // server device failure
    {GatewayFault::NoConnection, 0x0A}, // gateway path unavailable
    {GatewayFault::NoPath, 0x0A},       // gateway path unavailable
    {GatewayFault::NoAnswer, 0x0B},     // gateway target failed to respond
};

// The functions that reach the inverter, each as a command of its own.
constexpr RelayedFunction kRelayed[] = {
    {1, 5021, 1, 2000, false}, // read coils
    {2, 5022, 1, 2000, false}, // read discrete inputs
    {3, 5023, 1, 125, false},  // read holding registers
    {4, 5024, 1, 125, false},  // read input registers
    {5, 5025, 0, 0xFF00, true}, // write single coil
    {6, 5026, 0, 0xFFFF, false}, // write single register
};

// Function code and two 16-bit fields: the only request form relayed.
constexpr int kRelayedPduLength = 5;

QByteArray header(const MbapRequest &request, int pduLength)
{
    QByteArray h(7, '\0');
    const int length = pduLength + 1;
    h[0] = char(request.transaction >> 8);
    h[1] = char(request.transaction & 0xFF);
    h[2] = char(request.protocol >> 8);
    h[3] = char(request.protocol & 0xFF);
    h[4] = char(length >> 8);
    h[5] = char(length & 0xFF);
    h[6] = char(request.unit);
    return h;
}

using SteadyClock = std::chrono::steady_clock;

// Sends every byte on a non-blocking socket: 0, or the failing call's
// result (-1) when the connection fails or takes no byte within a second.
int sendAllPlain(int fd, const QByteArray &bytes)
{
    int sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0)
                continue;
        }
        return -1;
    }
    return 0;
}

} // namespace

uint8_t gatewayExceptionCode(GatewayFault fault)
{
    for (const FaultCode &f : kFaultCodes)
        if (f.fault == fault)
            return f.code;
    return 0;
}

const RelayedFunction *relayedByFunction(uint8_t function)
{
    for (const RelayedFunction &r : kRelayed)
        if (r.function == function)
            return &r;
    return nullptr;
}

const RelayedFunction *relayedByCode(uint32_t code)
{
    for (const RelayedFunction &r : kRelayed)
        if (r.code == code)
            return &r;
    return nullptr;
}

uint16_t MbapRequest::word(int at) const
{
    if (pdu.size() < at + 2)
        return 0;
    return uint16_t(uint8_t(pdu[at]) << 8 | uint8_t(pdu[at + 1]));
}

// ---- framing -----------------------------------------------------------------

void MbapCollector::append(const uint8_t *bytes, int count)
{
    if (!m_bad && bytes && count > 0)
        m_buf.append(reinterpret_cast<const char *>(bytes), count);
}

int MbapCollector::missing() const
{
    if (m_bad)
        return 0;
    if (m_buf.size() < 6)
        return 6 - int(m_buf.size());
    const auto b = reinterpret_cast<const uint8_t *>(m_buf.constData());
    const int length = b[4] << 8 | b[5];
    if (length < 2 || length > kMaxLength)
        return 0;
    return std::max(0, 6 + length - int(m_buf.size()));
}

MbapCollector::Next MbapCollector::next(MbapRequest *out)
{
    if (m_bad)
        return Next::Bad;
    // Transaction, protocol, length: enough to know whether this is Modbus
    // TCP and how long the frame is.
    if (m_buf.size() < 6)
        return Next::More;
    const auto b = reinterpret_cast<const uint8_t *>(m_buf.constData());
    const int protocol = b[2] << 8 | b[3];
    const int length = b[4] << 8 | b[5];
    // A unit identifier and a function code at least.
    if (protocol != 0 || length < 2 || length > kMaxLength) {
        m_bad = true;
        m_buf.clear();
        return Next::Bad;
    }
    if (m_buf.size() < 6 + length)
        return Next::More;
    out->transaction = uint16_t(b[0] << 8 | b[1]);
    out->protocol = uint16_t(protocol);
    out->unit = b[6];
    out->pdu = m_buf.mid(7, length - 1);
    m_buf.remove(0, 6 + length);
    return Next::Frame;
}

// ---- answers -----------------------------------------------------------------

int gatewayTargetAddress(uint8_t unit, bool serialBus, uint8_t polled)
{
    if (!serialBus || unit == 0 || unit == 255)
        return polled;
    return unit <= 247 ? unit : -1;
}

GatewayFault checkRequest(const MbapRequest &request)
{
    const RelayedFunction *r = relayedByFunction(request.function());
    if (!r)
        return GatewayFault::NotRelayed;
    if (request.pdu.size() != kRelayedPduLength)
        return GatewayFault::BadValue;
    const uint16_t v = request.value();
    if (r->coilState)
        return v == 0x0000 || v == 0xFF00 ? GatewayFault::None : GatewayFault::BadValue;
    if (v < r->minValue || v > r->maxValue)
        return GatewayFault::BadValue;
    return GatewayFault::None;
}

QByteArray exceptionReply(const MbapRequest &request, GatewayFault fault)
{
    QByteArray reply = header(request, 2);
    reply.append(char(request.function() | 0x80));
    reply.append(char(gatewayExceptionCode(fault)));
    return reply;
}

QByteArray relayReply(const MbapRequest &request, const QByteArray &pdu)
{
    return header(request, int(pdu.size())) + pdu;
}

QString gatewayHexText(const char *prefix, const uint8_t *bytes, int count)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString s = QString::fromLatin1(prefix);
    s.reserve(s.size() + 3 * count);
    for (int i = 0; i < count; ++i) {
        s += QLatin1Char(kHex[bytes[i] >> 4]);
        s += QLatin1Char(kHex[bytes[i] & 0x0F]);
        s += QLatin1Char(' ');
    }
    return s;
}

// ---- threads -----------------------------------------------------------------

class Gateway::AcceptThread {
public:
    explicit AcceptThread(Gateway &gateway) : Server(&gateway.m_server), m_gateway(gateway) {}
    void Start() { m_thread = std::thread([this] { Execute(); }); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void Execute()
    {
        m_gateway.acceptLoop();
        m_gateway.m_acceptDone = true;
    }

    LyrServer *Server;

private:
    Gateway &m_gateway;
    std::thread m_thread;
};

class Gateway::SelectThread {
public:
    SelectThread(Gateway &gateway, int socket, QString address)
        : Server(&gateway.m_server), Socket(socket), Address(std::move(address)), m_gateway(gateway)
    {
    }
    // Throws when no thread can be had; nothing is started then.
    void Start() { m_thread = m_gateway.m_startThread([this] { Execute(); }); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void Execute()
    {
        m_gateway.serveClient(*this);
        Done = true;
    }

    // The connection ends: its socket is closed, under the lock that a
    // closing by the accepting thread takes too, so that never reaches a
    // descriptor number the system has given to another connection.
    void CloseSocket()
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_gateway.m_server.RemoveClient(Socket);
        m_socketOpen = false;
    }
    // Gives its slot up: the connection is shut down, and the thread ends
    // at its next receive or once its request is answered.
    void GiveUpSlot()
    {
        Evicted = true;
        std::lock_guard<std::mutex> lock(m_socketLock);
        if (m_socketOpen)
            ::shutdown(Socket, SHUT_RDWR);
    }
    void Asked() { LastAsked = SteadyClock::now().time_since_epoch().count(); }

    int32_t RxLen = 0;
    std::array<uint8_t, 1024> RxBuf{};
    LyrServer *Server;
    int Socket;
    QString Address; // the peer's
    QString RxHexText, TxHexText;
    std::atomic<bool> Done{false};
    std::atomic<bool> Evicted{false};
    // When it connected or last sent a whole request (steady clock ticks):
    // bytes that never make a request keep no slot.
    std::atomic<SteadyClock::rep> LastAsked{SteadyClock::now().time_since_epoch().count()};

private:
    Gateway &m_gateway;
    std::thread m_thread;
    std::mutex m_socketLock;
    bool m_socketOpen = true;
};

// ---- the server --------------------------------------------------------------

Gateway::Gateway(Modbus &link, LyrServer &server)
    : m_link(link), m_server(server), m_startThread([](std::function<void()> run) { return std::thread(std::move(run)); })
{
}

Gateway::~Gateway()
{
    Stop();
}

void Gateway::SetLog(GatewayLog log)
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    if (!m_accept)
        m_log = std::move(log);
}

void Gateway::SetTiming(const Timing &timing)
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    if (!m_accept)
        m_timing = timing;
}

void Gateway::SetThreadStarter(ThreadStarter starter)
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    if (!m_accept && starter)
        m_startThread = std::move(starter);
}

void Gateway::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

Gateway::StartResult Gateway::Start(const QString &port, int *err)
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    if (m_accept && !m_acceptDone)
        return StartResult::AlreadyRunning;
    if (m_accept) {
        // The last accepting thread ended on its own (a failed accept).
        m_accept->Join();
        m_accept.reset();
    }
    if (m_server.Listen(port, m_log) != 0) {
        if (err)
            *err = m_server.ListenSocket.lastErrno();
        return StartResult::Failed;
    }
    m_stopping = false;
    m_acceptDone = false;
    m_accept = std::make_unique<AcceptThread>(*this);
    m_accept->Start();
    return StartResult::Listening;
}

bool Gateway::Running() const
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    return m_accept && !m_acceptDone;
}

quint16 Gateway::Port() const
{
    return Running() ? m_server.Port() : 0;
}

int Gateway::ClientThreads() const
{
    std::lock_guard<std::mutex> lock(m_threadsLock);
    return int(std::count_if(m_clients.begin(), m_clients.end(),
                             [](const std::unique_ptr<SelectThread> &t) { return !t->Done; }));
}

void Gateway::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        if (!m_accept && m_clients.empty())
            return;
        m_stopping = true;
        m_stopped.notify_all();
    }
    {
        // Waiting requests give up at once.
        std::lock_guard<std::mutex> lock(m_link.GatewayLock);
        m_changed.notify_all();
    }
    m_server.Wake();
    m_server.ShutdownClients();
    std::unique_ptr<AcceptThread> accept;
    {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        accept = std::move(m_accept);
    }
    if (accept)
        accept->Join();
    // The accepting thread has ended: no client thread is started any more.
    std::list<std::unique_ptr<SelectThread>> clients;
    {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        clients.swap(m_clients);
    }
    for (auto &t : clients)
        t->Join();
    {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        endRefusals(true);
    }
    m_server.Close();
    {
        std::lock_guard<std::mutex> lock(m_link.GatewayLock);
        m_queue.clear();
        m_results.clear();
    }
    m_acceptDone = true;
    m_stopping = false;
}

void Gateway::reapFinished()
{
    // Under m_threadsLock.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if ((*it)->Done) {
            (*it)->Join();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
}

bool Gateway::admit(const QString &address)
{
    // Under m_threadsLock, on the accepting thread.
    endRefusals(false);
    std::vector<SelectThread *> serving;
    int live = 0;
    for (const auto &t : m_clients) {
        if (t->Done)
            continue;
        ++live;
        if (!t->Evicted)
            serving.push_back(t.get());
    }
    if (int(serving.size()) < m_timing.maxClients)
        return true;
    // Threads that gave their slot up end at their next receive, or once the
    // request they wait on is answered: bounded, so that they cannot pile up.
    if (live >= 2 * m_timing.maxClients) {
        refuse(
            QString(),
            [&] {
                return QStringLiteral("Client refused: %1 clients are served and as many are closing; further ones "
                                      "are counted")
                    .arg(m_timing.maxClients);
            },
            [] { return QStringLiteral("Client refused: %1 more"); });
        return false;
    }
    // Full: the address that holds the most slots gives one up, that of its
    // client silent the longest, so that no few hosts can lock the others
    // out: to a newcomer whose address holds none, or to any other address
    // while it holds more than half. Only a slot held and silent for a
    // while, and at a bounded rate: a flood that comes back at once is
    // closed at once and never displaces itself.
    const auto now = SteadyClock::now();
    const auto silentSince = (now - std::chrono::milliseconds(m_timing.evictAfterMs)).time_since_epoch().count();
    // At most maxClients addresses: a list is cheaper than a map here, and
    // this runs for every connection of a flood.
    std::vector<std::pair<const QString *, int>> held;
    const auto heldBy = [&](const QString &a) -> int & {
        for (auto &h : held)
            if (*h.first == a)
                return h.second;
        return held.emplace_back(&a, 0).second;
    };
    for (const SelectThread *t : serving)
        ++heldBy(t->Address);
    const int own = heldBy(address);
    SelectThread *victim = nullptr;
    int most = 0;
    for (SelectThread *t : serving) {
        if (t->LastAsked > silentSince)
            continue;
        const int n = heldBy(t->Address);
        if (n > most || (n == most && t->LastAsked < victim->LastAsked)) {
            victim = t;
            most = n;
        }
    }
    const bool fairer = victim && (own == 0 || (2 * most > m_timing.maxClients && most > own));
    if (!fairer || now - m_lastEviction < std::chrono::milliseconds(m_timing.evictGapMs)) {
        refuse(
            QStringLiteral("full ") + address,
            [&] {
                return QStringLiteral("Client refused: the gateway serves %1 clients and none gives its slot to %2 "
                                      "now; further ones are counted")
                    .arg(m_timing.maxClients)
                    .arg(address);
            },
            [&] { return QStringLiteral("Client refused: %1 more of ") + address; });
        return false;
    }
    m_lastEviction = now;
    victim->GiveUpSlot();
    refuse(
        QStringLiteral("closed ") + victim->Address,
        [&] {
            return QStringLiteral("Client closed: the gateway serves %1 clients; the one of %2 silent the longest gave "
                                  "its slot to a newcomer (%2 held %3); further ones are counted")
                .arg(m_timing.maxClients)
                .arg(victim->Address)
                .arg(most);
        },
        [&] { return QStringLiteral("Client closed: %1 more of ") + victim->Address + QStringLiteral(" for newcomers"); });
    return true;
}

void Gateway::refuse(const QString &key, const std::function<QString()> &started, const std::function<QString()> &more)
{
    // Under m_threadsLock. The texts are made for a run's first refusal
    // only: a flood's thousands cost a count each.
    const auto now = SteadyClock::now();
    const auto found = m_refusing.find(key);
    if (found == m_refusing.end()) {
        log(started());
        m_refusing[key] = Refusing{0, now, now, more()};
        return;
    }
    Refusing &r = found->second;
    ++r.unsaid;
    r.last = now;
    if (now - r.said >= std::chrono::milliseconds(m_timing.refusedLineMs)) {
        log(r.more.arg(r.unsaid));
        r.unsaid = 0;
        r.said = now;
    }
}

void Gateway::endRefusals(bool all)
{
    // Under m_threadsLock. A run of refusals has ended when a whole line
    // interval passed without one (or the gateway stops): its count is said.
    const auto now = SteadyClock::now();
    for (auto it = m_refusing.begin(); it != m_refusing.end();) {
        if (all || now - it->second.last >= std::chrono::milliseconds(m_timing.refusedLineMs)) {
            if (it->second.unsaid > 0)
                log(it->second.more.arg(it->second.unsaid));
            it = m_refusing.erase(it);
        } else {
            ++it;
        }
    }
}

void Gateway::acceptLoop()
{
    // A stop makes the accept fail on purpose; that is no failure to report.
    const SockLog sink = [this](const QString &line) {
        if (!m_stopping)
            log(line);
    };
    bool refused = false;
    for (;;) {
        // Turning clients away, with none queued now: the next are taken
        // together after a pause (a stop ends it).
        if (refused && !m_server.ClientWaiting()) {
            std::unique_lock<std::mutex> lock(m_threadsLock);
            m_stopped.wait_for(lock, std::chrono::milliseconds(m_timing.refusedBatchMs), [this] { return m_stopping.load(); });
        }
        if (m_server.Accept(sink) != 0)
            break;
        const int socket = m_server.ClientSocket;
        const QString address = m_server.ClientAddress;
        std::lock_guard<std::mutex> lock(m_threadsLock);
        reapFinished();
        if (m_stopping) {
            m_server.RemoveClient(socket);
            break;
        }
        // A flood of clients gets no more threads than the limits allow; the
        // others are told at once by the closed connection.
        refused = !admit(address);
        if (refused) {
            m_server.RefuseClient(socket);
            continue;
        }
        log(QStringLiteral("Client IP: ") + address);
        auto client = std::make_unique<SelectThread>(*this, socket, address);
        try {
            client->Start();
        } catch (const std::exception &e) {
            log(QStringLiteral("Client closed: no thread for it (%1)").arg(QString::fromLocal8Bit(e.what())));
            m_server.RemoveClient(socket);
            continue;
        }
        m_clients.push_back(std::move(client));
    }
    m_server.Close();
}

void Gateway::serveClient(SelectThread &t)
{
    MbapCollector collector;
    // A request's first byte starts its clock: trickling bytes keeps the
    // connection from falling idle, not from having to finish the request.
    auto frameStart = SteadyClock::now();
    const auto frameLimit = std::chrono::milliseconds(std::max(m_timing.frameMs, 1));
    int lowWater = 1;
    for (;;) {
        if (m_stopping)
            break;
        // Wake only when the request can be taken further: a client that
        // trickles a byte at a time costs no wake-up (nor a log line) per
        // byte. A close or an error still wakes the wait at once.
        const int wanted = collector.pending() > 0 ? std::max(collector.missing(), 1) : 1;
        if (wanted != lowWater
            && ::setsockopt(t.Socket, SOL_SOCKET, SO_RCVLOWAT, &wanted, socklen_t(sizeof wanted)) == 0)
            lowWater = wanted;
        int waitMs = m_timing.idleMs;
        bool frameBound = false;
        if (collector.pending() > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(frameStart + frameLimit - SteadyClock::now());
            frameBound = left.count() <= waitMs;
            waitMs = std::min<int>(waitMs, int(std::max<qint64>(left.count(), 0)));
        }
        if (waitMs <= 0 || LyrServer::WaitReadableMs(t.Socket, waitMs) != 0) {
            // Bytes short of the low-water mark were not silence: the
            // request goes on until its own limit.
            int queued = 0;
            if (!frameBound && waitMs > 0 && ::ioctl(t.Socket, FIONREAD, &queued) == 0 && queued > 0) {
                // fall through to take them
            } else {
                if (frameBound)
                    log(QStringLiteral("TCP_Error - request not complete within %1 ms").arg(m_timing.frameMs));
                break;
            }
        }
        const ssize_t n = ::recv(t.Socket, t.RxBuf.data(), t.RxBuf.size() - 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        const auto received = SteadyClock::now();
        if (collector.pending() == 0)
            frameStart = received;
        t.RxLen = int32_t(n);
        t.RxBuf[size_t(n)] = 0;
        t.RxHexText = gatewayHexText("Rx: ", t.RxBuf.data(), t.RxLen);
        log(QStringLiteral("TCP_") + t.RxHexText);
        collector.append(t.RxBuf.data(), t.RxLen);

        bool end = false;
        MbapRequest request;
        for (MbapCollector::Next next; (next = collector.next(&request)) != MbapCollector::Next::More;) {
            if (next == MbapCollector::Next::Bad) {
                log(QStringLiteral("TCP_Error - not a Modbus TCP frame"));
                end = true;
                break;
            }
            t.Asked();
            const QByteArray reply = Answer(request);
            if (m_stopping) {
                end = true;
                break;
            }
            t.TxHexText = gatewayHexText("Tx: ", reinterpret_cast<const uint8_t *>(reply.constData()),
                                         int(reply.size()));
            log(QStringLiteral("TCP_") + t.TxHexText);
            const int r = sendAllPlain(t.Socket, reply);
            if (r != 0) {
                log(QStringLiteral("Error - Send(") + QString::number(r) + QLatin1Char(')'));
                end = true;
                break;
            }
            // Served just now: as far from silent as a client gets.
            t.Asked();
            // What is left began in this receive.
            frameStart = received;
        }
        if (end)
            break;
    }
    t.CloseSocket();
}

QByteArray Gateway::Answer(const MbapRequest &request)
{
    const GatewayFault fault = checkRequest(request);
    if (fault != GatewayFault::None)
        return exceptionReply(request, fault);
    const Outcome out = Relay(request.function(), request.address(), request.value(), request.unit);
    if (out.fault != GatewayFault::None)
        return exceptionReply(request, out.fault);
    return relayReply(request, out.pdu);
}

Gateway::Outcome Gateway::Relay(uint8_t function, uint16_t address, uint16_t value, uint8_t unit)
{
    const RelayedFunction *r = relayedByFunction(function);
    if (!r)
        return {GatewayFault::NotRelayed, {}};
    const auto start = SteadyClock::now();
    const auto step = std::chrono::milliseconds(std::max(m_timing.pollMs, 1));
    const auto deadline = start + step * std::max(m_timing.polls, 1);
    auto nextPoll = start + step;

    std::unique_lock<std::mutex> lock(m_link.GatewayLock);
    if (!m_linkOpen)
        return {GatewayFault::NoConnection, {}};
    uint32_t ticket = ++m_lastTicket;
    if (ticket == 0)
        ticket = ++m_lastTicket;
    m_queue.push_back(ticket);
    m_units[ticket] = unit;
    const auto inSlot = [&] { return m_link.CmdCode == r->code && m_link.CmdValue32 == ticket; };

    Outcome out;
    bool announced = false;
    for (;;) {
        const auto done = m_results.find(ticket);
        if (done != m_results.end()) {
            out = done->second;
            m_results.erase(done);
            break;
        }
        if (m_stopping)
            break;
        if (!m_linkOpen) {
            out.fault = GatewayFault::NoConnection;
            break;
        }
        // Into the slot only when it is empty and every earlier request has
        // had its turn: an engineer's command or another client's request
        // is never displaced. A request that the slot lost unperformed (the
        // pass end cleared it) goes in again.
        if (!inSlot() && m_link.CmdCode == 0 && !m_queue.empty() && m_queue.front() == ticket) {
            m_link.CmdRegister = uint32_t(address) + 1;
            m_link.CmdValue = value;
            m_link.CmdValue32 = ticket;
            m_link.CmdCode = r->code;
            if (!announced) {
                announced = true;
                lock.unlock();
                log(QStringLiteral("Addr:") + QString::number(r->code));
                lock.lock();
                continue;
            }
        }
        const auto now = SteadyClock::now();
        if (now >= deadline)
            break;
        if (m_changed.wait_until(lock, std::min(nextPoll, deadline)) == std::cv_status::timeout
            && SteadyClock::now() >= nextPoll) {
            nextPoll += step;
            const uint32_t code = m_link.CmdCode;
            lock.unlock();
            log(QStringLiteral("Wait:") + QString::number(code));
            lock.lock();
        }
    }
    // Given up: a request still in the slot is taken back, so a write the
    // client was told failed does not land later.
    if (out.fault != GatewayFault::None && inSlot())
        m_link.CmdCode = 0;
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), ticket), m_queue.end());
    m_results.erase(ticket);
    m_units.erase(ticket);
    m_changed.notify_all();
    return out;
}

void Gateway::SetLinkOpen(bool open)
{
    std::lock_guard<std::mutex> lock(m_link.GatewayLock);
    m_linkOpen = open;
    m_changed.notify_all();
}

void Gateway::PassEnded()
{
    m_changed.notify_all();
}

uint8_t Gateway::UnitOf(uint32_t ticket)
{
    std::lock_guard<std::mutex> lock(m_link.GatewayLock);
    const auto it = m_units.find(ticket);
    return it == m_units.end() ? 0 : it->second;
}

void Gateway::Served(uint32_t ticket, uint8_t function)
{
    Modbus &l = m_link;
    const int len = std::clamp<int>(l.RxLen, 0, Modbus::kFrameSize);
    // On the data logger's Modbus TCP the link's reply has no CRC.
    const int crc = l.ConnMode == Modbus::ModeTcp ? 0 : 2;
    Outcome out;
    const bool answered = l.ReplyOk == 1 && len >= 3 + crc
                          && (l.RxFrame[1] == function || l.RxFrame[1] == (function | 0x80));
    const int pduLength = len - 1 - crc;
    if (answered && pduLength <= MbapCollector::kMaxLength - 1) {
        out.fault = GatewayFault::None;
        out.pdu = QByteArray(reinterpret_cast<const char *>(l.RxFrame.data()) + 1, pduLength);
    }
    {
        std::lock_guard<std::mutex> lock(l.GatewayLock);
        l.GatewayReplyLen = len;
        std::memcpy(l.GatewayReply.data(), l.RxFrame.data(), size_t(len));
        if (std::find(m_queue.begin(), m_queue.end(), ticket) != m_queue.end())
            m_results[ticket] = out;
        l.CmdCode = 0;
    }
    m_changed.notify_all();
}

void Gateway::Refused(uint32_t ticket, GatewayFault fault)
{
    {
        std::lock_guard<std::mutex> lock(m_link.GatewayLock);
        if (std::find(m_queue.begin(), m_queue.end(), ticket) != m_queue.end())
            m_results[ticket] = Outcome{fault, {}};
        m_link.CmdCode = 0;
    }
    m_changed.notify_all();
}

} // namespace pv
