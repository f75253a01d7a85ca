/*
 * Opens a listening IPv4 socket that only this machine can reach. The address is checked before a
 * socket exists, and a failed bind or listen closes the descriptor, so the caller owns one only on
 * success.
 */
#include "lib/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pvsim {

int listenOnLoopback(int port, int backlog, bool nonBlocking, int *boundPort, QString *error, const QString &address)
{
    in_addr bindTo{};
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &bindTo) != 1 || (ntohl(bindTo.s_addr) >> 24) != 127) {
        if (error)
            *error = QStringLiteral("%1 is no loopback address").arg(address);
        return -1;
    }
    auto fail = [error](const char *what, int fd) {
        // The error text is made before close(), which could overwrite errno.
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return fail("socket", -1);
    const int one = 1;
    // Lets a restarted simulator bind its port again while old connections are in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr = bindTo;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0)
        return fail("bind", fd);
    // With port 0 the kernel picks the port, so it has to be asked for.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (boundPort)
        *boundPort = ntohs(a.sin_port);
    return fd;
}

} // namespace pvsim
