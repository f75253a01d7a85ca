/*
 * Decides whether a socket may connect to a peer and makes the connection if so. guardedConnect()
 * asks peerAllowed(), which passes everything unless the environment switch is on and then accepts
 * loopback addresses only. Permitted calls go to the function held in g_connect, which tests can
 * swap.
 */
#include "platform/netguard.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace pv {
namespace {

int systemConnect(int fd, const sockaddr *addr, socklen_t len)
{
    return ::connect(fd, addr, len);
}

// Never null, because setConnectFunction() puts systemConnect in place of a null argument;
// guardedConnect() can therefore call it unchecked.
std::atomic<ConnectFunction> g_connect{&systemConnect};

} // namespace

bool loopbackOnly()
{
    return qEnvironmentVariable("PVCONSOLE_LOOPBACK_ONLY") == QLatin1String("1");
}

bool isLoopbackAddress(const sockaddr *addr, socklen_t len)
{
    if (!addr)
        return false;
    // The length is tested before the cast, so a truncated address is never read as a full one; it
    // counts as not loopback.
    if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

QString addressText(const sockaddr *addr, socklen_t len)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr && addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, text, sizeof text);
        return QString::fromLatin1(text);
    }
    if (addr && addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr, text, sizeof text);
        return QString::fromLatin1(text);
    }
    return QStringLiteral("(unknown address)");
}

bool peerAllowed(const sockaddr *addr, socklen_t len, QString *why)
{
    if (!loopbackOnly() || isLoopbackAddress(addr, len))
        return true;
    if (why)
        *why = QStringLiteral("connection to %1 refused: only loopback peers are allowed while "
                              "PVCONSOLE_LOOPBACK_ONLY=1")
                   .arg(addressText(addr, len));
    return false;
}

ConnectFunction setConnectFunction(ConnectFunction fn)
{
    return g_connect.exchange(fn ? fn : &systemConnect);
}

int guardedConnect(int fd, const sockaddr *addr, socklen_t len, QString *why)
{
    if (!peerAllowed(addr, len, why)) {
        // Set after peerAllowed() has built its message, so the formatting calls cannot overwrite
        // it.
        errno = EACCES;
        return -1;
    }
    return g_connect.load()(fd, addr, len);
}

} // namespace pv
