// The pieces of the service files that need no inverter: the line splitter,
// the model reader's refusals, the value texts and the file names.

#include "unit/app/programfolder.h"

#include "platform/clock.h"
#include "tools/servicefiles.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// Blanks around a cell are trimmed, and the blanks around a quoted cell go too. A comma inside
// quotes stays in the cell, and a doubled quote stands for one quote. A quote that is not closed
// takes the rest of the line, so "open,1 is a single field. An empty or blank line gives no fields
// at all, while a lone comma gives two empty ones.
TEST(CsvLine, SplitsOnCommasOnly)
{
    struct Case {
        const char *line;
        QStringList fields;
    };
    const Case cases[] = {
        {"Ind 2,33000,5", {"Ind 2", "33000", "5"}},
        {"  a , b ,c  ", {"a", "b", "c"}},
        {"a,,b,", {"a", "", "b", ""}},
        {"\"x, y\",1", {"x, y", "1"}},
        {"\"say \"\"hi\"\"\" , 2", {"say \"hi\"", "2"}},
        {"\"open,1", {"open,1"}},
        {"a,b\r\n", {"a", "b"}},
        {"", {}},
        {"   \t", {}},
        {",", {"", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitCsvLine(QString::fromUtf8(c.line)), c.fields) << c.line;
}

// A sign and surrounding blanks are accepted, but text left over after the digits refuses the
// cell, so 250.00 gives no value instead of 250. 65536 passes: the reader does not limit the
// number to 16 bits, so a caller that needs a register value has to check the range itself.
TEST(CsvLine, CellIntegerTakesWholeNumbersOnly)
{
    struct Case {
        const char *text;
        std::optional<qint64> value;
    };
    const Case cases[] = {{"2500", 2500}, {"-1", -1},         {"+7", 7},          {" 12 ", 12},
                          {"65536", 65536}, {"250.00", {}},   {"Error", {}},      {"", {}},
                          {"-", {}},       {"1:2:5", {}},     {"0x10", {}},       {"'1.05", {}}};
    for (const Case &c : cases)
        EXPECT_EQ(CellInteger(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(ConfigModel, LeavesOutRecordsWithoutNumbers)
{
    ProgramFolder home;
    home.write("m.csv", "\r\nTitle,,,\r\n"
                        "A,100,,0.1\r\n"
                        "B,1x0\r\n"
                        "Ind_c,800,three\r\n"
                        "D,101,,+\r\n"
                        "E,102,,U\r\n"
                        "F,103,,abc\r\n"
                        "\"a name that is longer than thirty characters\",104,,\r\n");
    const std::optional<ConfigModel> m = ReadConfigModel(home.path("m.csv"));
    ASSERT_TRUE(m);
    QStringList names;
    for (const ConfigArch &r : m->records)
        names << r.Name;
    EXPECT_EQ(names, QStringList({"Title", "A", "D", "E", "a name that is longer than thirty characters"}));
    EXPECT_EQ(m->problems, QStringList({"m.csv line 4 skipped: address \"1x0\" is no number",
                                        "m.csv line 5 skipped: value \"three\" is no number",
                                        "m.csv line 8 skipped: scale \"abc\" is no number"}));
    // A file that cannot be read gives no model, whereas bad lines still give a model with its
    // problems listed.
    EXPECT_FALSE(ReadConfigModel(home.path("missing.csv")));
}

// A plain scale reads a holding word as signed: 0xFFFF is -1, and times 0.1 gives -0.10. A leading
// "+" reads it as 65535, giving 6553.50. "U" is unsigned too but drops the factor, so U0.1 still
// shows 65535.
TEST(ConfigModel, ValueTexts)
{
    struct Case {
        quint16 word;
        const char *scale;
        bool holding;
        const char *text;
    };
    const Case cases[] = {
        {0xFFFF, "0.1", true, "-0.10"}, {0xFFFF, "+0.1", true, "6553.50"}, {2500, "", true, "2500"},
        {0xFFFF, "1", true, "-1"},      {0xFFFF, "+1", true, "65535"},     {0xFFFF, "U", true, "65535"},
        {0xFFFF, "U0.1", true, "65535"}, {2301, "", false, "2301.00"},      {5, "2", true, "10.00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScaledRegisterText(c.word, c.scale, c.holding), c.text) << c.word << " " << c.scale;
    // The high byte is the major number and the low byte the minor one in decimal with at least
    // two digits: 0x0105 gives 1.05 and 0x02FF gives 2.255.
    EXPECT_EQ(VersionWordText(0x0105), "'1.05");
    EXPECT_EQ(VersionWordText(0x02FF), "'2.255");
}

TEST(ConfigLogNames, CarryNoLeadingZerosAndNeverReplaceAFile)
{
    ProgramFolder home;
    // The clock stands still, so the second request falls on the same second as the first and has
    // to find another name.
    FakeClock clk(QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0)));
    ScopedClock scoped(clk);
    QString name;
    ASSERT_EQ(MakeConfigLogFileName(name, home.root()), 0);
    EXPECT_EQ(name, home.path("ConfigLog/Config_2025_1_1_0_0_0.csv"));
    home.write("ConfigLog/Config_2025_1_1_0_0_0.csv", "first");
    ASSERT_EQ(MakeConfigLogFileName(name, home.root()), 0);
    EXPECT_EQ(QFileInfo(name).fileName(), "Config_2025_1_1_0_0_0_2.csv");
    ASSERT_EQ(MakeGainLogFileName(name, home.root()), 0);
    EXPECT_EQ(QFileInfo(name).fileName(), "Gain_2025_1_1_0_0_0.csv");
    ASSERT_EQ(MakeOnSiteRepairFileName(name, home.root()), 0);
    EXPECT_EQ(name, home.path("ConfigLog/OnSiteRepair.csv"));
}

} // namespace
