#include "app/mainwindow.h"

#include "common/convert.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "platform/dialogs.h"

#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>

// The inverter tree: one child of the root per known inverter, and the
// selection of the inverter that every reader and command addresses.
namespace pv {

namespace {

constexpr int kImageRole = Qt::UserRole + 1;

QIcon makeTreeIcon(int image)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case TForm_Main::TreeImageRoot:
        p.setPen(QColor(40, 70, 140));
        p.setBrush(QColor(90, 130, 210));
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
        break;
    case TForm_Main::TreeImageSelected:
        p.setPen(QColor(20, 110, 30));
        p.setBrush(QColor(60, 190, 70));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        break;
    default:
        p.setPen(QColor(110, 110, 110));
        p.setBrush(QColor(200, 200, 200));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        break;
    }
    return QIcon(pm);
}

const QIcon &treeIcon(int image)
{
    static const QIcon icons[3] = {makeTreeIcon(0), makeTreeIcon(1), makeTreeIcon(2)};
    return icons[std::clamp(image, 0, 2)];
}

bool inScanRange(int id)
{
    return id >= 1 && id <= 254;
}

// "ID:" and the three decimal digits of the ID.
QString nodeCaption(int id)
{
    return QStringLiteral("ID:%1%2%3").arg(id / 100 % 10).arg(id / 10 % 10).arg(id % 10);
}

} // namespace

int TForm_Main::TreeNodeImage(const QTreeWidgetItem *node)
{
    return node ? node->data(0, kImageRole).toInt() : -1;
}

void TForm_Main::SetTreeNodeImage(QTreeWidgetItem *node, int image)
{
    // One index stands for the image, state and selected pictures alike.
    node->setData(0, kImageRole, image);
    node->setIcon(0, treeIcon(image));
}

void TForm_Main::BuildIdTree()
{
    if (!TreeRoot)
        return;
    for (int i = 0; i < FoundList.count && i < pv::FoundList::kMaxEntries; ++i) {
        auto *node = new QTreeWidgetItem(TreeRoot, QStringList{nodeCaption(FoundList.ids[i] & 0xFF)});
        SetTreeNodeImage(node, TreeImageInverter);
    }
    ExeSelectInv(0);
    if (QTreeWidgetItem *first = TreeView->topLevelItem(0))
        first->setExpanded(true);
    TreeView->expandAll();
}

void TForm_Main::ExeSelectInv(int index)
{
    if (index < 0 || index >= FoundList.count)
        return;
    if (TreeRoot) {
        for (int i = 0; i < TreeRoot->childCount(); ++i)
            SetTreeNodeImage(TreeRoot->child(i), TreeImageInverter);
        if (index < TreeRoot->childCount())
            SetTreeNodeImage(TreeRoot->child(index), TreeImageSelected);
    }
    // The first known inverter, whichever node is marked (every caller
    // passes 0). The access point and the bridge take their own address:
    // an inverter's would send the bridge's commands on to the inverter.
    if (!ModbusLink.OneDeviceTransport())
        ModbusLink.SlaveId = uint8_t(FoundList.ids[0] & 0xFF);
    if (ModbusLink.ConnMode == Modbus::ModeSerial || ModbusLink.ConnMode == Modbus::ModeLogger)
        ModbusLink.SetBaud(FoundList.bauds[0]);
    // Pending-write marks are dropped; the next pass paints fresh values.
    MarkLabels(vcl::clRed, vcl::clBlue);
}

void TForm_Main::RebuildTree()
{
    if (TreeRoot)
        for (int i = TreeRoot->childCount() - 1; i >= 0; --i)
            delete TreeRoot->takeChild(i);
    ModbusLink.ScanIds();
    CompactIdTable(FoundList, ModbusLink.InvIdList, ModbusLink.InvExist);
    BuildIdTree();
}

void TForm_Main::TreeViewDblClick()
{
    Modbus &link = ModbusLink;
    if (link.OneDeviceTransport() || !TreeRoot)
        return;
    QTreeWidgetItem *node = TreeView->currentItem();
    if (!node || node->parent() != TreeRoot)
        return;
    for (int i = 0; i < TreeRoot->childCount(); ++i)
        SetTreeNodeImage(TreeRoot->child(i), TreeImageInverter);
    SetTreeNodeImage(node, TreeImageSelected);

    // The node's place among the known IDs, counted as the list was built.
    const int k = TreeRoot->indexOfChild(node);
    int seen = 0;
    for (int id = 1; id <= 254; ++id) {
        if (link.InvIdList[size_t(id)] != id)
            continue;
        if (seen++ == k) {
            link.SlaveId = uint8_t(id);
            link.SetBaud(link.InvExist[size_t(id)]);
            PollRoundCounter = -1;
            break;
        }
    }
    // The values shown belong to the inverter selected before.
    MarkLabels(vcl::clBlue, vcl::clBlue);
}

void TForm_Main::Btn_ScanIDClick()
{
    Modbus &link = ModbusLink;
    if (link.OneDeviceTransport())
        return;
    link.ScanEndId = StrToIntOrZero(vcl::text(Edit_EndID));
    link.ScanStartId = StrToIntOrZero(vcl::text(Edit_StartID));
    if (KeepPortOpen == 1) {
        const WorkScope work(*this);
        RebuildTree();
        return;
    }
    link.SetPendingCode(600);
}

void TForm_Main::Edit_StartIDExit()
{
    if (inScanRange(StrToIntOrZero(vcl::text(Edit_StartID))))
        return;
    dialogs().showMessage(QStringLiteral("ID Range 1~254"));
    vcl::setText(Edit_StartID, QStringLiteral("1"));
    Edit_StartID->selectAll();
}

void TForm_Main::Edit_EndIDExit()
{
    const int end = StrToIntOrZero(vcl::text(Edit_EndID));
    if (!inScanRange(end)) {
        dialogs().showMessage(QStringLiteral("ID Range 1~254"));
        vcl::setText(Edit_EndID, QStringLiteral("32"));
        Edit_EndID->selectAll();
        return;
    }
    const int start = StrToIntOrZero(vcl::text(Edit_StartID));
    if (end < start) {
        dialogs().showMessage(QStringLiteral("Error: End ID < Start ID"));
        vcl::setText(Edit_EndID, QString::number(start + 1));
        Edit_EndID->selectAll();
    }
}

} // namespace pv
