/*
 * Presents a firmware image as a read-only table whose cell texts are made when a view asks for
 * them. The model holds only a pointer, so the image must stay alive until setImage replaces it.
 * Model rows count from 0 and image rows from 1, and two leading columns shift the bytes, so
 * column 2 shows byte 0.
 */
#include "upgrade/imagegrid.h"

#include "common/convert.h"

namespace pv {

ImageGridModel::ImageGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void ImageGridModel::setImage(const FirmwareImage *image)
{
    // The reset makes attached views drop their old row and column counts, which may not suit the
    // new image.
    beginResetModel();
    m_image = image;
    endResetModel();
}

int ImageGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_image ? 0 : m_image->rowCount();
}

int ImageGridModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return 2 + (m_image && !m_image->isEmpty() ? m_image->rowSize() : 0);
}

QVariant ImageGridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !m_image || !index.isValid() || index.row() >= m_image->rowCount())
        return QVariant();
    const int row = index.row() + 1;
    switch (index.column()) {
    case 0: return m_image->numberText(row);
    case 1: return m_image->addressText(row);
    default:
        if (index.column() - 2 < m_image->rowSize())
            return m_image->byteText(row, index.column() - 2);
        return QVariant();
    }
}

QVariant ImageGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QVariant();
    if (section == 0)
        return QString();
    if (section == 1)
        return QStringLiteral("Address");
    // Byte columns are labelled from 1, so section 2 reads "1".
    return QString::number(section - 1);
}

int ReadGridHexRow(int row, HexRow &out, const FirmwareImage &image, int rowSize, const QString &stopAddress)
{
    return ReadGridHexRow(row, out, image, rowSize, quint32(StrToIntOrZero(stopAddress)));
}

} // namespace pv
