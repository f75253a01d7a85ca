// Choosing a profile and turning pages in the whole window, on a program
// folder seeded with the shipped profile folders: the blocks a page shows,
// the access codes and their layout pairs, the hidden tabs, the template,
// and which files layout-edit mode writes (and that no other mode does).

#include "e2e/designer/designerwindow.h"
#include "support/simdevice.h"

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace pv;
using namespace designertest;

namespace {

// The blocks of the shipped monitoring profile's Main page, where they stand.
const std::set<At> kMonitorMain = {
    {"Group_Version", 0, 0},      {"Group_Status", 210, 825},      {"Group_GetAC1", 210, 550},
    {"Group_TotalPower", 355, 0}, {"Group_OutputPower", 0, 550},   {"Group_GetDC1", 445, 825},
    {"Group_GetDC2", 465, 550},   {"Group_GetVbus", 530, 275},     {"Group_Temper1", 355, 275}};

// The designer starts from the single-phase profile's Main page: the
// monitoring one's with the split-phase output.
const std::set<At> kSinglePhaseMain = {
    {"Group_Version", 0, 0},      {"Group_Status", 210, 825},    {"Group_GetAC1", 210, 550},
    {"Group_TotalPower", 355, 0}, {"Group_OutputPower", 0, 550}, {"Group_GetDC1", 445, 825},
    {"Group_GetDC2", 465, 550},   {"Group_GetVbus", 540, 0},     {"Group_Temper1", 355, 275},
    {"Group_LN_ST", 530, 275}};

class ProfileChoice : public designertest::DesignerWindow {};

TEST_F(ProfileChoice, TheMonitoringProfileShowsExactlyItsBlocksAtTheirPlaces)
{
    TForm_Main &w = window();
    EXPECT_EQ(w.Combo_SelectMode->findText("Monitor") >= 0 && w.Combo_SelectMode->findText("MoonGlade") >= 0, true);
    EXPECT_TRUE(shownOn(w.Scroll_Page1).empty()) << "no block before a profile is chosen";
    choose("Monitor");
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(w.LayoutEditMode, 0);
    EXPECT_EQ(w.CurrentPage, 0);
    EXPECT_EQ(w.ReclosureTimeRate, 10);
    EXPECT_EQ(vcl::caption(w.Label_TemperTitle28), "NTC8");
    EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain);
    EXPECT_EQ(visibleTabs(), (QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}));
    EXPECT_EQ(vcl::caption(w.TabSheet2), "Config");
    EXPECT_FALSE(w.ScrollPopMenuAutoPopup);
}

// A row of the NTC block titled "None" (exactly) is hidden, title, value,
// maximum and time alike; any other title shows it, the empty one included.
TEST_F(ProfileChoice, NtcRowsTitledNoneAreHidden)
{
    {
        IniFile ini(home.path("Monitor/MonitorSet.ZKR"));
        ASSERT_TRUE(ini.writeString("Temperature", "Labe23", "None"));
        ASSERT_TRUE(ini.writeString("Temperature", "Labe24", "none"));
        ASSERT_TRUE(ini.writeString("Temperature", "Labe25", ""));
    }
    TForm_Main &w = window();
    const std::array<QLabel *, 4> rows[] = {
        {w.Label_TemperTitle23, w.Label_TemperatureNTC3, w.Label_TemperatureMaxNTC3, w.Label_MaxTempNTCOccur3},
        {w.Label_TemperTitle24, w.Label_TemperatureNTC4, w.Label_TemperatureMaxNTC4, w.Label_MaxTempNTCOccur4},
        {w.Label_TemperTitle25, w.Label_TemperatureNTC5, w.Label_TemperatureMaxNTC5, w.Label_MaxTempNTCOccur5},
    };
    choose("Monitor");
    EXPECT_EQ(vcl::caption(w.Label_TemperTitle23), "None");
    EXPECT_EQ(vcl::caption(w.Label_TemperTitle25), "");
    for (size_t r = 0; r < std::size(rows); ++r)
        for (QLabel *l : rows[r])
            EXPECT_EQ(vcl::visible(l), r != 0) << l->objectName().toStdString();

    enterDesigner(); // its file titles row 3 "NTC3"
    for (QLabel *l : rows[0])
        EXPECT_TRUE(vcl::visible(l)) << l->objectName().toStdString();
}

