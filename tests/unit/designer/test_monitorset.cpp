// The profile options file: every option and poll key written and read back
// with the read-only keys and other lines untouched, the conversions of the
// reader, and missing or unwritable files.

#include "unit/designer/designertestkit.h"

#include "platform/inifile.h"
#include "platform/scripteddialogs.h"
#include "readers/reader_userpoll.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

using namespace pv;
using namespace designertest;

namespace {

// Ties a section and key to the window member that holds the value, so the same table can fill a
// window, check the file and compare two windows.
struct IntOption {
    const char *section, *key;
    int TForm_Main::*member;
};
// Separate from IntOption because a pointer to a quint8 member cannot be stored as a pointer to an
// int member.
struct FlagOption {
    const char *section, *key;
    quint8 TForm_Main::*member;
};
using W = TForm_Main;

// The controls of one user poll row.
void setPollRow(TForm_Main &w, int g, int r, const QString &addr, int type, const QString &value)
{
    // Group and row count from 0 and the row entry holds member pointers, so it works on any
    // window. In the file, group 2 row 2 is section Poll03 with keys ending in 23, and group 3 row
    // 9 is Poll04 with keys ending in 310.
    const auto &row = readers::UserPollRow(g, r);
    vcl::setText(w.*row.addr, addr);
    vcl::setItemIndex(w.*row.type, type);
    vcl::setText(w.*row.edit, value);
}
QString pollAddr(const TForm_Main &w, int g, int r)
{
    return vcl::text(w.*readers::UserPollRow(g, r).addr);
}
int pollType(const TForm_Main &w, int g, int r)
{
    return vcl::itemIndex(w.*readers::UserPollRow(g, r).type);
}
QString pollValue(const TForm_Main &w, int g, int r)
{
    return vcl::text(w.*readers::UserPollRow(g, r).edit);
}
// The order matters: the round-trip test stores 100 plus the index, and expects ShowAcMode, at
// index 5, as the literal 105 in the file.
const IntOption kInts[] = {
    {"reclosureTime", "Rate", &W::ReclosureTimeRate},
    {"Reactive", "CosPhiSet", &W::CosPhiSet},
    {"Inverter", "State", &W::InverterState},
    {"JapanUserSettingMode", "Mode", &W::JapanUserSettingMode},
    {"VacProtect", "set", &W::VacProtectSet},
    {"Write", "ShowAcMode", &W::ShowAcMode},
    {"Write", "ShowAcTitle", &W::ShowAcTitle},
    {"Write", "ShowGsFacMode", &W::ShowGsFacMode},
    {"Write", "ShowQofUMode", &W::ShowQofUMode},
    {"Write", "ReactivePowerMode", &W::ReactivePowerMode},
    {"Write", "ActivePowerMode", &W::ActivePowerMode},
    {"Write", "VersionShowDateCode", &W::VersionShowDateCode},
    {"Write", "PowerMeterMode", &W::PowerMeterMode},
    {"Write", "FanFailOption", &W::FanFailOption},
};
const FlagOption kFlags[] = {
    {"ConstVlot", "show", &W::ConstVoltShow},       {"ActiveSlope", "show", &W::ActiveSlopeShow},
    {"Language", "Select", &W::LanguageSelect},     {"StartUpTime", "Select", &W::StartUpTimeSelect},
    {"Write", "Permission", &W::WritePermission},
};

class MonitorSet : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test body be skipped, so nothing is written to an invalid
    // path.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath("MonitorSet.ZKR"); }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    // Declared after dialogs because it refers to it: members are destroyed in reverse order, so
    // the guard goes first.
    ScopedDialogs scopedDialogs{dialogs};
};

