/*
 * Links the bridge to a device over Bluetooth Low Energy, through a serial service with one
 * characteristic to write and one that notifies. A scan fills a table of devices keyed by id and
 * shows them in the window, whose choice starts a chain of asynchronous steps: connect, discover
 * the services, read the service's details, enable notifications. The link counts as up once that
 * last write is confirmed, and frames are sent only then. Notified bytes pass through a reply
 * collector, which a timer also polls, and leave as received signals.
 */
#include "ble/blebackend.h"

#include "platform/clock.h"

#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>

namespace pv {

namespace {
const QBluetoothUuid kUartService(QStringLiteral("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"));
// Rx and Tx are named from the device's side: the bridge writes to Rx and is notified by Tx.
const QBluetoothUuid kUartRx(QStringLiteral("6E400002-B5A3-F393-E0A9-E50E24DCCA9E"));
const QBluetoothUuid kUartTx(QStringLiteral("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"));

QString idOf(const QBluetoothDeviceInfo &info)
{
    // Linux gives an address; some platforms only a UUID.
    return info.address().isNull() ? info.deviceUuid().toString() : info.address().toString();
}
} // namespace

BleBackend::BleBackend(BridgeWindow *window, QObject *parent) : LinkBackend(parent), m_window(window)
{
    // Polls the collector when its deadline passes with no further notification, so a reply that
    // is still pending then needs no more bytes to be looked at again.
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this,
            [this] { flushReplies(m_replies.poll(pv::clock().monotonicMs())); });
    connect(m_window, &BridgeWindow::connectRequested, this, &BleBackend::connectTo);
}

bool BleBackend::adapterPresent()
{
    return !QBluetoothLocalDevice::allDevices().isEmpty();
}

void BleBackend::say(const QString &text)
{
    m_window->setStatus(text);
    emit statusText(text);
}

// Reconnects to the last chosen device if a scan has found it, otherwise scans. While a controller
// is held it does nothing, so a running attempt is not restarted.
void BleBackend::open()
{
    if (!adapterPresent()) {
        say(QStringLiteral("No Bluetooth adapter found"));
        return;
    }
    if (m_controller)
        return;
    if (!m_chosen.isEmpty() && m_found.contains(m_chosen))
        connectTo(m_chosen);
    else
        startScan();
}

void BleBackend::startScan()
{
    // Created once and reused, so that a later scan does not connect the signals a second time.
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        m_agent->setLowEnergyDiscoveryTimeout(0); // until stopped
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &BleBackend::onDeviceFound);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { onDeviceFound(info); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [this](QBluetoothDeviceDiscoveryAgent::Error) { say(QStringLiteral("Scan failed: %1").arg(m_agent->errorString())); });
    }
    if (!m_agent->isActive()) {
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
        say(QStringLiteral("Scanning for inverters..."));
    }
}

void BleBackend::onDeviceFound(const QBluetoothDeviceInfo &info)
{
    // A bit test, so a device offering both classic and Low Energy passes and a classic-only one
    // is dropped.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QString id = idOf(info);
    m_found.insert(id, info);
    m_window->setDevice(id, info.name(), info.rssi());
    if (id == m_chosen)
        m_rssi = info.rssi();
}