// Each code opens its own pair of layout files; the code then holds for
// the other page of the pair until the next profile choice.
// Every option that has an applier changes the window when a profile that
// sets it is chosen: the option read from the profile's file reaches its
// applier through the choice, not only through a direct call.
TEST_F(ProfileChoice, EveryOptionWithAnApplierChangesTheWindowWhenChosen)
{
    struct Row {
        OptionApplier which;
        const char *section, *key;
        int value;
        std::function<QString(TForm_Main &)> seen; // what the option changes
        QString expected;                            // ... and how it is seen after the choice
    };
    const auto acVoltage = [](TForm_Main &w) {
        QString out;
        for (QLabel *l : {w.Label19, w.Label153, w.Label54})
            out += vcl::caption(l) + u' ';
        for (QLabel *l : {w.Label_VacR_Out, w.Label_VacS_GridRed, w.Label_FacT_Red, w.Label227, w.Label158, w.Label64})
            out += vcl::visible(l) ? u'1' : u'0';
        return out;
    };
    const Row rows[] = {
        // "Engineer": the phase voltages and the 21 engineering labels shown.
        {OptionApplier::AcVoltageCaptions, "Write", "ShowAcMode", 2, acVoltage,
         "Voltage(L-N) Voltage(L-N) Voltage(L-N) 111111"},
        // "HECO": the Q(U) grid's captions.
        {OptionApplier::QofUCaptions, "Write", "ShowQofUMode", 1,
         [](TForm_Main &w) { return vcl::caption(w.Label63) + u' ' + vcl::caption(w.Label77); }, "Q4 V2"},
        // "Qref": the droop caption and the Qref row.
        {OptionApplier::ReactivePowerMode, "Write", "ReactivePowerMode", 2,
         [](TForm_Main &w) {
             return vcl::caption(w.Label_FSM_Gradient_Name) + (vcl::visible(w.Edit_QU_Qref) ? " Qref" : "");
         },
         "s (%) Qref"},
        // "RULE 21": caption set 1, the high-voltage "Slow 2" box hidden.
        {OptionApplier::VoltProtectCaptions, "VacProtect", "set", 2,
         [](TForm_Main &w) {
             return vcl::caption(w.Label71) + u' ' + vcl::caption(w.Label603) +
                    (vcl::visible(w.GroupBox39) ? " box" : "");
         },
         "HV2 LV2H"},
        // "USA": the frequency rows' captions.
        {OptionApplier::FreqProtectCaptions, "Write", "ShowGsFacMode", 1,
         [](TForm_Main &w) { return vcl::caption(w.Label76) + u' ' + vcl::caption(w.Label116); }, "HF2 LF1H"},
        // "VDE": one column, the VDE pair shown.
        {OptionApplier::ActivePowerMode, "Write", "ActivePowerMode", 1,
         [](TForm_Main &w) {
             return QString::number(w.Group_ActivePower->width()) + (vcl::visible(w.Label_2001) ? " VDE" : "") +
                    (vcl::visible(w.Label1420) ? " normal" : "");
         },
         "200 VDE"},
        // "F0 ~ F15": the fan-fail block and its two grids at half width
        // (the form holds the full one).
        {OptionApplier::FanFailOption, "Write", "FanFailOption", 0,
         [](TForm_Main &w) {
             QStringList widths;
             for (QWidget *c : std::initializer_list<QWidget *>{w.Group_FanFail, w.Label_FanFailTitle, w.Group_FanInt,
                                                                w.Group_FanOut})
                 widths << QString::number(vcl::width(c));
             return widths.join(u' ');
         },
         "150 155 140 140"},
        // "Title: VAB...": the output blocks titled by their line pairs.
        {OptionApplier::AcTitle, "Write", "ShowAcTitle", 1,
         [](TForm_Main &w) { return vcl::caption(w.Label_GetAC1) + u' ' + vcl::caption(w.Label_GetAC3); }, "VAB VAC"},
        // "Extend P26W": variant E's title and its own frequency lists.
        {OptionApplier::JapanUserSettingMode, "JapanUserSettingMode", "Mode", 3,
         [](TForm_Main &w) { return vcl::caption(w.Label_JapanUserSet) + u' ' + w.Combo_JapOFR60->itemText(0); },
         "Japan User Setting(E) 60.6"},
    };
    // Every applier that exists has its case here, and every case's
    // applier exists.
    for (size_t i = 0; i < kOptionApplierCount; ++i) {
        bool listed = false;
        for (const Row &r : rows)
            listed = listed || size_t(r.which) == i;
        EXPECT_EQ(listed, OptionAppliers[i] != nullptr) << "applier " << i;
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        w.reset();
        {
            IniFile ini(home.path("Monitor/MonitorSet.ZKR"));
            ASSERT_TRUE(ini.writeInteger(row.section, row.key, row.value));
        }
        const QString before = row.seen(window());
        choose("Monitor");
        EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
        EXPECT_NE(row.seen(window()), before);
        EXPECT_EQ(row.seen(window()), row.expected);
        ASSERT_TRUE(IniFile(home.path("Monitor/MonitorSet.ZKR")).writeInteger(row.section, row.key, 0));
    }
}

