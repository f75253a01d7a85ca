/*
 * Carries frames over TCP in two roles. On the client side a slot goes through Connect,
 * WaitConnected, Send and then Recv, and a failed step there empties the slot, so the next
 * exchange starts again with Connect. On the server side Listen comes first, then Accept runs once
 * per client on its own thread, blocking until a client or a Wake arrives. Accepted descriptors
 * stay in a list shared between threads until RemoveClient or RefuseClient closes them. One lock
 * covers the listening socket and another the client list; no method here holds both at once.
 */
#include "link/mysock.h"

#include "platform/clock.h"

#include "platform/netguard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pv {

namespace {

// Accept reads this on its own thread without a lock, so install a replacement before that thread
// starts.
AcceptFunction g_accept = ::accept4;

} // namespace

AcceptFunction setAcceptFunction(AcceptFunction fn)
{
    const AcceptFunction previous = g_accept;
    g_accept = fn ? fn : ::accept4;
    return previous;
}

int SockStartup(LyrClient *) { return 0; }
int SockCleanup(LyrClient *) { return 0; }

// --- LyrClient ---------------------------------------------------------------

bool LyrClient::HasSocket(int slot) const
{
    return validSlot(slot) && Slot[static_cast<size_t>(slot)].isValid();
}

// An out-of-range slot has no stored error and so also reads as "timed out".
QString LyrClient::Reason(int slot) const
{
    const int err = validSlot(slot) ? Slot[static_cast<size_t>(slot)].lastErrno() : 0;
    return err ? errnoText(err) : QStringLiteral("timed out");
}

void LyrClient::CloseSlot(int slot)
{
    if (validSlot(slot))
        Slot[static_cast<size_t>(slot)].close();
}

void LyrClient::CloseAll()
{
    for (TcpSocket &s : Slot)
        s.close();
}

int LyrClient::Connect(int slot, const QString &host, const QString &port)
{
    if (!validSlot(slot))
        return -1;
    TcpSocket &s = Slot[static_cast<size_t>(slot)];
    quint16 number = 0;
    const bool portOk = parsePort(port, &number);
    clock().pumpMs(0);
    // The port test comes first, so number is used only after a successful parse. Closing on
    // failure also covers a bad port, where startConnect never ran and the slot may still hold an
    // earlier connection.
    if (!portOk || !s.startConnect(host, number)) {
        s.close();
        return -1;
    }
    return 0;
}

int LyrClient::WaitConnected(int slot, int ms)
{
    if (!HasSocket(slot))
        return 1;
    TcpSocket &s = Slot[static_cast<size_t>(slot)];
    if (s.waitConnected(ms, WaitMode::Pumped) == 1)
        return 0;
    s.close();
    return 1;
}

// A negative count is sent as 0 bytes. A failed send may have left part of a frame on the wire;
// emptying the slot keeps the next frame from following that fragment on the same connection.
int LyrClient::Send(int slot, const uint8_t *bytes, int count)
{
    if (!HasSocket(slot))
        return 1;
    TcpSocket &s = Slot[static_cast<size_t>(slot)];
    // The window's messages are handled in the wait for the reply that
    // follows; a pump of its own here would be one more turn of the loop.
    const bool ok = s.sendAll(bytes, std::max(count, 0), 1000, WaitMode::Pumped);
    if (!ok) {
        s.close();
        return 1;
    }
    return 0;
}

int LyrClient::WaitReadable(int slot, int seconds)
{
    if (!HasSocket(slot))
        return -1;
    // 2 seconds become 2010 ms, and 0 or less still waits 10 ms. Unlike RecvMs, neither a time-out
    // nor an error empties the slot here.
    const int r = Slot[static_cast<size_t>(slot)].waitReadable(std::max(seconds, 0) * 1000 + 10, WaitMode::Pumped);
    if (r < 0)
        return -1;
    return r == 1 ? 0 : 1;
}

int LyrClient::Recv(int slot, int seconds)
{
    return RecvMs(slot, std::max(seconds, 0) * 1000 + 10);
}

