#pragma once
#include "platform/fdwait.h"

#include <QByteArray>
#include <QString>

#include <sys/socket.h>

// TCP over POSIX sockets for the inverter link and the gateway: a client
// socket whose connection is started without waiting and completes in the
// background, sends that put out every byte, receives with a bounded wait,
// and a listening socket with bounded accepts. Every outgoing connection
// passes the loopback-only guard (platform/netguard.h). Sockets are
// non-blocking; a send never raises SIGPIPE.
namespace pv {

// A resolved address with its port.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    bool isValid() const { return length > 0; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    quint16 port() const;
    // The address without the port (dotted IPv4 or IPv6 text).
    QString text() const;
};

// A port number in decimal text, 0 to 65535 (0: any free port, for listening).
bool parsePort(const QString &text, quint16 *port);

// Resolves a host text, numeric (IPv4 or IPv6) or a name, with a port. The
// first IPv4 address is taken, an IPv6 one only when there is none. While
// PVCONSOLE_LOOPBACK_ONLY=1 no name but "localhost" is looked up (it gives
// 127.0.0.1), so tests send nothing to a name server. False with *error.
bool resolveHost(const QString &host, quint16 port, SocketAddress *out, QString *error = nullptr);

enum class RecvResult {
    Data,    // bytes received
    Timeout, // nothing came in time
    Closed,  // the peer closed the connection (a receive of 0 bytes)
    Failed,  // the connection failed (reset, not connected, ...)
};

class TcpSocket {
public:
    TcpSocket() = default;
    // Takes over a connected socket (one that TcpListener accepted).
    explicit TcpSocket(int fd);
    ~TcpSocket();
    TcpSocket(TcpSocket &&other) noexcept;
    TcpSocket &operator=(TcpSocket &&other) noexcept;
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Gives up the descriptor without closing it.
    int release();
    void close();

    // Resolves host, passes the guard, builds a socket and starts the
    // connection without waiting for it. False when no socket could be set
    // up (resolution failed, guard refused, no socket); an attempt that the
    // system refuses at once still gives true and makes the first wait or
    // send fail.
    bool startConnect(const QString &host, quint16 port);
    // Waits until the started connection has come about. 1 connected, 0 not
    // yet (time over), -1 failed (refused, unreachable: lastError()).
    int waitConnected(int ms, WaitMode mode = WaitMode::Pumped);
    // startConnect, then waitConnected; true when connected within ms.
    bool connectTo(const QString &host, quint16 port, int ms, WaitMode mode = WaitMode::Pumped);

    // Sends every byte, waiting up to ms in all for room (or for a
    // connection still coming about). ms 0 never waits. False on an error or
    // when not every byte got out in time.
    bool sendAll(const void *data, int count, int ms = 1000, WaitMode mode = WaitMode::Pumped);
    bool sendAll(const QByteArray &bytes, int ms = 1000, WaitMode mode = WaitMode::Pumped);

    // 1 readable (data or the peer's close), 0 time over, -1 failed.
    int waitReadable(int ms, WaitMode mode = WaitMode::Pumped);
    // Waits up to ms for something to receive, then takes at most max bytes
    // (one receive; the rest stays for the next). *received is the count
    // (0 unless Data).
    RecvResult recv(void *buf, int max, int ms, int *received, WaitMode mode = WaitMode::Pumped);
    // How long before the last recv returned its bytes had arrived (the
    // last segment's, by the kernel's stamp, on sockets that startConnect
    // made); 0 when not known or nothing came.
    qint64 arrivalAgeUs() const { return m_arrivalAgeUs; }

    // The peer's address text; empty when not connected.
    QString peerAddress() const;

    QString lastError() const { return m_error; }
    int lastErrno() const { return m_errno; }

private:
    bool fail(const QString &text, int err);

    int m_fd = -1;
    int m_connectErrno = 0; // a refusal that connect() reported at once
    qint64 m_arrivalAgeUs = 0;
    QString m_error;
    int m_errno = 0;
};

class TcpListener {
public:
    enum class Step { None, Resolve, Socket, Bind, Listen };

    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // Binds (SO_REUSEADDR) to the port on address (empty: every local IPv4
    // address) and listens. False with failedStep(), lastErrno() (for
    // Step::Resolve the resolver's code) and lastError().
    bool listen(quint16 port, const QString &address = QString(), int backlog = SOMAXCONN);
    // The same with the port as text; a bad port text fails at Step::Resolve
    // with the resolver's "unknown service" code.
    bool listen(const QString &portText, const QString &address = QString(), int backlog = SOMAXCONN);

    bool isListening() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The bound port (the one the system chose when 0 was asked for).
    quint16 port() const;

    // Waits up to ms (-1: without limit) for one client and accepts it; a
    // plain wait, for any thread. 1 accepted (*client holds its socket,
    // *peerAddress its address text), 0 time over, -1 failed.
    int accept(TcpSocket *client, int ms = -1, QString *peerAddress = nullptr);
    // Makes an accept that is waiting on another thread return -1.
    void wake();
    void close();

    Step failedStep() const { return m_step; }
    QString lastError() const { return m_error; }
    int lastErrno() const { return m_errno; }

private:
    bool fail(Step step, const QString &text, int err);

    int m_fd = -1;
    Step m_step = Step::None;
    QString m_error;
    int m_errno = 0;
};

} // namespace pv