// A close in layout-edit mode writes every option and poll key, adds the keys
// the file lacked, and leaves the titles, the scale factors and foreign
// lines as they were; the next read brings it all back.
TEST_F(MonitorSet, EveryKeyRoundTripsAndReadOnlyKeysStay)
{
    // Kept as one block so that a single contains() check proves its bytes, key order and blank
    // line unchanged. Labe22 and the Iac factor are left out on purpose; the read further down
    // expects an empty title and 0 for them.
    const QByteArray readOnly = "[Temperature]\r\nLabe21=Heat sink\r\nLabe23=None\r\n\r\n"
                                "[ScaleFactor]\r\nWork=1\r\nIdc=10\r\nVoltage=100\r\n";
    // Permission, ShowAcMode and Addr010 exist with old values and must be replaced in place; the
    // other option and poll keys have to be added.
    writeFile(path(), "; profile\r\n[Write]\r\nPermission=0\r\nShowAcMode=7\r\n\r\n" + readOnly +
                          "[Poll01]\r\nAddr010=old\r\n[Custom]\r\nKeep=1\r\n");
    TForm_Main w;
    int n = 0;
    // Each option gets its own number, so two keys written to each other's place would be noticed.
    for (const IntOption &o : kInts)
        w.*o.member = 100 + n++;
    // Replaces the 100 set by the loop, to take a negative number through the file as well.
    w.ReclosureTimeRate = -5;
    for (const FlagOption &o : kFlags)
        w.*o.member = 1;
    // The type runs through -1, 0, 1 and 2, so a row with nothing selected is saved and read back
    // too.
    for (int g = 0; g < 4; ++g)
        for (int r = 0; r < 10; ++r)
            setPollRow(w, g, r, QStringLiteral("A%1-%2").arg(g).arg(r), (g + r) % 4 - 1,
                       QStringLiteral("v %1").arg(g * 10 + r));
    // Titles are only read from the file, so this caption must not reach it; the second window
    // still gets "Heat sink".
    vcl::setCaption(w.Label_TemperTitle21, QStringLiteral("changed in the designer"));

    EXPECT_EQ(TForm_Main::SaveMonitorSet(&w, path(), 1), 0);
    EXPECT_TRUE(dialogs.shown().empty());
    const QByteArray after = readFile(path());
    EXPECT_TRUE(after.startsWith("; profile\r\n[Write]\r\nPermission=1\r\nShowAcMode=105\r\n"));
    EXPECT_TRUE(after.contains(readOnly)) << after.constData();
    EXPECT_TRUE(after.contains("[Custom]\r\nKeep=1\r\n"));
    EXPECT_TRUE(after.contains("Addr010=A0-9\r\n"));

    const IniFile ini(path());
    n = 0;
    for (const IntOption &o : kInts)
        EXPECT_EQ(ini.readString(o.section, o.key), QString::number(w.*o.member)) << o.key;
    for (const FlagOption &o : kFlags)
        EXPECT_EQ(ini.readString(o.section, o.key), "1") << o.section;
    // (3 + 9) % 4 - 1 is -1: a type with no selection is written as a number, not left out.
    EXPECT_EQ(ini.readString("Poll04", "Type310"), QString::number((3 + 9) % 4 - 1));

    // A new window holds none of the values set above, so whatever matches below came from the
    // file.
    TForm_Main back;
    ASSERT_EQ(TForm_Main::LoadMonitorSet(&back, path()), 0);
    for (const IntOption &o : kInts)
        EXPECT_EQ(back.*o.member, w.*o.member) << o.key;
    for (const FlagOption &o : kFlags)
        EXPECT_EQ(back.*o.member, 1) << o.section;
    for (int g = 0; g < 4; ++g)
        for (int r = 0; r < 10; ++r) {
            EXPECT_EQ(pollAddr(back, g, r), pollAddr(w, g, r));
            EXPECT_EQ(pollType(back, g, r), pollType(w, g, r)) << g << r;
            EXPECT_EQ(pollValue(back, g, r), pollValue(w, g, r));
        }
    EXPECT_EQ(vcl::caption(back.Label_TemperTitle21), "Heat sink");
    EXPECT_EQ(vcl::caption(back.Label_TemperTitle22), "") << "a missing title is empty";
    EXPECT_EQ(vcl::caption(back.Label_TemperTitle23), "None");
    EXPECT_EQ(back.ScaleFactorWork, 1);
    EXPECT_EQ(back.ScaleFactorIdc, 10);
    EXPECT_EQ(back.ScaleFactorVoltage, 100);
    EXPECT_EQ(back.ScaleFactorIac, 0);

    // Saving what was read changes nothing.
    EXPECT_EQ(TForm_Main::SaveMonitorSet(&back, path(), 1), 0);
    // Byte equality shows that a second save neither repeats the added keys nor reorders or
    // reformats lines.
    EXPECT_EQ(readFile(path()), after);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"MonitorSet.ZKR"});
}

// How single values read: a value that is no whole number reads as 0 and
// the other keys apply.
TEST_F(MonitorSet, ValuesReadAsTheOptionsTakeThem)
{
    struct Case {
        const char *section, *key, *text;
        // A getter in place of a member pointer lets one table cover int options, byte flags and
        // poll controls.
        std::function<int(const TForm_Main &)> got;
        int expected;
    };
    auto rate = [](const TForm_Main &w) { return w.ReclosureTimeRate; };
    auto cosPhi = [](const TForm_Main &w) { return w.CosPhiSet; };
    auto lock = [](const TForm_Main &w) { return int(w.WritePermission); };
    auto type23 = [](const TForm_Main &w) { return pollType(w, 2, 2); };
    auto type01 = [](const TForm_Main &w) { return pollType(w, 0, 0); };
    // toInt() gives 0 for empty text, so an expected 0 means that the key was not taken and the
    // address stayed empty.
    auto addr010 = [](const TForm_Main &w) { return pollAddr(w, 0, 9).toInt(); };
    // A rate that reads as 0 becomes 10, which covers empty text and "1O" with a letter O, while
    // -5 is kept. Permission turns any nonzero number into 1. A poll type of 3 is past the last
    // item and selects nothing, whereas text that is no number reads as 0 and selects the first
    // item. Section and key names match regardless of case.
    const Case cases[] = {
        {"reclosureTime", "Rate", "", rate, 10},       {"reclosureTime", "Rate", "0", rate, 10},
        {"reclosureTime", "Rate", "100", rate, 100},   {"reclosureTime", "Rate", "-5", rate, -5},
        {"reclosureTime", "Rate", "1O", rate, 10},     {"Reactive", "CosPhiSet", "1.5", cosPhi, 0},
        {"Reactive", "CosPhiSet", "1", cosPhi, 1},     {"Write", "Permission", "5", lock, 1},
        {"Write", "Permission", "-1", lock, 1},        {"Write", "Permission", "0", lock, 0},
        {"write", "permission", "2", lock, 1},         {"Poll03", "Type23", "2", type23, 2},
        {"Poll03", "Type23", "3", type23, -1},         {"Poll03", "Type23", "-1", type23, -1},
        {"Poll01", "Type01", "HR", type01, 0},         {"Poll01", "Type01", "", type01, 0},
        {"Poll01", "Addr10", "5", addr010, 0}, // the tenth row has the block digit: Addr010
        {"Poll02", "Addr010", "5", addr010, 0}, // and its own section
        {"Poll01", "Addr010", "5", addr010, 5},
    };
    for (const Case &c : cases) {
        writeFile(path(), QByteArray("[") + c.section + "]\r\n" + c.key + "=" + c.text +
                              "\r\n[Inverter]\r\nState=1\r\n");
        // A new window for each case, so no value can be left over from the one before.
        TForm_Main w;
        ASSERT_EQ(TForm_Main::LoadMonitorSet(&w, path()), 0);
        EXPECT_EQ(c.got(w), c.expected) << c.section << "/" << c.key << "=" << c.text;
        EXPECT_EQ(w.InverterState, 1) << "the other keys apply";
    }
}

