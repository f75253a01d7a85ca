/*
 * Checks that workbooks keep their sheets and cells through editing, saving and reading, and that
 * an unusable file yields a message instead of a workbook. Tests that touch the disk run in a
 * fixture that gives each of them a folder of its own. The files they read come from the layer's
 * own saveAs, from packages that writeZip builds out of minimalParts with some parts replaced, or
 * from a Python script that uses openpyxl as an independent judge. Sheet positions, rows and
 * columns count from one in the layer and in the script's JSON.
 */
#include "platform/spreadsheet.h"

#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <zip.h>

using pv::Workbook;
using pv::Worksheet;

namespace {

// Lists the names from front to back. Positions run from 1 to sheetCount() inclusive; position 0
// would give a null sheet.
QStringList sheetNames(const Workbook &book)
{
    QStringList names;
    for (int i = 1; i <= book.sheetCount(); ++i)
        names << book.sheet(i)->name();
    return names;
}

// Writes a zip package from part name -> content (a null content leaves the
// part out).
void writeZip(const QString &path, const std::map<QString, QByteArray> &parts)
{
    // Truncating lets tests write to the same path again and again without parts of the earlier
    // package staying in it.
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, content] : parts) {
        if (content.isNull())
            continue;
        // libzip copies nothing until zip_close, so the buffer must outlive it.
        void *copy = malloc(size_t(content.size()) + 1);
        // The extra byte in the allocation keeps an empty part from asking malloc for 0 bytes, for
        // which it may return null.
        memcpy(copy, content.constData(), size_t(content.size()));
        // The final 1 hands the copy to libzip, which releases it with free(), so it must come
        // from malloc and must not be freed here.
        zip_source_t *src = zip_source_buffer(z, copy, zip_uint64_t(content.size()), 1);
        ASSERT_GE(zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE), 0);
    }
    // The package is written to disk only at this point, so errors in writing surface here and not
    // when the parts are added.
    ASSERT_EQ(zip_close(z), 0);
}

// The parts of a small valid workbook: one sheet "Data", a shared string in
// A1 and a number in B1. Tests replace single parts to make it hostile.
std::map<QString, QByteArray> minimalParts()
{
    // A reader follows a chain through these parts: _rels/.rels names xl/workbook.xml, whose sheet
    // carries rId1, which the workbook's own relationships map to worksheets/sheet1.xml, relative
    // to xl/. There A1 has type "s", so its 0 is an index into the shared strings and gives
    // "hello", while B1 has no type and is the number 7. Replacing one part breaks exactly one
    // link of this chain.
    return {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
         R"(</Relationships>)"},
        {"xl/sharedStrings.xml",
         R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>hello</t></si></sst>)"},
        {"xl/worksheets/sheet1.xml", R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                                     R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c></row></sheetData></worksheet>)"},
    };
}

// The row markup goes in as it is, without escaping or checking, so callers can pass cells that a
// reader must refuse.
QByteArray sheetXml(const QByteArray &sheetData)
{
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + sheetData
        + "</sheetData></worksheet>";
}

// Each test gets a new fixture object and with it a new, empty folder, which is removed with its
// contents afterwards. That is why tests can compare a whole directory listing with the files they
// expect.
class SpreadsheetFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// The sheet sequence of the service workbook: five sheets added, each taken
// at position 1, activated and named, end in front of the first one.
TEST(Spreadsheet, NewSheetsGoBeforeTheActiveOne)
{
    Workbook book;
    ASSERT_EQ(book.sheetCount(), 1);
    EXPECT_EQ(book.sheet(1)->name(), "Sheet1");
    book.sheet(1)->activate();
    ASSERT_TRUE(book.sheet(1)->setName("Event"));
    for (const char *name : {"Max Record", "Quarter", "Kvf", "Error code", "Information"}) {
        // The new sheet goes in front of the active one and becomes active itself. As the active
        // sheet is at position 1 in each round, the order grows backwards: "Max Record", "Event",
        // then "Quarter", "Max Record", "Event", and so on.
        Worksheet *added = book.addSheet();
        EXPECT_EQ(book.activeSheet(), added);
        EXPECT_EQ(book.sheet(1), added);
        book.sheet(1)->activate();
        ASSERT_TRUE(book.sheet(1)->setName(name)) << book.lastError().toStdString();
    }
    EXPECT_EQ(sheetNames(book), QStringList({"Information", "Error code", "Kvf", "Quarter", "Max Record", "Event"}));

    // With a later sheet active, the new one lands in front of that one.
    book.sheet(4)->activate();
    // Position 4 held "Quarter", which moves to 5. The new sheet is the seventh and is called
    // Sheet7, although Sheet1 has been free since its renaming.
    Worksheet *added = book.addSheet();
    EXPECT_EQ(book.positionOf(added), 4);
    EXPECT_EQ(added->name(), "Sheet7");
    EXPECT_EQ(book.sheet(5)->name(), "Quarter");

    // There are seven sheets now, so 0 and 8 lie just outside the range on either side. Both give
    // null, and the message names the position asked for.
    EXPECT_EQ(book.sheet(0), nullptr);
    EXPECT_EQ(book.sheet(8), nullptr);
    EXPECT_TRUE(book.lastError().contains("no sheet 8"));
}

