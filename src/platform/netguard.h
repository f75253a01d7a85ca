#pragma once
#include <QString>

#include <sys/socket.h>

// The loopback-only guard. While PVCONSOLE_LOOPBACK_ONLY=1 (every test run
// sets it) the socket layer refuses to connect to any peer outside
// 127.0.0.0/8 and ::1, and looks up no host names but "localhost", so a test
// or demo can never reach a real inverter, data logger or name server. The
// check runs on the resolved address, before the operating system sees it.
//
// Every outgoing connection goes through guardedConnect(), which calls the
// connect function in force: ::connect, or one that a test installs to see
// every call that passed the guard.
namespace pv {

// True while PVCONSOLE_LOOPBACK_ONLY is "1" (read at every call).
bool loopbackOnly();

// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool isLoopbackAddress(const sockaddr *addr, socklen_t len);

// The address as text: dotted IPv4, or IPv6 in its usual form.
QString addressText(const sockaddr *addr, socklen_t len);

// True when the guard lets a connection to addr through; otherwise false
// with the reason in *why.
bool peerAllowed(const sockaddr *addr, socklen_t len, QString *why = nullptr);

using ConnectFunction = int (*)(int fd, const sockaddr *addr, socklen_t len);
// Installs a connect function (nullptr restores ::connect); returns the one
// it replaced.
ConnectFunction setConnectFunction(ConnectFunction fn);

// The guard, then the connect function in force. A refused peer gives -1
// with errno EACCES and the reason in *why, and no call is made.
int guardedConnect(int fd, const sockaddr *addr, socklen_t len, QString *why = nullptr);

// Installs a connect function for the lifetime of a scope (tests).
class ScopedConnectFunction {
public:
    explicit ScopedConnectFunction(ConnectFunction fn) : m_previous(setConnectFunction(fn)) {}
    ~ScopedConnectFunction() { setConnectFunction(m_previous); }
    ScopedConnectFunction(const ScopedConnectFunction &) = delete;
    ScopedConnectFunction &operator=(const ScopedConnectFunction &) = delete;

private:
    ConnectFunction m_previous;
};

} // namespace pv
