// The setting handlers of the battery and hybrid blocks: battery control
// with its charge and discharge time slots, the subsidy limit, the KTN
// hybrid system settings, the battery extension unit's tests, the debug
// page, ripple control, the multi-function relay, the P9Y model's settings
// and the AC-coupling test.

#include "app/settings.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "platform/installsettings.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace pv::settings {

namespace {

using K = ControlKind;
using F = ui::TForm_Main;

// ---- battery time slots (code 36: start in CmdValue, stop in CmdAux)

constexpr quint32 kTimeSlotCode = 36;
constexpr int kMinutesPerItem = 30;

struct TimeSlot {
    const char *set, *clear;
    quint32 reg;
    const char *start, *stop; // the labels the slot's buttons paint
    const char *lists[4];     // start hour, start minute, stop hour, stop minute
};

#define PV_SLOT(kind, list, label, n, reg)                                                                          \
    {"Btn_" #kind "T" #n "Set", "Btn_" #kind "T" #n "Clear", reg, "Label_" #label "_T" #n "Start",                    \
     "Label_" #label "_T" #n "Stop",                                                                                   \
     {"List_" #list "_T" #n "StartHour", "List_" #list "_T" #n "StartMin", "List_" #list "_T" #n "StopHour",          \
      "List_" #list "_T" #n "StopMin"}}
const TimeSlot kTimeSlots[] = {
    PV_SLOT(BTCharge, BTC, BT_Charge, 1, 25635), PV_SLOT(BTCharge, BTC, BT_Charge, 2, 25637),
    PV_SLOT(BTCharge, BTC, BT_Charge, 3, 25639), PV_SLOT(BTDCHG, BTDCHG, BT_DCHG, 1, 25641),
    PV_SLOT(BTDCHG, BTDCHG, BT_DCHG, 2, 25643), PV_SLOT(BTDCHG, BTDCHG, BT_DCHG, 3, 25645),
};
#undef PV_SLOT

// hours x 100 + minutes from the top items of an hour and a minute list.
quint16 timeOfDay(const UserInput &hour, const UserInput &minute)
{
    return quint16(hour.index * 100 + minute.index * kMinutesPerItem);
}

// The slot as the four lists show it; a stop before the start is sent as it
// is (the slot may run over midnight).
Outcome slotSet(const SettingRow &row, const UserInput &in, const FormState &)
{
    if (in.reads.size() != 4)
        return {};
    const TimeSlot &slot = kTimeSlots[row.constant];
    return Queued({.reg = slot.reg, .value = timeOfDay(in.reads[0], in.reads[1]),
                   .aux = timeOfDay(in.reads[2], in.reads[3]), .code = kTimeSlotCode},
                  QString::fromLatin1(slot.start));
}

// The guard word in both registers clears the slot.
Outcome slotClear(const SettingRow &row, const UserInput &, const FormState &)
{
    const TimeSlot &slot = kTimeSlots[row.constant];
    const quint16 guard = InstallSettings::get().saveGuardWord;
    return Queued({.reg = slot.reg, .value = guard, .aux = guard, .code = kTimeSlotCode},
                  QString::fromLatin1(slot.start));
}

// The stop label goes red with the start label.
void slotMarked(TForm_Main &w, const SettingRow &row, const Outcome &)
{
    if (QLabel *stop = w.findChild<QLabel *>(QString::fromLatin1(kTimeSlots[row.constant].stop)))
        vcl::setFontColor(stop, vcl::clRed);
}

SettingRow slotButton(int slot, bool set)
{
    return {.control = set ? kTimeSlots[slot].set : kTimeSlots[slot].clear, .kind = K::Button, .event = Event::Click,
            .constant = slot, .rule = Rule::Custom, .compute = set ? &slotSet : &slotClear, .after = &slotMarked,
            .reads = set ? std::span<const char *const>(kTimeSlots[slot].lists) : std::span<const char *const>()};
}

// ---- multi-function relay

constexpr const char kRelaySelector[] = "Combo_SelectRelay";

constexpr SettingRow relay(SettingRow r)
{
    r.rule = Rule::Relay;
    r.aux = kRelaySelector;
    return r;
}

// Degrees with one decimal, held as a single-precision number moved 0.0002
// away from zero, times 10, truncated: 45.7 sends 457, -5.5 sends -55.
Outcome relayTemperature(const SettingRow &row, const UserInput &in, const FormState &)
{
    Outcome o;
    const std::optional<double> typed = ParseNumber(in.text, &o.message);
    if (!typed)
        return o;
    const double nudge = *typed < 0 ? -0.00001 : 0.00001; // as typed decimals are read
    float held = float(*typed + nudge);
    held += held < 0 ? -0.0002f : 0.0002f;
    // Held within +-1e15, so a number beyond a float still meets the range check.
    const double tenths = std::trunc(std::clamp(double(held) * 10, -1e15, 1e15));
    const std::optional<quint16> value = FitWord(qint64(tenths), KindOf(row), *typed, 10, &o.message);
    if (!value)
        return o;
    return Queued({.reg = row.reg + (SelectedRelay(in.auxIndex) == 1 ? 12u : 0u), .value = *value, .code = 6},
                  LabelOf(row));
}

// The "All" boxes: one bit of the selected relay's mask word.
constexpr SettingRow allBox(const char *c, qint32 bit)
{
    return {.control = c, .kind = K::Check, .event = Event::Press, .constant = bit, .reg = 52748, .code = 6,
            .rule = Rule::Toggle, .aux = kRelaySelector, .label = kNoLabel};
}

// The selector shows its choice; the mask of the other relay no longer
// counts until the reader has read the new one.
void relayChosen(TForm_Main &w, const SettingRow &, const Outcome &)
{
    vcl::setCaption(w.Label_SelectRelay, w.Combo_SelectRelay->currentText());
    w.Relay1AllMaskRelay = -1;
}

// ---- value maps of the combo boxes

constexpr qint32 kRecoverTimeCodes[] = {0, 1, 3};
constexpr qint32 kOperateModeCodes[] = {0, 5, 4};
constexpr qint32 kDebugPages[] = {4293};
constexpr qint32 kRippleFrequencies[] = {0, 721, 725, 730, 750, 1014, 1025, 1029, 1050, 1068, 1086, 1344, 12};
// "OFF" sets the coil and "ON" clears it: the coil switches the DC source off.
constexpr qint32 kDcSourceCoil[] = {0xFF00, 0};
constexpr qint32 kOffOn[] = {0, 1};
constexpr qint32 kJapanRatingCodes[] = {30210, 45220};

constexpr SettingRow confirmed(SettingRow row, const char *question)
{
    row.confirm = question;
    return row;
}

const SettingRow kBatteryRows[] = {
    // Battery control.
    EnterInt("Edit_SOC_Limit", 25617),
    EnterInt("Edit_Peak_Cut_Power", 25620),
    EnterInt("Edit_ExtAcBreakerCap", 25621),
    ChangeIndex("Combo_BT_CtrlMode", 25627),
    slotButton(0, true), slotButton(0, false), slotButton(1, true), slotButton(1, false),
    slotButton(2, true), slotButton(2, false), slotButton(3, true), slotButton(3, false),
    slotButton(4, true), slotButton(4, false), slotButton(5, true), slotButton(5, false),
    EnterInt("Edit_BtCtrl_SignCapacity", 48498),
    ClickCode("Btn_QN42_Reset", K::Button, 3597),

    // Subsidy.
    ChangeIndex("Combo_Subsidy_Mode", 25632),
    EnterFloat("Edit_PV_Capacity", 10, 25633),
    EnterInt("Edit_Feedin_Percent", 25634),

    // Hybrid system settings (KTN).
    ClickCoilOn("Btn_HybridSystem_ClearEventlog", 24624),
    Mapped(ChangeIndex("Combo_HybridSystem_RecoverTime", 25350), kRecoverTimeCodes),
    ChangeIndex("Combo_Hybrid_BackupPowerType", 25374),
    EnterInt("Edit_Hybrid_SOCLimit", 25617),
    Mapped(ChangeIndex("Combo_HybridSystem_BT_OperateMode", 25627), kOperateModeCodes),
    ClickWord("Btn_HybridSystem_ClearMaxVal", 25675, 0x8000),
    ClickWord("Btn_Hybrid_PermanentFault", 25675, 0x8000),
    ChangeIndex("Combo_HybridSystem_ModelType", 0, 5659),
    ClickCode("Btn_HybridSystem_ClearEnergy", K::Button, 40),

    // Battery extension unit.
    ClickCode("Btn_QN42EX_InitSet", K::Button, 2780),
    ClickCode("Btn_QN42EX_CommTest", K::Button, 2781),
    ClickCode("Btn_QN42EX_RelayTest", K::Button, 2782),

    // Debug page.
    Mapped(ChangeIndex("Combo_KTN_DebugSetting", 832), kDebugPages),
    EnterInt("Edit_KTN_DebugSetting", 832),

    // Ripple control.
    confirmed(Mapped(ChangeIndex("Combo_RippleBandWidth", 48250), kRippleFrequencies), "Are you sure to set %1Hz?"),
    EnterInt("Edit_RippleGain", 48251),
    EnterInt("Edit_RipplePhase", 48252),

    // Multi-function relay: relay 2's registers are 12 above relay 1's.
    relay(ChangeIndex("Combo_MultiRelay1", 52738)),
    relay(EnterInt("Edit_Relay1_FEW1", 52739)),
    relay(EnterInt("Edit_Relay1_FEW2", 52740)),
    relay(EnterInt("Edit_Relay1_FEW3", 52741)),
    relay(ChangeIndex("Combo_PowerPro1", 52742)),
    relay(EnterFloat("Edit_RelayOP1", 100, 52743)),
    relay(EnterInt("Edit_RelayDuration1", 52744)),
    relay(EnterInt("Edit_RelayMD1", 52745)),
    {.control = "Edit_Relay1Temp1", .kind = K::Edit, .event = Event::Enter, .reg = 52746, .rule = Rule::Custom,
     .aux = kRelaySelector, .compute = &relayTemperature, .word = WordKind::Signed},
    allBox("Check_Relay1AllError", 1),
    allBox("Check_Relay1AllFault", 2),
    allBox("Check_Relay1AllWarning", 4),
    {.control = kRelaySelector, .kind = K::Combo, .event = Event::Change, .input = Input::Index,
     .rule = Rule::WindowOnly, .label = kNoLabel, .after = &relayChosen},

    // P9Y settings.
    PressCoil("Radio_EUEffON", 24619, true),
    PressCoil("Radio_EUEffOFF", 24619, false),
    PressCoil("Radio_EUParallelON", 24649, true),
    PressCoil("Radio_EUParallelOFF", 24649, false),
    PressCoil("Radio_AFCION", 24652, true),
    PressCoil("Radio_AFCIOFF", 24652, false),
    ChangeIndex("Combo_EUShadowMode", 48432),
    EnterFloat("Edit_EUShadowInterval", 10, 48433),

    // AC-coupling test.
    Mapped(ChangeIndex("Combo_AcCoupling_DcMode", 24594, 5), kDcSourceCoil),
    Mapped(ChangeIndex("Combo_ExtCommProtectMode", 25412), kOffOn),
    Mapped(ChangeIndex("Combo_AcCoupling_C87152TestMode", 25675, 67501), kOffOn),
    Mapped(ChangeIndex("Combo_AcCoupling_ReleasePermanentFault", 25675, 67502), kOffOn),
    Mapped(ChangeIndex("Combo_JapanPowerRating", 33597), kJapanRatingCodes),
};

} // namespace

std::span<const SettingRow> BatteryPageRows()
{
    return kBatteryRows;
}

} // namespace pv::settings
