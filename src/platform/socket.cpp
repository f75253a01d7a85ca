/*
 * Resolves hosts, connects, transfers and accepts over non-blocking TCP sockets, with waits
 * bounded by deadlines. On the client side resolveHost fills a SocketAddress, startConnect checks
 * it against the network guard and begins the connection, and waitConnected learns the outcome;
 * sendAll and recv come after that. On the server side listen binds a socket and accept passes
 * each client to a TcpSocket, which owns the descriptor. A failure is kept as text and a code in
 * the object where it happened.
 */
#include "platform/socket.h"

#include "platform/clock.h"
#include "platform/netguard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pv {
namespace {

bool isLocalhostName(const QString &host)
{
    // The leading dot matters: "app.localhost" matches, "mylocalhost" does not.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive);
}

// getaddrinfo with the given flags; takes the first IPv4 result, else the
// first one. 0 or the resolver's code.
int lookUp(const QByteArray &host, int flags, SocketAddress *out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &list);
    if (rc != 0)
        return rc;
    const addrinfo *pick = nullptr;
    // The first IPv4 entry ends the search; until one turns up, the first IPv6 entry is held as
    // the fallback.
    for (const addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
        if (!pick && a->ai_family == AF_INET6)
            pick = a;
    }
    // The length is checked before the copy, so an address larger than the storage cannot overrun
    // it.
    if (!pick || pick->ai_addrlen > sizeof(out->storage)) {
        ::freeaddrinfo(list);
        return EAI_NONAME;
    }
    std::memcpy(&out->storage, pick->ai_addr, pick->ai_addrlen);
    out->length = pick->ai_addrlen;
    ::freeaddrinfo(list);
    return 0;
}

// Needed after each lookup, because lookUp asks for no service and the address comes back without
// a port.
void setPort(SocketAddress *a, quint16 port)
{
    if (a->family() == AF_INET)
        reinterpret_cast<sockaddr_in *>(&a->storage)->sin_port = htons(port);
    else if (a->family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&a->storage)->sin6_port = htons(port);
}

void setNoDelay(int fd)
{
    // Frames are small and answered one by one: send each at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The kernel stamps every segment as it arrives, so a thread that was busy
// when its bytes came still learns when that was.
void setArrivalStamps(int fd)
{
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// How long ago the last segment of a receive arrived, by its stamp; 0 without one.
qint64 stampAgeUs(msghdr &msg)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        // Copied out rather than read through a cast pointer, since control data need not be
        // aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The stamps are wall-clock times, hence CLOCK_REALTIME. A stamp of 10.9 s read at 11.1 s
        // gives 1 s plus (0.1 - 0.9) s, which is 0.2 s or 200000 us; the negative nanosecond part
        // corrects the whole second.
        const qint64 ageNs = (qint64(now.tv_sec) - stamp.tv_sec) * 1'000'000'000 + (now.tv_nsec - stamp.tv_nsec);
        // A wall clock set back meanwhile reads no age.
        return std::max<qint64>(0, ageNs / 1000);
    }
    return 0;
}

bool setNonBlocking(int fd)
{
    // Reads the flags first, so that the others set on the descriptor survive.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

quint16 SocketAddress::port() const
{
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
    return 0;
}

QString SocketAddress::text() const { return addressText(get(), length); }

bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok, 10);
    // "70000", "-1" and an empty text are refused and leave *port unchanged; " 80 " is accepted as
    // 80, and so is 0.
    if (!ok || v > 65535)
        return false;
    *port = static_cast<quint16>(v);
    return true;
}

// Resets *out first, so a failed lookup does not leave an earlier address in it. The error pointer
// may be null.
bool resolveHost(const QString &host, quint16 port, SocketAddress *out, QString *error)
{
    *out = SocketAddress();
    const QString h = host.trimmed();
    auto failed = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (h.isEmpty())
        return failed(QStringLiteral("no host given"));
    const QByteArray native = h.toUtf8();
    // Tried as a numeric address first: AI_NUMERICHOST sends no name query, so literal addresses
    // also work when lookups are disabled.
    int rc = lookUp(native, AI_NUMERICHOST, out);
    if (rc != 0) {
        if (loopbackOnly()) {
            if (!isLocalhostName(h))
                return failed(QStringLiteral("cannot resolve host %1: name lookups are disabled while "
                                             "PVCONSOLE_LOOPBACK_ONLY=1")
                                  .arg(h));
            // Localhost names get the fixed loopback address here, without asking the resolver.
            rc = lookUp(QByteArrayLiteral("127.0.0.1"), AI_NUMERICHOST, out);
        } else {
            // AI_ADDRCONFIG leaves out address families for which this machine has no address
            // configured.
            rc = lookUp(native, AI_ADDRCONFIG, out);
        }
    }
    if (rc != 0)
        return failed(QStringLiteral("cannot resolve host %1: %2").arg(h, QString::fromLocal8Bit(::gai_strerror(rc))));
    setPort(out, port);
    return true;
}

