// The setting handlers of the Japanese pages: the protection mask and the
// protection block beside it, the Japan Set coils, the reverse-power relay
// inputs, the anti-islanding gains, the re-paralleling frequency, and the
// user settings of the current and the older single-phase firmware and of
// the three-phase models.
//
// A mask radio queues code 6500 with its register, its bit and on or off,
// never a whole word: the executor reads the register and changes that one
// bit of what the inverter holds at that moment.

#include "app/settings.h"

namespace pv::settings {

namespace {

using K = ControlKind;

constexpr quint32 kProtectCode = 6500;

constexpr SettingRow maskRow(const char *c, quint32 reg, quint16 bit, bool on)
{
    return {.control = c, .kind = K::Radio, .event = Event::Press, .constant = bit, .reg = reg,
            .code = kProtectCode, .rule = on ? Rule::MaskSet : Rule::MaskClear};
}
// Two rows of one bit: its ON and its OFF radio.
#define PV_MASK_PAIR(stem, reg, bit) maskRow(stem "ON", reg, bit, true), maskRow(stem "OFF", reg, bit, false)
// The ON and the OFF radio of one coil.
#define PV_COIL_PAIR(on, off, coil) PressCoil(on, coil, true), PressCoil(off, coil, false)

constexpr SettingRow protectWord(const char *c, quint32 reg, qint32 value)
{
    return WithCode(PressWord(c, reg, value), kProtectCode);
}
constexpr SettingRow ranged(SettingRow row, qint32 min, qint32 max, const char *message)
{
    row.min = min;
    row.max = max;
    row.rangeMessage = message;
    return row;
}
constexpr SettingRow clickRadio(const char *c, quint32 reg, qint32 value)
{
    return {.control = c, .kind = K::Radio, .event = Event::Click, .input = Input::Const, .constant = value,
            .reg = reg, .code = 6};
}
constexpr SettingRow itemRow(const char *c, quint32 reg)
{
    return {.control = c, .kind = K::Combo, .event = Event::Change, .input = Input::Item, .reg = reg, .code = 6};
}

// 0 for the external switch, 2 for the internal one.
constexpr qint32 kSwitchKinds[] = {0, 2};
// "0.5" to "2" seconds in hundredths.
constexpr qint32 kSetTimesHundredths[] = {50, 100, 150, 200};
// "OFF", "0.1 Hz" .. "1.0 Hz" in hundredths of a hertz.
constexpr qint32 kPopfSteps[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
// The third item is voltage-rise suppression in the reactive-mode numbering.
constexpr qint32 kSuppressionModeCodes[] = {0, 1, 8};

constexpr quint32 kMask1 = 33648, kMask2 = 33658;

// The reverse-power relay's two external trigger inputs: their flags words
// take bit commands (0x8000 plus the bit sets it, the bit alone clears it);
// the unlock word releases an input's lock by its bit.
constexpr quint32 kRprFlags1 = 52672, kRprFlags2 = 52675, kRprUnlock = 25411;
constexpr qint32 kSetBits = 0x8000;
constexpr qint32 kRprEnabled = 0x0001, kRprNormallyOpen = 0x0002, kRprManualReconnect = 0x0004;
// One input's six radios and its reconnect time (the word after its flags).
#define PV_RPR_INPUT(n, flags)                                                                     \
    clickRadio("Radio_RPR" #n "Enabled", flags, kSetBits | kRprEnabled),                             \
        clickRadio("Radio_RPR" #n "Disabled", flags, kRprEnabled),                                   \
        clickRadio("Radio_RPR" #n "NormalOpen", flags, kSetBits | kRprNormallyOpen),                 \
        clickRadio("Radio_RPR" #n "NormalClose", flags, kRprNormallyOpen),                           \
        clickRadio("Radio_RPR" #n "ReconnectAuto", flags, kRprManualReconnect),                      \
        clickRadio("Radio_RPR" #n "ReconnectManual", flags, kSetBits | kRprManualReconnect),         \
        EnterInt("Edit_RPR" #n "ReconnectTime", flags + 1)

const SettingRow kJapanSettingRows[] = {
    // Protection settings.
    PV_COIL_PAIR("Radio_JapanThermalProtectOn", "Radio_JapanThermalProtectOff", 24617),
    protectWord("Radio_JapanRCMUOn", 25356, 1),
    protectWord("Radio_JapanRCMUOff", 25356, 0),
    protectWord("Radio_JapanGroundFaultOn", 25366, 1),
    protectWord("Radio_JapanGroundFaultOff", 25366, 0),
    ranged(EnterInt("Edit_JapanProtect_UserPowerLimit", 33595), 0, 5920, "Please input 0~5920"),
    PV_MASK_PAIR("Radio_JapanAntiActive", kMask1, 0x0001),
    PV_MASK_PAIR("Radio_JapanAntiPassive", kMask1, 0x0002),
    PV_MASK_PAIR("Radio_JapanInherent", kMask1, 0x0004),
    PV_MASK_PAIR("Radio_JapanAdditional", kMask1, 0x0008),
    PV_MASK_PAIR("Radio_JapanL1L2OVR", kMask1, 0x0010),
    PV_MASK_PAIR("Radio_JapanL1L2UVR", kMask1, 0x0020),
    PV_MASK_PAIR("Radio_JapanL1L2OFR", kMask1, 0x0040),
    PV_MASK_PAIR("Radio_JapanL1L2UFR", kMask1, 0x0080),
    PV_MASK_PAIR("Radio_JapanLNOVR", kMask1, 0x0100),
    PV_MASK_PAIR("Radio_BrenloBatteryStandy", kMask1, 0x1000),
    PV_MASK_PAIR("Radio_BrenloReverseDetect", kMask1, 0x2000),
    PV_MASK_PAIR("Radio_JapanEnaBackToNormalMode", kMask2, 0x0001),
    PV_MASK_PAIR("Radio_JapanFlicker1_SW", kMask2, 0x0002),
    PV_MASK_PAIR("Radio_JapanFlicker2_SW", kMask2, 0x0004),
    protectWord("Radio_JapanInitAction1", 33659, 0),
    protectWord("Radio_JapanInitAction2", 33659, 1),
    protectWord("Radio_JapanInitAction3", 33659, 2),

    // Japan Set.
    PV_COIL_PAIR("Radio_StartON", "Radio_StartOFF", 24576),
    PV_COIL_PAIR("Radio_24577SA", "Radio_24577GT", 24577),
    PV_COIL_PAIR("Radio_RCMU1ON", "Radio_RCMU1OFF", 24595),
    PV_COIL_PAIR("Radio_RepairONJapan", "Radio_RepairOFFJapan", 24609),
    // The countdown speeds up through the repair coil.
    ClickWord("Btn_CountSpeedup", 24609, 0xFF00, 5),
    PV_COIL_PAIR("Radio_ThermalDisON", "Radio_ThermalDisOFF", 24617),
    ClickWord("Btn_EventReset", 24624, 0xFF00, 5),
    PV_COIL_PAIR("Radio_DefaultON", "Radio_DefaultOFF", 24626),
    PV_COIL_PAIR("Radio_GfONJapan", "Radio_GfOFFJapan", 24641),
    PV_COIL_PAIR("Radio_RCMU2ON", "Radio_RCMU2OFF", 24642),
    PV_COIL_PAIR("Radio_ParllModeON", "Radio_ParllModeOFF", 24649),
    ClickWord("Btn_LedTestON", 24713, 0xFF00, 5),
    ClickWord("Btn_LedTestOFF", 24713, 0, 5),
    ClickCode("Btn_EnergyReset", K::Button, 40),

    // Reverse-power relay inputs.
    PV_RPR_INPUT(1, kRprFlags1),
    PV_RPR_INPUT(2, kRprFlags2),
    ClickWord("Btn_RPR1TrigUnlock", kRprUnlock, kSetBits | 0x0008),
    ClickWord("Btn_RPR2TrigUnlock", kRprUnlock, kSetBits | 0x0010),

    // Anti-islanding gains and the re-paralleling frequency.
    EnterInt("Edit_JapanFreqFBGain1", 48235),
    EnterInt("Edit_JapanMaxInjReactivePow1", 48236),
    Mapped(ChangeIndex("Combo_JP_POPF", 25376), kPopfSteps),

    // User settings of the current single-phase firmware: most registers
    // hold the item index of the list.
    ChangeIndex("Combo_JapOVR", 25344),
    ChangeIndex("Combo_JapUVR", 25345),
    ChangeIndex("Combo_JapVST", 25346),
    ChangeIndex("Combo_JapanOVR_SetTime", 25346),
    ChangeIndex("Combo_JapOFR60", 25347),
    ChangeIndex("Combo_JapUFR60", 25348),
    ChangeIndex("Combo_JapFST", 25349),
    ChangeIndex("Combo_JapRT", 25350),
    ChangeIndex("Combo_JapSuppVolt", 25351),
    ChangeIndex("Combo_JapIslandPass", 25352),
    ChangeIndex("Combo_JapSupLevel", 25353),
    ChangeIndex("Combo_JapOFR50", 25354),
    ChangeIndex("Combo_JapUFR50", 25355),
    ChangeIndex("Combo_JapRCMU", 25356),
    ChangeIndex("Combo_JapInOutDoor", 25357),
    ChangeIndex("Combo_JapConstPF", 25358),
    ChangeIndex("Combo_JapQU_PU", 25359),
    ChangeIndex("Combo_JapQU_PF", 25360),
    ChangeIndex("Combo_JapPMM", 25361),
    ranged(EnterInt("Edit_JapAPP", 25362), 0, 100, "Please input 0~100"),
    itemRow("Combo_JapAPS", 25363),
    ChangeIndex("Combo_JapActiveIslanding", 25364),
    ChangeIndex("Combo_JapRPRStandbyTime", 25365),
    ChangeIndex("Combo_JapGroundFault", 25366),
    ChangeIndex("Combo_JapanSetMainLoadCal", 25367),
    ChangeIndex("Combo_JapanCurrBackflowProtect", 25368),
    ChangeIndex("Combo_JapanTraceLoad", 25369),
    Mapped(ChangeIndex("Combo_JapanStandaloneOperation", 25374), kSwitchKinds),
    Mapped(ChangeIndex("Combo_JapanStandaloneLineSet", 25374), kSwitchKinds),
    // 3 manual, 4 automatic switching.
    ChangeIndex("Combo_JapanStandaloneAutoSwitch", 25409, 6, 3),
    ChangeIndex("Combo_Hybrid_System_Device_Setting", 25659),
    ranged(EnterInt("Edit_JapIDsetting", 44040), 1, 32, "Please input 1~32"),
    Mapped(ChangeIndex("Combo_JapanUVR_SetTime", 48135), kSetTimesHundredths),
    Mapped(ChangeIndex("Combo_JapUFRDelayTime", 48147), kSetTimesHundredths),
    EnterInt("Edit_JapanFreqFBGain", 48235),
    EnterInt("Edit_JapanMaxInjReactivePow", 48236),

    // The older firmware's panel: the same registers, its own lists.
    ClickWord("Btn_ReturnToDefault", 24691, 0xFF00, 5),
    ChangeIndex("Combo_JapOVR_Old", 25344),
    ChangeIndex("Combo_JapUVR_Old", 25345),
    ChangeIndex("Combo_JapVST_Old", 25346),
    ChangeIndex("Combo_JapOFR60_Old", 25347),
    ChangeIndex("Combo_JapUFR60_Old", 25348),
    ChangeIndex("Combo_JapFST_Old", 25349),
    ChangeIndex("Combo_JapRT_Old", 25350),
    ChangeIndex("Combo_JapSuppVolt_Old", 25351),
    ChangeIndex("Combo_JapIslandPass_Old", 25352),
    ChangeIndex("Combo_JapSupLevel_Old", 25353),
    ChangeIndex("Combo_JapOFR50_Old", 25354),
    ChangeIndex("Combo_JapUFR50_Old", 25355),
    ChangeIndex("Combo_JapRCMU_Old", 25356),
    ChangeIndex("Combo_JapInOutDoor_Old", 25357),
    ChangeIndex("Combo_JapConstPF_Old", 25358),
    ChangeIndex("Combo_JapQU_PU_Old", 25359),
    ChangeIndex("Combo_JapQU_PF_Old", 25360),
    ChangeIndex("Combo_JapPMM_Old", 25361),
    EnterInt("Edit_JapAPP_Old", 25362),
    itemRow("Combo_JapAPS_Old", 25363),
    EnterInt("Edit_JapIDsetting_Old", 44040),

    // Three-phase models.
    PressWord("Radio_Japan3P_Country50Hz", 797, 45),
    PressWord("Radio_Japan3P_Country60Hz", 797, 46),
    ChangeIndex("Combo_Japan3P_ActivePowerMode", 798),
    SignedWord(EnterInt("Edit_Japan3P_PowerManage", 799)),
    // The executor waits 500 ms after the coil write.
    PV_COIL_PAIR("Radio_Japan3P_RemoteON", "Radio_Japan3P_RemoteOFF", 24576),
    PV_COIL_PAIR("Radio_Japan3P_InsulationON", "Radio_Japan3P_InsulationOFF", 24641),
    PV_COIL_PAIR("Radio_Japan3P_GroundCurrentON", "Radio_Japan3P_GroundCurrentOFF", 24642),
    EnterFloat("Edit_Japan3P_UHighOff", 10, 33552),
    EnterFloat("Edit_Japan3P_UHighOffTime", 100, 33553),
    EnterFloat("Edit_Japan3P_ULowOff", 10, 33555),
    EnterFloat("Edit_Japan3P_ULowOffTime", 100, 33556),
    EnterFloat("Edit_Japan3P_FHighOff", 100, 33568),
    EnterFloat("Edit_Japan3P_FHighOffTime", 100, 33569),
    EnterFloat("Edit_Japan3P_FLowOff", 100, 33571),
    EnterFloat("Edit_Japan3P_FLowOffTime", 100, 33572),
    Mapped(ChangeIndex("Combo_Japan3P_VoltageSuppressionMode", 33616), kSuppressionModeCodes),
    // The islanding methods are bits 0-1 of the mask word: code 648 keeps
    // the others.
    ChangeIndex("Combo_Japan3P_RunST_Mode", kMask1, 648),
    EnterFloat("Edit_Japan3P_ReclosureTime", 100, 48154),
    // Bit commands on the grid-lock word: 0x8000 plus the bit sets it.
    PressWord("Radio_Japan3P_GridLockON", 48158, 0x8002),
    PressWord("Radio_Japan3P_GridLockOFF", 48158, 0x0002),
    EnterInt("Edit_Japan3P_InvID", 48163),
    EnterInt("Edit_Japan3P_PowerManageTime", 48514),
    SignedWord(EnterFloat("Edit_Japan3P_PowerSuppress", 100, 48769)),
    EnterFloat("Edit_Japan3P_ReactiveStartVoltage", 10, 48790),
    EnterFloat("Edit_Japan3P_ReactivePF", 100, 48791),
    EnterFloat("Edit_Japan3P_ReactiveSuppressVoltage", 10, 48792),
    EnterInt("Edit_Japan3P_SuppressLevel", 48793),
    ClickCode("Btn_Japan3P_GridUnlock", K::Button, 166),
};

#undef PV_MASK_PAIR
#undef PV_COIL_PAIR
#undef PV_RPR_INPUT

} // namespace

std::span<const SettingRow> JapanPageRows()
{
    return kJapanSettingRows;
}

} // namespace pv::settings