// Each slot's file of the monitoring profile gets a spacer of its own: the
// spacers shown tell which file a page read.
TEST_F(ProfileChoice, EachAccessCodeLoadsItsOwnPairOfLayoutFiles)
{
    const auto marksOn = [&](const VclScrollBox *page) {
        std::set<At> out;
        for (const At &a : shownOn(page))
            if (a.block.startsWith("Group_Mask"))
                out.insert(a);
        return out;
    };
    const char *marks[] = {nullptr, "Mask1", "Mask2", "Mask3", "Mask4", "Mask5", "Mask6"};
    for (int slot = 1; slot <= 6; ++slot)
        placeInFile(QStringLiteral("Monitor/MonitorSet%1.ZKR").arg(slot), marks[slot], 10 * slot, 20);
    TForm_Main &w = window();
    for (int code = 1; code <= 3; ++code) {
        SCOPED_TRACE(code);
        choose("Monitor");
        dialogs.clear();
        dialogs.answerText(kCodes[code - 1]);
        turnTo(1);
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const ShownDialog &box = dialogs.shown()[0];
        EXPECT_EQ(box.kind, ShownDialog::Kind::Input);
        EXPECT_EQ(box.caption, "Input Password Please");
        EXPECT_EQ(box.text, "");
        EXPECT_EQ(box.initial, "Password");
        EXPECT_TRUE(box.masked);
        const int config = 2 * code - 1;
        EXPECT_TRUE(SettingFilePath.endsWith(QStringLiteral("Monitor/MonitorSet%1.ZKR").arg(config)));
        EXPECT_EQ(marksOn(w.Scroll_Page2), (std::set<At>{{QStringLiteral("Group_Mask%1").arg(config), 10 * config, 20}}));

        turnTo(2);
        EXPECT_EQ(dialogs.shown().size(), 1u) << "no second prompt";
        EXPECT_EQ(marksOn(w.Scroll_Page3),
                  (std::set<At>{{QStringLiteral("Group_Mask%1").arg(config + 1), 10 * (config + 1), 20}}));
        turnTo(0);
        EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain);
    }
}

TEST_F(ProfileChoice, AWrongOrCancelledCodeReturnsToTheMainPage)
{
    TForm_Main &w = window();
    choose("Monitor");
    for (const std::optional<QString> &answer : {std::optional<QString>("1234"), std::optional<QString>("Password"),
                                                std::optional<QString>(), std::optional<QString>("")}) {
        dialogs.clear();
        if (answer)
            dialogs.answerText(*answer);
        else
            dialogs.cancel();
        turnTo(answer ? 2 : 1);
        EXPECT_EQ(dialogs.texts().last(), "Password Error");
        EXPECT_EQ(vcl::tabIndex(w.PageControl), 0);
        EXPECT_EQ(w.CurrentPage, 0);
        EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain);
    }
}

