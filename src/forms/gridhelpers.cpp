#include "forms/gridhelpers.h"

#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/spreadsheet.h"

#include <QTableWidget>

namespace pv {

namespace {

// Cells[col][row] of a string grid: a cell without an item, or outside the
// grid, reads as the empty text.
QString cell(const QTableWidget *grid, int col, int row)
{
    const QTableWidgetItem *item = grid->item(row, col);
    return item ? item->text() : QString();
}

} // namespace

qint32 GridFindRow(const QString &text, const QTableWidget *grid)
{
    if (!grid)
        return 0;
    for (int row = 1; row < grid->rowCount(); ++row)
        if (cell(grid, 0, row) == text)
            return row;
    return 0;
}

qint32 GridDumpToMemo(const QTableWidget *grid, LogView view)
{
    if (!grid)
        return 0;
    return GridDumpToMemo(grid->rowCount(), [grid](int col, int row) { return cell(grid, col, row); }, view);
}

qint32 GridDumpToMemo(int rows, const std::function<QString(int column, int row)> &text, LogView view)
{
    for (int row = 1; row < rows; ++row) {
        QString line;
        for (int col = 2; col <= 8; ++col)
            line += text(col, 0) + QLatin1Char(':') + text(col, row) + QLatin1String(", ");
        MemoAdd(view, line);
    }
    return 0;
}

qint32 GridToExcel(Worksheet *sheet, int row, int column, const QString &text)
{
    // The workbook is held in memory, so a write either fits or never will:
    // there is nothing to wait for and retry.
    return sheet && sheet->setValue(row, column, text) ? 0 : 1;
}

qint32 IsInMakerDomain()
{
    const QString maker = InstallSettings::get().makerDomain;
    const std::optional<QString> domain = host().dnsDomainName();
    if (maker.isEmpty() || !domain)
        return 0;
    return domain->contains(maker, Qt::CaseSensitive) ? 1 : 0;
}

} // namespace pv
