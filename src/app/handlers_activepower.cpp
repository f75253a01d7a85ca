// The setting handlers of the active-power and grid-support blocks: power
// limit and ramps, P-F control, P(U), FSM, ROCOF, the Japanese active-power
// control, fault ride-through, the PV dark-current mode, arc detection,
// islanding and anti-islanding, anti-PID, the DC switch, the dry contacts
// and their test, rapid shut-down and the Japanese remote-control mode.
// The islanding modes live in bits of the protection mask word, so they go
// through read-modify-write codes (3648, 648) that keep the other bits.

#include "app/settings.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QPushButton>

namespace pv::settings {

namespace {

using K = ControlKind;

constexpr qint32 kRocofModes[] = {0, 1, 0xFFFF};
constexpr qint32 kIslandingModes[] = {0, 0xFFFF};
constexpr qint32 kAntiIslandModes[] = {0, 3};
// "0.0A" .. "5.0A" in hundredths of an ampere.
constexpr qint32 kStringCurrents[] = {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500};


// One of the test pair runs at a time: the pressed button gives way to the
// other, and both relay labels wait for the relay block's next read.
void swapTestPair(TForm_Main &w, const SettingRow &row, const Outcome &)
{
    const bool on = QLatin1String(row.control) == QLatin1String("Btn_DryContactTest3PON");
    w.Btn_DryContactTest3PON->setEnabled(!on);
    w.Btn_DryContactTest3POFF->setEnabled(on);
    vcl::setFontColor(w.Label_PowerPro1, vcl::clRed);
}
constexpr SettingRow testPairRow(const char *c, quint32 code)
{
    return {.control = c, .kind = K::Button, .event = Event::Click, .code = code, .label = "Label_MultiRelay1",
            .after = &swapTestPair};
}

const SettingRow kActivePowerRows[] = {
    // Active power.
    ChangeIndex("Combo_PowerManageMode", 798),
    SignedWord(EnterInt("Edit_PowerManage", 799)),
    EnterInt("Edit_RampUp", 864),
    EnterFloat("Edit_RampUp_Sec", 60, 864),
    EnterInt("Edit_ActiveSlope", 48514),
    EnterFloat("Edit_ActiveSlope_Percent", 1, 48514, Rule::Reciprocal100),
    EnterInt("Edit_ActiveSlopeFall", 48527),
    EnterFloat("Edit_ActiveNormalRampRate", 100, 48530),

    // P-F control.
    EnterFloat("Edit_FHighOFF1", 100, 33568),
    ChangeIndex("Combo_PROFRMode", 48640),
    EnterInt("Edit_PROFRGradient", 48641, Rule::Gradient),
    EnterFloat("Edit_FacStart", 100, 48642),
    EnterFloat("Edit_FacStop", 100, 48643),
    EnterFloat("Edit_FacRec", 100, 48644),
    EnterFloat("Edit_PF_ReocveryTime", 100, 48646, Rule::AtMost60000),
    EnterFloat("Edit_Statism", 10, 48647),
    EnterFloat("Edit_PROFR_ResponseTime", 100, 48648),
    EnterInt("Edit_PROFRGradient_Under", 48649, Rule::Gradient),
    EnterFloat("Edit_FacStart_Under", 100, 48650),
    EnterFloat("Edit_FacRec_Under", 100, 48651),
    EnterInt("Edit_PminPercent", 48652),
    ChangeIndex("Combo_PROFRMode_Under", 48653),
    EnterFloat("Edit_PF_ReocveryTime_Under", 100, 48654, Rule::AtMost60000),
    EnterInt("Edit_PF_PoutRecoverySlope", 48659),

    // P(U) function.
    ChangeIndex("Combo_ProvrMode", 48544),
    EnterInt("Edit_ProvrRecTime", 48545),
    EnterInt("Edit_ProvrLockInP", 48546),
    EnterInt("Edit_ProvrLockOutP", 48547),
    EnterFloat("Edit_ProvrLockInV", 10, 48548),
    EnterFloat("Edit_ProvrLockOutV", 10, 48549),
    EnterFloat("Edit_StartVoltage_Vac", 10, 48550),
    EnterFloat("Edit_StopVoltage_Vac", 10, 48551),
    EnterInt("Edit_PofU_Pend", 48552),
    EnterFloat("Edit_PofU_V_Recover", 10, 48553),
    EnterFloat("Edit_PofU_ResponseTime", 100, 48558),
    // No reader shows this register: nothing to mark.
    Labelled(EnterFloat("Edit_ReDelayT1", 100, 48783), kNoLabel),

    // FSM.
    ChangeIndex("Combo_FSM_Mode", 48253),
    EnterFloat("Edit_FSM_LockinPowerPercent", 10, 48254),
    EnterFloat("Edit_FSM_FreqDeadband", 100, 48255),
    EnterInt("Edit_FSM_Gradient", 48256, Rule::Gradient),

    // ROCOF.
    Mapped(ChangeIndex("Combo_ROCOF_Mode", 48238), kRocofModes),
    EnterFloat("Edit_ROCOF_FreqSlope", 10, 48239),
    EnterInt("Edit_ROCOF_TripTime", 48240),

    // Japanese active-power control.
    ChangeIndex("Combo_JapanPowerManage", 25361),
    ChangeIndex("Combo_JapanActivePercentage", 25362),
    {.control = "Combo_JapanActiveSlope", .kind = K::Combo, .event = Event::Change, .input = Input::Item,
     .reg = 25363, .code = 6},

    // Fault ride-through.
    ChangeIndex("Combo_FRTMode", 853),
    EnterFloat("Edit_T1Time", 100, 854),
    EnterInt("Edit_UacFault", 855),
    EnterInt("Edit_FRTU1", 856),
    EnterInt("Edit_DeadBandUmin", 857),
    EnterFloat("Edit_T2Time", 100, 858),
    EnterFloat("Edit_T3Time", 100, 859),
    EnterInt("Edit_DeadBandUmax", 860),
    EnterFloat("Edit_KFactor", 10, 861),
    ChangeIndex("Combo_HVRT_Mode", 48905),
    EnterInt("Edit_HVRT_V1", 48906),
    EnterInt("Edit_HVRT_V2", 48907),
    EnterFloat("Edit_HVRT_T1", 100, 48908),
    EnterFloat("Edit_HVRT_T2", 100, 48909),
    EnterInt("Edit_FRT_Hysteresis", 48911),
    EnterInt("Edit_FRT_V_CHG", 48912),
    EnterFloat("Edit_FRT_V_CHG_T", 100, 48913),
    EnterFloat("Edit_FRT_VunbalThreshold", 10, 48914),

    // PV dark-current mode: bit commands on HR 48976 (0x8000 + bit sets it).
    PressWord("Radio_DarkCurrentEnable", 48976, 0x8001),
    PressWord("Radio_DarkCurrentDisable", 48976, 0x0001),
    PressWord("Radio_DarkCurrentPowerON", 48976, 0x8002),
    PressWord("Radio_DarkCurrentPowerOFF", 48976, 0x0002),
    Labelled(ChangeIndex("Combo_DarkCurrentStringSelect", 48978), "Label_DarkCurrentStringSelect"),
    Labelled(Mapped(ChangeIndex("Combo_DarkCurrentStringCurrent", 48979), kStringCurrents),
             "Label_DarkCurrentStringCurrent"),
    PressWord("Radio_DarkCurrentTime10Min", 48980, 600),
    PressWord("Radio_DarkCurrentTime20Min", 48980, 1200),
    PressWord("Radio_DarkCurrentTime30Min", 48980, 1800),
    PressWord("Radio_DarkCurrentTime60Min", 48980, 3600),
    PressWord("Radio_DarkCurrentTime90Min", 48980, 5400),
    PressWord("Radio_DarkCurrentTime120Min", 48980, 7200),

    // Arc detection: the coil set means detection is disabled.
    PressCoil("Radio_ARC_Enable", 24652, false),
    PressCoil("Radio_ARC_Disable", 24652, true),
    ClickWord("Btn_ARC_SelfTest", 24675, 0xFF00, 5),
    ClickWord("Btn_ARC_Unlock", 48384, 1, 6),

    // Islanding, anti-islanding, anti-PID.
    Mapped(ChangeIndex("Combo_IslandingMode", 33580), kIslandingModes),
    ChangeIndex("Combo_IslandingMode2", 33648, 3648),
    WithCode(Mapped(ChangeIndex("Combo_AntiIslandMode", 33648), kAntiIslandModes), 648),
    EnterInt("Edit_AntiPidTripTime", 25419),

    // DC switch.
    PressCoil("Radio_DC_SwitchON", 24635, true),
    PressCoil("Radio_DC_SwitchOFF", 24635, false),

    // Dry contacts and their test.
    ChangeIndex("Combo_DryContact1_Mode", 48173),
    ChangeIndex("Combo_DryContact2_Mode", 48174),
    testPairRow("Btn_DryContactTest3PON", 417),
    testPairRow("Btn_DryContactTest3POFF", 418),

    // Rapid shut-down (the ninth dry-contact 1 mode) and remote control.
    PressWord("Radio_RapidShutdownON", 48173, 8),
    PressWord("Radio_RapidShutdownOFF", 48173, 0),
    ChangeIndex("Combo_Japan_RemoteCtrlMode", 25409),
};

} // namespace

std::span<const SettingRow> ActivePowerRows()
{
    return kActivePowerRows;
}

} // namespace pv::settings