TEST_F(ProfileChoice, TheAccessCheckOfTheSettingsPictures)
{
    TForm_Main &w = window();
    choose("Monitor");
    dialogs.answerText("0000");
    EXPECT_EQ(w.CheckAccessCode(), 0);
    EXPECT_EQ(dialogs.texts(), (QStringList{"Input Password Please", "Password Error"}));
    dialogs.clear();
    dialogs.answerText(kCodes[2]);
    EXPECT_EQ(w.CheckAccessCode(), 1);
    EXPECT_EQ(w.CheckAccessCode(), 1) << "the code entered holds";
    EXPECT_EQ(dialogs.shown().size(), 1u);
    choose("Monitor"); // a new choice forgets the code
    EXPECT_EQ(w.AccessCode, "");
    enterDesigner();
    dialogs.clear();
    EXPECT_EQ(w.CheckAccessCode(), 1);
    EXPECT_TRUE(dialogs.shown().empty()) << "layout-edit mode asks for nothing";
}

// The designer's profile opens every Config and Ctrl page: it asks for one
// of the codes first, and a wrong or cancelled answer leaves the profile
// chosen before as it was.
TEST_F(ProfileChoice, TheLayoutEditProfileTakesACode)
{
    TForm_Main &w = window();
    choose("Monitor");
    const int monitor = vcl::itemIndex(w.Combo_SelectMode);
    for (const std::optional<QString> &answer : {std::optional<QString>("1234"), std::optional<QString>()}) {
        dialogs.clear();
        if (answer)
            dialogs.answerText(*answer);
        else
            dialogs.cancel();
        choose("MoonGlade");
        EXPECT_EQ(dialogs.texts(), (QStringList{"Input Password Please", "Password Error"}));
        EXPECT_EQ(w.LayoutEditMode, 0);
        EXPECT_EQ(vcl::itemIndex(w.Combo_SelectMode), monitor);
        EXPECT_EQ(visibleTabs(), (QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}));
        EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain);
    }
    dialogs.clear();
    for (int code = 0; code < 3; ++code) {
        SCOPED_TRACE(code);
        choose("Monitor");
        dialogs.answerText(kCodes[code]);
        choose("MoonGlade");
        EXPECT_EQ(w.LayoutEditMode, 1);
    }
}

// Three wrong answers in a row, and the box refuses even a right code for
// 30 s, without checking it.
TEST_F(ProfileChoice, ThreeWrongCodesShutTheDoorForThirtySeconds)
{
    FakeClock clk;
    ScopedClock scoped(clk);
    TForm_Main &w = window();
    choose("Monitor");
    for (const char *answer : {"0000", "0001", "0002", "4821"}) {
        dialogs.clear();
        dialogs.answerText(answer);
        EXPECT_EQ(w.CheckAccessCode(), 0) << answer;
        EXPECT_EQ(dialogs.texts().last(), "Password Error");
    }
    clk.advance(AccessCodeGate::kLockMs);
    dialogs.answerText(kCodes[0]);
    EXPECT_EQ(w.CheckAccessCode(), 1);
}

TEST_F(ProfileChoice, TheHiddenTabsFlagHidesConfigAndCtrl)
{
    const QByteArray previous = home.read("profile/PreviousSet.ZKR");
    ASSERT_TRUE(previous.contains("HideTab=0\r\n"));
    for (const auto &[flag, tabs] : {std::pair{"1", QStringList{"TabSheet1"}},
                                     {"2", QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}},
                                     {"0", QStringList{"TabSheet1", "TabSheet2", "TabSheet3"}}}) {
        w.reset();
        home.write("profile/PreviousSet.ZKR", QByteArray(previous).replace("HideTab=0", QByteArray("HideTab=") + flag));
        choose("Monitor");
        EXPECT_EQ(visibleTabs(), tabs) << flag;
        w->hide();
    }
}