// --- TcpSocket -------------------------------------------------------------

TcpSocket::TcpSocket(int fd) : m_fd(fd)
{
    // Takes ownership of the descriptor and prepares it as startConnect does; a negative one makes
    // an empty socket.
    if (m_fd >= 0) {
        setNonBlocking(m_fd);
        setNoDelay(m_fd);
    }
}

TcpSocket::~TcpSocket() { close(); }

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
TcpSocket::TcpSocket(TcpSocket &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_connectErrno(other.m_connectErrno),
      m_arrivalAgeUs(other.m_arrivalAgeUs), m_error(std::move(other.m_error)), m_errno(other.m_errno)
{
}

TcpSocket &TcpSocket::operator=(TcpSocket &&other) noexcept
{
    if (this != &other) {
        // Closes the connection held so far, whose descriptor would otherwise leak when it is
        // overwritten.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_connectErrno = other.m_connectErrno;
        m_arrivalAgeUs = other.m_arrivalAgeUs;
        m_error = std::move(other.m_error);
        m_errno = other.m_errno;
    }
    return *this;
}

// Gives up ownership: from here the caller must close the descriptor.
int TcpSocket::release() { return std::exchange(m_fd, -1); }

void TcpSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The error text and code stay, so the reason can still be read after a close.
    m_fd = -1;
    m_connectErrno = 0;
}

bool TcpSocket::fail(const QString &text, int err)
{
    m_errno = err;
    // An err of 0 means the text already says everything, so no system message is added.
    m_error = err ? text + QStringLiteral(": ") + errnoText(err) : text;
    return false;
}

bool TcpSocket::startConnect(const QString &host, quint16 port)
{
    close();
    m_error.clear();
    m_errno = 0;
    SocketAddress addr;
    QString why;
    if (!resolveHost(host, port, &addr, &why))
        return fail(why, 0);
    // Checked before any socket exists; guardedConnect checks again.
    if (!peerAllowed(addr.get(), addr.length, &why))
        return fail(why, 0);
    const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a socket"), errno);
    setNoDelay(fd);
    // Set before the connect, so that even the first segment received carries a stamp.
    setArrivalStamps(fd);
    m_fd = fd;
    int rc;
    do {
        rc = guardedConnect(fd, addr.get(), addr.length, &why);
    } while (rc != 0 && errno == EINTR);
    // An EACCES that comes with a reason in why ends the attempt at once. A bare one is treated
    // below like other connect errors.
    if (rc != 0 && errno == EACCES && !why.isEmpty()) {
        close();
        return fail(why, 0);
    }
    // An immediate refusal still returns true: the code is kept in m_connectErrno and
    // waitConnected reports it, so callers see immediate and late failures in the same place.
    // EINPROGRESS is the normal case for a non-blocking connect.
    if (rc != 0 && errno != EINPROGRESS) {
        m_connectErrno = errno;
        fail(QStringLiteral("cannot connect to %1:%2").arg(addr.text()).arg(port), m_connectErrno);
    }
    return true;
}

// Returns 1 when connected, 0 when the time ran out and -1 on failure. After a 0 the attempt is
// still running, so the call may be repeated.
int TcpSocket::waitConnected(int ms, WaitMode mode)
{
    if (!isValid()) {
        fail(QStringLiteral("no socket"), 0);
        return -1;
    }
    if (m_connectErrno) {
        fail(QStringLiteral("connection failed"), m_connectErrno);
        return -1;
    }
    QString why;
    const int r = waitWritable(m_fd, ms, mode, &why);
    if (r < 0) {
        fail(why, 0);
        return -1;
    }
    if (r == 0)
        return 0;
    // Writable says just that the attempt has ended; SO_ERROR says how. Reading it clears it in
    // the kernel, so the code is stored in m_connectErrno for later calls.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        m_connectErrno = err;
        fail(QStringLiteral("connection failed"), err);
        return -1;
    }
    // A further proof of the connection: without a peer this fails with ENOTCONN, even though
    // SO_ERROR held nothing.
    sockaddr_storage peer{};
    len = sizeof peer;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
        fail(QStringLiteral("connection failed"), errno);
        return -1;
    }
    return 1;
}

