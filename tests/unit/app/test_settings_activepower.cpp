// The active-power and grid-support rows through the generic handler: the
// gradients and their droop in the VDE variants, the reciprocal slope, the
// recovery-time limit, the value maps, the codes of the islanding bits, and
// input that must queue nothing.

#include "unit/app/settingrows.h"

#include "app/settings.h"

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::settings;
using namespace settingrowstest;

namespace {

// Several controls write the same register in different units, and the table pins both forms. For
// 48514 the percent box sends 100 over the typed number (4 gives 25, 8 gives 12 after truncation),
// while Edit_ActiveSlope sends its number unchanged. For 864 the seconds box multiplies by 60, so
// 1.5 gives 90, while Edit_RampUp sends 600 as typed.
TEST(ActivePowerSettingRows, TurnTypedValuesIntoTheirWrites)
{
    const std::optional<quint32> none;
    // Only the third field differs from a default form. With 2 or 3 in it the gradient rows divide
    // 200 by the typed number: 40 gives 5, and 3 gives 66 because the quotient is truncated. With
    // an empty form 40 stays 40 and 0 is a legal value, where the division would refuse it.
    const Form vde2{0, 0, 2}, vde3{0, 0, 3};
    // Refusals can come from the result as well as the text: a slope of 0.001 would give 100000,
    // more than a word holds. Combo rows seldom send the plain position: ROCOF item 2 gives
    // 0xFFFF, dark-current item 5 gives 250, and the Japan slope sends its item's text, 120. The
    // ARC radios are inverted on their coil, with Enable sending 0 and Disable 0xFF00. The
    // 120-minute radio sends seconds, 7200.
    const Case cases[] = {
        // Gradients: 200 over the droop in the VDE variants, as typed otherwise.
        {"Edit_PROFRGradient", typed("40"), vde2, 6, 48641, 5, "", "Label_PROFRGradient"},
        {"Edit_PROFRGradient", typed("40"), {}, 6, 48641, 40},
        {"Edit_PROFRGradient", typed("0"), vde3, none, 0, 0, "Division by zero"},
        {"Edit_PROFRGradient_Under", typed("3"), vde3, 6, 48649, 66},
        {"Edit_FSM_Gradient", typed("40"), vde2, 6, 48256, 5},
        {"Edit_FSM_Gradient", typed("0"), vde2, none, 0, 0, "Division by zero"},
        {"Edit_FSM_Gradient", typed("0"), {}, 6, 48256, 0},
        // Slopes and ramps.
        {"Edit_ActiveSlope_Percent", typed("4"), {}, 6, 48514, 25, "", "Label_ActiveSlope_Percent"},
        {"Edit_ActiveSlope_Percent", typed("2.5"), {}, 6, 48514, 40},
        {"Edit_ActiveSlope_Percent", typed("8"), {}, 6, 48514, 12},
        {"Edit_ActiveSlope_Percent", typed("3"), {}, 6, 48514, 33},
        {"Edit_ActiveSlope_Percent", typed("0"), {}, none, 0, 0, "Division by zero"},
        {"Edit_ActiveSlope_Percent", typed("0.001"), {}, none, 0, 0, "out of range"},
        {"Edit_ActiveSlope", typed("50"), {}, 6, 48514, 50, "", "Label_ActiveSlope"},
        {"Edit_RampUp_Sec", typed("1.5"), {}, 6, 864, 90, "", "Label_RampUp_Sec"},
        {"Edit_RampUp", typed("600"), {}, 6, 864, 600},
        {"Edit_PowerManage", typed("-100"), {}, 6, 799, -100},
        {"Edit_ActiveNormalRampRate", typed("12.5"), {}, 6, 48530, 1250},
        {"Combo_PowerManageMode", chosen(5), {}, 6, 798, 5, "", "Label_PowerManageMode"},
        // Recovery times: at most 600 s, with a message beyond.
        {"Edit_PF_ReocveryTime", typed("600"), {}, 6, 48646, 60000},
        {"Edit_PF_ReocveryTime", typed("600.01"), {}, none, 0, 0, "out of range"},
        {"Edit_PF_ReocveryTime_Under", typed("30"), {}, 6, 48654, 3000},
        {"Edit_FHighOFF1", typed("51.5"), {}, 6, 33568, 5150},
        {"Edit_Statism", typed("5"), {}, 6, 48647, 50},
        // P(U), FSM, FRT scaling.
        {"Edit_ProvrLockInV", typed("253"), {}, 6, 48548, 2530},
        {"Edit_PofU_ResponseTime", typed("1.5"), {}, 6, 48558, 150},
        {"Edit_ReDelayT1", typed("1"), {}, 6, 48783, 100, "", ""},
        {"Edit_FSM_FreqDeadband", typed("0.2"), {}, 6, 48255, 20},
        {"Edit_KFactor", typed("2.5"), {}, 6, 861, 25},
        {"Edit_FRT_VunbalThreshold", typed("2"), {}, 6, 48914, 20},
        {"Edit_HVRT_T2", typed("0.2"), {}, 6, 48909, 20},
        {"Combo_FRTMode", chosen(2), {}, 6, 853, 2, "", "Label_FRTMode"},
        // Value maps.
        {"Combo_ROCOF_Mode", chosen(2), {}, 6, 48238, 0xFFFF, "", "Label_ROCOF_Mode"},
        {"Combo_ROCOF_Mode", chosen(1), {}, 6, 48238, 1},
        {"Combo_IslandingMode", chosen(1), {}, 6, 33580, 0xFFFF},
        {"Combo_IslandingMode", chosen(0), {}, 6, 33580, 0},
        {"Combo_DarkCurrentStringCurrent", chosen(5), {}, 6, 48979, 250, "", "Label_DarkCurrentStringCurrent"},
        {"Combo_JapanActiveSlope", chosen(1, "120"), {}, 6, 25363, 120},
        // The islanding bits go through their read-modify-write codes.
        {"Combo_IslandingMode2", chosen(2), {}, 3648, 33648, 2, "", "Label_IslandingMode2"},
        {"Combo_AntiIslandMode", chosen(1), {}, 648, 33648, 3, "", "Label_AntiIslandMode"},
        {"Combo_AntiIslandMode", chosen(0), {}, 648, 33648, 0},
        // Bit commands, coils and fixed words.
        {"Radio_DarkCurrentEnable", {}, {}, 6, 48976, 0x8001},
        {"Radio_DarkCurrentPowerOFF", {}, {}, 6, 48976, 0x0002},
        {"Radio_DarkCurrentTime120Min", {}, {}, 6, 48980, 7200},
        {"Radio_ARC_Enable", {}, {}, 5, 24652, 0},
        {"Radio_ARC_Disable", {}, {}, 5, 24652, 0xFF00},
        {"Btn_ARC_SelfTest", {}, {}, 5, 24675, 0xFF00},
        {"Btn_ARC_Unlock", {}, {}, 6, 48384, 1},
        {"Radio_DC_SwitchOFF", {}, {}, 5, 24635, 0},
        {"Radio_RapidShutdownON", {}, {}, 6, 48173, 8},
        {"Combo_DryContact1_Mode", chosen(8), {}, 6, 48173, 8},
        // Bad input queues nothing.
        {"Edit_T1Time", typed("abc"), {}, none, 0, 0, "not a valid number"},
        {"Edit_T1Time", typed(""), {}, none, 0, 0, "Please input a value"},
        {"Edit_HVRT_V1", typed("1.5"), {}, none, 0, 0, "not a valid whole number"},
        {"Edit_ROCOF_TripTime", typed("70000"), {}, none, 0, 0, "out of range"},
    };
    ExpectOutcomes(cases);
}

// These buttons are told apart by their command code alone, so the code is the one expectation
// that varies in the loop.
TEST(ActivePowerSettingRows, TheTestPairQueuesItsCodesAndMarksTheRelayLabel)
{
    for (const auto &[control, code] : {std::pair{"Btn_DryContactTest3PON", 417u}, std::pair{"Btn_DryContactTest3POFF", 418u}}) {
        SCOPED_TRACE(control);
        // Neither input nor form state is filled in, so the outcome has to come from the row
        // itself.
        const Outcome o = Evaluate(row(control), UserInput{}, Form{});
        EXPECT_TRUE(o.queue);
        EXPECT_EQ(o.cmd.code, code);
        // The command must leave the register unset rather than carry a 0.
        EXPECT_FALSE(o.cmd.reg.has_value());
        EXPECT_EQ(o.label, "Label_MultiRelay1");
        // Checks only that the row has a follow-up function; what that function does is not tested
        // here.
        EXPECT_NE(row(control).after, nullptr);
    }
}

} // namespace
