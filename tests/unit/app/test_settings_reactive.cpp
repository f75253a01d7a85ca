// The reactive-power and curve rows through the generic handler: scaling,
// the sign lists under both conventions, the cos phi resolution, the value
// maps, the doubling in the VDE variants, the codes of the paired Q(U)
// points, and input that must queue nothing.

#include "unit/app/settingrows.h"

#include "app/settings.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pv;
using namespace pv::settings;

namespace {

using namespace settingrowstest;

// The second form value picks the cos phi resolution: 0.95 goes to register 33617 as 95 when it is
// 0, to 48795 as 950 when it is 1, and is not queued when it is 2. The first form value is the
// sign convention: at 0 kCap makes the value negative, at 1 kCap stays positive and kInd turns
// negative. An edit typed without a sign item then follows kInd, so 25 in Edit_QofP_Q0 becomes
// -250.
TEST(ReactiveSettingRows, TurnTypedValuesIntoTheirWrites)
{
    const std::optional<quint32> none;
    // Neighbouring rows can share a register yet differ in code or scale, so copy them with care.
    // Edit_QU_Qref and Edit_QofU_Q2 both write 10 to 48688, one with code 4868 and the other with
    // 6. Edit_ExtendCosphiP_CosP8 takes 95 and Edit_CosphiOfU_UpperLimit takes 0.95, and both end
    // at -950. Edit_UacMax refuses 7000 because ten times that, 70000, does not fit in 16 bits.
    const Case cases[] = {
        // cos phi by the resolution rule, then the sign.
        {"Edit_FixCos", typed("0.95"), {}, 6, 33617, 95, "", "Label_FixCos"},
        {"Edit_FixCos", typed("0.95"), {0, 1}, 6, 48795, 950},
        {"Edit_FixCos", typed("0.95", kCap), {}, 6, 33617, -95},
        {"Edit_FixCos", typed("0.95", kCap), {0, 1}, 6, 48795, -950},
        {"Edit_FixCos", typed("0.95", kInd), {1, 0}, 6, 33617, -95},
        {"Edit_FixCos", typed("0.95", kCap), {1, 1}, 6, 48795, 950},
        {"Edit_FixCos", typed("0.95"), {0, 2}, none},
        {"Edit_CosUp", typed("0.9"), {0, 1}, 6, 48796, 900},
        {"Edit_CosLow", typed("0.9", kCap), {}, 6, 33620, -90},
        // Plain signed Q values and their list.
        {"Edit_FixKvar", typed("30", kCap), {}, 6, 33624, -30},
        {"Edit_FixKvar", typed("30", kCap), {1}, 6, 33624, 30},
        {"Edit_FixKvar", typed(""), {}, none, 0, 0, "Please input a value"},
        {"Edit_ReDelayT", typed("1.5"), {}, 6, 33633, 150},
        {"Edit_CosphiOfU_UpperLimit", typed("0.95", kCap), {}, 6, 48817, -950},
        {"Edit_CosphiOfU_LowerLimit", typed("0.95", kCap), {1}, 6, 48818, 950},
        // Q(U): the paired points go through 4120, the reference through 4868.
        {"Edit_KvarUp", typed("30"), {}, 6, 33626, 30},
        {"Edit_KvarLow", typed("-30"), {}, 4120, 33627, -30},
        {"Edit_KvarLow", typed("30", kCap), {}, 4120, 33627, -30},
        {"Edit_UacMax", typed("253"), {}, 4120, 33629, 2530},
        {"Edit_UacLow", typed("220"), {}, 4120, 33630, 2200},
        {"Edit_UacUp", typed("230"), {}, 4120, 33631, 2300},
        {"Edit_UacMin", typed("207"), {}, 6, 33628, 2070},
        {"Edit_QU_Qref", typed("10"), {}, 4868, 48688, 10, "", "Label_QU_Qref"},
        {"Edit_QofU_Q2", typed("10"), {}, 6, 48688, 10},
        // The hysteresis is held doubled in the VDE variants.
        {"Edit_Hystersis", typed("2.5"), {0, 0, 3}, 6, 33632, 50},
        {"Edit_Hystersis", typed("2.5"), {0, 0, 2}, 6, 33632, 50},
        {"Edit_Hystersis", typed("2.5"), {0, 0, 0}, 6, 33632, 25},
        {"Combo_ResponseDelay", chosen(3, "3"), {}, 6, 33638, 300},
        // Value maps.
        {"Combo_ReactiveNightMode", chosen(0), {}, 6, 48766, 0},
        {"Combo_ReactiveNightMode", chosen(2), {}, 6, 48766, 14},
        {"Combo_ReactiveNightMode", chosen(3), {}, 6, 48766, 15},
        {"Combo_ReactiveNightMode", chosen(-1), {}, none},
        {"Combo_ReactiveModeForJapan", chosen(2), {}, 6, 33616, 8, "", "Label_ReactiveMode"},
        {"Combo_ReactiveModeForJapan", chosen(1), {}, 6, 33616, 1},
        {"Combo_ReactiveMode", chosen(11), {}, 6, 33616, 11, "", "Label_ReactiveMode"},
        // Curves.
        {"Edit_QofP_Q3", typed("44.5", kCap), {}, 6, 48835, -445},
        {"Edit_QofP_Q0", typed("25"), {1}, 6, 48829, -250},
        {"Edit_QofP_P0", typed("-20"), {}, 6, 48828, -200},
        {"Edit_QofP_P9_247", typed("100"), {}, 6, 48885, 1000},
        {"Edit_QofP_Q9_247", typed("12.5", kCap), {}, 6, 48886, -125},
        {"Edit_ExtendCosphiP_SetPoint", typed("4"), {}, 6, 48848, 4},
        {"Edit_ExtendCosphiP_P1", typed("20"), {}, 6, 48849, 200},
        {"Edit_ExtendCosphiP_CosP8", typed("95", kCap), {}, 6, 48864, -950},
        {"Edit_CosLockInVolt_ext", typed("230"), {}, 6, 48786, 2300, "", "Label_CosLockInVolt_Ext"},
        {"Edit_Response_Delay", typed("1.5"), {}, 6, 48815, 150},
        {"Edit_VoltageSuppression_PF", typed("0.9"), {}, 6, 48791, 90},
        // Bad input queues nothing.
        {"Edit_UacMax", typed("7000"), {}, none, 0, 0, "out of range"},
        {"Edit_UacMax", typed("1e9"), {}, none, 0, 0, "out of range"},
        {"Edit_UacMax", typed("abc"), {}, none, 0, 0, "not a valid number"},
        {"Edit_QofP_SetPoint", typed("2.5"), {}, none, 0, 0, "not a valid whole number"},
        {"Edit_QU_Qref", typed(""), {}, none, 0, 0, "Please input a value"},
    };
    ExpectOutcomes(cases);
}

// These radios only change what the window shows, yet their rows still hold a value: the variant
// number. The same numbers, 2 and 3, are the third form value in the hysteresis cases above, where
// 2.5 is stored as 50 instead of 25.
TEST(ReactiveSettingRows, TheVdeRadiosQueueNothingAndCarryTheirVariant)
{
    for (const auto &[control, variant] : {std::pair{"Radio_VDE_QofU_Qref", 2}, std::pair{"Radio_VDE_QofU", 3}}) {
        SCOPED_TRACE(control);
        const Outcome o = Evaluate(row(control), UserInput{}, Form{});
        EXPECT_FALSE(o.queue);
        // Tells a deliberate local choice apart from a refused input, which also leaves queue
        // false.
        EXPECT_TRUE(o.windowOnly);
        // The whole optionals are compared, so a row without a value fails here without being
        // dereferenced.
        EXPECT_EQ(o.cmd.value, std::optional<quint16>(variant));
        // With no command pending there is no label to mark.
        EXPECT_TRUE(o.label.isEmpty());
    }
}

} // namespace
