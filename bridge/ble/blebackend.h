#pragma once
#include "lib/bridgewindow.h"
#include "lib/linkbackend.h"
#include "lib/rtuframes.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>
#include <QTimer>

// The BLE central. The inverter's radio module offers the Nordic UART
// Service, the common serial-over-BLE GATT service:
//   service 6E400001-B5A3-F393-E0A9-E50E24DCCA9E
//   RX      6E400002-...  written by us: the request, in pieces of ATT MTU - 3
//   TX      6E400003-...  notified to us: the reply, in pieces we reassemble
// Readiness (register 102) is 1 only once TX notifications are enabled.
namespace pv {

class BleBackend : public LinkBackend {
    Q_OBJECT
public:
    BleBackend(BridgeWindow *window, QObject *parent = nullptr);

    // True when the host has a Bluetooth adapter.
    static bool adapterPresent();

    void open() override;
    void close() override;
    bool isUp() const override { return m_up; }
    int rssi() const override { return m_rssi; }
    void send(const QByteArray &frame) override;

private:
    void startScan();
    void onDeviceFound(const QBluetoothDeviceInfo &info);
    void connectTo(const QString &id);
    void onServiceState(QLowEnergyService::ServiceState state);
    void onNotify(const QLowEnergyCharacteristic &c, const QByteArray &value);
    void flushReplies(const QList<QByteArray> &frames);
    void setUp(bool up);
    void say(const QString &text);

    BridgeWindow *m_window;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    QHash<QString, QBluetoothDeviceInfo> m_found;
    QString m_chosen;
    QPointer<QLowEnergyController> m_controller;
    QPointer<QLowEnergyService> m_service;
    QLowEnergyCharacteristic m_rx;
    bool m_up = false;
    int m_rssi = 0;
    int m_mtu = 23;
    FrameAssembler m_replies{FrameAssembler::Kind::Replies, 100};
    QTimer m_silence;
};

} // namespace pv
