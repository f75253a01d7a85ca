// The "RMA Log" sheet: where each control's Tag places its caption, what a
// block counts, and the window's 43 blocks as built (their titles, rows and
// base rows).

#include "unit/app/programfolder.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "platform/clock.h"
#include "platform/spreadsheet.h"
#include "tools/pageexport.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// A label of a class of its own, as a picture or chart built on a label is.
class DerivedLabel : public QLabel {
public:
    using QLabel::QLabel;
};

template <class W>
W *tagged(QWidget *parent, const QString &caption, int tag)
{
    auto *w = new W(caption, parent);
    vcl::setTag(w, tag);
    return w;
}

} // namespace

TEST(PageExport, BlockPlacesCaptionsByTagAndCountsColumnA)
{
    QWidget block;
    tagged<QLabel>(&block, "title", 1000);
    tagged<QLabel>(&block, "below range", 999);
    tagged<QLabel>(&block, "above range", 5000);
    tagged<QLabel>(&block, "last cell", 4999);
    tagged<QLabel>(&block, "tens digit ignored", 1153); // row 1, column D
    tagged<QLabel>(&block, "first", 1201);
    tagged<QLabel>(&block, "later wins", 1201);
    tagged<QRadioButton>(&block, "off", 1001);
    tagged<QRadioButton>(&block, "on", 1001)->setChecked(true);
    tagged<DerivedLabel>(&block, "derived", 1300);
    auto *edit = new QLineEdit("edit", &block);
    vcl::setTag(edit, 1301);
    auto *box = tagged<QGroupBox>(&block, "out-of-range box", 0);
    tagged<QLabel>(box, "in box", 1400);
    tagged<QLabel>(box, "in box value", 1401);
    auto *inner = tagged<QGroupBox>(box, "box in box", 1500);
    tagged<QLabel>(inner, "too deep", 1600);
    auto *titled = tagged<QGroupBox>(&block, "titled box", 1700);
    tagged<QLabel>(titled, "value", 1702);
    auto *panel = new QWidget(&block);
    tagged<QLabel>(panel, "in a panel", 1800);

    Workbook book;
    Worksheet *sheet = book.sheet(1);
    EXPECT_EQ(TForm_Main::ExportBlockToExcel(&block, sheet, 10), 3) << "title, in box, titled box";

    const struct {
        int row, column;
        const char *text;
    } cells[] = {
        {10, 1, "title"},       {10, 2, "on"},    {10 + 39, 10, "last cell"}, {11, 4, "tens digit ignored"},
        {12, 2, "later wins"},  {14, 1, "in box"}, {14, 2, "in box value"},  {17, 1, "titled box"},
        {17, 3, "value"},
    };
    for (const auto &c : cells)
        EXPECT_EQ(sheet->value(c.row, c.column), c.text) << c.row << "," << c.column;
    EXPECT_EQ(sheet->cellCount(), int(std::size(cells))) << "nothing else is written";
}

TEST(PageExport, NoCheckedRadioLeavesItsCellEmpty)
{
    QWidget block;
    tagged<QLabel>(&block, "Reactive Power", 1000);
    tagged<QRadioButton>(&block, "a", 1001);
    tagged<QRadioButton>(&block, "b", 1001);
    Workbook book;
    EXPECT_EQ(TForm_Main::ExportBlockToExcel(&block, book.sheet(1), 3), 1);
    EXPECT_EQ(book.sheet(1)->value(3, 2), "");
}

class PageExportWindow : public ::testing::Test {
protected:
    ProgramFolder home;
    FakeClock clk{QDateTime(QDate(2024, 5, 7), QTime(9, 3, 5))};
    ScopedClock scoped{clk};
    TForm_Main w;
};

// Each block as the window builds it: its title and the rows it reports,
// as the list says, so the blocks after it land on their rows.
TEST_F(PageExportWindow, EveryCompleteBlockReportsItsRows)
{
    int shortfall = 0; // rows the incomplete blocks lack
    for (const PageExportBlock &b : PageExportBlocks) {
        SCOPED_TRACE(b.name);
        Workbook book;
        Worksheet *sheet = book.sheet(1);
        const int rows = TForm_Main::ExportBlockToExcel(w.*b.panel, sheet, 3);
        if (!b.complete) {
            shortfall += b.rows - rows;
            EXPECT_LT(rows, b.rows) << "a block with all its rows is complete";
            continue;
        }
        EXPECT_EQ(rows, b.rows);
        if (*b.title) {
            int first = 0;
            for (int r = 1; r <= sheet->lastRow() && !first; ++r)
                if (!sheet->value(r, 1).isEmpty())
                    first = r;
            // "Max Power (W):" is the title "Max Power" with its unit
            EXPECT_TRUE(sheet->value(first, 1).startsWith(QString::fromUtf8(b.title))) << sheet->value(first, 1).toStdString();
        }
    }
    // With every block complete the last title stands in row 479.
    Workbook book;
    TForm_Main::ExportPageToExcel(&w, book);
    EXPECT_EQ(book.sheet(1)->value(479 - shortfall, 1), "Night Time Reactive Power");
}

TEST_F(PageExportWindow, SheetStartsWithTheHeaderAndTheFirstBlocks)
{
    w.ModbusLink.SlaveId = 3;
    vcl::setCaption(w.Label_InvYMD, "2024/05/07");
    vcl::setCaption(w.Label_InvHMS, "09:03:05");
    vcl::setCaption(w.Label_KorvoSN, "KV1234");
    w.Label_InvYMD->hide(); // a hidden block's last texts are written too

    Workbook book;
    book.addSheet(); // the sheet in front is the one written
    EXPECT_EQ(TForm_Main::ExportPageToExcel(&w, book), 0);
    Worksheet *sheet = book.sheet(1);
    EXPECT_TRUE(sheet->isActive());
    EXPECT_EQ(book.sheet(2)->cellCount(), 0);

    const struct {
        int row, column;
        const char *text;
    } cells[] = {
        {1, 1, "ID:3"},          {2, 1, "PC Time:"},   {2, 2, "2024/5/7 9:3:5"},  {3, 1, ""},
        {4, 1, "Inverter Time"}, {4, 2, "2024/05/07"}, {4, 3, "09:03:05"},        {5, 1, "Installation"},
        {6, 1, "Version"},       {10, 1, "Serial Number"}, {10, 2, "KV1234"},
    };
    for (const auto &c : cells)
        EXPECT_EQ(sheet->value(c.row, c.column), c.text) << c.row << "," << c.column;
    EXPECT_EQ(sheet->kind(2, 2), Worksheet::Kind::Text);

    // The maximum values stand beside the times they occurred: name, time, value.
    int title = 0;
    for (int r = 1; r <= sheet->lastRow() && !title; ++r)
        if (sheet->value(r, 1) == "Max Output Occur Time")
            title = r;
    ASSERT_GT(title, 10);
    EXPECT_EQ(sheet->value(title + 1, 1), "Vac1:");
    EXPECT_EQ(sheet->value(title + 1, 3), "??");
    EXPECT_EQ(sheet->value(title + 12, 1), "Fac3:");
    EXPECT_EQ(sheet->value(title + 14, 1), "Freq Min occur time - DSP");
    EXPECT_EQ(sheet->value(title - 1, 1), "") << "one row between blocks";
}