// A file without any of the keys resets everything: empty polls showing
// "Coil", empty titles, options 0 and the rate 10.
TEST_F(MonitorSet, AFileWithoutTheKeysResetsEveryTarget)
{
    writeFile(path(), "; nothing set\r\n[Other]\r\nKey=1\r\n");
    TForm_Main w;
    w.CosPhiSet = 1;
    w.ConstVoltShow = 1;
    w.ScaleFactorWork = 1;
    // The targets start with values other than their defaults; otherwise a load that skipped
    // absent keys would pass as well.
    setPollRow(w, 1, 4, "12", 2, "x");
    ASSERT_EQ(TForm_Main::LoadMonitorSet(&w, path()), 0);
    EXPECT_EQ(w.CosPhiSet, 0);
    EXPECT_EQ(w.ConstVoltShow, 0);
    EXPECT_EQ(w.ScaleFactorWork, 0);
    EXPECT_EQ(w.ReclosureTimeRate, 10);
    EXPECT_EQ(pollAddr(w, 1, 4), "");
    // An absent type reads as 0, the first item, and not as -1, which would leave the box without
    // a selection.
    EXPECT_EQ(pollType(w, 1, 4), 0);
    EXPECT_EQ(pollValue(w, 1, 4), "");
    EXPECT_EQ(vcl::caption(w.Label_TemperTitle28), "");
}

TEST_F(MonitorSet, MissingFileOrNoLayoutEditModeWritesNothing)
{
    TForm_Main w;
    w.CosPhiSet = 1;
    EXPECT_EQ(TForm_Main::LoadMonitorSet(&w, path()), 1);
    EXPECT_EQ(w.CosPhiSet, 1) << "a missing file changes nothing";
    // The designed caption is still there: a missing file stops the load before titles are
    // emptied, unlike a file that merely lacks the keys.
    EXPECT_EQ(vcl::caption(w.Label_TemperTitle21), "NTC1");
    // The missing file is reported with either flag, so it is noticed even when there is nothing
    // to save.
    for (int flag : {0, 1}) {
        dialogs.clear();
        EXPECT_EQ(TForm_Main::SaveMonitorSet(&w, path(), flag), 1);
        EXPECT_EQ(dialogs.texts(), QStringList{"No found Setting File"});
    }
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());

    // The file says 0 and the window 1, so a write despite flag 0 would change the bytes.
    const QByteArray before = "[Reactive]\r\nCosPhiSet=0\r\n";
    writeFile(path(), before);
    dialogs.clear();
    EXPECT_EQ(TForm_Main::SaveMonitorSet(&w, path(), 0), 0);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(MonitorSet, AKeyThatCannotBeWrittenLeavesTheFileAsItWas)
{
    const QByteArray before = "[Temperature]\r\nLabe21=Case\r\n";
    writeFile(path(), before);
    TForm_Main w;
    {
        // The file starts at 28 bytes, while the 120 poll keys alone need over 1000, so the save
        // must run into the limit. The inner block ends the limit before the results are checked.
        FileSizeLimit limit(300);
        // The result is 0 although nothing could be stored; the failure shows only in the dialog,
        // while 1 stands for a missing file.
        EXPECT_EQ(TForm_Main::SaveMonitorSet(&w, path(), 1), 0);
    }
    EXPECT_EQ(readFile(path()), before);
    // One message for the whole save, not one for each key.
    EXPECT_EQ(dialogs.texts(), QStringList{"Unable to write to " + path() + ": File too large"});
    // A failed save must leave no partly written extra file in the folder.
    EXPECT_EQ(filesIn(dir.path()), QStringList{"MonitorSet.ZKR"});
}

} // namespace
