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

#include <typeinfo>

using namespace pv;

namespace {

// A label of a class of its own, as a picture or chart built on a label is.
class DerivedLabel : public QLabel {
public:
    using QLabel::QLabel;
};

// Works for widget classes whose constructor takes a text and a parent. The parent owns the new
// widget, so the tests never delete it.
template <class W>
W *tagged(QWidget *parent, const QString &caption, int tag)
{
    auto *w = new W(caption, parent);
    vcl::setTag(w, tag);
    return w;
}

} // namespace

// A Tag from 1000 to 4999 gives the cell: the row is base + Tag / 100 - 10 and the column is the
// last digit plus one. With base 10, Tag 1702 lands in row 17, column 3, and Tag 4999 in row 49,
// column 10.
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
    // Both radio buttons name the same cell, and only the checked one writes its caption there.
    tagged<QRadioButton>(&block, "off", 1001);
    tagged<QRadioButton>(&block, "on", 1001)->setChecked(true);
    // The class has to match exactly, so a label of a derived class is passed over even though its
    // Tag is in range. The line edit below is passed over too.
    tagged<DerivedLabel>(&block, "derived", 1300);
    auto *edit = new QLineEdit("edit", &block);
    vcl::setTag(edit, 1301);
    // A group box whose own Tag is out of range writes no title, but the labels directly inside it
    // are still placed.
    auto *box = tagged<QGroupBox>(&block, "out-of-range box", 0);
    tagged<QLabel>(box, "in box", 1400);
    tagged<QLabel>(box, "in box value", 1401);
    // The walk goes one group box deep: neither this inner box nor its label reaches the sheet.
    auto *inner = tagged<QGroupBox>(box, "box in box", 1500);
    tagged<QLabel>(inner, "too deep", 1600);
    auto *titled = tagged<QGroupBox>(&block, "titled box", 1700);
    tagged<QLabel>(titled, "value", 1702);
    // A plain widget is not entered, unlike a group box, so the label inside it is not written.
    auto *panel = new QWidget(&block);
    tagged<QLabel>(panel, "in a panel", 1800);

    Workbook book;
    Worksheet *sheet = book.sheet(1);
    // The count is of captions placed in column A, not of cells: Tags 1000, 1400 and 1700 end in 0
    // and make three, while the other six cells lie in later columns.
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
    // The cell count catches captions that should have been skipped but landed in a cell the table
    // does not name.
    EXPECT_EQ(sheet->cellCount(), int(std::size(cells))) << "nothing else is written";
}

// Two unchecked radio buttons share Tag 1001, so column 2 stays empty. The title alone is counted,
// which gives 1.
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

// The fake clock is in place before the window is built and outlives it, because members are built
// in order and destroyed in reverse. Its single-digit month, day and time parts show whether the
// sheet pads them.
class PageExportWindow : public ::testing::Test {
protected:
    ProgramFolder home;
    FakeClock clk{QDateTime(QDate(2024, 5, 7), QTime(9, 3, 5))};
    ScopedClock scoped{clk};
    TForm_Main w;
};

