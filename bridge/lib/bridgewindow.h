#pragma once
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

// The bridge's own window: a status line and the inverters found over
// Bluetooth LE with their signal strength; the user connects to one.
namespace pv {

class BridgeWindow : public QWidget {
    Q_OBJECT
public:
    explicit BridgeWindow(QWidget *parent = nullptr);

    void setStatus(const QString &text);
    QString status() const { return m_status->text(); }
    // Adds or updates a row; id is the device's address (or UUID).
    void setDevice(const QString &id, const QString &name, int rssi);
    void clearDevices();
    int deviceCount() const { return m_list->topLevelItemCount(); }
    // Hides the list and the button where there is nothing to choose.
    void setListVisible(bool visible);

signals:
    void connectRequested(const QString &id);

private:
    QLabel *m_status;
    QTreeWidget *m_list;
    QPushButton *m_connect;
};

} // namespace pv