int LyrClient::RecvMs(int slot, int ms)
{
    // Cleared before the socket check, so a call on an empty slot cannot leave the previous reply
    // to be read as a new one.
    RxBuf.fill(0);
    RxLen = 0;
    RxAgeUs = 0;
    if (!HasSocket(slot))
        return 1;
    TcpSocket &s = Slot[static_cast<size_t>(slot)];
    int got = 0;
    // The wait itself handled the window's messages up to the data.
    const RecvResult r = s.recv(RxBuf.data(), kRxSize - 1, std::max(ms, 0), &got, WaitMode::Pumped);
    switch (r) {
    case RecvResult::Data:
        RxLen = got;
        RxAgeUs = s.arrivalAgeUs();
        // got is at most 1023, since recv was offered kRxSize - 1 bytes, so the zero always fits
        // in the 1024-byte array.
        RxBuf[static_cast<size_t>(got)] = 0;
        return 0;
    case RecvResult::Closed:
        // Nothing came; the next exchange connects anew instead of sending
        // into a connection the peer has given up.
        s.close();
        return 0;
    case RecvResult::Timeout:
    case RecvResult::Failed:
        break;
    }
    // A time-out gives up the connection too, so a reply that comes late cannot be taken for the
    // answer to the next request.
    s.close();
    return 1;
}

void LyrClient::Discard(int slot)
{
    std::vector<uint8_t> dropped;
    Take(slot, dropped);
}

void LyrClient::Take(int slot, std::vector<uint8_t> &out)
{
    if (!HasSocket(slot))
        return;
    TcpSocket &s = Slot[static_cast<size_t>(slot)];
    std::array<uint8_t, 1024> scratch;
    // 64 rounds of 1024 bytes cap one call at 65536 bytes, so a peer that keeps sending cannot
    // hold the caller here. A time-out with zero wait means nothing more is pending. Bytes
    // appended before a close or failure stay in out.
    for (int i = 0; i < 64; ++i) {
        int got = 0;
        const RecvResult r = s.recv(scratch.data(), static_cast<int>(scratch.size()), 0, &got, WaitMode::Plain);
        if (r == RecvResult::Timeout)
            return;
        if (r != RecvResult::Data) {
            s.close();
            return;
        }
        out.insert(out.end(), scratch.begin(), scratch.begin() + got);
    }
}

// --- LyrServer ---------------------------------------------------------------

void LyrServer::log(const SockLog &sink, const QString &line) const
{
    // Calling an empty std::function throws, so a caller may pass an empty sink to go without
    // logging.
    if (sink)
        sink(line);
}

int LyrServer::Listen(const QString &port, const SockLog &sink)
{
    // Held to the end, including the calls to sink. The mutex is not recursive, so a sink must not
    // call Close, Wake, ClientWaiting or Listen on this server directly.
    std::lock_guard<std::mutex> lock(m_listenLock);
    ListenSocket.close();
    ClientSocket = -1;
    // A test run lets no outside peer in, neither out nor in.
    const QString address = loopbackOnly() ? QStringLiteral("127.0.0.1") : QString();
    if (!ListenSocket.listen(port, address)) {
        QString what;
        switch (ListenSocket.failedStep()) {
        case TcpListener::Step::Resolve: what = QStringLiteral("getaddrinfo failed with error: "); break;
        case TcpListener::Step::Socket: what = QStringLiteral("socket failed with error: "); break;
        case TcpListener::Step::Bind: what = QStringLiteral("bind failed with error: "); break;
        case TcpListener::Step::Listen:
        case TcpListener::Step::None: what = QStringLiteral("listen failed with error: "); break;
        }
        log(sink, what + QString::number(ListenSocket.lastErrno()));
        ListenSocket.close();
        return 1;
    }
    log(sink, QStringLiteral("listening(") + port + QStringLiteral(")..."));
    return 0;
}