// Each block as the window builds it: the rows it reports and its title,
// the base row it lands on in the whole sheet, where its Tags run and how
// many radio buttons name a setting. A tagged control that the walk does not
// reach (a radio button in a panel) widens the span without counting.
TEST_F(PageExportWindow, EveryBlockReportsItsRowsAndLandsOnItsBase)
{
    // The base is the block's row in the whole sheet, and first and last are the smallest and
    // largest Tag inside the block. Group_Version at base 6 with Tags up to 1501 ends in row 11,
    // so Group_OutputPower at 13 leaves row 12 between them. The two Max Output blocks share base
    // 21 because one fills columns beside the other.
    const struct {
        const char *name;
        int base, first, last, radios;
    } blocks[] = {
        {"Group_InvTime", 3, 1100, 1201, 0},
        {"Group_Version", 6, 1000, 1501, 0},
        {"Group_OutputPower", 13, 1000, 1601, 0},
        {"Group_MaxOutputValue", 21, 1102, 2202, 0},
        {"Group_MaxOutputOccurTime", 21, 1000, 2401, 0},
        {"Group_MaxInputValue", 37, 1000, 2801, 0},
        {"Group_MaxInputValue2", 57, 1000, 2801, 0},
        {"Group_UacProtection", 77, 1000, 2201, 0},
        {"Group_FreqProtection", 91, 1000, 2201, 0},
        {"Group_DailyEnergy", 107, 1000, 4200, 0},
        {"Group_MonthlyEnergy", 141, 1000, 3400, 0},
        {"Group_DeratingRecordsOPV", 167, 1000, 2201, 0},
        {"Group_DeratingRecordsOPVLo", 181, 1000, 2201, 0},
        {"Group_DeratingRecordsPM", 195, 1000, 2201, 0},
        {"Group_DeratingRecordsRampUp", 209, 1000, 2201, 0},
        {"Group_DeratingRecordsVin", 223, 1000, 2201, 0},
        {"Group_DeratingRecordsThermal", 237, 1000, 2201, 0},
        {"Group_DeratingRecordsPF", 251, 1000, 2201, 0},
        {"Group_ActivePower", 265, 1000, 1501, 0},
        {"Group_ReactivePower", 275, 1000, 1401, 2},
        {"Group_QUCtrl", 281, 1000, 2301, 0},
        {"Group_QofP", 297, 1000, 3401, 0},
        {"Group_QbyNight", 323, 1000, 2501, 0},
        {"Group_QofP_247", 340, 1000, 3201, 0},
        {"Group_PFCtrl", 364, 1000, 2401, 0},
        {"Group_CosPCtrl", 381, 1000, 1601, 0},
        {"Group_LVFR", 389, 1000, 2801, 0},
        {"Group_CosphiOfU", 409, 1000, 1801, 0},
        {"Group_Temper2", 419, 1000, 1802, 0},
        {"Group_InvRelayTimes", 429, 1000, 1501, 0},
        {"Group_Status", 436, 1100, 1101, 0},
        {"Group_Country", 438, 1000, 1101, 0},
        {"Group_Insulation", 441, 1000, 1402, 2},
        {"Group_DcInj", 447, 1000, 1301, 2},
        {"Group_ARCTest", 452, 1000, 1001, 2},
        {"Group_K340TR_DeratingType", 454, 1000, 1001, 0},
        {"Group_NightMode", 456, 1000, 1001, 2},
        {"Group_FanNoiseCtrl", 458, 1000, 1101, 2},
        {"Group_EPO", 461, 1000, 1101, 0},
        {"Group_DryContact", 464, 1000, 1101, 0},
        {"Group_VDE4110Rescue", 467, 1000, 1501, 0},
        {"Group_AntiPid", 475, 1000, 1201, 0},
        {"Group_NightTimeReactive", 479, 1000, 1001, 0},
    };
    // The tables are walked with one index, so a block added to or taken from PageExportBlocks
    // must stop the test here.
    ASSERT_EQ(std::size(blocks), std::size(PageExportBlocks));
    // One export of the whole page serves all the title checks; the row counts come from a fresh
    // workbook for each block.
    Workbook whole;
    TForm_Main::ExportPageToExcel(&w, whole);
    for (size_t i = 0; i < std::size(blocks); ++i) {
        const auto &want = blocks[i];
        const PageExportBlock &b = PageExportBlocks[i];
        SCOPED_TRACE(b.name);
        ASSERT_STREQ(b.name, want.name) << "the blocks in export order";
        const QWidget *panel = w.*b.panel;

        Workbook book;
        EXPECT_EQ(TForm_Main::ExportBlockToExcel(panel, book.sheet(1), want.base), b.rows);
        if (*b.title) {
            // The first row is the base unless the Tags begin at 11xx;
            // "Max Power (W):" is the title "Max Power" with its unit.
            const QString first = whole.sheet(1)->value(want.base + want.first / 100 - 10, 1);
            // The division drops the last two digits of the Tag. For Group_InvTime the row is 3 +
            // 1100 / 100 - 10 = 4, one below its base.
            EXPECT_TRUE(first.startsWith(QString::fromUtf8(b.title))) << first.toStdString();
        }

        // The starting values lie outside the opposite ends of the range, so the first Tag in
        // range replaces both. A panel without such a Tag would leave 5000 and 0 and fail the
        // comparison.
        int first = 5000, last = 0, radios = 0;
        // findChildren goes down through all levels, further than the export does, so these spans
        // cover nested controls as well.
        for (const QWidget *c : panel->findChildren<QWidget *>()) {
            const int tag = vcl::tag(c);
            if (tag < 1000 || tag > 4999)
                continue;
            first = std::min(first, tag);
            last = std::max(last, tag);
            // Only radio buttons of exactly this class that sit directly in the block are counted,
            // so those in an inner panel are left out.
            if (typeid(*c) == typeid(QRadioButton) && c->parentWidget() == panel)
                ++radios;
        }
        EXPECT_EQ(first, want.first);
        EXPECT_EQ(last, want.last);
        EXPECT_EQ(radios, want.radios);
    }
}