TEST(Spreadsheet, SheetNamesThatFilesCannotHoldAreRefused)
{
    Workbook book;
    // The added sheet goes in front, so position 2 below is the original Sheet1.
    book.addSheet()->setName("Kvf");
    Worksheet *s = book.sheet(2);
    // The plain "kvf" is refused because the other sheet is called "Kvf" and names are compared
    // without regard to case. 32 characters are one more than allowed. An apostrophe is refused at
    // either end, and a control character such as a tab anywhere. A refused name leaves the old
    // one in place.
    for (const QString &bad : {QString(), QString("kvf"), QString(32, 'a'), QString("a[b"), QString("a:b"),
                               QString("a/b"), QString("a\\b"), QString("a?b"), QString("a*b"), QString("a]b"),
                               QString("'ab"), QString("ab'"), QString("a\tb")}) {
        EXPECT_FALSE(s->setName(bad)) << bad.toStdString();
        EXPECT_EQ(s->name(), "Sheet1");
    }
    EXPECT_TRUE(s->setName(QString(31, 'a')));
    EXPECT_TRUE(s->setName("RMA Log"));
    EXPECT_TRUE(book.sheet(1)->setName("KVF")); // its own name in another case
}

// Only a text that prints back exactly becomes a number; nothing a report
// writes changes on its way into a cell.
TEST(Spreadsheet, TextBecomesNumberOnlyWhenItRoundTrips)
{
    // The text is compared with what the number would print: "0012" would come back as 12, "1.00"
    // as 1 and "1e5" as 100000, so all three stay text. The limit is 15 digits: a 16-digit serial
    // number stays text even though a double could hold this one exactly.
    struct Case {
        const char *text;
        bool number;
    } cases[] = {
        {"12", true},         {"-3.5", true},   {"0", true},          {"0.1", true},
        {"65.535", true},     {"123456789012345", true},
        {"0012", false},      {"1.00", false},  {"1234567890123456", false}, {"-0", false},
        {"1e5", false},       {"+5", false},    {" 5", false},        {"5 ", false},
        {"1,5", false},       {".5", false},    {"5.", false},        {"inf", false},
        {"nan", false},       {"0x10", false},  {"0.00001", false},   {"2024/5/7", false},
        {"A1B2C3D4E5F6G", false},
    };
    Workbook book;
    Worksheet *s = book.sheet(1);
    int row = 1;
    for (const Case &c : cases) {
        ASSERT_TRUE(s->setValue(row, 1, c.text));
        // Holds for both kinds: whatever was decided about the cell, reading gives the same
        // characters that were written.
        EXPECT_EQ(s->value(row, 1), c.text);
        EXPECT_EQ(s->kind(row, 1) == Worksheet::Kind::Number, c.number) << c.text;
        ++row;
    }
    // A leading apostrophe keeps a number-like text a text and is not kept.
    ASSERT_TRUE(s->setValue(1, 2, "'12"));
    EXPECT_EQ(s->value(1, 2), "12");
    EXPECT_EQ(s->kind(1, 2), Worksheet::Kind::Text);
    // The empty text empties the cell.
    ASSERT_TRUE(s->setValue(1, 2, ""));
    // The table has 23 cases in rows 1 to 23 of column 1. The cell in column 2 no longer counts
    // once emptied, so the last column goes back to 1.
    EXPECT_EQ(s->cellCount(), int(std::size(cases)));
    EXPECT_EQ(s->lastRow(), int(std::size(cases)));
    EXPECT_EQ(s->lastColumn(), 1);
}

