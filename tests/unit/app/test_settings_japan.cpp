// The Japanese pages' rows through the generic handler: list indexes with
// their offsets and maps, items sent as numbers, scaled three-phase edits,
// the bit commands (grid lock, relay inputs), the mask radios' bit and the
// checked ranges.

#include "unit/app/settingrows.h"

#include "app/settings.h"

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::settings;
using namespace settingrowstest;

namespace {

// Each case names a control, what the user did, the form state, then the expected code, register,
// value, message and label. A combo sends either its item index or a number read from its item
// text, and the two are easy to mix up: item 2 showing "1.5" gives 2 for Combo_JapanOVR_SetTime,
// but 150, which is 1.5 times 100, for Combo_JapanUVR_SetTime. Edits differ in scale as well: 250
// volts becomes 2500, while a time of 2 becomes 200.
TEST(JapanSettingRows, TurnWhatTheUserDidIntoTheirWrites)
{
    // Stands in the code column of a case that must queue nothing, whether the input was refused
    // with a message or no item was selected.
    const std::optional<quint32> none;
    // In the bit commands bit 15 means set and the low bits pick the target, so 0x8002 and 2 on
    // register 48158 turn the same bit on and off. Rows with code 5 expect 0xFF00 or 0, the two
    // values Modbus defines for a single coil. The columns are positional, so a refused case
    // writes 0, 0 only to reach its message.
    const Case cases[] = {
        {"Combo_JapOVR", chosen(5, "115"), {}, 6, 25344, 5, "", "Label_JapOVR"},
        {"Combo_JapanOVR_SetTime", chosen(2, "1.5"), {}, 6, 25346, 2, "", "Label_JapanOVR_SetTime"},
        {"Combo_JapanUVR_SetTime", chosen(2, "1.5"), {}, 6, 48135, 150, "", "Label_JapanUVR_SetTime"},
        {"Combo_JapUFRDelayTime", chosen(0, "0.5"), {}, 6, 48147, 50},
        {"Combo_JapanStandaloneOperation", chosen(1), {}, 6, 25374, 2},
        {"Combo_JapanStandaloneLineSet", chosen(0), {}, 6, 25374, 0},
        {"Combo_JapanStandaloneAutoSwitch", chosen(1), {}, 6, 25409, 4, "", "Label_JapanStandaloneAutoSwitch"},
        {"Combo_JapAPS", chosen(5, "300"), {}, 6, 25363, 300},
        {"Combo_JapAPS_Old", chosen(0, "60"), {}, 6, 25363, 60},
        {"Combo_JP_POPF", chosen(5, "0.5 Hz"), {}, 6, 25376, 50, "", "Label_JP_POPF"},
        {"Edit_JapAPP", typed("100"), {}, 6, 25362, 100},
        {"Edit_JapIDsetting", typed("32"), {}, 6, 44040, 32},
        {"Edit_JapIDsetting_Old", typed("33"), {}, 6, 44040, 33},
        {"Edit_JapanProtect_UserPowerLimit", typed("5920"), {}, 6, 33595, 5920},
        {"Edit_Japan3P_UHighOff", typed("250"), {}, 6, 33552, 2500, "", "Label_Japan3P_UHighOff"},
        {"Edit_Japan3P_FLowOffTime", typed("2"), {}, 6, 33572, 200},
        {"Edit_Japan3P_PowerManage", typed("-1"), {}, 6, 799, -1},
        {"Edit_Japan3P_PowerSuppress", typed("-0.05"), {}, 6, 48769, -5},
        {"Combo_Japan3P_VoltageSuppressionMode", chosen(2), {}, 6, 33616, 8},
        {"Combo_Japan3P_RunST_Mode", chosen(2), {}, 648, 33648, 2, "", "Label_Japan3P_RunST_Mode"},
        {"Radio_Japan3P_Country60Hz", {}, {}, 6, 797, 46},
        {"Radio_Japan3P_GridLockON", {}, {}, 6, 48158, 0x8002},
        {"Radio_Japan3P_GridLockOFF", {}, {}, 6, 48158, 2},
        {"Radio_Japan3P_RemoteOFF", {}, {}, 5, 24576, 0},
        {"Radio_24577SA", {}, {}, 5, 24577, 0xFF00},
        {"Btn_CountSpeedup", {}, {}, 5, 24609, 0xFF00},
        {"Btn_LedTestOFF", {}, {}, 5, 24713, 0},
        {"Btn_ReturnToDefault", {}, {}, 5, 24691, 0xFF00},
        {"Radio_JapanThermalProtectOn", {}, {}, 5, 24617, 0xFF00},
        // Protection settings of the selected inverter: plain words.
        {"Radio_JapanRCMUOn", {}, {}, 6500, 25356, 1},
        {"Radio_JapanGroundFaultOff", {}, {}, 6500, 25366, 0},
        {"Radio_JapanInitAction3", {}, {}, 6500, 33659, 2},
        // A mask radio sends its bit (set) or 0 (cleared); aux holds the bit.
        {"Radio_JapanL1L2OVROFF", {}, {}, 6500, 33648, 0},
        {"Radio_BrenloBatteryStandyON", {}, {}, 6500, 33648, 0x1000},
        {"Radio_JapanFlicker2_SWON", {}, {}, 6500, 33658, 0x0004},
        // The relay inputs' bit commands and lock releases.
        {"Radio_RPR1Enabled", {}, {}, 6, 52672, 0x8001},
        {"Radio_RPR1NormalClose", {}, {}, 6, 52672, 0x0002},
        {"Radio_RPR2ReconnectManual", {}, {}, 6, 52675, 0x8004},
        {"Radio_RPR2ReconnectAuto", {}, {}, 6, 52675, 0x0004},
        {"Edit_RPR2ReconnectTime", typed("120"), {}, 6, 52676, 120},
        {"Btn_RPR2TrigUnlock", {}, {}, 6, 25411, 0x8010},
        // Ranges and bad input: the message, nothing queued.
        {"Edit_JapAPP", typed("101"), {}, none, 0, 0, "Please input 0~100"},
        {"Edit_JapIDsetting", typed("0"), {}, none, 0, 0, "Please input 1~32"},
        {"Edit_JapIDsetting", typed("33"), {}, none, 0, 0, "Please input 1~32"},
        {"Edit_JapanProtect_UserPowerLimit", typed("5921"), {}, none, 0, 0, "Please input 0~5920"},
        {"Edit_JapanProtect_UserPowerLimit", typed("-1"), {}, none, 0, 0, "Please input 0~5920"},
        {"Edit_JapAPP", typed("abc"), {}, none, 0, 0, "not a valid whole number"},
        {"Edit_Japan3P_UHighOff", typed(""), {}, none, 0, 0, "Please input a value"},
        {"Edit_JapanFreqFBGain1", typed("5 %"), {}, none, 0, 0, "not a valid whole number"},
        {"Combo_JapOVR", chosen(-1), {}, none},
    };
    ExpectOutcomes(cases);
}

// The value of an OFF radio is 0 and names no bit, so whatever applies the change can learn which
// bit to clear only from aux.
TEST(JapanSettingRows, AMaskRadioCarriesItsBitNotAWord)
{
    // std::pair deduces const char * from the literals, so names of different lengths still give
    // one pair type and the braced list compiles.
    for (const auto &[control, bit] : {std::pair{"Radio_JapanAntiActiveOFF", 0x0001}, std::pair{"Radio_JapanLNOVRON", 0x0100},
                                       std::pair{"Radio_JapanEnaBackToNormalModeOFF", 0x0001}}) {
        SCOPED_TRACE(control);
        // The input and form are left at their defaults, so the bit has to come from the row
        // itself.
        const Outcome o = Evaluate(row(control), UserInput{}, Form{});
        // Reading an empty optional is undefined, so a missing aux has to end the test here,
        // before the next line dereferences it.
        ASSERT_TRUE(o.cmd.aux.has_value());
        EXPECT_EQ(*o.cmd.aux, bit);
    }
}

} // namespace
