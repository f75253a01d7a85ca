#pragma once
#include "upgrade/firmwareimage.h"

#include <QAbstractTableModel>

// Grid_HEX: the image rows as the upgrade page shows them, one row per
// programming row (number, address, one cell per byte). The texts come from
// the image itself; nothing is copied into cells, so a large image costs no
// more to show than the rows on screen.
namespace pv {

class ImageGridModel : public QAbstractTableModel {
public:
    // Column widths of the number and address columns, in pixels.
    static constexpr int NumberColumnWidth = 40;
    static constexpr int AddressColumnWidth = 60;

    explicit ImageGridModel(QObject *parent = nullptr);

    // The image to show (kept by the caller; nullptr or an empty image
    // shows the header alone). Call again after the image changed.
    void setImage(const FirmwareImage *image);
    const FirmwareImage *image() const { return m_image; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Columns: "" (the number), "Address", then "1", "2", ... per byte.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const FirmwareImage *m_image = nullptr;
};

// ReadGridHexRow with the stop address as HexInfo holds it ("0x0003FFFF";
// a malformed text counts as 0).
int ReadGridHexRow(int row, HexRow &out, const FirmwareImage &image, int rowSize, const QString &stopAddress);

} // namespace pv
