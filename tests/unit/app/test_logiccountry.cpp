// The logic-country file and the table built from it with the inverter's
// country flags.

#include "programfolder.h"

#include "app/logiccountry.h"
#include "app/mainwindow.h"

#include <gtest/gtest.h>

using namespace pv;

namespace {

TEST(LogicCountryFile, OneNamePerLineWithItsLineEnd)
{
    // The 120-character line must come back as 98 characters plus the line feed. Its tail is
    // dropped rather than becoming a second name, so "Next" still gets the following code.
    const QString long120(120, u'x');
    struct Case {
        const char *what;
        QByteArray bytes;
        QStringList names;
    } const cases[] = {
        {"empty", "", {}},
        {"CRLF and LF alike, last line bare", "Greece\r\nItaly\nEND", {"Greece\n", "Italy\n", "END"}},
        {"an empty line is a name of its own", "A\r\n\r\nB\r\n", {"A\n", "\n", "B\n"}},
        {"a long line names one code", long120.toLatin1() + "\r\nNext\r\n",
         {QString(98, u'x') + u'\n', "Next\n"}},
        {"Windows-1252", "\xC4gypten\r\n", {QStringLiteral("\u00C4gypten\n")}},
        {"UTF-8", "\xC3\x84gypten\r\n", {QStringLiteral("\u00C4gypten\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitLogicCountryFile(c.bytes), c.names);
    }
    // Replacing each pair of line feeds turns 1200 bytes into 600 lines of "a", and the result
    // must hold exactly kCountryCodes names.
    EXPECT_EQ(SplitLogicCountryFile(QByteArray(600 * 2, '\n').replace("\n\n", "a\n")).size(), kCountryCodes);
}

class LogicCountryTable : public ::testing::Test {
protected:
    void flags(std::initializer_list<int> allowed)
    {
        // Clearing first makes a call replace the earlier set of codes instead of adding to it.
        w.LogicCountryFlags.fill(0);
        for (int code : allowed)
            w.LogicCountryFlags[size_t(code)] = 1;
    }
    ProgramFolder folder;
    TForm_Main w;
};

TEST_F(LogicCountryTable, KeepsTheAllowedNamesByCode)
{
    folder.write("LogicCountry/LogicID.ZKR", "L0\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\n\r\nL7\r\nL8\r\nL9\r\n");
    flags({0, 1, 5, 6, 12}); // 6 is an empty line, 12 lies past the file
    ASSERT_EQ(w.LoadLogicIdFile(folder.path("LogicCountry")), 0);
    EXPECT_EQ(w.CountryNameTable[0], "L0\n");
    EXPECT_EQ(w.CountryNameTable[5], "L5\n");
    EXPECT_EQ(w.CountryNameTable[2], "");
    EXPECT_EQ(w.CountryNameTable[6], "\n");
    EXPECT_EQ(w.CountryNameTable[12], "");
    // Codes 0, 1, 5 and 6 are flagged and have a line in the file, so they count; 12 has no line.
    // The index below also leaves out 6, whose line is empty, and holds three codes.
    EXPECT_EQ(w.LogicCountryCount, 4);
    EXPECT_EQ(w.LogicIdIndexCount, 3);
    EXPECT_EQ(std::vector<int>(w.LogicIdIndex.begin(), w.LogicIdIndex.begin() + 3), (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(w.CountryNameShown(5), "L5");
    EXPECT_EQ(w.CountryNameShown(512), "Unknown (512)");
    EXPECT_EQ(w.CountryNameShown(65535), "Unknown (65535)");
}

TEST_F(LogicCountryTable, NoFlagBeyond320AndAMissingFileGivesNone)
{
    QByteArray lines;
    // With 400 lines both 319 and 320 have a name in the file, so the empty entry 320 can't come
    // from a file that is too short.
    for (int i = 0; i < 400; ++i)
        lines += "Name" + QByteArray::number(i) + "\r\n";
    folder.write("LogicCountry/LogicID.ZKR", lines);
    flags({319});
    w.LoadLogicIdFile(folder.path("LogicCountry"));
    EXPECT_EQ(w.CountryNameTable[319], "Name319\n");
    EXPECT_EQ(w.CountryNameTable[320], "");
    EXPECT_EQ(w.LogicCountryCount, 1);

    // Loading again in the same window shows that a failed read clears the old names and puts
    // "NONE" at code 0.
    w.LoadLogicIdFile(folder.path("Nowhere"));
    EXPECT_EQ(w.CountryNameTable[0], "NONE");
    EXPECT_EQ(w.CountryNameTable[319], "");
    EXPECT_EQ(w.LogicCountryCount, 1); // kept from the last read of a file
}

TEST(LogicCountryShipped, NamesTheSimulatedCountriesAndEndsTheList)
{
    QFile f(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/LogicCountry/LogicID.ZKR"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList names = SplitLogicCountryFile(f.readAll());
    // Stops the test before names[30] is read from a list that is too short.
    ASSERT_GT(names.size(), 31);
    EXPECT_EQ(names[0], "DEFAULT\n");
    EXPECT_EQ(names[1], "CUSTOM\n");
    EXPECT_EQ(names[5], "Germany\n");
    EXPECT_EQ(names[30], "Cuba Norte\n");
    EXPECT_EQ(names.last(), "END");
}

} // namespace
