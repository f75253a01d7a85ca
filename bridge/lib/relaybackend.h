#pragma once
#include "lib/linkbackend.h"

#include <QHostAddress>
#include <QTcpSocket>

// A link to an RTU-in-TCP endpoint on loopback, so the whole path can be
// driven without a radio (the simulator's Wi-Fi endpoint, for example).
namespace pv {

class RelayBackend : public LinkBackend {
    Q_OBJECT
public:
    // Only loopback addresses are accepted (see isRelayAddress).
    RelayBackend(const QHostAddress &host, quint16 port, QObject *parent = nullptr);

    void open() override;
    void close() override;
    bool isUp() const override;
    void send(const QByteArray &frame) override;

private:
    QHostAddress m_host;
    quint16 m_port;
    QTcpSocket m_socket;
};

// Parses "HOST:PORT" for --relay; false unless HOST is a loopback address
// and PORT 1..65535.
bool parseRelayAddress(const QString &text, QHostAddress *host, quint16 *port);

} // namespace pv
