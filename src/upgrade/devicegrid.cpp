/*
 * Stores the device table's texts and column headers and serves them to Qt views. setCell and cell
 * count rows with the header as row 0, while Qt counts from the first device, so each crossing
 * shifts by one: grid row 1 is m_rows[0] and model row 0. Changes are announced to the views
 * through the matching model signals.
 */
#include "upgrade/devicegrid.h"

namespace pv {

DeviceGridModel::DeviceGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void DeviceGridModel::setGridRowCount(int rows)
{
    const size_t n = size_t(std::max(rows - 1, 0));
    // An unchanged count returns early, since a model reset makes views drop their selection.
    if (n == m_rows.size())
        return;
    beginResetModel();
    // Rows that remain keep their texts; only added ones start blank.
    m_rows.resize(n, QStringList(Columns, QString()));
    endResetModel();
}

void DeviceGridModel::setCell(int row, int column, const QString &text)
{
    if (row < 1 || row > int(m_rows.size()) || column < 0 || column >= Columns)
        return;
    m_rows[size_t(row - 1)][column] = text;
    const QModelIndex at = index(row - 1, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

QString DeviceGridModel::cell(int row, int column) const
{
    if (row < 1 || row > int(m_rows.size()) || column < 0 || column >= Columns)
        return QString();
    return m_rows[size_t(row - 1)][column];
}

void DeviceGridModel::setHeader(int column, const QString &text, int width)
{
    if (column < 0 || column >= Columns)
        return;
    m_headers[column] = text;
    m_widths[size_t(column)] = width;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int DeviceGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DeviceGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant DeviceGridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return cell(index.row() + 1, index.column());
}

QVariant DeviceGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= Columns)
        return QVariant();
    return m_headers[section];
}

} // namespace pv
