#pragma once
#include <QAbstractTableModel>
#include <QStringList>

#include <algorithm>

#include <vector>

// Grid_Dev: the devices of an upgrade as the upgrade page shows them, one
// row per known device below a header row (row 0, as the grid counts rows).
// The engine writes the texts; the page's view draws them and the selection
// tick of column 1.
namespace pv {

class DeviceGridModel : public QAbstractTableModel {
public:
    static constexpr int Columns = 11;

    explicit DeviceGridModel(QObject *parent = nullptr);

    // Rows as the grid counts them, the header row included (1 = header only).
    int gridRowCount() const { return int(m_rows.size()) + 1; }
    void setGridRowCount(int rows);
    // A cell of a grid row (1 and on); cells outside the grid are ignored.
    void setCell(int row, int column, const QString &text);
    QString cell(int row, int column) const;
    void setHeader(int column, const QString &text, int width);
    int columnWidth(int column) const { return m_widths[size_t(column)]; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<QStringList> m_rows;
    QStringList m_headers = QStringList(Columns, QString());
    std::vector<int> m_widths = std::vector<int>(Columns, 0);
};

} // namespace pv