TEST(Spreadsheet, CellsOutsideTheSheetAndOverlongTextsAreRefused)
{
    Workbook book;
    Worksheet *s = book.sheet(1);
    // Gives the overlong write at the end something to destroy: a refused value must leave the
    // cell's old content alone.
    ASSERT_TRUE(s->setValue(5, 5, "kept"));
    // One step beyond each of the four edges, and a negative row. The last valid row and column
    // are accepted together just below.
    for (auto [r, c] : {std::pair{0, 1}, {1, 0}, {-1, 1}, {Worksheet::MaxRows + 1, 1}, {1, Worksheet::MaxColumns + 1}}) {
        EXPECT_FALSE(s->setValue(r, c, "x")) << r << "," << c;
        EXPECT_TRUE(book.lastError().contains("outside"));
    }
    EXPECT_TRUE(s->setValue(Worksheet::MaxRows, Worksheet::MaxColumns, "corner"));
    EXPECT_TRUE(s->setValue(1, 1, QString(Worksheet::MaxTextLength, 'x')));
    EXPECT_FALSE(s->setValue(5, 5, QString(Worksheet::MaxTextLength + 1, 'x')));
    EXPECT_EQ(s->value(5, 5), "kept");
}

// Saves texts that XML does not carry by itself and compares them after reading. A parser turns a
// carriage return with line feed into a line feed alone, and characters 0 and 7 are not allowed in
// XML 1.0, so these need an escape of the form _x000D_. That in turn means that a text which
// already looks like one, such as "_x0041_ stays literal", must be escaped too, or it would come
// back with an "A" in it.
TEST_F(SpreadsheetFiles, SavedWorkbookReadsBackAsItWas)
{
    const QStringList texts = {
        "plain", "Grüße 日本語 🙂", "tab\there", "two\nlines", "cr\r\nlf", QString("nul") + QChar(0) + "x",
        QString("bell") + QChar(7), "_x0041_ stays literal", "  blanks around  ", QString(Worksheet::MaxTextLength, 'L'),
        "0012", "1.00", "1234567890123456", "12", "-3.5", "0.1",
    };
    Workbook book;
    book.sheet(1)->setName("First");
    Worksheet *second = book.addSheet(); // now in front and active
    second->setName("Zweite Seite");
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(second->setValue(i + 1, 2, texts[i])) << i;
    // The sheet added later sits in front, so position 2 is "First". A single cell far from the
    // origin checks that gaps in rows and columns keep their place.
    ASSERT_TRUE(book.sheet(2)->setValue(1000, 300, "far"));
    book.sheet(2)->activate();

    const QString path = file("book.xlsx");
    ASSERT_TRUE(book.saveAs(path)) << book.lastError().toStdString();
    EXPECT_EQ(book.path(), QFileInfo(path).absoluteFilePath());

    QString error;
    auto back = Workbook::open(path, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(sheetNames(*back), QStringList({"Zweite Seite", "First"}));
    // The active sheet was the second one at the time of saving, not the first, so a reader that
    // ignored the stored tab would fail here.
    EXPECT_EQ(back->positionOf(back->activeSheet()), 2);
    Worksheet *s = back->sheet(1);
    EXPECT_EQ(s->cellCount(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(s->value(i + 1, 2), texts[i]) << i;
        // Compares the kind as well, because "0012" and 12 could both read back with the right
        // characters and still have swapped number for text.
        EXPECT_EQ(s->kind(i + 1, 2), second->kind(i + 1, 2)) << i;
    }
    EXPECT_EQ(back->sheet(2)->value(1000, 300), "far");

    // Only the workbook is left in the folder: no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"book.xlsx"}));
}

TEST_F(SpreadsheetFiles, FailedSaveLeavesTheTargetAlone)
{
    Workbook book;
    book.sheet(1)->setValue(1, 1, "x");
    EXPECT_FALSE(book.saveAs(file("missing/book.xlsx")));
    // The message ends with the system's own text after a colon, and lastReason gives that text
    // alone.
    EXPECT_TRUE(book.lastError().endsWith(": No such file or directory")) << book.lastError().toStdString();
    EXPECT_EQ(book.lastReason(), "No such file or directory");
    EXPECT_FALSE(book.saveAs(QString()));
    // After failed saves the workbook still has no path, as if saveAs had not been called.
    EXPECT_TRUE(book.path().isEmpty());

    // A folder in the way of the target: the save fails, nothing is left.
    QDir(dir.path()).mkdir("taken.xlsx");
    EXPECT_FALSE(book.saveAs(file("taken.xlsx")));
    // The listing asks for files only, so the folder taken.xlsx is not in it. An empty list means
    // that no temporary file stayed behind, hidden or not.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(SpreadsheetFiles, VisibleWorkbookOpensItsSavedFile)
{
    // Takes the place of the desktop shell, so calls are recorded and no program starts. The list
    // covers both workbooks of this test, so the counts below are running totals.
    pv::RecordingShell recorder;
    pv::ScopedShell scope(recorder);
    auto opened = [&] {
        QStringList paths;
        for (const auto &call : recorder.calls) {
            EXPECT_EQ(call.kind, pv::RecordingShell::Call::Kind::Open);
            paths << call.target;
        }
        return paths;
    };
    Workbook book;
    book.setVisible(true); // nothing saved yet: nothing to show
    EXPECT_TRUE(opened().isEmpty());
    ASSERT_TRUE(book.saveAs(file("shown.xlsx")));
    EXPECT_EQ(opened(), QStringList({QFileInfo(file("shown.xlsx")).absoluteFilePath()}));

    Workbook quiet;
    // This workbook is not visible, so saving it adds no call and the total stays at 1.
    ASSERT_TRUE(quiet.saveAs(file("quiet.xlsx")));
    EXPECT_EQ(opened().size(), 1);
    quiet.setVisible(true); // saved before: shown at once
    EXPECT_EQ(opened().size(), 2);
    // Neither a repeated setVisible nor a save to the path already shown opens the file again, so
    // the total stays at 2 until the path changes.
    quiet.setVisible(true); // already shown
    ASSERT_TRUE(quiet.saveAs(file("quiet.xlsx")));
    EXPECT_EQ(opened().size(), 2);
    ASSERT_TRUE(quiet.saveAs(file("copy.xlsx"))); // a new file is shown
    EXPECT_EQ(opened().size(), 3);
}

// Reading what other writers produce: runs, phonetic runs, inline strings,
// formula results, booleans, cells and rows without a reference, absolute
// targets, a chart sheet (no worksheet) and the active tab.
TEST_F(SpreadsheetFiles, ReadsTheFormsOtherWritersUse)
{
    auto parts = minimalParts();
    // The elements carry a prefix here, so a reader must go by namespace or local name. activeTab
    // counts from zero and includes the chart sheet: 0 is "Data", 1 is "Chart", 2 is "Second". As
    // the chart is left out of the workbook, the active sheet ends up at position 2 and cannot be
    // taken straight from the index.
    parts["xl/workbook.xml"] =
        R"(<?xml version="1.0"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<x:bookViews><x:workbookView activeTab="2"/></x:bookViews><x:sheets>)"
        R"(<x:sheet name="Data" sheetId="1" r:id="rId1"/><x:sheet name="Chart" sheetId="2" r:id="rId3"/>)"
        R"(<x:sheet name="Second" sheetId="3" r:id="rId4"/></x:sheets></x:workbook>)";
    // The same kind of target comes in three forms: absolute from the package root, relative to
    // xl/, and with a step up that must be resolved first. The chart sheet's target is not among
    // the parts written, so the reader has to skip it by its type.
    parts["xl/_rels/workbook.xml.rels"] =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/../worksheets/sheet2.xml"/>)"
        R"(</Relationships>)";
    // The second entry joins its two runs to "rich text " and leaves out the phonetic run. The
    // third decodes _x000D_ to a carriage return.
    parts["xl/sharedStrings.xml"] =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>hello</t></si>)"
        R"(<si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">text </t></r><rPh><t>PHONETIC</t></rPh></si>)"
        R"(<si><t>a_x000D_b</t></si></sst>)";
    // Cells without a reference follow their neighbour: after A2 come B2 and C2. The row without a
    // number follows row 2 and is row 3. E3 has only a style, so it yields no cell, which leaves
    // eight. G3 is cut to 15 significant digits and reads as 0.3.
    parts["xl/worksheets/sheet1.xml"] = sheetXml(
        R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c t="inlineStr"><is><t>inline</t></is></c><c t="b"><v>1</v></c></row>)"
        R"(<row><c r="C3" t="str"><f>A1</f><v>formula</v></c><c r="D3"><v>1.5E3</v></c><c r="E3" s="1"/>)"
        R"(<c r="F3" t="s"><v>2</v></c><c r="G3"><v>0.30000000000000004</v></c><c r="H3" t="e"><v>#N/A</v></c></row>)");
    parts["xl/worksheets/sheet2.xml"] = sheetXml(R"(<row r="1"><c r="A1"><v>1234567890123</v></c></row>)");
    writeZip(file("other.xlsx"), parts);

    QString error;
    auto book = Workbook::open(file("other.xlsx"), &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(sheetNames(*book), QStringList({"Data", "Second"}));
    EXPECT_EQ(book->activeSheet()->name(), "Second");
    const Worksheet *s = book->sheet(1);
    const std::pair<std::pair<int, int>, QString> expected[] = {
        {{2, 1}, "rich text "}, {{2, 2}, "inline"},  {{2, 3}, "TRUE"}, {{3, 3}, "formula"}, {{3, 4}, "1500"},
        {{3, 6}, "a\rb"},       {{3, 7}, "0.3"},     {{3, 8}, "#N/A"},
    };
    for (const auto &[at, text] : expected)
        EXPECT_EQ(s->value(at.first, at.second), text) << at.first << "," << at.second;
    EXPECT_EQ(s->cellCount(), int(std::size(expected)));
    EXPECT_EQ(s->kind(3, 4), Worksheet::Kind::Number);
    EXPECT_EQ(book->sheet(2)->value(1, 1), "1234567890123");
}

// A damaged or foreign file gives a clear message and no workbook.
TEST_F(SpreadsheetFiles, DamagedAndForeignFilesGiveClearErrors)
{
    // A sound workbook of our own, truncated at several lengths.
    Workbook good;
    // 200 rows make the file long enough that cuts and overwritten bytes fall within packed data
    // as well as at its end.
    for (int r = 1; r <= 200; ++r)
        good.sheet(1)->setValue(r, 1, QStringLiteral("row %1 with some text").arg(r));
    ASSERT_TRUE(good.saveAs(file("good.xlsx")));
    QFile f(file("good.xlsx"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    // Replaces one part of the valid package. A null content, unlike an empty one, makes writeZip
    // leave the part out altogether.
    auto withPart = [](const QString &name, const QByteArray &content) {
        auto parts = minimalParts();
        parts[name] = content;
        return parts;
    };
    struct Case {
        const char *name;
        std::map<QString, QByteArray> parts; // empty: raw bytes below
        QByteArray raw;
        // A piece that the error must contain. For damage where the exact wording depends on which
        // check fails first, it is just a word such as "xlsx".
        const char *message;
    };
    // A zip file has its directory at the end, so both cuts lose it, while the case damaged inside
    // keeps its length and directory and fails only on reading a part. Limits are missed by one:
    // row 1048577 follows the last row, and XFE is column 24 * 676 + 6 * 26 + 5 = 16385, after
    // XFD. The shared string index 5 meets a table with one entry. The 65 MiB of blanks pack into
    // a small file, so the size limit must apply to the unpacked part.
    const Case cases[] = {
        {"empty file", {}, QByteArray(""), "not an .xlsx workbook"},
        {"text file", {}, QByteArray("Name,Value\r\n1,2\r\n"), "not an .xlsx workbook"},
        {"cut in half", {}, bytes.left(bytes.size() / 2), "xlsx"},
        {"cut before the end", {}, bytes.left(bytes.size() - 10), "xlsx"},
        {"damaged inside", {}, bytes.left(bytes.size() / 3) + QByteArray(64, 'U') + bytes.mid(bytes.size() / 3 + 64), "workbook"},
        {"no workbook part", withPart("xl/workbook.xml", QByteArray()), {}, "has no xl/workbook.xml"},
        {"malformed workbook", withPart("xl/workbook.xml", "<workbook><sheets><sheet"), {}, "malformed"},
        {"sheet part missing", withPart("xl/worksheets/sheet1.xml", QByteArray()), {}, "lacks its part"},
        {"sheet without relationship",
         withPart("xl/workbook.xml", R"(<workbook xmlns:r="urn:r"><sheets><sheet name="X" r:id="rId9"/></sheets></workbook>)"),
         {}, "has no part"},
        {"no worksheet", withPart("xl/workbook.xml", "<workbook><sheets/></workbook>"), {}, "holds no worksheet"},
        {"row zero", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="0"><c><v>1</v></c></row>)")), {}, "bad row number"},
        {"row beyond the sheet", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1048577"/>)")), {}, "bad row number"},
        {"cell ref A0", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A0"><v>1</v></c></row>)")), {}, "bad cell reference"},
        {"column beyond XFD", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)")), {}, "bad cell reference"},
        {"lower-case ref", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="a1"><v>1</v></c></row>)")), {}, "bad cell reference"},
        {"huge ref", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A99999999999999999999"><v>1</v></c></row>)")), {}, "bad cell reference"},
        {"shared string out of range", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)")), {}, "shared string"},
        {"negative shared string", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)")), {}, "shared string"},
        {"number that is none", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A1"><v>12abc</v></c></row>)")), {}, "is not a number"},
        {"unknown cell type", withPart("xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="A1" t="zz"><v>1</v></c></row>)")), {}, "unknown cell type"},
        {"target outside the package",
         withPart("xl/_rels/workbook.xml.rels",
                  R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="../../etc/passwd"/></Relationships>)"),
         {}, "outside its package"},
        {"oversized part", withPart("xl/worksheets/sheet1.xml", sheetXml(QByteArray(65 << 20, ' '))), {}, "too large"},
    };
    for (const Case &c : cases) {
        const QString path = file(QStringLiteral("case.xlsx"));
        QFile::remove(path);
        if (c.parts.empty()) {
            // Leaving this block closes the file, so the bytes are on disk before the workbook is
            // opened.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.raw);
        } else {
            writeZip(path, c.parts);
        }
        QString error;
        // The path is the same in each case, so the case name is added to tell which one failed.
        EXPECT_EQ(Workbook::open(path, &error), nullptr) << c.name;
        EXPECT_TRUE(error.contains(c.message)) << c.name << ": " << error.toStdString();
    }

    QString error;
    EXPECT_EQ(Workbook::open(file("nothing.xlsx"), &error), nullptr);
    EXPECT_TRUE(error.contains("does not exist"));
    // The untouched minimal package itself is sound.
    writeZip(file("minimal.xlsx"), minimalParts());
    // A control for the cases above: since the unchanged package opens, each refusal comes from
    // the part that was replaced.
    auto book = Workbook::open(file("minimal.xlsx"), &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(book->sheet(1)->value(1, 1), "hello");
    EXPECT_EQ(book->sheet(1)->value(1, 2), "7");
}

