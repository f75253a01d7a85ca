/*
 * Talks to the simulator over a pseudo-terminal or a loopback TCP socket using plain system calls.
 * Both clients open their descriptor in the constructor, own it until the destructor closes it,
 * and report a failed open through ok(), which a test should check first. Their reads share one
 * loop that ends on a byte count, a quiet gap or a deadline. Failures in that loop are not
 * reported separately: the caller simply gets fewer bytes than it wanted.
 */
#pragma once
// Tiny raw clients for the simulator's endpoints, written for the tests so
// that no console code stands between a test and the simulator.

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Bytes from hex text, the way the tests write frames.
inline QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// A steady clock, so that setting the system time during a test can't stretch or cut a timeout.
inline qint64 monoMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads what fd delivers until `want` bytes have come (or, with want 0,
// until `quietMs` pass without data), at most timeoutMs in all.
inline QByteArray readFor(int fd, int want, int timeoutMs, int quietMs = 60)
{
    QByteArray got;
    const qint64 end = monoMs() + timeoutMs;
    while (true) {
        const qint64 left = end - monoMs();
        // The count is a minimum, not a limit: a read takes whatever is there, so the result can
        // be longer than `want`.
        if (left <= 0 || (want > 0 && got.size() >= want))
            break;
        // With want 0 the first byte may take the whole timeout, and only after it does the quiet
        // gap apply. With 1000 and 60, a reply starting after 400 ms is still caught and ends 60
        // ms after its last byte.
        const int wait = want == 0 && !got.isEmpty() ? int(qMin<qint64>(left, quietMs)) : int(left);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, int(n));
    }
    return got;
}

inline speed_t speedOf(int baud)
{
    switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    }
    // B0 is no speed in termios but a request to hang up, so callers should keep to the rates
    // above.
    return B0;
}

class PtyClient {
public:
    explicit PtyClient(const QString &path)
    {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0) {
            termios t{};
            tcgetattr(m_fd, &t);
            // Raw mode turns off echo, line buffering and character translation, which would
            // otherwise alter binary frames.
            cfmakeraw(&t);
            tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Not copyable, as two owners would close the same descriptor twice.
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void setBaud(int baud)
    {
        termios t{};
        // The current settings are fetched first, so that only the speeds change and raw mode
        // stays.
        tcgetattr(m_fd, &t);
        cfsetispeed(&t, speedOf(baud));
        cfsetospeed(&t, speedOf(baud));
        tcsetattr(m_fd, TCSANOW, &t);
    }
    void flushInput() { tcflush(m_fd, TCIFLUSH); }
    bool send(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    QByteArray read(int want, int timeoutMs = 1000, int quietMs = 60) { return readFor(m_fd, want, timeoutMs, quietMs); }
    QByteArray exchange(const QByteArray &request, int want, int timeoutMs = 1000)
    {
        // Drops unread bytes of an earlier reply, which would otherwise be taken for the start of
        // this one.
        flushInput();
        send(request);
        return read(want, timeoutMs);
    }

private:
    int m_fd = -1;
};

class TcpClient {
public:
    explicit TcpClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            // After a failed connect, -1 makes ok() false and stops the destructor from closing
            // the number again.
            m_fd = -1;
        }
    }
    ~TcpClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(const QByteArray &bytes)
    {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test
        // program. This way send returns false.
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    QByteArray read(int want, int timeoutMs = 1000, int quietMs = 60) { return readFor(m_fd, want, timeoutMs, quietMs); }
    // One recv call, as the console's socket layer makes it.
    QByteArray recvOnce(int timeoutMs = 1000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return QByteArray();
        // Up to 1024 bytes from a single call, which may be part of a frame or several. Empty
        // stands for timeout, close and error alike.
        char buf[1024];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    // True when the peer has closed (a read returns 0) within timeoutMs.
    bool closedByPeer(int timeoutMs = 1000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        // Pending data makes this return false and costs one byte, so read everything expected
        // before asking.
        char c;
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    int m_fd = -1;
};

} // namespace simtest
