#pragma once
#include "forms/logviews.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QTableWidget;

// String grids (row 0 the header row, column 0 each row's key), one cell of
// a worksheet, and whether the computer is in the maker's own network domain.
namespace pv {

class Worksheet;

// The first row from 1 on whose column-0 text equals the text exactly (case
// and blanks count); 0 when none does. Row 0 is never compared.
qint32 GridFindRow(const QString &text, const QTableWidget *grid);

// One line per row from 1 on, appended with MemoAdd: for each column 2 to 8,
// the header text, ":", the row's text and ", ". Returns 0.
qint32 GridDumpToMemo(const QTableWidget *grid, LogView view);
// The same for any grid of rows (the header row included) whose cell texts
// text gives.
qint32 GridDumpToMemo(int rows, const std::function<QString(int column, int row)> &text, LogView view);

// Sets the text into the sheet's cell (row, column), both counted from 1; an
// empty text empties the cell. The whole text is kept, not cut to 99
// characters. Returns 0, or 1 when the cell could not be written (no sheet,
// a cell outside the sheet, a text longer than a cell holds).
qint32 GridToExcel(Worksheet *sheet, int row, int column, const QString &text);

// 1 when the maker's domain (installation settings) occurs, case-sensitive,
// inside the computer's DNS domain name; 0 when it does not, when the name
// cannot be had, or when no maker domain is set.
qint32 IsInMakerDomain();

} // namespace pv
