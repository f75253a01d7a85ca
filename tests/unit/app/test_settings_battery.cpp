// The battery, hybrid, relay, P9Y and AC-coupling rows through the generic
// handler: the time slots from the tops of their lists, the value maps of
// the combo boxes, relay 2's registers, the temperature rule, the "All"
// boxes on the selected relay's mask, and input that must queue nothing.

#include "settingrows.h"

#include "app/settings.h"

#include "platform/installsettings.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pv;
using namespace pv::settings;

namespace {

using namespace settingrowstest;

// No item chosen (a fresh window, a closed link) is relay 1.
constexpr int kRelay1 = 0, kRelay2 = 1, kNoRelay = -1;

UserInput onRelay(UserInput in, int relay)
{
    in.auxIndex = relay;
    return in;
}
// A time slot: the top items of its start hour, start minute, stop hour and
// stop minute lists.
UserInput slotLists(int startHour, int startMin, int stopHour, int stopMin)
{
    return reading({startHour, startMin, stopHour, stopMin});
}

struct BatteryCase {
    const char *control;
    UserInput in;
    settingrowstest::Want want;
    quint16 mask = 0;
    bool maskValid = true;
};

TEST(BatterySettingRows, TurnUserInputIntoTheirCommands)
{
    const std::optional<quint32> none;
    const std::optional<quint32> left; // CmdRegister left as it is
    const std::optional<int> any;
    const int guard = InstallSettings::get().saveGuardWord;
    const BatteryCase cases[] = {
        // Battery control and its slots: hour x 100 + minute item x 30.
        {"Edit_SOC_Limit", typed("80"), 6, 25617, 80, any, "", "Label_SOC_Limit"},
        {"Edit_SOC_Limit", typed(""), none, {}, {}, any, "Please input a value"},
        {"Edit_SOC_Limit", typed("abc"), none, {}, {}, any, "'abc' is not a valid whole number"},
        {"Combo_BT_CtrlMode", chosen(6), 6, 25627, 6, any, "", "Label_BT_CtrlMode"},
        {"Combo_BT_CtrlMode", chosen(-1), none},
        {"Btn_BTChargeT2Set", slotLists(7, 1, 16, 0), 36, 25637, 730, 1600, "", "Label_BT_Charge_T2Start"},
        {"Btn_BTDCHGT3Set", slotLists(22, 0, 6, 1), 36, 25645, 2200, 630},
        {"Btn_BTChargeT1Set", slotLists(23, 1, 0, 0), 36, 25635, 2330, 0},
        {"Btn_BTDCHGT1Clear", ticked(false), 36, 25641, guard, guard, "", "Label_BT_DCHG_T1Start"},
        {"Btn_QN42_Reset", ticked(false), 3597, left},
        // Subsidy and the hybrid system block.
        {"Edit_PV_Capacity", typed("12.5"), 6, 25633, 125},
        {"Combo_HybridSystem_RecoverTime", chosen(2), 6, 25350, 3, any, "", "Label_HybridSystem_RecoverTime"},
        {"Combo_HybridSystem_BT_OperateMode", chosen(1), 6, 25627, 5},
        {"Combo_HybridSystem_BT_OperateMode", chosen(2), 6, 25627, 4},
        {"Combo_HybridSystem_ModelType", chosen(4), 5659, left, 4, any, "", "Label_HybridSystem_ModelType"},
        {"Combo_HybridSystem_ModelType", chosen(-1), none},
        {"Btn_Hybrid_PermanentFault", ticked(false), 6, 25675, 0x8000},
        {"Btn_HybridSystem_ClearEventlog", ticked(false), 5, 24624, 0xFF00},
        {"Btn_HybridSystem_ClearEnergy", ticked(false), 40, left},
        {"Btn_QN42EX_RelayTest", ticked(false), 2782, left},
        {"Combo_KTN_DebugSetting", chosen(0), 6, 832, 4293, any, "", "Label_KTN_DebugSetting"},
        {"Edit_KTN_DebugSetting", typed("31920"), 6, 832, 31920, any, "", "Label_KTN_DebugSetting"},
        // Ripple control: the index mapped to its frequency (the question is
        // the binder's; Evaluate gives the value it names).
        {"Combo_RippleBandWidth", chosen(8), 6, 48250, 1050, any, "", "Label_RippleBandWidth"},
        {"Combo_RippleBandWidth", chosen(0), 6, 48250, 0},
        {"Combo_RippleBandWidth", chosen(12), 6, 48250, 12},
        // The relay rows: relay 2 twelve registers higher.
        {"Edit_RelayDuration1", onRelay(typed("3"), kRelay2), 6, 52756, 3, any, "", "Label_RelayDuration1"},
        {"Edit_RelayDuration1", onRelay(typed("3"), kRelay1), 6, 52744, 3},
        {"Combo_MultiRelay1", onRelay(chosen(3), kRelay2), 6, 52750, 3},
        {"Edit_RelayOP1", onRelay(typed("2.5"), kRelay1), 6, 52743, 250},
        {"Edit_Relay1Temp1", onRelay(typed("45.7"), kRelay1), 6, 52746, 457, any, "", "Label_Relay1Temp1"},
        {"Edit_Relay1Temp1", onRelay(typed("-5.5"), kRelay2), 6, 52758, 0xFFC9},
        {"Edit_Relay1Temp1", typed("x"), none, {}, {}, any, "'x' is not a valid number"},
        {"Edit_RelayDuration1", onRelay(typed("3"), kNoRelay), 6, 52744, 3},
        {"Combo_MultiRelay1", onRelay(chosen(3), kNoRelay), 6, 52738, 3},
        {"Edit_Relay1Temp1", onRelay(typed("-5.5"), kNoRelay), 6, 52746, 0xFFC9},
        {"Check_Relay1AllFault", ticked(false, kNoRelay), 6, 52748, 1, any, "", "", 3},
        // "All" boxes: the selected relay's mask with one bit toggled, only
        // once that mask has been read.
        {"Check_Relay1AllFault", ticked(false, kRelay1), 6, 52748, 1, any, "", "", 3},
        {"Check_Relay1AllFault", ticked(false, kRelay2), 6, 52760, 1, any, "", "", 3},
        {"Check_Relay1AllWarning", ticked(false, kRelay2), 6, 52760, 7, any, "", "", 3},
        {"Check_Relay1AllError", ticked(false, kRelay1), none, {}, {}, any, "", nullptr, 3, false},
        // P9Y and AC coupling.
        {"Radio_AFCION", ticked(false), 5, 24652, 0xFF00},
        {"Radio_EUEffOFF", ticked(false), 5, 24619, 0},
        {"Edit_EUShadowInterval", typed("1.5"), 6, 48433, 15},
        {"Combo_AcCoupling_DcMode", chosen(0), 5, 24594, 0xFF00, any, "", "Label_AcCoupling_DcMode"},
        {"Combo_AcCoupling_DcMode", chosen(1), 5, 24594, 0},
        {"Combo_ExtCommProtectMode", chosen(1), 6, 25412, 1},
        {"Combo_AcCoupling_C87152TestMode", chosen(1), 67501, 25675, 1},
        {"Combo_AcCoupling_ReleasePermanentFault", chosen(0), 67502, 25675, 0},
        {"Combo_JapanPowerRating", chosen(1), 6, 33597, 45220},
        {"Combo_JapanPowerRating", chosen(-1), none},
    };
    for (const BatteryCase &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.in.text.toStdString());
        FormState form;
        form.relay1AllMask = c.mask;
        form.relay1AllMaskValid = c.maskValid;
        const Outcome o = Evaluate(row(c.control), c.in, form);
        ExpectPending(o, c.want);
        if (row(c.control).rule == Rule::Toggle) {
            EXPECT_EQ(o.relay1AllMask, o.cmd.value) << "the new mask is kept";
        }
    }
}

} // namespace