// In layout-edit mode leaving a page writes it into the layout-edit
// profile, and closing writes the shown page and the options; only the
// lines that changed differ.
TEST_F(ProfileChoice, LayoutEditModeSavesOnPageLeaveAndOnClose)
{
    const QByteArray page0 = home.read("MoonGlade/MonitorSet0.ZKR");
    const QByteArray page1 = home.read("MoonGlade/MonitorSet1.ZKR");
    const QByteArray options = home.read("MoonGlade/MonitorSet.ZKR");
    TForm_Main &w = window();
    choose("Monitor");
    vcl::setTop(w.Group_Version, 333); // moved while another profile is shown
    const auto before = home.snapshot();
    enterDesigner();
    EXPECT_EQ(home.snapshot(), before) << "entering layout-edit mode saves nothing of the page shown";
    EXPECT_EQ(w.LayoutEditMode, 1);
    EXPECT_TRUE(w.ScrollPopMenuAutoPopup);
    EXPECT_EQ(visibleTabs(), (QStringList{"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5",
                                          "TabSheet6", "TabSheet7"}));
    EXPECT_EQ(vcl::caption(w.TabSheet4), "Config 2");
    EXPECT_EQ(vcl::caption(w.TabSheet7), "Ctrl 3");
    EXPECT_EQ(shownOn(w.Scroll_Page1), kSinglePhaseMain);

    vcl::setTop(w.Group_Version, 400); // dragged
    vcl::setHeight(w.Group_GetVbus, 40); // taken off
    vcl::setVisible(w.Group_GetVbus, false);
    dialogs.clear(); // the code that entered the mode
    turnTo(1);
    EXPECT_TRUE(dialogs.shown().empty()) << "no further access code in layout-edit mode";
    const QByteArray saved0 = home.read("MoonGlade/MonitorSet0.ZKR");
    QByteArray expected0 = page0;
    expected0.replace("[Version]\r\nHeight=5544\r\nTop=0\r\n", "[Version]\r\nHeight=5544\r\nTop=400\r\n");
    const int vbus = 120 + 7 * LayoutNameSum("VBus");
    expected0.replace("[VBus]\r\nHeight=" + QByteArray::number(vbus), "[VBus]\r\nHeight=40");
    EXPECT_EQ(saved0, expected0);

    // Put the status block on page 1, change options and a poll row, close.
    w.Group_Status->setParent(w.Scroll_Page2->surface());
    vcl::setHeight(w.Group_Status, vcl::tag(w.Group_Status));
    vcl::setTop(w.Group_Status, 5);
    vcl::setLeft(w.Group_Status, 6);
    w.CosPhiSet = 1;
    vcl::setText(w.Edit_PollAddr210, QStringLiteral("123"));
    vcl::setItemIndex(w.Combo_PollType210, 2);
    vcl::setText(w.Edit_PollVal210, QStringLiteral("x"));
    w.close();
    const int status = 230 + 7 * LayoutNameSum("Status");
    EXPECT_EQ(home.read("MoonGlade/MonitorSet1.ZKR"),
              QByteArray(page1).replace("[Status]\r\nHeight=40\r\n", "[Status]\r\nHeight=" + QByteArray::number(status) +
                                                                      "\r\nTop=5\r\nLeft=6\r\n"));
    EXPECT_EQ(home.read("MoonGlade/MonitorSet.ZKR"),
              QByteArray(options)
                  .replace("CosPhiSet=0", "CosPhiSet=1")
                  .replace("Addr210=\r\n", "Addr210=123\r\n")
                  .replace("Type210=-1", "Type210=2")
                  .replace("Value210=\r\n", "Value210=x\r\n"));
}

TEST_F(ProfileChoice, OutsideLayoutEditModeNoProfileFileIsWritten)
{
    TForm_Main &w = window();
    const auto before = home.snapshot();
    choose("Monitor");
    dialogs.answerText(kCodes[0]);
    turnTo(1);
    turnTo(2);
    turnTo(0);
    vcl::setTop(w.Group_Version, 99);
    w.CosPhiSet = 1;
    w.close();
    auto after = home.snapshot();
    const QString previous = home.path("profile/PreviousSet.ZKR");
    after.remove(previous);
    auto expected = before;
    expected.remove(previous);
    EXPECT_EQ(after, expected);
}

// The template name loads the template layout of the page shown and then
// shows the layout-edit profile chosen, without its change running again.
TEST_F(ProfileChoice, TheTemplateLoadsIntoTheCurrentPage)
{
    placeInFile("MoonGlade/Template/MonitorSet2.ZKR", "Country", 7, 8);
    TForm_Main &w = window();
    enterDesigner();
    turnTo(2);
    dialogs.clear();
    choose("MoonGladeTemplate");
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(vcl::text(w.Combo_SelectMode), "MoonGlade");
    EXPECT_EQ(w.LayoutEditMode, 1);
    const std::set<At> shown = shownOn(w.Scroll_Page3);
    const auto country = shown.find({"Group_Country", 0, 0});
    ASSERT_NE(country, shown.end());
    EXPECT_EQ(*country, (At{"Group_Country", 7, 8}));
    EXPECT_TRUE(shown.count({"Group_ActivePower", 0, 0})) << "the template's own blocks come along";
    // The next page change saves the imported page into the designer's profile.
    turnTo(0);
    EXPECT_TRUE(home.read("MoonGlade/MonitorSet2.ZKR").contains("[Country]\r\nHeight="
                                                               + QByteArray::number(vcl::tag(w.Group_Country) + 7 * LayoutNameSum("Country"))
                                                               + "\r\nTop=7\r\nLeft=8\r\n"));
}

