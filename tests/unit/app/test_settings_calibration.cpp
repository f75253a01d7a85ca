// The calibration and identity rows through the generic handler: the gain
// channel map and the strict gain edits, the references scaled as the
// executor reads them (signed 16 bits), the string currents with their
// string number, the codes of the buttons and radios, and the identity texts
// refused before they reach the slot. On the window: every string-current
// edit queues the string its tag names and paints that string's label, and
// the "High" column queues nothing.

#include "programfolder.h"
#include "settingrows.h"
#include "support/useractions.h"

#include "app/mainwindow.h"
#include "app/settings.h"
#include "forms/vcl.h"
#include "platform/scripteddialogs.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <optional>

using namespace pv;
using namespace pv::settings;

namespace {

using namespace settingrowstest;

struct CalibrationCase {
    const char *control;
    UserInput in;
    settingrowstest::Want want;
};

TEST(CalibrationSettingRows, TurnUserInputIntoTheirCommands)
{
    const std::optional<quint32> none, noReg;
    const std::optional<int> any;
    const CalibrationCase cases[] = {
        // The gain channel by item: inputs, outputs, bus halves, output sides, total bus.
        {"Combo_GainIndex", chosen(0), 6, 33536, 0x30, any, "", "Label_GainIndex"},
        {"Combo_GainIndex", chosen(4), 6, 33536, 0x34},
        {"Combo_GainIndex", chosen(11), 6, 33536, 0x3B},
        {"Combo_GainIndex", chosen(12), 6, 33536, 0},
        {"Combo_GainIndex", chosen(14), 6, 33536, 2},
        {"Combo_GainIndex", chosen(15), 6, 33536, 0x40},
        {"Combo_GainIndex", chosen(16), 6, 33536, 0x41},
        {"Combo_GainIndex", chosen(17), 6, 33536, 0x10},
        {"Combo_GainIndex", chosen(19), 6, 33536, 0x12},
        {"Combo_GainIndex", chosen(20), 6, 33536, 0x42},
        {"Combo_GainIndex", chosen(-1), none},
        // Gains are whole numbers, typed strictly.
        {"Edit_VoltHighGain", typed("4100"), 6, 33537, 4100, any, "", "Label_VoltHighGain"},
        {"Edit_PowertBoundary", typed("1200"), 6, 33544, 1200},
        {"Edit_VoltLowGainRed", typed("4096"), 6, 33548, 4096},
        {"Edit_CurrLowGain", typed(""), none, {}, {}, any, "Please input a value"},
        {"Edit_CurrLowGain", typed("40.5"), none, {}, {}, any, "'40.5' is not a valid whole number"},
        // References: 0.1 V, 0.01 A, 10 W, truncated toward zero.
        {"Edit_GainCaliVdcLow", typed("250"), 1001, noReg, 2500, any, "", "Label_CalibrateVdc"},
        {"Edit_GainCaliVdcHigh", typed("400.09"), 1005, noReg, 4000},
        {"Edit_GainCaliIdcLow", typed("12.34"), 1002, noReg, 1234, any, "", "Label_CalibrateIdc"},
        {"Edit_GainCaliPdcLow", typed("5000"), 1003, noReg, 500, any, "", "Label_CalibratePdc"},
        {"Edit_GainCaliPdcHigh", typed("5009"), 1007, noReg, 500},
        {"Edit_GainCaliVacLow", typed("230"), 1011, noReg, 2300, any, "", "Label_CalibrateVac"},
        {"Edit_GainCaliIacHigh", typed("20"), 1016, noReg, 2000, any, "", "Label_CalibrateIac"},
        {"Edit_GainCaliPacLow", typed("3000"), 1013, noReg, 300, any, "", "Label_CalibratePac"},
        {"Edit_GainCaliPbusLow", typed("380"), 1021, noReg, 3800, any, "", "Label_CalibrateBusP"},
        {"Edit_GainCaliPbusHigh", typed("410"), 1025, noReg, 4100, any, "", "Label_CalibrateBusP"},
        // The executor reads a reference as signed 16 bits: what does not fit is refused here.
        {"Edit_GainCaliVdcLow", typed("3276.7"), 1001, noReg, 32767},
        {"Edit_GainCaliVdcLow", typed("-5"), 1001, noReg, 0xFFCE},
        {"Edit_GainCaliVdcLow", typed("3300"), none, {}, {}, any, "3300"},
        {"Edit_GainCaliPacHigh", typed("400000"), none, {}, {}, any, "400000"},
        {"Edit_GainCaliIacLow", typed("-400"), none, {}, {}, any, "-400"},
        {"Edit_GainCaliVacHigh", typed(""), none, {}, {}, any, "Please input a value"},
        {"Edit_GainCaliIdcHigh", typed("abc"), none, {}, {}, any, "'abc' is not a valid number"},
        // Channel choices carry the item index.
        {"Combo_GainSelectInput", chosen(2), 1000, noReg, 2},
        {"Combo_GainSelectInput", chosen(11), 1000, noReg, 11},
        {"Combo_GainSelectOutput", chosen(1), 1010, noReg, 1},
        {"Combo_GainSelectVbus", chosen(1), 1020, noReg, 1},
        {"Combo_GainSelectVbus", chosen(-1), none},
        // Buttons and radios queue their codes alone.
        {"Radio_Cali_RepairON", ticked(false), 1030, noReg},
        {"Radio_Cali_RepairOFF", ticked(false), 1031, noReg},
        {"Btn_CalibrateSave", ticked(false), 4665, noReg},
        {"Btn_CheckScGain", ticked(false), 928, noReg},
        // String currents: the string in the value, the current in 0.01 A beside it.
        {"Edit_CalibrateSC_Low", typed("0.5"), 1050, 48930, 1, 50, "", "Label_CaliStringCurr1"},
        {"Edit13", typed("1.25"), 1050, 48930, 6, 125, "", "Label_CaliStringCurr6"},
        {"Edit41", typed("9.99"), 1050, 48930, 20, 999, "", "Label_CaliStringCurr20"},
        {"Edit13", typed(""), none, {}, {}, any, "Please input a value"},
        {"Edit13", typed("400"), none, {}, {}, any, "400"},
        // Identity texts: printable ASCII, not empty, no longer than the registers hold.
        {"Edit_CS_WriteSN", typed("AB1234567890C"), 24832, noReg, any, any, "", "Label_CS_ReadSN"},
        {"Edit_CS_WriteSN", typed("AB1234567890CD"), 24832, noReg},
        {"Edit_CS_WriteSN", typed("AB1234567890CDE"), none, {}, {}, any, "more than 14"},
        {"Edit_CS_WriteSN", typed(""), none, {}, {}, any, "Nothing typed"},
        {"Edit_CS_WriteSN", typed("AB\xC3\xA9"), none, {}, {}, any, "not printable ASCII"},
        {"Edit_CS_WriteSN", typed("AB\t12"), none, {}, {}, any, "not printable ASCII"},
        {"Edit_CS_WriteMN", typed("0123456789ABCDEF"), 44032, noReg, any, any, "", "Label_CS_ReadMN"},
        {"Edit_CS_WriteMN", typed("0123456789ABCDEFG"), none, {}, {}, any, "more than 16"},
        {"Edit_KeySN", typed("ABCDEFGHIJKLM"), 311, noReg, any, any, "", "Label_KorvoSN"},
        {"Edit_KeySN", typed("ABCDEFGHIJKL"), none, {}, {}, any, "not 13"},
        {"Edit_KeySN", typed("ABCDEFGHIJKLMN"), none, {}, {}, any, "not 13"},
    };
    for (const CalibrationCase &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.in.text.toStdString() + " item " + std::to_string(c.in.index));
        const Outcome o = Evaluate(row(c.control), c.in, FormState{});
        if (c.want.code) {
            ExpectPending(o, c.want);
        } else {
            EXPECT_FALSE(o.queue);
            EXPECT_TRUE(o.message.contains(QString::fromUtf8(c.want.message))) << qPrintable(o.message);
            EXPECT_EQ(o.message.isEmpty(), !*c.want.message) << qPrintable(o.message);
        }
    }
}

