#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

// The far side of the bridge: whatever carries the RTU frames to the
// inverter (a BLE GATT link, or a loopback TCP relay for tests).
namespace pv {

class LinkBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LinkBackend() override = default;

    // Begin (or resume) bringing the link up; upChanged(true) when it is.
    virtual void open() = 0;
    // Take the link down (the console's stop command).
    virtual void close() = 0;
    virtual bool isUp() const = 0;
    // Signal strength of the link in dBm, 0 when unknown.
    virtual int rssi() const { return 0; }
    // One whole request frame towards the inverter.
    virtual void send(const QByteArray &frame) = 0;

signals:
    // Reply bytes from the inverter, in the order they came.
    void received(const QByteArray &bytes);
    void upChanged(bool up);
    void statusText(const QString &text);
};

} // namespace pv