TEST_F(ProfileChoice, MissingFilesAreReportedAndChangeNothing)
{
    TForm_Main &w = window();
    choose("Monitor");
    QFile::remove(home.path("Monitor/MonitorSet.ZKR"));
    w.CosPhiSet = 1;
    dialogs.clear();
    choose("Monitor");
    EXPECT_EQ(dialogs.texts(), QStringList{"No Found Setting File1"});
    EXPECT_EQ(w.CosPhiSet, 1) << "the options stay as they were";
    EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain) << "the page still loads";

    QFile::remove(home.path("Monitor/MonitorSet3.ZKR"));
    dialogs.clear();
    dialogs.answerText(kCodes[1]);
    turnTo(1);
    EXPECT_EQ(dialogs.texts(), (QStringList{"Input Password Please", "No Found Setting File2"}));
    EXPECT_EQ(shownOn(w.Scroll_Page1), kMonitorMain) << "the blocks stay where they were";
}

// The communication cycle polls only the blocks of the page shown: readers
// gated on their block's own visible flag, as every poll-group reader is,
// reach the simulated inverter only for the placed blocks.
TEST_F(ProfileChoice, TheCyclePollsOnlyTheBlocksOfThePageShown)
{
    pvsim::Simulator sim;
    monitorOnSim(sim);
    TForm_Main &w = window();

    // One register per block, in the readers' fixed order, in place of the
    // window's own readers.
    w.PollReaders.clear();
    const std::vector<std::pair<const QWidget *, int>> readers = {
        {w.Group_Version, 100}, {w.Group_Status, 110}, {w.Group_GetAC1, 120}, {w.Group_GetAC2, 130},
        {w.Group_GetDC1, 140},  {w.Group_GetDC2, 150}, {w.Group_GetDC3, 160}, {w.Group_GetVbus, 170},
        {w.Group_TotalPower, 180}, {w.Group_ErrorEvent, 190}, {w.Group_Debug, 200},
    };
    for (const auto &reader : readers)
        w.PollReaders.push_back([block = reader.first, reg = reader.second](Modbus &m, quint8 stop) -> int {
            if (stop == 1)
                return 1;
            if (m.CmdCode != 0 || !vcl::visible(block))
                return 0;
            return m.Request(uint32_t(reg), 1, 3) != 0 ? 1 : 0;
        });
    w.PollReaders.push_back([&w](Modbus &, quint8) {
        w.ClosePortClick(); // one pass
        return 0;
    });
    const int since = sim.journal().size();
    w.CommLoop();
    sim.stop();

    QList<int> asked;
    for (const pvsim::JournalEntry &e : sim.journalSince(since))
        if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6)
            asked << ((uchar(e.bytes[2]) << 8 | uchar(e.bytes[3])) + 1);
    EXPECT_EQ(asked, (QList<int>{100, 110, 120, 140, 150, 170, 180}));
}

} // namespace

namespace {

// The same with the window's own readers: the placed blocks show the
// simulated inverter's values after one pass, a block that is not placed
// keeps its "??".
TEST_F(ProfileChoice, TheWindowsReadersPaintThePlacedBlocksOnly)
{
    pvsim::Simulator sim;
    monitorOnSim(sim);
    TForm_Main &w = window();

    w.PollReaders.push_back([&w](Modbus &, quint8) {
        w.ClosePortClick(); // one pass
        return 0;
    });
    w.CommLoop();
    sim.stop();

    EXPECT_NE(vcl::caption(w.Label_KorvoSN), "??");
    EXPECT_NE(vcl::caption(w.Label_Vdc1), "??");
    EXPECT_NE(vcl::caption(w.Label_Vdc2), "??");
    EXPECT_EQ(vcl::caption(w.Label_Vdc7), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_Vdc1), vcl::clBlue);
}

} // namespace