bool TcpSocket::connectTo(const QString &host, quint16 port, int ms, WaitMode mode)
{
    if (!startConnect(host, port))
        return false;
    const int r = waitConnected(ms, mode);
    // waitConnected sets no text on a timeout, so it is written here. The socket stays open with
    // its attempt pending until it is closed or reused.
    if (r == 0)
        fail(QStringLiteral("connection to %1:%2 timed out after %3 ms").arg(host).arg(port).arg(ms), 0);
    return r == 1;
}

bool TcpSocket::sendAll(const void *data, int count, int ms, WaitMode mode)
{
    if (!isValid())
        return fail(QStringLiteral("send: no socket"), 0);
    // A refused socket still has a valid descriptor, so isValid() alone would let the send
    // through.
    if (m_connectErrno)
        return fail(QStringLiteral("send: the connection failed"), m_connectErrno);
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, whose
    // default action ends the process.
    const WriteAllResult w = writeAll(
        m_fd, static_cast<const char *>(data), count, waitDeadline(ms), mode,
        [](int fd, const char *bytes, size_t n) { return ::send(fd, bytes, n, MSG_NOSIGNAL); });
    switch (w.end) {
    case WriteAllResult::End::Done:
        break;
    case WriteAllResult::End::Failed:
        return fail(QStringLiteral("send failed"), w.error);
    case WriteAllResult::End::WaitFailed:
        return fail(QStringLiteral("send failed: ") + w.why, 0);
    case WriteAllResult::End::TimedOut:
        // Part of the data may already be on its way, so sending the same buffer again from its
        // start would repeat w.done bytes.
        return fail(QStringLiteral("send timed out after %1 of %2 bytes").arg(w.done).arg(count), 0);
    }
    return true;
}

bool TcpSocket::sendAll(const QByteArray &bytes, int ms, WaitMode mode)
{
    return sendAll(bytes.constData(), static_cast<int>(bytes.size()), ms, mode);
}

int TcpSocket::waitReadable(int ms, WaitMode mode)
{
    QString why;
    // Qualified because the member of the same name hides the free function.
    const int r = pv::waitReadable(m_fd, ms, mode, &why);
    if (r < 0)
        fail(why, 0);
    return r;
}

RecvResult TcpSocket::recv(void *buf, int max, int ms, int *received, WaitMode mode)
{
    *received = 0;
    // Cleared up front, so a receive without data does not report the age of an earlier one.
    m_arrivalAgeUs = 0;
    if (!isValid()) {
        fail(QStringLiteral("receive: no socket"), 0);
        return RecvResult::Failed;
    }
    const qint64 deadline = waitDeadline(ms);
    for (;;) {
        // Worked out anew in each round: of 200 ms, a false wake after 150 ms leaves 50 ms for the
        // next wait.
        const qint64 left = std::max<qint64>(0, deadline - clock().monotonicMs());
        const int r = waitReadable(static_cast<int>(left), mode);
        if (r < 0)
            return RecvResult::Failed;
        if (r == 0)
            return RecvResult::Timeout;
        iovec io{buf, static_cast<size_t>(std::max(max, 0))};
        // Room for one timespec control message, aligned as the CMSG macros need to walk it.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_DONTWAIT keeps this from blocking when the readiness seen by the wait is gone again.
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n > 0) {
            *received = static_cast<int>(n);
            m_arrivalAgeUs = stampAgeUs(msg);
            return RecvResult::Data;
        }
        // A result of 0 means the peer closed its side only if bytes were asked for; a request for
        // none gets 0 as well and counts as Data.
        if (n == 0)
            return max > 0 ? RecvResult::Closed : RecvResult::Data;
        if (errno != EAGAIN && errno != EINTR) {
            fail(QStringLiteral("receive failed"), errno);
            return RecvResult::Failed;
        }
        // Readable, yet nothing to take: wait for the rest of the time.
        if (deadline - clock().monotonicMs() <= 0)
            return RecvResult::Timeout;
    }
}

