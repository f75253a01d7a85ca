#pragma once
#include "lib/linkbackend.h"
#include "lib/rtuframes.h"
#include "link/bridgeupgrade.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

// The console's side of the bridge: a TCP server on 127.0.0.1 that takes RTU
// frames, answers the bridge's own control registers at slave 255 and
// relays every other frame unchanged to the link, and the link's replies
// unchanged back.
//
// Control registers (1-based; the wire carries the number minus one):
//   100  write 1: stop - the link is taken down; the next client brings it up
//        again. Reads 0.
//   101  start: the console writes 2 once the bridge is ready; reads back the
//        last value written.
//   102  readiness, read only: 1 while the link is up, else 0.
//   103  signal strength of the link in dBm (signed, 0 when unknown) when
//        read; a write is the upgrade mode (link/bridgeupgrade.h): 1 on, 0 off.
// Only function 3 reads and function 6 writes whose registers all lie in
// 100..103 are taken; anything else at slave 255 goes to the inverter.
namespace pv {

constexpr quint16 kBridgeDefaultPort = 5020;

// The port to serve: PVCONSOLE_BRIDGE_PORT when it holds 1..65535, else 5020.
quint16 bridgePortFromEnvironment();

struct ControlState {
    bool linkUp = false;
    int rssi = 0;
    quint16 start = 0;
    bool stopRequested = false; // set when the frame wrote 1 to register 100
    BridgeUpgradeMode upgrade;
    QString modeText; // set when the frame changed the upgrade mode
};

// The reply to a control-register frame, or nothing when the frame is not one
// (it is then relayed). Updates state for writes.
std::optional<QByteArray> answerControl(const QByteArray &frame, ControlState &state);

class BridgeServer : public QObject {
    Q_OBJECT
public:
    explicit BridgeServer(LinkBackend *link, QObject *parent = nullptr);

    // Listens on 127.0.0.1:port (0 picks a free one); false when the port is
    // taken, which is how a second copy of the bridge finds the first.
    bool listen(quint16 port, QString *error = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    quint16 startValue() const { return m_state.start; }

signals:
    void statusText(const QString &text);

private:
    void onNewConnection();
    void onClientData();
    void onSilence();
    void handleRequest(const QByteArray &frame);
    void armTimer();

    LinkBackend *m_link;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    FrameAssembler m_requests{FrameAssembler::Kind::Requests, 500};
    QTimer m_silence;
    ControlState m_state;
};

} // namespace pv
