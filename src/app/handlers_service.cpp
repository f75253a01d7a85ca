// The setting handlers of the service blocks: the communication-loss
// protection (the rescue-mode block and its older twin), the fan test,
// reverse cleaning and noise blocks, the three shadow-MPPT windows, the
// Wi-Fi module functions, the factory switches and clears, the MPPT
// switches, the shipment test, the rating and lifetime energy, the derating
// type, the data logger's rates and the ride-through record.

#include "app/settings.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "platform/installsettings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace pv::settings {

namespace {

using K = ControlKind;

constexpr quint32 kCommProtectMode = 25412;
constexpr quint32 kCommProtectCode = 5412;
constexpr int kSubModePower = 1, kSubModeReactive = 2;
constexpr quint16 kFanCommandBit = 0x8000;
constexpr qint64 kLifeEnergyMax = 2147483647;
constexpr double kKwhRoundingNudge = 0.00001;

// "OFF" stays 0; the other items are the modes 2 to 5.
constexpr qint32 kRescueModeCodes[] = {0, 2, 3, 4, 5};

// ---- communication-loss protection

// The P, Q and cos phi radios send their automatic-unlock mode when the box
// beside them is ticked and the manual one (one above) otherwise; P and Q
// carry their sub-mode as the second value.
template <int AutoMode, int SubMode>
Outcome commProtectRadio(const SettingRow &, const UserInput &in, const FormState &)
{
    Pending cmd{.reg = kCommProtectMode, .value = quint16(in.auxIndex == 1 ? AutoMode : AutoMode + 1),
                .code = kCommProtectCode};
    if (SubMode != 0)
        cmd.aux = SubMode;
    return Queued(cmd);
}

// The set-point box of the chosen kind becomes usable, the other not.
template <int SubMode>
void continueWith(TForm_Main &w, const SettingRow &, const Outcome &)
{
    w.CommProtectSubMode = SubMode;
    w.Combo_COMMProtect_SetP->setEnabled(SubMode == kSubModePower);
    w.Combo_COMMProtect_SetQ->setEnabled(SubMode == kSubModeReactive);
}

// Clicked, after the box changed: the mode in force swaps between its
// automatic and manual unlock; a mode without that choice queues nothing.
Outcome autoUnlockClick(const SettingRow &, const UserInput &in, const FormState &form)
{
    int mode = -1;
    switch (form.commProtectMode) {
    case 2:
    case 4:
        if (!in.checked)
            mode = form.commProtectMode + 1;
        break;
    case 3:
    case 5:
        if (in.checked)
            mode = form.commProtectMode - 1;
        break;
    default:
        break;
    }
    if (mode < 0)
        return {};
    return Queued({.reg = kCommProtectMode, .value = quint16(mode), .code = 6});
}

constexpr SettingRow commProtectRow(const char *c, Compute compute, After after = nullptr)
{
    return {.control = c, .kind = K::Radio, .event = Event::Click, .rule = Rule::Custom,
            .aux = "Check_CommProtect_AutoUnlock", .compute = compute, .after = after};
}

// ---- fans

// The typed number within the row's range (checked by the plain rule) with
// bit 15 set: always for the cleaning timer, while the aux radio is checked
// for the duty. The ranges keep the number below bit 15 (and the timer in
// the six bits the inverter keeps).
Outcome fanWord(const SettingRow &row, const UserInput &in, const FormState &form)
{
    SettingRow plain = row;
    plain.rule = Rule::Plain;
    Outcome o = Evaluate(plain, in, form);
    if (o.queue && o.cmd.value && (!row.aux || in.auxIndex == 1))
        o.cmd.value = quint16(*o.cmd.value | kFanCommandBit);
    return o;
}

constexpr SettingRow fanEdit(const char *c, quint32 reg, qint32 min, qint32 max, const char *message,
                             const char *aux = nullptr)
{
    return {.control = c, .kind = K::Edit, .event = Event::Enter, .input = Input::Int, .reg = reg, .code = 6,
            .rule = Rule::Custom, .aux = aux, .min = min, .max = max, .rangeMessage = message,
            .compute = &fanWord};
}

// ---- shadow MPPT

// The controls a slot's set button reads: its mode-on radio, the start and
// end boxes and the period box.
constexpr const char *kShadowReads[3][4] = {
    {"Radio_ShadowMPPT1_ModeON", "Combo_ShadowMPPT_Start1", "Combo_ShadowMPPT_End1", "Combo_ShadowMPPT_Period1"},
    {"Radio_ShadowMPPT2_ModeON", "Combo_ShadowMPPT_Start2", "Combo_ShadowMPPT_End2", "Combo_ShadowMPPT_Period2"},
    {"Radio_ShadowMPPT3_ModeON", "Combo_ShadowMPPT_Start3", "Combo_ShadowMPPT_End3", "Combo_ShadowMPPT_Period3"},
};
enum ShadowRead { kModeOn, kStart, kEnd, kPeriod };
constexpr quint32 kShadowCodes[] = {8432, 8436, 8440};
constexpr quint16 kShadowWindowOn = 0x8000;

struct ShadowSlot {
    QLabel *ui::TForm_Main::*mode, *ui::TForm_Main::*time, *ui::TForm_Main::*period;
    QComboBox *ui::TForm_Main::*normal, *ui::TForm_Main::*start, *ui::TForm_Main::*end;
};
using F = ui::TForm_Main;
const ShadowSlot kShadowSlots[] = {
    {&F::Label_ShadowMPPT_Mode1, &F::Label_ShadowMPPT_Time1, &F::Label_ShadowMPPT_Period1,
     &F::Combo_ShadowMPPT_Normal1, &F::Combo_ShadowMPPT_Start1, &F::Combo_ShadowMPPT_End1},
    {&F::Label_ShadowMPPT_Mode2, &F::Label_ShadowMPPT_Time2, &F::Label_ShadowMPPT_Period2,
     &F::Combo_ShadowMPPT_Normal2, &F::Combo_ShadowMPPT_Start2, &F::Combo_ShadowMPPT_End2},
    {&F::Label_ShadowMPPT_Mode3, &F::Label_ShadowMPPT_Time3, &F::Label_ShadowMPPT_Period3,
     &F::Combo_ShadowMPPT_Normal3, &F::Combo_ShadowMPPT_Start3, &F::Combo_ShadowMPPT_End3},
};

// Window word: bit 15 on, the start slot (half hours) in bits 8 to 14, the
// length in half hours in the low byte; 0 when the slot's mode is off. The
// period goes as the second value.
Outcome shadowSet(const SettingRow &row, const UserInput &in, const FormState &)
{
    Outcome o;
    if (in.reads.size() != 4)
        return o;
    const int period = in.reads[kPeriod].index;
    if (period < 0) {
        o.message = QStringLiteral("Please select a Period");
        return o;
    }
    quint16 window = 0;
    if (in.reads[kModeOn].checked) {
        const int s = in.reads[kStart].index, endItem = in.reads[kEnd].index;
        if (s < 0 || endItem < 0) {
            o.message = QStringLiteral("Please select Start Time and End Time");
            return o;
        }
        const int e = endItem + 1;
        if (s >= e) {
            o.message = QStringLiteral("Please set End Time > Start Time");
            return o;
        }
        window = quint16(kShadowWindowOn + s * 256 + (e - s));
    }
    return Queued({.value = window, .aux = quint16(period + 1), .code = kShadowCodes[row.constant]},
                  LabelOf(row));
}

// The slot's state and period labels go red with its time label.
void shadowMarked(TForm_Main &w, const SettingRow &row, const Outcome &)
{
    const ShadowSlot &slot = kShadowSlots[row.constant];
    vcl::setFontColor(w.*slot.mode, vcl::clRed);
    vcl::setFontColor(w.*slot.period, vcl::clRed);
}

constexpr SettingRow shadowButton(const char *c, int slot, const char *timeLabel)
{
    return {.control = c, .kind = K::Button, .event = Event::Click, .constant = slot, .rule = Rule::Custom,
            .label = timeLabel, .compute = &shadowSet, .after = &shadowMarked, .reads = kShadowReads[slot]};
}

// "Normalize" offers the predefined windows, "Customize" start and end.
template <int Slot>
void shadowWindowKind(TForm_Main &w, const SettingRow &, const Outcome &done)
{
    const int kind = done.cmd.value.value_or(0);
    if (kind != 0 && kind != 1)
        return;
    const ShadowSlot &slot = kShadowSlots[Slot];
    w.ShadowMpptMode[Slot] = kind;
    vcl::setVisible(w.*slot.normal, kind == 0);
    vcl::setVisible(w.*slot.start, kind == 1);
    vcl::setVisible(w.*slot.end, kind == 1);
}

template <int Slot>
constexpr SettingRow shadowKindRow(const char *c)
{
    return {.control = c, .kind = K::Combo, .event = Event::Change, .input = Input::Index,
            .rule = Rule::WindowOnly, .after = &shadowWindowKind<Slot>};
}

// ---- energy clone

// Both buttons wait for the transfer; the executor gives them back.
void cloneStarted(TForm_Main &w, const SettingRow &, const Outcome &)
{
    w.Btn_ReadEnergy->setEnabled(false);
    w.Btn_WriteEnergy->setEnabled(false);
}

constexpr SettingRow cloneButton(const char *c, quint32 code)
{
    return {.control = c, .kind = K::Button, .event = Event::Click, .code = code, .label = kNoLabel, .after = &cloneStarted};
}

// ---- factory and serial-number block

Outcome saveData(const SettingRow &, const UserInput &, const FormState &)
{
    return Queued({.reg = 24665, .value = InstallSettings::get().saveGuardWord, .code = 6});
}

// kWh x EnergyScale x 10 as the 32-bit count the inverter keeps (read back
// signed, so only 0 to 2^31 - 1 is sound).
Outcome lifeEnergyEnter(const SettingRow &, const UserInput &in, const FormState &form)
{
    Outcome o;
    const auto kwh = ParseNumber(in.text, &o.message);
    if (!kwh)
        return o;
    const long double factor = static_cast<long double>(form.energyScale) * 10;
    if (factor <= 0) {
        o.message = QStringLiteral("The energy scale of the inverter is not known yet");
        return o;
    }
    const long double count = std::trunc((static_cast<long double>(*kwh) + kKwhRoundingNudge) * factor);
    if (*kwh < 0 || count > kLifeEnergyMax) {
        o.message = QStringLiteral("Please input 0~%1").arg(QString::number(double(kLifeEnergyMax / factor), 'g', 12));
        return o;
    }
    return Queued({.code = 300, .value32 = quint32(count)});
}

constexpr SettingRow changeItem(const char *c, quint32 reg, double factor = 1)
{
    return {.control = c, .kind = K::Combo, .event = Event::Change, .input = Input::Item, .factor = factor,
            .reg = reg, .code = 6};
}

const SettingRow kServiceRows[] = {
    // VDE 4110 rescue mode.
    ClickWord("Btn_COMM_Fail_Unlock", 25411, 128),
    Mapped(ChangeIndex("Combo_VDE4110RescueMode", kCommProtectMode), kRescueModeCodes),
    {.control = "Radio_CommProtectMode_OFF", .kind = K::Radio, .event = Event::Click, .input = Input::Const,
     .constant = 1, .reg = kCommProtectMode, .code = kCommProtectCode},
    {.control = "Radio_CommProtectMode_Setpoint", .kind = K::Radio, .event = Event::Click, .input = Input::Const,
     .constant = 0, .reg = kCommProtectMode, .code = kCommProtectCode},
    commProtectRow("Radio_CommProtectMode_P", &commProtectRadio<2, kSubModePower>, &continueWith<kSubModePower>),
    commProtectRow("Radio_CommProtectMode_Q", &commProtectRadio<2, kSubModeReactive>, &continueWith<kSubModeReactive>),
    commProtectRow("Radio_CommProtectMode_CosPhi", &commProtectRadio<4, 0>),
    CustomRow("Check_CommProtect_AutoUnlock", K::Check, Event::Click, &autoUnlockClick),
    EnterInt("Edit_VDE4110RescueDisConnectTime", 25413),
    EnterInt("Edit_CommProDisTime1", 25413),
    SignedWord(EnterInt("Edit_VDE4110RescueP", 25422)),
    SignedWord(changeItem("Combo_COMMProtect_SetP", 25422)),
    SignedWord(EnterInt("Edit_VDE4110RescueQ", 25423)),
    SignedWord(changeItem("Combo_COMMProtect_SetQ", 25423)),
    SignedWord(EnterFloat("Edit_VDE4110RescueCosphi", 1000, 25424)),
    SignedWord(changeItem("Combo_COMMProtect_SetCosPhi", 25424, 10)),

    // Communication protection.
    PressWord("Radio_CommProtectionON", kCommProtectMode, 1),
    PressWord("Radio_CommProtectionOFF", kCommProtectMode, 0),
    EnterInt("Edit_CommProDisTime", 25413),

    // Fan test: the duty carries the test's on bit while the test is on.
    fanEdit("Edit_FanDuty", 807, 0, 255, "Please input 0~255", "Radio_FanON"),
    PressCode("Radio_FanON", 8071),
    PressCode("Radio_FanOFF", 8070),

    // Fan reverse cleaning: bit commands of HR 25428.
    fanEdit("Edit_FanCleanTimerSet", 25428, 1, 60, "Please input 1~60"),
    PressWord("Radio_FanAutoCleanON", 25428, 0xA000),
    PressWord("Radio_FanAutoCleanOFF", 25428, 0x2000),
    PressWord("Radio_FanManualCleanStartON", 25428, 0xC000),
    PressWord("Radio_FanManualCleanStartOFF", 25428, 0x4000),
    EnterInt("Edit_FanReverse_RepeatCycle", 25429),

    // Fan noise control.
    ChangeIndex("Combo_FanNoiseCtrl_Level", 25426, 5426),
    WithCode(PressWord("Radio_FanNoiseCtrl_ON", 25426, 1), 5427),
    WithCode(PressWord("Radio_FanNoiseCtrl_OFF", 25426, 0), 5427),

    // Shadow MPPT.
    shadowButton("Btn_ShadowMPPT_Set1", 0, "Label_ShadowMPPT_Time1"),
    shadowButton("Btn_ShadowMPPT_Set2", 1, "Label_ShadowMPPT_Time2"),
    shadowButton("Btn_ShadowMPPT_Set3", 2, "Label_ShadowMPPT_Time3"),
    shadowKindRow<0>("Combo_ShadowMPPT_Mode1"),
    shadowKindRow<1>("Combo_ShadowMPPT_Mode2"),
    shadowKindRow<2>("Combo_ShadowMPPT_Mode3"),

    // Wi-Fi module.
    ClickWord("Btn_WifiReboot", 60753, 6),
    ClickWord("Btn_WifiResetNew", 60753, 25),
    ClickCode("Btn_WifiEnabled", K::Button, 6417),

    // Energy clone.
    cloneButton("Btn_ReadEnergy", 410),
    cloneButton("Btn_WriteEnergy", 411),

    // Factory.
    PressCoil("Radio_RepairON", 24609, true),
    PressCoil("Radio_RepairOFF", 24609, false),
    ClickCoilOn("Btn_ClearEvent", 24624),
    ClickCoilOn("Btn_ClearMaxVal", 24643),
    {.control = "Btn_SaveData", .kind = K::Button, .event = Event::Click, .rule = Rule::Custom,
     .label = "Label_SaveData", .compute = &saveData},
    PressCoil("Radio_MpptParallelON", 24693, true),
    PressCoil("Radio_MpptParallelOFF", 24693, false),
    PressWord("Label_GridLockON", 48158, 0x8002),
    PressWord("Label_GridLockOFF", 48158, 0x0002),
    ClickCode("Btn_ClearEnergy", K::Button, 40),
    ClickCode("Btn_OnSiteRepair", K::Button, 440),
    ClickCode("Btn_ClearCloudRegister", K::Button, 41),
    ClickCode("Btn_PowerLimit2500", K::Button, 42),
    ClickCode("Btn_ReturnToDefault1", K::Button, 645),

    // MPPT switches.
    PressCoil("Radio_MPPTSwitchON1", 24578, true),
    PressCoil("Radio_MPPTSwitchOFF1", 24578, false),
    PressCoil("Radio_MPPTSwitchON2", 24579, true),
    PressCoil("Radio_MPPTSwitchOFF2", 24579, false),
    PressCoil("Radio_MPPTSwitchON3", 24580, true),
    PressCoil("Radio_MPPTSwitchOFF3", 24580, false),
    PressCoil("Radio_MPPTSwitchON4", 24581, true),
    PressCoil("Radio_MPPTSwitchOFF4", 24581, false),
    PressCoil("Radio_MPPTSwitchON5", 24582, true),
    PressCoil("Radio_MPPTSwitchOFF5", 24582, false),
    PressCoil("Radio_MPPTSwitchON6", 24583, true),
    PressCoil("Radio_MPPTSwitchOFF6", 24583, false),

    // Shipment test.
    ClickWord("Btn_LEDTest1", 811, 1),
    ClickWord("Btn_LEDTest2", 811, 2),
    ClickWord("Btn_LEDAllOFF", 811, 0),
    ClickCoilOn("Button2", 24624),
    PressCoil("Radio_LEDTestON", 24627, true),
    PressCoil("Radio_LEDTestOFF", 24627, false),
    ClickWord("Btn_ReclosureTime30Sec", 48154, 3000),
    ClickCode("Button1", K::Button, 40),

    // Rating, lifetime energy and flags.
    EnterInt("Edit_Modify_Rating", 33597),
    {.control = "Edit_LifeEnergy", .kind = K::Edit, .event = Event::Enter, .rule = Rule::Custom,
     .label = "Label_TotalWh", .compute = &lifeEnergyEnter},
    ClickCode("Btn_SetAllFlag", K::Button, 2459),

    // Derating type.
    ClickWord("Btn_K340TR_DeratingType", 33599, 1),
    EnterInt("Edit_K340TR_DeratingType", 33599),

    // Data-logger rates: index 1 is 9600 baud.
    ChangeIndex("Combo_BR_INV_PLC", 33605, 6, 1),
    ChangeIndex("Combo_BR_MasterToQTX734", 60858, 6, 1),
    ChangeIndex("Combo_BR_QTX734ToINV", 60860, 6, 1),

    // Ride-through record: pages 3100 to 3110, 9999 clears it.
    ChangeIndex("Combo_RideThroughPage", 832, 6, 3100),
    ClickWord("Btn_RideThroughtClear", 832, 9999),
};

} // namespace

std::span<const SettingRow> ServicePageRows()
{
    return kServiceRows;
}

} // namespace pv::settings