QString TcpSocket::peerAddress() const
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return QString();
    return addressText(reinterpret_cast<const sockaddr *>(&peer), len);
}

// --- TcpListener -----------------------------------------------------------

TcpListener::~TcpListener() { close(); }

bool TcpListener::fail(Step step, const QString &text, int err)
{
    m_step = step;
    m_errno = err;
    // The Resolve step carries a resolver code (EAI_...), not an errno, so errnoText would give an
    // unrelated message; the text already holds the reason.
    m_error = step == Step::Resolve ? text : text + QStringLiteral(": ") + errnoText(err);
    return false;
}

bool TcpListener::listen(const QString &portText, const QString &address, int backlog)
{
    quint16 port = 0;
    if (!parsePort(portText, &port)) {
        // Closes here too, so a bad port text ends the earlier listener just as the numeric
        // overload does.
        close();
        return fail(Step::Resolve, QStringLiteral("not a port: \"%1\"").arg(portText), EAI_SERVICE);
    }
    return listen(port, address, backlog);
}

bool TcpListener::listen(quint16 port, const QString &address, int backlog)
{
    close();
    m_step = Step::None;
    m_error.clear();
    m_errno = 0;
    SocketAddress addr;
    // No address means all IPv4 interfaces. With port 0 the kernel picks a free port, which port()
    // then reports.
    if (address.isEmpty()) {
        auto *in = reinterpret_cast<sockaddr_in *>(&addr.storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        in->sin_port = htons(port);
        addr.length = sizeof(sockaddr_in);
    } else {
        QString why;
        if (!resolveHost(address, port, &addr, &why))
            return fail(Step::Resolve, why, EAI_NONAME);
    }
    const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return fail(Step::Socket, QStringLiteral("cannot create a socket"), errno);
    // Lets a restarted server bind while connections of its predecessor still linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, addr.get(), addr.length) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Step::Bind, QStringLiteral("cannot bind %1:%2").arg(addr.text()).arg(port), err);
    }
    if (::listen(fd, backlog) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Step::Listen, QStringLiteral("cannot listen on port %1").arg(port), err);
    }
    // Taken over once listening has succeeded; the failure paths above close fd themselves.
    m_fd = fd;
    return true;
}

quint16 TcpListener::port() const
{
    SocketAddress a;
    // Tells getsockname how much room there is; the call replaces it with the real length.
    a.length = sizeof a.storage;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a.storage), &a.length) != 0)
        return 0;
    return a.port();
}

int TcpListener::accept(TcpSocket *client, int ms, QString *peerAddress)
{
    if (m_fd < 0) {
        fail(Step::None, QStringLiteral("accept: not listening"), EBADF);
        return -1;
    }
    const qint64 deadline = waitDeadline(ms);
    for (;;) {
        // A negative ms keeps -1 in each round and is exempt from the expiry test below, so the
        // wait has no time limit.
        int left = -1;
        if (ms >= 0)
            left = static_cast<int>(std::max<qint64>(0, deadline - clock().monotonicMs()));
        QString why;
        const int r = waitReadable(m_fd, left, WaitMode::Plain, &why);
        if (r < 0) {
            m_step = Step::None;
            m_errno = 0;
            m_error = QStringLiteral("accept: ") + why;
            return -1;
        }
        if (r == 0)
            return 0;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // The flags are given here because on Linux an accepted socket does not inherit
        // non-blocking mode from the listener.
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The move assignment closes whatever connection *client held before.
        if (fd >= 0) {
            *client = TcpSocket(fd);
            if (peerAddress)
                *peerAddress = addressText(reinterpret_cast<const sockaddr *>(&peer), len);
            return 1;
        }
        // A client that gave up between the wake and the accept is no failure.
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) {
            if (ms >= 0 && deadline - clock().monotonicMs() <= 0)
                return 0;
            continue;
        }
        fail(Step::None, QStringLiteral("accept failed"), errno);
        return -1;
    }
}

// Lets another thread end an accept that is waiting. The shutdown wakes it on Linux while the
// descriptor stays open, so its number cannot go to another file while that thread still uses it;
// close comes afterwards.
void TcpListener::wake()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void TcpListener::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace pv