// ---- Against an independent reader and writer (openpyxl) ----

namespace {

QString script()
{
    // The macro must be a string literal, because it is joined to the path while compiling.
    return QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/unit/platform/spreadsheet_openpyxl.py");
}

// Runs the script; exit status 3 means openpyxl is not installed.
int runScript(const QStringList &args, QByteArray *out)
{
    // Gives the script's exit status, or -1 if it could not be started, ran longer than 60 seconds
    // or crashed; out is filled only if it finished. Any status but 0 and 3 also records a test
    // failure with the script's error output, so callers need not fetch it themselves.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{script()} + args);
    if (!p.waitForFinished(60000))
        return -1;
    *out = p.readAllStandardOutput();
    if (p.exitCode() != 0 && p.exitCode() != 3)
        ADD_FAILURE() << p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

// Lets openpyxl judge a file of the layer, which a round trip through the layer alone cannot do: a
// mistake made alike in writing and reading would cancel out there.
TEST_F(SpreadsheetFiles, OpenpyxlReadsWhatTheLayerWrites)
{
    Workbook book;
    Worksheet *event = book.sheet(1);
    event->setName("Event");
    Worksheet *info = book.addSheet();
    info->setName("Information");
    info->setValue(1, 1, "Serial");
    info->setValue(1, 2, "ABC1234567890");
    info->setValue(2, 1, "Power");
    info->setValue(2, 2, "-3.5");
    info->setValue(3, 2, "12");
    info->setValue(4, 2, "0012");
    info->setValue(5, 2, "1234567890123456");
    info->setValue(6, 2, "'2024/5/7 9:3:5");
    // The apostrophe marks the value as text and is not stored, so openpyxl must see the date
    // without it.
    info->setValue(7, 2, "Grüße 日本語");
    event->setValue(30, 9, "far away");
    event->activate();
    ASSERT_TRUE(book.saveAs(file("layer.xlsx")));

    QByteArray out;
    const int rc = runScript({"read", file("layer.xlsx")}, &out);
    // Without openpyxl there is nothing to compare, so the test counts as skipped and not as
    // failed.
    if (rc == 3)
        GTEST_SKIP() << "openpyxl is not installed";
    ASSERT_EQ(rc, 0);
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    // "Information" was added in front, which puts the active "Event" at position 2.
    EXPECT_EQ(doc["active"].toInt(), 2);
    const QJsonArray sheets = doc["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].toObject()["name"].toString(), "Information");
    EXPECT_EQ(sheets[1].toObject()["name"].toString(), "Event");

    // The JSON types carry the check of kinds: -3.5 and 12 are numbers, while "0012" and the
    // 16-digit value are in quotes and must have been stored as text.
    const QJsonArray expectedInfo = QJsonDocument::fromJson(
        R"([[1,1,"Serial"],[1,2,"ABC1234567890"],[2,1,"Power"],[2,2,-3.5],[3,2,12],[4,2,"0012"],)"
        R"([5,2,"1234567890123456"],[6,2,"2024/5/7 9:3:5"],[7,2,"Grüße 日本語"]])").array();
    EXPECT_EQ(sheets[0].toObject()["cells"].toArray(), expectedInfo);
    EXPECT_EQ(sheets[1].toObject()["cells"].toArray(), QJsonDocument::fromJson(R"([[30,9,"far away"]])").array());
}

TEST_F(SpreadsheetFiles, LayerReadsWhatOpenpyxlWrites)
{
    // Besides plain texts and numbers this has cells out of column order, a boolean, blanks at
    // both ends, the very last cell of a sheet and a sheet without cells.
    const QByteArray layout = R"({"active": 1, "sheets": [
        {"name": "Sheet1", "cells": [[1, 1, "ignored"]]},
        {"name": "SN list", "cells": [[1, 9, "SN"], [1, 6, "ID"], [2, 9, "ABC1234567890"], [2, 6, 17],
                                      [3, 9, 1234567890123], [3, 6, 2.5], [4, 9, "END"], [5, 1, true],
                                      [6, 2, "Grüße 日本語"], [7, 3, "  spaced  "], [1048576, 16384, "corner"]]},
        {"name": "Third", "cells": []}]})";
    QFile layoutFile(file("layout.json"));
    ASSERT_TRUE(layoutFile.open(QIODevice::WriteOnly));
    layoutFile.write(layout);
    // Closed before the script starts, so that the whole layout is on disk when another process
    // reads it.
    layoutFile.close();
    QByteArray out;
    const int rc = runScript({"write", file("py.xlsx"), file("layout.json")}, &out);
    if (rc == 3)
        GTEST_SKIP() << "openpyxl is not installed";
    ASSERT_EQ(rc, 0);