int LyrServer::Accept(const SockLog &sink)
{
    // A wait of its own: this runs on the accepting thread, which must not
    // read the window's clock.
    int listenFd;
    {
        std::lock_guard<std::mutex> lock(m_listenLock);
        // Only the number is copied under the lock. Holding it through the endless poll below
        // would block Wake, the call meant to end that wait.
        listenFd = ListenSocket.fd();
    }
    // If the server is not listening, the loop is skipped and this value is the code that gets
    // logged.
    int err = EBADF;
    int fd = -1;
    QString address;
    bool reported = false;
    // Each pass waits for the listener and then tries one accept. After a shortage the pending
    // client keeps the listener readable, so poll would return at once; the pause at the end of
    // the pass keeps the loop from spinning.
    while (listenFd >= 0) {
        pollfd p{listenFd, POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            break;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // The client socket is non-blocking, so its owner waits with WaitReadable before reading,
        // or a read with no data fails with EAGAIN.
        fd = g_accept(listenFd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            address = addressText(reinterpret_cast<const sockaddr *>(&peer), len);
            break;
        }
        // Saved at once, because later calls, logging included, may change errno.
        err = errno;
        // A client that gave up between the wake and the accept is no failure.
        if (err == EAGAIN || err == EINTR || err == ECONNABORTED)
            continue;
        // A wake (the listening socket shut down) or a socket that is gone.
        if (err == EINVAL || err == EBADF || err == ENOTSOCK)
            break;
        // Out of descriptors or memory, for now: the server stays, says so
        // once, and tries again shortly.
        if (!reported) {
            reported = true;
            log(sink, QStringLiteral("accept failed with error: ") + QString::number(err) +
                          QStringLiteral(", still listening"));
        }
        ::poll(nullptr, 0, kAcceptRetryMs);
    }
    if (fd < 0) {
        log(sink, QStringLiteral("accept failed with error: ") + QString::number(err));
        Close();
        return 1;
    }
    // These two fields are set outside m_clientsLock and are meant for the thread that called
    // Accept; other threads get their copy from Clients.
    ClientSocket = fd;
    ClientAddress = address;
    std::lock_guard<std::mutex> lock(m_clientsLock);
    m_clients.push_back(SockVector{ClientSocket, address});
    return 0;
}

bool LyrServer::ClientWaiting() const
{
    std::lock_guard<std::mutex> lock(m_listenLock);
    pollfd p{ListenSocket.fd(), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) > 0;
}

int LyrServer::WaitReadable(int socket, int seconds)
{
    return WaitReadableMs(socket, std::max(seconds, 0) * 1000);
}

int LyrServer::WaitReadableMs(int socket, int ms)
{
    if (socket < 0)
        return -1;
    // A fixed deadline keeps interrupted waits from adding up: with 500 ms asked and a signal
    // after 200, the next poll gets about 300. The remainder is clamped at 0 because a negative
    // timeout would make poll wait forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::max<qint64>(0, left.count())));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (r > 0 && (p.revents & POLLNVAL)))
            return -1;
        // A hang-up or socket error also counts as readable, so the caller's next read finds the
        // end or the error.
        return r > 0 ? 0 : 1;
    }
}

int LyrServer::Close()
{
    std::lock_guard<std::mutex> lock(m_listenLock);
    ListenSocket.close();
    return 0;
}

void LyrServer::Wake()
{
    std::lock_guard<std::mutex> lock(m_listenLock);
    ListenSocket.wake();
}

void LyrServer::ShutdownClients()
{
    std::lock_guard<std::mutex> lock(m_clientsLock);
    for (const SockVector &c : m_clients)
        ::shutdown(c.Socket, SHUT_RDWR);
}

void LyrServer::RemoveClient(int socket)
{
    // The entry is erased and the descriptor closed under one lock. ShutdownClients therefore
    // cannot reach a number that the kernel has already given to another connection. A socket that
    // is not listed is still closed.
    std::lock_guard<std::mutex> lock(m_clientsLock);
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const SockVector &c) { return c.Socket == socket; });
    if (it != m_clients.end())
        m_clients.erase(it);
    if (socket >= 0)
        ::close(socket);
}

void LyrServer::RefuseClient(int socket)
{
    if (socket >= 0) {
        // Linger switched on with zero seconds makes close send a reset and drop unsent data. It
        // has to be set before RemoveClient closes the socket.
        const linger reset{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    RemoveClient(socket);
}

std::vector<SockVector> LyrServer::Clients() const
{
    std::lock_guard<std::mutex> lock(m_clientsLock);
    return m_clients;
}

LyrServer &GatewayServer()
{
    // Built on the first call, which C++ makes safe even when several threads arrive together.
    static LyrServer server;
    return server;
}

} // namespace pv