void BleBackend::connectTo(const QString &id)
{
    if (!m_found.contains(id))
        return;
    // The old controller's signals are cut first; its late disconnected signal would otherwise
    // mark the new link down.
    if (m_controller) {
        m_controller->disconnect(this);
        m_controller->disconnectFromDevice();
        m_controller->deleteLater();
    }
    setUp(false);
    m_chosen = id;
    m_rssi = m_found.value(id).rssi();
    // The scan has no timeout of its own, so it is ended here.
    if (m_agent)
        m_agent->stop();
    m_controller = QLowEnergyController::createCentral(m_found.value(id), this);
    // The handlers capture this pointer, so each acts on its own controller even after
    // m_controller has been replaced.
    QLowEnergyController *c = m_controller;
    connect(c, &QLowEnergyController::connected, this, [c] { c->discoverServices(); });
    connect(c, &QLowEnergyController::mtuChanged, this, [this](int mtu) { m_mtu = mtu; });
    connect(c, &QLowEnergyController::discoveryFinished, this, [this, c] {
        if (!c->services().contains(kUartService)) {
            say(QStringLiteral("The device offers no serial service"));
            c->disconnectFromDevice();
            return;
        }
        m_service = c->createServiceObject(kUartService, this);
        connect(m_service, &QLowEnergyService::stateChanged, this, &BleBackend::onServiceState);
        connect(m_service, &QLowEnergyService::characteristicChanged, this, &BleBackend::onNotify);
        m_service->discoverDetails();
    });
    connect(c, &QLowEnergyController::disconnected, this, [this, c] {
        setUp(false);
        say(QStringLiteral("Disconnected"));
        c->deleteLater();
    });
    connect(c, &QLowEnergyController::errorOccurred, this, [this, c](QLowEnergyController::Error) {
        setUp(false);
        say(QStringLiteral("Connection failed: %1").arg(c->errorString()));
    });
    say(QStringLiteral("Connecting to %1...").arg(id));
    c->connectToDevice();
}

void BleBackend::onServiceState(QLowEnergyService::ServiceState state)
{
    if (state != QLowEnergyService::RemoteServiceDiscovered || !m_service)
        return;
    m_rx = m_service->characteristic(kUartRx);
    const QLowEnergyCharacteristic tx = m_service->characteristic(kUartTx);
    const QLowEnergyDescriptor cccd =
        tx.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (!m_rx.isValid() || !tx.isValid() || !cccd.isValid()) {
        say(QStringLiteral("The serial service is incomplete"));
        return;
    }
    // Without the confirmed descriptor write the device would not notify, and a request sent
    // earlier could lose its reply.
    connect(m_service, &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor &, const QByteArray &) {
                // Read here as well, in case no mtuChanged signal came.
                if (m_controller)
                    m_mtu = m_controller->mtu();
                setUp(true);
                say(QStringLiteral("Connected to %1").arg(m_chosen));
            });
    m_service->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
}

void BleBackend::onNotify(const QLowEnergyCharacteristic &c, const QByteArray &value)
{
    if (c.uuid() != kUartTx)
        return;
    flushReplies(m_replies.feed(value, pv::clock().monotonicMs()));
}

void BleBackend::flushReplies(const QList<QByteArray> &frames)
{
    for (const QByteArray &f : frames)
        emit received(f);
    // Each call restarts the timer for the current deadline. A deadline of 1040 seen at 1045 gives
    // -5, which is raised to 1 ms, as a timer needs a non-negative interval.
    if (m_replies.pending())
        m_silence.start(int(qMax<qint64>(1, m_replies.deadline() - pv::clock().monotonicMs())));
}

void BleBackend::send(const QByteArray &frame)
{
    if (!m_up || !m_service)
        return;
    m_replies.clear(); // a new request: leftovers of an old reply are stale
    // Unacknowledged writes are preferred where the characteristic allows them, sparing a round
    // trip per part.
    const auto mode = (m_rx.properties() & QLowEnergyCharacteristic::WriteNoResponse)
                          ? QLowEnergyService::WriteWithoutResponse
                          : QLowEnergyService::WriteWithResponse;
    for (const QByteArray &part : splitToMtu(frame, m_mtu))
        m_service->writeCharacteristic(m_rx, part, mode);
}

// Keeps m_chosen, so a later open can go back to the same device. The disconnected signal that
// follows finds the link already down and emits no second upChanged.
void BleBackend::close()
{
    setUp(false);
    if (m_controller)
        m_controller->disconnectFromDevice();
}

void BleBackend::setUp(bool up)
{
    if (m_up == up)
        return;
    m_up = up;
    emit upChanged(up);
}

} // namespace pv
