/*
 * Takes the console's bytes from a loopback TCP socket, cuts them into request frames and either
 * answers a frame from ControlState or passes it to the link. Bytes arrive in onClientData, or a
 * silence ends them in onSilence; both hand the finished frames to handleRequest and then call
 * armTimer, so that the timer runs exactly while a partial frame is held. Replies take the other
 * way without framing: whatever the link emits is written to the current client.
 */
#include "lib/bridgeserver.h"

#include "link/crc.h"
#include "platform/clock.h"

namespace pv {

namespace {

constexpr quint8 kBridgeSlave = 255;
constexpr int kFirstWire = 99; // register 100
constexpr int kLastWire = 102; // register 103

QByteArray exceptionReply(quint8 fc, quint8 code)
{
    QByteArray r;
    r.append(char(kBridgeSlave)).append(char(fc | 0x80)).append(char(code));
    return WithCrc16(r);
}

quint16 word(const QByteArray &f, int at)
{
    // High byte first: 01 F4 gives 500. Without the quint8 casts a byte from 0x80 up would be
    // sign-extended where char is signed and would overwrite the high byte.
    return quint16((quint8(f[at]) << 8) | quint8(f[at + 1]));
}

} // namespace

quint16 bridgePortFromEnvironment()
{
    bool ok = false;
    const uint p = qEnvironmentVariable("PVCONSOLE_BRIDGE_PORT").toUInt(&ok);
    return ok && p >= 1 && p <= 65535 ? quint16(p) : kBridgeDefaultPort;
}

std::optional<QByteArray> answerControl(const QByteArray &frame, ControlState &state)
{
    // Requests of functions 3 and 6 are both 8 bytes long. The size is tested first, so the
    // indexing below stays in range.
    if (frame.size() != 8 || quint8(frame[0]) != kBridgeSlave
        || !CrcTrailerOk(reinterpret_cast<const uint8_t *>(frame.constData()), 8))
        return std::nullopt;
    const quint8 fc = quint8(frame[1]);
    const int first = word(frame, 2);
    if (fc == 3) {
        const int count = word(frame, 4);
        // The whole range must fit: first 101 with count 2 ends at 102 and is answered, count 3
        // would end at 103 and is relayed.
        if (first < kFirstWire || count < 1 || first + count - 1 > kLastWire)
            return std::nullopt;
        QByteArray r;
        r.append(char(kBridgeSlave)).append(char(3)).append(char(count * 2));
        for (int reg = first; reg < first + count; ++reg) {
            // Wire register 99 matches no branch and so reads 0. The signal goes out in two's
            // complement: -70 dBm is sent as FF BA.
            quint16 v = 0;
            if (reg == 100)
                v = state.start;
            else if (reg == 101)
                v = state.linkUp ? 1 : 0;
            else if (reg == 102)
                v = quint16(qint16(state.rssi));
            r.append(char(v >> 8)).append(char(v & 0xFF));
        }
        return WithCrc16(r);
    }
    if (fc == 6) {
        if (first < kFirstWire || first > kLastWire)
            return std::nullopt;
        const quint16 value = word(frame, 4);
        if (first == 99) {
            if (value == 1)
                state.stopRequested = true;
        } else if (first == 100) {
            state.start = value;
        } else if (first == BridgeUpgradeMode::kRegister - 1) {
            state.modeText = state.upgrade.write(value);
        } else {
            // Modbus code 2, illegal data address: the reply is FF 86 02 and the CRC.
            return exceptionReply(fc, 2); // readiness is read only
        }
        return frame; // a write is answered by its echo
    }
    return std::nullopt;
}

BridgeServer::BridgeServer(LinkBackend *link, QObject *parent) : QObject(parent), m_link(link)
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &BridgeServer::onSilence);
    connect(&m_server, &QTcpServer::newConnection, this, &BridgeServer::onNewConnection);
    connect(m_link, &LinkBackend::received, this, [this](const QByteArray &bytes) {
        if (m_client)
            m_client->write(bytes);
    });
}

bool BridgeServer::listen(quint16 port, QString *error)
{
    if (m_server.listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void BridgeServer::onNewConnection()
{
    // If several connections wait, each replaces the one before it and the last is kept.
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        // The console keeps one connection; a new one means the old is stale.
        if (m_client) {
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = s;
        // Half a request from the old console must not become the start of the new one's first
        // frame.
        m_requests.clear();
        const QString mode = m_state.upgrade.newConnection();
        m_requests.setBootFraming(false);
        if (!mode.isEmpty())
            emit statusText(mode);
        connect(s, &QTcpSocket::readyRead, this, &BridgeServer::onClientData);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        emit statusText(QStringLiteral("Console connected"));
    }
    // A relay link is not opened at start-up, so the first console brings it up here.
    if (!m_link->isUp())
        m_link->open();
}

void BridgeServer::onClientData()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    for (const QByteArray &frame : m_requests.feed(bytes, pv::clock().monotonicMs()))
        handleRequest(frame);
    armTimer();
}

void BridgeServer::onSilence()
{
    // Should the timer fire a little early, poll returns nothing and keeps the bytes, and armTimer
    // waits for the rest.
    for (const QByteArray &frame : m_requests.poll(pv::clock().monotonicMs()))
        handleRequest(frame);
    armTimer();
}

void BridgeServer::armTimer()
{
    if (m_requests.pending())
        m_silence.start(int(qMax<qint64>(1, m_requests.deadline() - pv::clock().monotonicMs())));
    else
        m_silence.stop();
}

void BridgeServer::handleRequest(const QByteArray &frame)
{
    m_state.linkUp = m_link->isUp();
    m_state.rssi = m_link->rssi();
    // Both are results of a single frame: left set, they would stop the link or report the mode
    // again at the next one.
    m_state.stopRequested = false;
    m_state.modeText.clear();
    if (const auto reply = answerControl(frame, m_state)) {
        if (m_client)
            m_client->write(*reply);
        // Applies to bytes fed from now on; frames of the same batch have already been cut.
        m_requests.setBootFraming(m_state.upgrade.on());
        if (!m_state.modeText.isEmpty())
            emit statusText(m_state.modeText);
        if (m_state.stopRequested) {
            // Pushes the echo towards the console before the link is taken down.
            if (m_client)
                m_client->flush();
            emit statusText(QStringLiteral("Stopped by the console"));
            m_link->close();
        }
        return;
    }
    m_link->send(frame);
    // The link has taken the block: the console may send the next.
    if (m_client && m_link->isUp() && m_state.upgrade.accepts(frame))
        m_client->write(BridgeUpgradeMode::acceptance());
}

} // namespace pv
