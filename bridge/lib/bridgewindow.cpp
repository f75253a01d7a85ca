/*
 * Shows the status line and a table of devices, and turns a button click or a double click into
 * connectRequested. The address text in column 1 is the key of a row: setDevice finds the row to
 * update by it, and the connect request sends it on, so that column must hold the id unchanged.
 */
#include "lib/bridgewindow.h"

#include <QVBoxLayout>

namespace pv {

BridgeWindow::BridgeWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("QRW_BLE"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_list = new QTreeWidget(this);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Signal (dBm)")});
    m_list->setRootIsDecorated(false);
    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    layout->addWidget(m_status);
    layout->addWidget(m_list);
    layout->addWidget(m_connect);
    auto request = [this] {
        // With no current row nothing is emitted.
        if (QTreeWidgetItem *item = m_list->currentItem())
            emit connectRequested(item->text(1));
    };
    connect(m_connect, &QPushButton::clicked, this, request);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, request);
    resize(480, 320);
}

void BridgeWindow::setStatus(const QString &text)
{
    m_status->setText(text);
}

void BridgeWindow::setDevice(const QString &id, const QString &name, int rssi)
{
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < m_list->topLevelItemCount() && !row; ++i)
        if (m_list->topLevelItem(i)->text(1) == id)
            row = m_list->topLevelItem(i);
    if (!row)
        row = new QTreeWidgetItem(m_list);
    // The name is set again for a known row too, as a later report may carry a different one.
    row->setText(0, name);
    row->setText(1, id);
    // 0 stands for an unknown strength and leaves the cell blank.
    row->setText(2, rssi ? QString::number(rssi) : QString());
}

void BridgeWindow::clearDevices()
{
    m_list->clear();
}

void BridgeWindow::setListVisible(bool visible)
{
    m_list->setVisible(visible);
    m_connect->setVisible(visible);
}

} // namespace pv