TEST_F(PageExportWindow, SheetStartsWithTheHeaderAndTheFirstBlocks)
{
    // The slave number goes into the first cell, as "ID:3".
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
    // The PC time must be stored as text, so that the unpadded form is kept as written and not
    // taken for a date value.
    EXPECT_EQ(sheet->kind(2, 2), Worksheet::Kind::Text);

    // The maximum values stand beside the times they occurred: name, time, value.
    int title = 0;
    // The title is searched for, so the checks below follow the block if its base moves. The loop
    // ends at the first match, and title stays 0 if there is none.
    for (int r = 1; r <= sheet->lastRow() && !title; ++r)
        if (sheet->value(r, 1) == "Max Output Occur Time")
            title = r;
    // Guards the offsets below: a title that was not found would leave 0, and the rows counted
    // from it would belong to other blocks.
    ASSERT_GT(title, 10);
    EXPECT_EQ(sheet->value(title + 1, 1), "Vac1:");
    EXPECT_EQ(sheet->value(title + 1, 3), "??");
    EXPECT_EQ(sheet->value(title + 12, 1), "Fac3:");
    EXPECT_EQ(sheet->value(title + 14, 1), "Freq Min occur time - DSP");
    EXPECT_EQ(sheet->value(title - 1, 1), "") << "one row between blocks";
}

// The rows of the blocks whose values share a row or whose state is a radio
// button: what a reader painted lands under its title.
TEST_F(PageExportWindow, ValuesAndCheckedRadiosLandInTheirBlocksRows)
{
    // Each value is given a text of its own, so a caption that lands in a neighbouring row or
    // column cannot pass for the right one.
    vcl::setCaption(w.Label_TodayWh, "1200");
    vcl::setCaption(w.Label_Runtime, "1:2:5");
    vcl::setCaption(w.Label_TotalWh, "987654");
    vcl::setCaption(w.Label_TotalRuntime, "300:0:0");
    // The next three values share one row: columns 2, 3 and 4 of row 268, beside the ramp-up name
    // in column 1.
    vcl::setCaption(w.Label_RampUp, "60");
    vcl::setCaption(w.Label_RampUp_Sec, "1.00");
    vcl::setCaption(w.Label_ActiveNormalRampRate, "0.50");
    vcl::setCaption(w.Label_ActiveSlope, "10");
    vcl::setCaption(w.Label_ActiveSlope_Percent, "10.0");
    vcl::setCaption(w.Label_ActiveSlopeFall, "20");
    // The cell receives the radio button's own caption, so checking this one puts "Disable" beside
    // "ARC" in row 452.
    vcl::setChecked(w.Radio_ARC_Disable, true);
    vcl::setChecked(w.Radio_FanNoiseCtrl_ON, true);
    vcl::setCaption(w.Label_FanNoiseCtrl_Level, "60 %");

    Workbook book;
    TForm_Main::ExportPageToExcel(&w, book);
    Worksheet *sheet = book.sheet(1);
    // The rows are those of the whole sheet: Group_OutputPower has base 13, so its Tags up to 1601
    // end in row 19. The empty cell in row 20 confirms the gap before the blocks at base 21.
    const struct {
        int row, column;
        const char *text;
    } cells[] = {
        {13, 1, "Output Energy"},    {14, 1, "Today"},    {15, 1, "Wh"},      {15, 2, "1200"},
        {16, 1, "Runtime"},          {16, 2, "1:2:5"},    {17, 1, "Life"},    {18, 1, "Wh"},
        {18, 2, "987654"},           {19, 1, "Lifetime"}, {19, 2, "300:0:0"}, {20, 1, ""},
        {268, 1, "Ramp up (%Pn/min)"}, {268, 2, "60"},    {268, 3, "1.00"},   {268, 4, "0.50"},
        {269, 1, "Active Power Slope(s)"}, {269, 2, "10"}, {269, 3, "10.0"},
        {270, 1, "Active Power Slope(Fall)"}, {270, 2, "20"},
        {452, 1, "ARC"},             {452, 2, "Disable"},
        {458, 1, "Fan Noise Control"}, {458, 2, "ON"},    {459, 1, "Level"},  {459, 2, "60 %"},
    };
    for (const auto &c : cells)
        EXPECT_EQ(sheet->value(c.row, c.column), c.text) << c.row << "," << c.column;
}