class CalibrationSettingsWindow : public ::testing::Test {
protected:
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    TForm_Main w;
};

// One row per "Low" edit: a row numbered apart from its edit's tag would
// calibrate another string than the one the user typed beside.
TEST_F(CalibrationSettingsWindow, StringCurrentEditsQueueTheStringOfTheirTag)
{
    const char *const low[] = {"Edit_CalibrateSC_Low", "Edit4", "Edit7", "Edit9", "Edit11", "Edit13", "Edit15",
                               "Edit17", "Edit19", "Edit21", "Edit23", "Edit25", "Edit27", "Edit29", "Edit31",
                               "Edit33", "Edit35", "Edit37", "Edit39", "Edit41"};
    const char *const high[] = {"Edit1", "Edit2", "Edit6", "Edit8", "Edit10", "Edit12", "Edit14",
                                "Edit16", "Edit18", "Edit20", "Edit22", "Edit24", "Edit26", "Edit28",
                                "Edit30", "Edit32", "Edit34", "Edit36", "Edit38", "Edit40"};
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(low[k]);
        auto *edit = w.findChild<QLineEdit *>(QString::fromLatin1(low[k]));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(vcl::tag(edit), k + 1);
        w.ModbusLink.CmdCode = 0;
        usertest::TypeEnter(edit, QStringLiteral("2.5"));
        EXPECT_EQ(w.ModbusLink.CmdCode, 1050u);
        EXPECT_EQ(w.ModbusLink.CmdValue, k + 1);
        EXPECT_EQ(w.ModbusLink.CmdAux, 250);
        auto *label = w.findChild<QLabel *>(QStringLiteral("Label_CaliStringCurr%1").arg(k + 1));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(vcl::fontColor(label), vcl::clRed);

        auto *other = w.findChild<QLineEdit *>(QString::fromLatin1(high[k]));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(vcl::tag(other), k + 1);
        w.ModbusLink.CmdCode = 0;
        usertest::TypeEnter(other, QStringLiteral("2.5"));
        EXPECT_EQ(w.ModbusLink.CmdCode, 0u) << "the High column keeps no action";
    }
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
}

} // namespace
