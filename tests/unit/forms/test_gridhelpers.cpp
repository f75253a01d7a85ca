/*
 * Runs the grid helpers and the maker-domain check and compares what they return and leave behind.
 * Each grid test builds its table with fill(), whose row 0 is the header, then reads back a row
 * number or the text in the memo. GridDumpToMemo and GridToExcel return 0 when done, and
 * GridToExcel returns 1 for a target it refuses. GridFindRow instead uses 0 for "not found", and
 * IsInMakerDomain answers 1 for yes. That last check takes its inputs from the host and the
 * install settings, so its test puts both in place before each call.
 */
#include "forms/gridhelpers.h"

#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/spreadsheet.h"

#include <QPlainTextEdit>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace pv;

namespace {

// A string grid from rows of texts; row 0 is the header row. Cells given as
// nullptr get no item at all.
void fill(QTableWidget &grid, const std::vector<std::vector<const char *>> &rows)
{
    // Resizing keeps the items that still lie inside the grid. A nullptr cell therefore stays
    // empty only if no earlier fill of the same grid put an item there, which holds for the calls
    // below.
    grid.setRowCount(int(rows.size()));
    int cols = 0;
    // The widest row sets the column count, so a shorter row leaves its last cells without items.
    for (const auto &r : rows)
        cols = std::max(cols, int(r.size()));
    grid.setColumnCount(cols);
    for (int row = 0; row < int(rows.size()); ++row)
        for (int col = 0; col < int(rows[row].size()); ++col)
            if (rows[row][col])
                grid.setItem(row, col, new QTableWidgetItem(QString::fromUtf8(rows[row][col])));
}

} // namespace

TEST(GridFindRow, FirstDataRowWhoseKeyMatchesExactly)
{
    QTableWidget grid;
    fill(grid, {{"Key"}});
    EXPECT_EQ(GridFindRow("Key", &grid), 0); // the header row is never compared

    // "Start" stands in rows 1 and 3, and the expected 1 shows that the first match wins. "Key"
    // stands in the header alone, so it gives 0 just as the absent "Stop" does.
    fill(grid, {{"Key"}, {"Start"}, {nullptr}, {"Start"}, {"start"}, {"Start "}});
    struct Case {
        const char *text;
        int row;
    } cases[] = {{"Start", 1}, {"start", 4}, {"Start ", 5}, {"Key", 0}, {"Stop", 0}, {"", 2}};
    for (const Case &c : cases)
        EXPECT_EQ(GridFindRow(c.text, &grid), c.row) << '"' << c.text << '"';
    EXPECT_EQ(GridFindRow("Start", nullptr), 0);
}

TEST(GridDumpToMemo, OneLinePerRowWithColumnsTwoToEight)
{
    QPlainTextEdit view;
    QTableWidget grid;
    fill(grid, {{"K", "N", "H2", "H3", "H4", "H5", "H6", "H7", "H8", "H9"}});
    EXPECT_EQ(GridDumpToMemo(&grid, LogView(&view)), 0);
    EXPECT_TRUE(view.toPlainText().isEmpty());

    fill(grid, {{"K", "N", "H2", "H3", "H4", "H5", "H6", "H7", "H8", "H9"},
                {"k1", "n1", "a", "b", "c", "d", "e", "f", "g", "not dumped"},
                {"k2", "n2", "x", nullptr}});
    EXPECT_EQ(GridDumpToMemo(&grid, LogView(&view)), 0);
    // Seven header:cell pairs per row, each closed by ", " even at the end. In row 2 the cells
    // from column 3 on have no item and give nothing after the colon.
    EXPECT_EQ(view.toPlainText(), "H2:a, H3:b, H4:c, H5:d, H6:e, H7:f, H8:g, \n"
                                  "H2:x, H3:, H4:, H5:, H6:, H7:, H8:, ");

    // A grid narrower than nine columns reads the missing ones as empty.
    QPlainTextEdit narrowView;
    fill(grid, {{"K", "N", "H2"}, {"k", "n", "v"}});
    GridDumpToMemo(&grid, LogView(&narrowView));
    EXPECT_EQ(narrowView.toPlainText(), "H2:v, :, :, :, :, :, :, ");
}

TEST(GridToExcel, WritesTheWholeTextIntoOneCell)
{
    Workbook book;
    Worksheet *sheet = book.sheet(1);
    const QString longText = QString(150, 'x') + QStringLiteral(" Grüße");
    EXPECT_EQ(GridToExcel(sheet, 2, 3, longText), 0);
    EXPECT_EQ(sheet->value(2, 3), longText); // not cut to 99 characters
    // Text that reads as a number is stored as one, not as a string.
    EXPECT_EQ(GridToExcel(sheet, 1, 1, "12"), 0);
    EXPECT_EQ(sheet->kind(1, 1), Worksheet::Kind::Number);
    EXPECT_EQ(GridToExcel(sheet, 2, 3, ""), 0);
    EXPECT_EQ(sheet->value(2, 3), "");
    // Two cells were written, yet one is counted: emptying (2, 3) removed it and left the 12 at
    // (1, 1).
    EXPECT_EQ(sheet->cellCount(), 1);

    EXPECT_EQ(GridToExcel(sheet, 0, 1, "x"), 1);
    EXPECT_EQ(GridToExcel(sheet, 1, Worksheet::MaxColumns + 1, "x"), 1);
    EXPECT_EQ(GridToExcel(nullptr, 1, 1, "x"), 1);
}

TEST(IsInMakerDomain, MakerDomainInsideTheComputersDomain)
{
    struct Case {
        std::optional<QString> domain;
        const char *maker;
        int expected;
    } cases[] = {
        {QString("pvmaker.example"), "pvmaker.example", 1},
        {QString("lab.pvmaker.example"), "pvmaker.example", 1}, // a sub-domain
        {QString("pvmaker.example.org"), "pvmaker.example", 1}, // anywhere inside
        {QString("PVMAKER.example"), "pvmaker.example", 0},     // case counts
        {QString("other.example"), "pvmaker.example", 0},
        {QString(""), "pvmaker.example", 0},                    // in no domain
        {std::nullopt, "pvmaker.example", 0},                   // cannot be had
        {QString("anything.example"), "", 0},                   // no maker domain set
    };
    for (const Case &c : cases) {
        // Each scope object is declared after the object it installs, so it is destroyed first and
        // never outlives it.
        FakeHost fake;
        fake.domain = c.domain;
        ScopedHost hostScope(fake);
        InstallSettings settings;
        settings.makerDomain = c.maker;
        ScopedInstallSettings settingsScope(settings);
        EXPECT_EQ(IsInMakerDomain(), c.expected) << c.domain.value_or("(none)").toStdString() << " / " << c.maker;
    }
}
