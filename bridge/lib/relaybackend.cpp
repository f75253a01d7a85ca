/*
 * Carries the bridge's frames over a TCP socket to a loopback endpoint. The socket's signals are
 * turned into those of LinkBackend, so open only starts the connection and upChanged(true) follows
 * later. Reply bytes are passed on in whatever pieces they arrive.
 */
#include "lib/relaybackend.h"

namespace pv {

RelayBackend::RelayBackend(const QHostAddress &host, quint16 port, QObject *parent)
    : LinkBackend(parent), m_host(host), m_port(port)
{
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        emit statusText(QStringLiteral("Relay connected to %1:%2").arg(m_host.toString()).arg(m_port));
        emit upChanged(true);
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        emit statusText(QStringLiteral("Relay disconnected"));
        emit upChanged(false);
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        emit statusText(QStringLiteral("Relay: %1").arg(m_socket.errorString()));
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { emit received(m_socket.readAll()); });
}

void RelayBackend::open()
{
    // Makes repeated calls harmless: BridgeServer calls open for a new console while isUp is still
    // false during connecting.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    if (!m_host.isLoopback()) {
        emit statusText(QStringLiteral("Relay refused: not a loopback address"));
        return;
    }
    m_socket.connectToHost(m_host, m_port);
}

void RelayBackend::close()
{
    // abort discards unsent bytes. The signal below is emitted even if nothing was connected, and
    // a live socket also reports through disconnected, so receivers must accept repeats.
    m_socket.abort();
    emit upChanged(false);
}

bool RelayBackend::isUp() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RelayBackend::send(const QByteArray &frame)
{
    // Written through at once: the upgrade mode's acceptance follows only
    // once the relay has the frame.
    if (isUp()) {
        m_socket.write(frame);
        m_socket.flush();
    }
}

bool parseRelayAddress(const QString &text, QHostAddress *host, quint16 *port)
{
    // The last colon splits, so an IPv6 host keeps its own: "::1:5020" gives "::1" and 5020.
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    if (colon <= 0)
        return false;
    QHostAddress h;
    // setAddress takes numeric addresses only and looks up no names, so "localhost" is refused.
    if (!h.setAddress(text.left(colon)) || !h.isLoopback())
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return false;
    *host = h;
    *port = quint16(p);
    return true;
}

} // namespace pv
