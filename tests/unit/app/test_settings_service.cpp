// The service-page rows through the generic handler: the comm-loss modes by
// the auto-unlock box, the fan words with their ranges and flag bit, the
// shadow-MPPT window word, the lifetime energy's 32-bit count, and input
// that must queue nothing.

#include "settingrows.h"

#include "app/settings.h"

#include "platform/installsettings.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pv;
using namespace pv::settings;

namespace {

using namespace settingrowstest;

// A shadow-MPPT slot: its mode-on radio, start, end and period items.
UserInput slot(bool on, int start, int end, int period)
{
    // The four reads must keep this order: radio, start, end, period. The radio has no item, so
    // its place is filled with -1.
    UserInput in = reading({-1, start, end, period});
    // Set afterwards because reading() is given item indexes only, while the mode-on radio counts
    // by its tick.
    in.reads[0].checked = on;
    return in;
}

// The cases are written as flat lists whose tail fills the nested Want by brace elision, so both
// structs have to stay aggregates.
struct ServiceCase {
    const char *control;
    UserInput in;
    // Stands before want, so every case has to write it, even the rows that do not depend on the
    // mode; otherwise the expected code would land here.
    int commProtectMode = 0;
    settingrowstest::Want want;
};

// The table covers controls whose result depends on a second control or on the mode in force. With
// the auto-unlock box ticked, the P and Q radios both send 2 and differ only in aux, 1 or 2;
// unticked they send 3. The box itself swaps 2 with 3 and 4 with 5, and queues nothing when the
// mode already agrees with the tick, or when it is 0 or 1.
TEST(ServiceSettingRows, TurnUserInputIntoTheirCommands)
{
    const std::optional<quint32> none;
    const std::optional<quint32> left; // CmdRegister left as it is
    // Fills the aux column in rows that go on to a message or label without naming an aux value.
    const std::optional<int> any;
    // The shadow-MPPT word holds bit 15 for on, the start item in the high byte and the length in
    // half hours in the low byte. End items begin at 00:30, so the length is end + 1 - start:
    // items 12 and 21 give 10, hence 0x8C0A. Items 24 and 23 give 0 and are refused. With the mode
    // off the word is 0 and the times are not checked, but the period is still needed and goes to
    // aux as item + 1. Negative set points are two's complement: -80 times 10 is -800, or 0xFCE0.
    const ServiceCase cases[] = {
        // Rescue mode: items 1 to 4 are modes 2 to 5.
        {"Combo_VDE4110RescueMode", chosen(0), 0, 6, 25412, 0, any, "", "Label_VDE4110RescueMode"},
        {"Combo_VDE4110RescueMode", chosen(1), 0, 6, 25412, 2},
        {"Combo_VDE4110RescueMode", chosen(4), 0, 6, 25412, 5},
        {"Combo_VDE4110RescueMode", chosen(-1), 0, none},
        // The radios by the auto-unlock box (aux 1: ticked).
        {"Radio_CommProtectMode_OFF", ticked(true), 0, 5412, 25412, 1},
        {"Radio_CommProtectMode_Setpoint", ticked(true), 0, 5412, 25412, 0},
        {"Radio_CommProtectMode_P", ticked(true, 1), 0, 5412, 25412, 2, 1},
        {"Radio_CommProtectMode_P", ticked(true, 0), 0, 5412, 25412, 3, 1},
        {"Radio_CommProtectMode_Q", ticked(true, 1), 0, 5412, 25412, 2, 2},
        {"Radio_CommProtectMode_Q", ticked(true, 0), 0, 5412, 25412, 3, 2},
        {"Radio_CommProtectMode_CosPhi", ticked(true, 1), 0, 5412, 25412, 4},
        {"Radio_CommProtectMode_CosPhi", ticked(true, 0), 0, 5412, 25412, 5},
        // The box itself, after its change, swaps the mode in force.
        {"Check_CommProtect_AutoUnlock", ticked(false), 2, 6, 25412, 3},
        {"Check_CommProtect_AutoUnlock", ticked(true), 3, 6, 25412, 2},
        {"Check_CommProtect_AutoUnlock", ticked(false), 4, 6, 25412, 5},
        {"Check_CommProtect_AutoUnlock", ticked(true), 5, 6, 25412, 4},
        {"Check_CommProtect_AutoUnlock", ticked(true), 2, none},
        {"Check_CommProtect_AutoUnlock", ticked(false), 3, none},
        {"Check_CommProtect_AutoUnlock", ticked(true), 0, none},
        {"Check_CommProtect_AutoUnlock", ticked(false), 1, none},
        // Set points.
        {"Combo_COMMProtect_SetQ", chosen(0, "-63"), 0, 6, 25423, 0xFFC1},
        {"Combo_COMMProtect_SetCosPhi", chosen(0, "-80"), 0, 6, 25424, 0xFCE0},
        {"Edit_VDE4110RescueCosphi", typed("0.95"), 0, 6, 25424, 950},
        {"Btn_COMM_Fail_Unlock", ticked(false), 0, 6, 25411, 128},
        // Fan test: the duty carries bit 15 while the test radio is on.
        {"Edit_FanDuty", typed("100", 1), 0, 6, 807, 0x8064, any, "", "Label_FanDuty"},
        {"Edit_FanDuty", typed("100", 0), 0, 6, 807, 100},
        {"Edit_FanDuty", typed("255", 1), 0, 6, 807, 0x80FF},
        {"Edit_FanDuty", typed("300", 1), 0, none, {}, {}, any, "Please input 0~255"},
        {"Edit_FanDuty", typed("-1"), 0, none, {}, {}, any, "Please input 0~255"},
        {"Edit_FanDuty", typed(""), 0, none, {}, {}, any, "Please input a value"},
        {"Radio_FanON", ticked(false), 0, 8071, left},
        {"Radio_FanOFF", ticked(false), 0, 8070, left},
        // Fan reverse cleaning: seconds 1 to 60 in the six bits the reader shows.
        {"Edit_FanCleanTimerSet", typed("40"), 0, 6, 25428, 0x8028, any, "", "Label_FanCleanTimerSet"},
        {"Edit_FanCleanTimerSet", typed("60"), 0, 6, 25428, 0x803C},
        {"Edit_FanCleanTimerSet", typed("1"), 0, 6, 25428, 0x8001},
        {"Edit_FanCleanTimerSet", typed("0"), 0, none, {}, {}, any, "Please input 1~60"},
        {"Edit_FanCleanTimerSet", typed("61"), 0, none, {}, {}, any, "Please input 1~60"},
        {"Edit_FanCleanTimerSet", typed("abc"), 0, none, {}, {}, any, "'abc' is not a valid whole number"},
        {"Radio_FanAutoCleanON", ticked(false), 0, 6, 25428, 0xA000},
        {"Radio_FanAutoCleanOFF", ticked(false), 0, 6, 25428, 0x2000},
        {"Radio_FanManualCleanStartON", ticked(false), 0, 6, 25428, 0xC000},
        {"Radio_FanManualCleanStartOFF", ticked(false), 0, 6, 25428, 0x4000},
        // Fan noise.
        {"Combo_FanNoiseCtrl_Level", chosen(3, "60%"), 0, 5426, 25426, 3, any, "", "Label_FanNoiseCtrl_Level"},
        {"Combo_FanNoiseCtrl_Level", chosen(-1), 0, none},
        {"Radio_FanNoiseCtrl_ON", ticked(false), 0, 5427, 25426, 1},
        {"Radio_FanNoiseCtrl_OFF", ticked(false), 0, 5427, 25426, 0},
        // Shadow MPPT: 06:00 (12) to 11:00 (end item 21), period "3".
        {"Btn_ShadowMPPT_Set2", slot(true, 12, 21, 2), 0, 8436, left, 0x8C0A, 3, "", "Label_ShadowMPPT_Time2"},
        {"Btn_ShadowMPPT_Set3", slot(true, 47, 47, 0), 0, 8440, left, 0xAF01, 1},
        {"Btn_ShadowMPPT_Set1", slot(false, 30, 2, 100), 0, 8432, left, 0, 101},
        {"Btn_ShadowMPPT_Set1", slot(true, 24, 23, 0), 0, none, {}, {}, any, "Please set End Time > Start Time"},
        {"Btn_ShadowMPPT_Set1", slot(true, 24, 22, 0), 0, none, {}, {}, any, "Please set End Time > Start Time"},
        {"Btn_ShadowMPPT_Set1", slot(true, -1, 22, 0), 0, none, {}, {}, any,
         "Please select Start Time and End Time"},
        {"Btn_ShadowMPPT_Set1", slot(false, 0, 0, -1), 0, none, {}, {}, any, "Please select a Period"},
        // Factory, MPPT switches, shipment test.
        {"Label_GridLockON", ticked(false), 0, 6, 48158, 0x8002},
        {"Label_GridLockOFF", ticked(false), 0, 6, 48158, 0x0002},
        {"Radio_MPPTSwitchOFF3", ticked(false), 0, 5, 24580, 0},
        {"Radio_MPPTSwitchON6", ticked(false), 0, 5, 24583, 0xFF00},
        {"Btn_ClearEvent", ticked(false), 0, 5, 24624, 0xFF00},
        {"Btn_SaveData", ticked(false), 0, 6, 24665, InstallSettings::get().saveGuardWord, any, "",
         "Label_SaveData"},
        {"Btn_LEDTest2", ticked(false), 0, 6, 811, 2},
        {"Btn_ReclosureTime30Sec", ticked(false), 0, 6, 48154, 3000},
        {"Edit_Modify_Rating", typed("30210"), 0, 6, 33597, 30210, any, "", "Label_Modify_Rating"},
        {"Edit_Modify_Rating", typed(""), 0, none, {}, {}, any, "Please input a value"},
        {"Btn_K340TR_DeratingType", ticked(false), 0, 6, 33599, 1},
        // Data-logger rates and the ride-through record.
        {"Combo_BR_MasterToQTX734", chosen(4), 0, 6, 60858, 5, any, "", "Label_BR_MasterToQTX734"},
        {"Combo_BR_INV_PLC", chosen(0), 0, 6, 33605, 1},
        {"Combo_RideThroughPage", chosen(5), 0, 6, 832, 3105, any, "", "Label_RideThroughPage"},
        {"Btn_RideThroughtClear", ticked(false), 0, 6, 832, 9999},
    };
    for (const ServiceCase &c : cases) {
        // Many rows repeat a control name, so the typed text and the mode are added to help find
        // the failing one.
        SCOPED_TRACE(std::string(c.control) + " " + c.in.text.toStdString() + " mode " +
                     std::to_string(c.commProtectMode));
        // A fresh form for each case keeps one mode from leaking into the next; the other fields
        // stay at their defaults.
        FormState form;
        form.commProtectMode = c.commProtectMode;
        const Outcome o = Evaluate(row(c.control), c.in, form);
        // Refused cases go through the same check, with an empty code in want standing for nothing
        // queued.
        ExpectPending(o, c.want);
    }
}

// At scale 10 the typed figure is multiplied by 100, so 1234.5 is sent as 123450. The upper limit
// is the largest signed 32-bit number: 21474836.47 gives 2147483647 and is accepted, while one
// hundredth more is refused. Zero is allowed, negative figures are not.
TEST(ServiceSettingRows, LifetimeEnergyIsAPositiveSignedCount)
{
    struct EnergyCase {
        const char *text;
        // Zero means the scale has not been read from the inverter yet; even a valid figure such
        // as 5 is then refused, since it cannot be converted.
        int energyScale;
        // Empty when the input must be refused; 0 is a real count and has to be queued.
        std::optional<quint32> count;
        const char *message;
    };
    const EnergyCase cases[] = {
        {"1234.5", 10, 123450, ""},
        {"0", 10, 0, ""},
        {"21474836.47", 10, 2147483647, ""},
        {"21474836.48", 10, std::nullopt, "Please input 0~21474836.47"},
        {"-1", 10, std::nullopt, "Please input 0~21474836.47"},
        {"abc", 10, std::nullopt, "'abc' is not a valid number"},
        {"5", 0, std::nullopt, "The energy scale of the inverter is not known yet"},
    };
    for (const EnergyCase &c : cases) {
        SCOPED_TRACE(c.text);
        FormState form;
        form.energyScale = c.energyScale;
        const Outcome o = Evaluate(row("Edit_LifeEnergy"), typed(c.text), form);
        // Compared as a whole, so the limit printed in the range message is checked too, and
        // accepted input must leave no message.
        EXPECT_EQ(o.message, QString::fromUtf8(c.message));
        // Checks both directions: a refused figure must not be queued, and an accepted one must
        // be.
        EXPECT_EQ(o.queue, c.count.has_value());
        // A refused case has no count to dereference, and its command is not examined.
        if (c.count) {
            EXPECT_EQ(o.cmd.code, 300u);
            // The count is read from value32 because it can exceed 16 bits, as 123450 already
            // does.
            EXPECT_EQ(o.cmd.value32, *c.count);
            EXPECT_EQ(o.label, QStringLiteral("Label_TotalWh"));
        }
    }
}

} // namespace