    QString error;
    auto book = Workbook::open(file("py.xlsx"), &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(sheetNames(*book), QStringList({"Sheet1", "SN list", "Third"}));
    EXPECT_EQ(book->activeSheet()->name(), "Sheet1");
    const Worksheet *s = book->sheet(2);
    // Numbers come back as their shortest text, such as "2.5", and the boolean as "TRUE". The list
    // has all eleven cells, so the count check below would notice an extra one.
    const std::pair<std::pair<int, int>, QString> expected[] = {
        {{1, 9}, "SN"},   {{1, 6}, "ID"},      {{2, 9}, "ABC1234567890"}, {{2, 6}, "17"},
        {{3, 9}, "1234567890123"}, {{3, 6}, "2.5"}, {{4, 9}, "END"},  {{5, 1}, "TRUE"},
        {{6, 2}, "Grüße 日本語"}, {{7, 3}, "  spaced  "}, {{1048576, 16384}, "corner"},
    };
    for (const auto &[at, text] : expected)
        EXPECT_EQ(s->value(at.first, at.second), text) << at.first << "," << at.second;
    EXPECT_EQ(s->cellCount(), int(std::size(expected)));
    EXPECT_EQ(book->sheet(3)->cellCount(), 0);

    // And back out through the layer, unchanged for openpyxl.
    ASSERT_TRUE(book->saveAs(file("again.xlsx")));
    // The file was read by the layer and saved again, so a loss on either way shows here. The JSON
    // has true for the boolean, so that cell must still be a boolean in the file, even though the
    // layer presents it as the text "TRUE".
    ASSERT_EQ(runScript({"read", file("again.xlsx")}, &out), 0);
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    QJsonObject original = QJsonDocument::fromJson(layout).object();
    const QJsonArray sheets = doc["sheets"].toArray();
    ASSERT_EQ(sheets.size(), 3);
    // openpyxl lists cells row by row; compare as sets of cells.
    auto sorted = [](QJsonArray a) {
        std::vector<QJsonValue> v(a.begin(), a.end());
        // Orders by row, then by column. No position occurs twice in a sheet, so the order is
        // unique and the two lists can be compared item by item.
        std::sort(v.begin(), v.end(), [](const QJsonValue &x, const QJsonValue &y) {
            const auto ax = x.toArray(), ay = y.toArray();
            return std::pair(ax[0].toInt(), ax[1].toInt()) < std::pair(ay[0].toInt(), ay[1].toInt());
        });
        return v;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sorted(sheets[i].toObject()["cells"].toArray()),
                  sorted(original["sheets"].toArray()[i].toObject()["cells"].toArray()))
            << i;
}

// Random damage to every XML part: each read ends in a workbook or a
// message, never a crash or a hang.
TEST_F(SpreadsheetFiles, DamagedPartsNeverCrashTheReader)
{
    // Starts from the minimal package, with a sheet that takes the reader through more cell types
    // and through cells and rows without a reference.
    auto base = minimalParts();
    base["xl/worksheets/sheet1.xml"] = sheetXml(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c><c t="inlineStr"><is><r><t>x</t></r></is></c></row>)"
        R"(<row><c r="C2" t="b"><v>1</v></c><c t="str"><f>1</f><v>s</v></c></row>)");
    // A fixed seed gives the same damage in each run of the same build, so a failing round can be
    // repeated.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Drops the low 16 bits, which repeat quickly in this kind of generator, and gives a value
        // from 0 to 32767.
        return (seed >> 16) & 0x7FFF;
    };
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        auto parts = base;
        auto it = parts.begin();
        std::advance(it, next() % parts.size());
        // Refers to this round's copy, so damage does not build up in base from one round to the
        // next.
        QByteArray &xml = it->second;
        // One to four edits to a single part: a byte is overwritten, up to 8 bytes are removed, or
        // up to 12 bytes from elsewhere in the part are inserted. Four removals take at most 32
        // bytes, less than any part holds, so xml.size() does not become 0 in the remainders
        // below.
        for (int n = 1 + next() % 4; n > 0; --n) {
            const int at = int(next() % quint32(xml.size()));
            switch (next() % 3) {
            case 0: xml[at] = char(next() & 0xFF); break;
            case 1: xml.remove(at, 1 + int(next() % 8)); break;
            default: xml.insert(at, xml.mid(int(next() % quint32(xml.size())), 1 + int(next() % 12))); break;
            }
        }
        writeZip(file("fuzz.xlsx"), parts);
        QString error;
        auto book = Workbook::open(file("fuzz.xlsx"), &error);
        // Both outcomes are fine, but a failure without a message is not.
        if (book)
            ++opened;
        else
            EXPECT_FALSE(error.isEmpty());
    }
    // If no round opened, the test would exercise only the refusals, and a reader that rejects
    // everything would pass.
    EXPECT_GT(opened, 0); // some damage is harmless
}
