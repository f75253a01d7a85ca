// The layout-edit popup menu: every item of the menu in its order, as rows
// of one table. A row puts its block on the current page, sets its option
// member and calls its hook and its applier; the few rows that set controls
// of their own share those functions with the profile choice.

#include "designer/popupmenu.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMenu>

#include <algorithm>

namespace pv {

namespace {

using M = ui::TForm_Main;

// The two overloads pick the width from the member's own type, so a row names its member and
// cannot store it in the wrong slot. A member that is neither an int nor a quint8 matches neither
// overload and the row does not compile.
constexpr OptionMember opt(int TForm_Main::*member)
{
    // One slot is filled and the other stays null. Pop_Click relies on this to tell which width to
    // write, and set() to tell that there is an option at all.
    return {member, nullptr};
}
// Counterpart for one-byte members. Row values are plain ints and are narrowed to quint8 in
// Pop_Click, so a row using this overload must keep its value within 0 to 255.
constexpr OptionMember opt(quint8 TForm_Main::*member)
{
    return {nullptr, member};
}

// The block is a pointer to member, not a panel, so the table needs no window to exist. Pop_Click
// resolves it against the window it runs on. Rows made here carry no option, hence choosing one
// moves a block but saves nothing.
constexpr PopMenuItem Show(const char *path, const char *caption, int tag, VclPanel *M::*block)
{
    // These helpers fill PopMenuItem by position. Reordering or inserting a field in the struct
    // shifts what each argument lands in, so the helpers have to be changed along with it.
    return {path, caption, tag, block};
}
// The option member := value, after the block (if any) is shown.
constexpr PopMenuItem Set(const char *path, const char *caption, int tag, VclPanel *M::*block, OptionMember option,
                          int value)
{
    // A null block is allowed and leaves the page as it is: "Lock", tag 1210, only stores 1 in
    // WritePermission. Having an option is also what makes Pop_Click save the designer options
    // after the choice.
    return {path, caption, tag, block, option, value};
}
// ... then the applier with its argument.
constexpr PopMenuItem Variant(const char *path, const char *caption, int tag, VclPanel *M::*block,
                              OptionMember option, int value, OptionApplier applier, int argument)
{
    // The stored value and the applier's argument are separate because they can differ. "Auto
    // 3P(L-L/L-N)" stores 0 in ShowAcMode and "Single Phase" stores 3, yet both call
    // AcVoltageCaptions with -1, while "Engineer" uses 2 for both.
    return {path, caption, tag, block, option, value, applier, argument};
}
// ... then a function of the row's value that sets controls itself.
constexpr PopMenuItem Hooked(const char *path, const char *caption, int tag, VclPanel *M::*block,
                             OptionMember option, int value, void (*hook)(TForm_Main &, int))
{
    // The empty applier and the 0 are there only to reach the hook, which is the last field. The
    // option may be {} too: the temperature rows pass it, so their hook runs with 0 and nothing is
    // stored or saved.
    return {path, caption, tag, block, option, value, {}, 0, hook};
}
// The row still needs a tag of its own. Pop_Click then finds it, skips every optional step and
// goes straight to refreshing the check marks, whereas an unknown tag would return before that
// refresh.
constexpr PopMenuItem Nothing(const char *path, const char *caption, int tag)
{
    // Block, option, applier and hook all keep their empty defaults from the struct, and those
    // defaults are what Pop_Click tests for.
    return {path, caption, tag};
}
// The path decides which menu gets the line: "Config Page" draws it inside that submenu, ""
// between the top-level entries. Its place among the neighbours is simply its place in the table.
constexpr PopMenuItem Sep(const char *path)
{
    // The caption "-" is the mark BuildScrollPopMenu looks for, so no real item may use it. The
    // tag stays 0, which keeps the row out of the lookup by tag.
    return {path, "-"};
}

// The temperature titles are not profile options: the profile only
// supplies them when it is read.
void customerTemperatureTitles(TForm_Main &w, int)
{
    // Titles and labels are paired by index, so the two arrays must keep the same order and
    // length. "Boost/Buck" at index 2 goes to Label_TemperTitle13.
    const char *const titles[] = {"Ambient", "Boost", "Boost/Buck", "Inverter"};
    // The labels are read from the window passed in at each call, so the array must stay local
    // rather than static.
    QLabel *const labels[] = {w.Label_TemperTitle11, w.Label_TemperTitle12, w.Label_TemperTitle13,
                              w.Label_TemperTitle14};
    // The bound is written out, not derived from the arrays. Adding a title means extending both
    // arrays and this number together.
    for (int i = 0; i < 4; ++i)
        vcl::setCaption(labels[i], QString::fromLatin1(titles[i]));
}

// The unnamed int is the row's value, which this function has no use for. It has to stay in the
// signature because the table's hook field holds one function type for all rows.
void ntcTemperatureTitles(TForm_Main &w, int)
{
    QLabel *const labels[] = {w.Label_TemperTitle21, w.Label_TemperTitle22, w.Label_TemperTitle23,
                              w.Label_TemperTitle24, w.Label_TemperTitle25, w.Label_TemperTitle26,
                              w.Label_TemperTitle27, w.Label_TemperTitle28};
    // Labels are numbered from 1 and the array from 0, hence i + 1: index 0 gives "T_NTC1" and
    // index 7 gives "T_NTC8". The bound must match the eight labels listed above.
    for (int i = 0; i < 8; ++i)
        vcl::setCaption(labels[i], QStringLiteral("T_NTC%1").arg(i + 1));
}

// The hook field is a plain function pointer and cannot hold a member function, so this forwards
// to the window's own method. Its row has neither block nor option, so choosing it leaves the page
// and the saved options alone.
void startServer(TForm_Main &w, int)
{
    w.StartServer();
}

// The sign convention changes what the reactive-power settings write, so
// "Ind+ ; Cap-" and "Ind- ; Cap+" leave it as the window's start set it.
const PopMenuItem kItems[] = {
    // "Main Page"
    Set("Main Page|1. Version", "No Date Code", 1010, &M::Group_Version, opt(&TForm_Main::VersionShowDateCode), 0),
    Set("Main Page|1. Version", "Show Date Code", 1011, &M::Group_Version, opt(&TForm_Main::VersionShowDateCode), 1),
    Hooked("Main Page|2. Status|Option", "Const Volt.", 1025, nullptr, opt(&TForm_Main::ConstVoltShow), 1, &ShowConstVoltRow),
    Hooked("Main Page|2. Status|Option", "No Const Volt.", 1026, nullptr, opt(&TForm_Main::ConstVoltShow), 0, &ShowConstVoltRow),
    Set("Main Page|2. Status", "3P", 1020, &M::Group_Status, opt(&TForm_Main::InverterState), 0),
    Set("Main Page|2. Status", "1P", 1021, &M::Group_Status, opt(&TForm_Main::InverterState), 1),
    Variant("Main Page|3.Output|Option", "Auto 3P(L-L/L-N)", 1030, nullptr, opt(&TForm_Main::ShowAcMode), 0, OptionApplier::AcVoltageCaptions, -1),
    Variant("Main Page|3.Output|Option", "Engineer", 1032, nullptr, opt(&TForm_Main::ShowAcMode), 2, OptionApplier::AcVoltageCaptions, 2),
    Variant("Main Page|3.Output|Option", "Title:Output", 1036, nullptr, opt(&TForm_Main::ShowAcTitle), 0, OptionApplier::AcTitle, 0),
    Variant("Main Page|3.Output|Option", "Title: VAB...", 1037, nullptr, opt(&TForm_Main::ShowAcTitle), 1, OptionApplier::AcTitle, 1),
    Variant("Main Page|3.Output|Option", "Single Phase", 1038, nullptr, opt(&TForm_Main::ShowAcMode), 3, OptionApplier::AcVoltageCaptions, -1),
    Show("Main Page|3.Output", "1. Output 1", 103, &M::Group_GetAC1),
    Show("Main Page|3.Output", "2. Output 2", 104, &M::Group_GetAC2),
    Show("Main Page|3.Output", "3. Output 3", 105, &M::Group_GetAC3),
    Show("Main Page|3.Output", "4. LN && ST", 1034, &M::Group_LN_ST),
    Show("Main Page|3.Output", "5.Max Output", 1035, &M::Group_MaxOutputValue),
    Show("Main Page|3.Output", "6. Max/Min Freq", 1039, &M::Group_MaxMinFreqRecord),
    Show("Main Page|3.Output", "7. Repowering Mode", 10310, &M::Group_RepoweringMode),
    Show("Main Page|3.Output", "8. Max Output Occur Time", 10311, &M::Group_MaxOutputOccurTime),
    Show("Main Page|4. Input", "1. Input 1", 1061, &M::Group_GetDC1),
    Show("Main Page|4. Input", "2. Input 2", 1062, &M::Group_GetDC2),
    Show("Main Page|4. Input", "3. Input 3", 1063, &M::Group_GetDC3),
    Show("Main Page|4. Input", "4. Input 4", 1064, &M::Group_GetDC4),
    Show("Main Page|4. Input", "5. Input 5", 1065, &M::Group_GetDC5),
    Show("Main Page|4. Input", "6. Input 6", 1066, &M::Group_GetDC6),
    Show("Main Page|4. Input", "7. Input 7", 1067, &M::Group_GetDC7),
    Show("Main Page|4. Input", "8. Input 8", 1068, &M::Group_GetDC8),
    Show("Main Page|4. Input", "9. Input 9", 1069, &M::Group_GetDC9),
    Show("Main Page|4. Input", "10. Input 10", 10610, &M::Group_GetDC10),
    Show("Main Page|4. Input", "11. Input 11", 10611, &M::Group_GetDC11),
    Show("Main Page|4. Input", "12. Input 12", 10612, &M::Group_GetDC12),
    Show("Main Page|4. Input", "7. String Current 1", 10650, &M::Group_StringCurr),
    Show("Main Page|4. Input", "8. String Current 2", 10651, &M::Group_StringCurr2),
    Show("Main Page|4. Input", "9. Max Input 1", 10660, &M::Group_MaxInputValue),
    Show("Main Page|4. Input", "10. Max Input2", 10661, &M::Group_MaxInputValue2),
    Show("Main Page|4. Input", "10. Max Input Occur Time 1", 10662, &M::Group_MaxInputOccurTime1),
    Show("Main Page|4. Input", "11. Max Input Occur Time 2", 10663, &M::Group_MaxInputOccurTime2),
    Show("Main Page|5.VBus", "1. VBus", 110, &M::Group_GetVbus),
    Show("Main Page|5.VBus", "2. Total Bus", 1101, &M::Group_GetTotalBus),
    Show("Main Page", "6. Total Power", 111, &M::Group_TotalPower),
    Hooked("Main Page|7. Temperature", "Customer", 1120, &M::Group_Temper1, {}, 0, &customerTemperatureTitles),
    Hooked("Main Page|7. Temperature", "NTC", 1121, &M::Group_Temper2, {}, 0, &ntcTemperatureTitles),
    Show("Main Page|8. Test Value", "Normal", 1141, &M::Group_TestValue),
    Show("Main Page|8. Test Value", "Specify", 1142, &M::Group_TestValueSpecify),
    Show("Main Page|8. Test Value", "Page 6", 1143, &M::Group_TestValuePage6),
    Show("Main Page|9. Energy", "Today / Life", 1151, &M::Group_OutputPower),
    Show("Main Page|9. Energy", "Energy - Day", 1152, &M::Group_DailyEnergy),
    Show("Main Page|9. Energy", "Energy - Month", 1153, &M::Group_MonthlyEnergy),
    Sep("Main Page"),
    Show("Main Page", "10. Insulation", 116, &M::Group_Insulation),
    Show("Main Page", "11. DC Injection", 117, &M::Group_DcInj),
    Show("Main Page", "12. Ground Current", 118, &M::Group_GroundCurr),
    Show("Main Page", "13. Inv Time", 119, &M::Group_InvTime),
    Show("Main Page", "14. Stand Alone", 120, &M::Group_StandAlone3P),
    Set("Main Page|15. Write Permission", "Lock", 1210, nullptr, opt(&TForm_Main::WritePermission), 1),
    Set("Main Page|15. Write Permission", "Unlock", 1211, nullptr, opt(&TForm_Main::WritePermission), 0),
    Show("Main Page|16. Internal Meter", "Phase U", 1301, &M::Group_InternalMeterPhaseU),
    Show("Main Page|16. Internal Meter", "Phase W", 1302, &M::Group_InternalMeterPhaseW),
    Show("Main Page|16. Internal Meter", "Phase U+W", 1303, &M::Group_InternalMeterPhaseUW),
    Sep(""),
    // "Config Page"
    Hooked("Config Page|1. Country Set|Option", " Language", 2012, nullptr, opt(&TForm_Main::LanguageSelect), 1, &ShowLanguageRow),
    Hooked("Config Page|1. Country Set|Option", "No  Language", 2013, nullptr, opt(&TForm_Main::LanguageSelect), 0, &ShowLanguageRow),
    Hooked("Config Page|1. Country Set|Option", "Start up", 2014, nullptr, opt(&TForm_Main::StartUpTimeSelect), 1, &ShowStartUpTimeRow),
    Hooked("Config Page|1. Country Set|Option", "No Start up", 2015, nullptr, opt(&TForm_Main::StartUpTimeSelect), 0, &ShowStartUpTimeRow),
    Set("Config Page|1. Country Set", "Country", 2010, &M::Group_Country, opt(&TForm_Main::ReclosureTimeRate), 10),
    Hooked("Config Page|2. Uac Protection", "Vac1", 2021, &M::Group_UacProtection, opt(&TForm_Main::VacProtectSet), 0, &ApplyVacProtectVariant),
    Hooked("Config Page|2. Uac Protection", "Vac1 && Vac2", 2022, &M::Group_UacProtection, opt(&TForm_Main::VacProtectSet), 1, &ApplyVacProtectVariant),
    Hooked("Config Page|2. Uac Protection", "RULE 21", 2023, &M::Group_UacProtection, opt(&TForm_Main::VacProtectSet), 2, &ApplyVacProtectVariant),
    Hooked("Config Page|2. Uac Protection", "HECO", 2024, &M::Group_UacProtection, opt(&TForm_Main::VacProtectSet), 3, &ApplyVacProtectVariant),
    Variant("Config Page|3. Freq. Protection", "Display", 2030, &M::Group_FreqProtection, opt(&TForm_Main::ShowGsFacMode), 0, OptionApplier::FreqProtectCaptions, 0),
    Variant("Config Page|3. Freq. Protection", "USA", 2031, &M::Group_FreqProtection, opt(&TForm_Main::ShowGsFacMode), 1, OptionApplier::FreqProtectCaptions, 1),
    Variant("Config Page|3. Freq. Protection", "HECO", 2032, &M::Group_FreqProtection, opt(&TForm_Main::ShowGsFacMode), 2, OptionApplier::FreqProtectCaptions, 2),
    Variant("Config Page|3. Freq. Protection", "After Grid Fault", 2033, &M::Group_FreqProtection, opt(&TForm_Main::ShowGsFacMode), 3, OptionApplier::FreqProtectCaptions, 3),
    Sep("Config Page"),
    Show("Config Page", "4. Error Event", 204, &M::Group_ErrorEvent),
    Show("Config Page", "5. Extended Error Event", 205, &M::Group_ExtendedErrorEvent),
    Show("Config Page", "6. Error List(Japan)", 206, &M::Group_JapanErrorList),
    Show("Config Page", "7. Comm Protection", 207, &M::Group_CommProtection),
    Show("Config Page", "8. AC Terminal", 208, &M::Group_AcTerminal),
    Show("Config Page|9. Derating Record", "1. OPV", 2090, &M::Group_DeratingRecordsOPV),
    Show("Config Page|9. Derating Record", "2. Vin", 2091, &M::Group_DeratingRecordsVin),
    Show("Config Page|9. Derating Record", "3. OPV_Lo", 2092, &M::Group_DeratingRecordsOPVLo),
    Show("Config Page|9. Derating Record", "4. Thermal", 2093, &M::Group_DeratingRecordsThermal),
    Show("Config Page|9. Derating Record", "5. PM", 2094, &M::Group_DeratingRecordsPM),
    Show("Config Page|9. Derating Record", "6. PF", 2095, &M::Group_DeratingRecordsPF),
    Show("Config Page|9. Derating Record", "7. Ramp Up", 2096, &M::Group_DeratingRecordsRampUp),
    Show("Config Page|9. Derating Record", "8. Others", 2097, &M::Group_DeratingRecordsOthers),
    Show("Config Page", "10. EPO", 210, &M::Group_EPO),
    Show("Config Page", "11. Derating Reocrds", 211, &M::Group_DeratingRecords),
    Show("Config Page", "12. Rapid Shutdown", 212, &M::Group_RapidShutdown),
    Show("Config Page", "13. Shadow MPPT", 213, &M::Group_ShadowMPPT),
    Show("Config Page", "14. Warning Event", 214, &M::Group_WarnEvent),
    Show("Config Page", "15.MaxApparentPower(K340TR)", 215, &M::Group_MaxApparentPowerK340TR),
    Show("Config Page", "16.Inv Relay Times", 216, &M::Group_InvRelayTimes),
    Show("Config Page|17. PV Array Wiring", "Switch", 2171, &M::Group_PVArrayWiring),
    Show("Config Page|17. PV Array Wiring", "Display", 2172, &M::Group_PVArrayDisplay),
    Variant("Config Page|18. Fan Fail", "F0 ~ F15", 2180, &M::Group_FanFail, opt(&TForm_Main::FanFailOption), 0, OptionApplier::FanFailOption, 0),
    Variant("Config Page|18. Fan Fail", "F0 ~ F31", 2181, &M::Group_FanFail, opt(&TForm_Main::FanFailOption), 1, OptionApplier::FanFailOption, 1),
    Show("Config Page", "19. WiFi Function", 219, &M::Group_WifiFunction),
    Show("Config Page", "20. String Number Setting", 220, &M::Group_StringNumSet),
    Show("Config Page|21. Islanding", "Islanding", 2210, &M::Group_Islanding),
    Show("Config Page|21. Islanding", "Anti-Islanding", 2211, &M::Group_AntiIsland),
    Show("Config Page|21. Islanding", "Active / Passive", 2212, &M::Group_Islanding2),
    Show("Config Page|22. Fan Test", "Fan Test", 2221, &M::Group_FanTest),
    Show("Config Page|22. Fan Test", "Fan Noise ctrl", 2222, &M::Group_FanNoiseCtrl),
    Show("Config Page|22. Fan Test", "Fan Clean", 2223, &M::Group_FanCleanMode),
    Show("Config Page", "23. PLC Setting", 223, &M::Group_PLC_Setting),
    Show("Config Page", "24. ARC", 224, &M::Group_ARCTest),
    Show("Config Page", "25. Night Mode(JP)", 225, &M::Group_NightMode),
    Show("Config Page", "26. Enter Service", 226, &M::Group_EnterService),
    Show("Config Page|27. Error Count", "Error Count", 2270, &M::Group_ErrorCount),
    Show("Config Page|27. Error Count", "MoveON", 2271, &M::Group_ErrorCountMoveON),
    Show("Config Page", "28. Day Time PID", 228, &M::Group_DayTimePID),
    Sep(""),
    // "Ctrl Page"
    Nothing("Ctrl Page|0. Option", "Ind+ ; Cap-", 3000),
    Nothing("Ctrl Page|0. Option", "Ind- ; Cap+", 3001),
    Set("Ctrl Page|0. Option", "cos-phi 1%", 3002, nullptr, opt(&TForm_Main::CosPhiSet), 0),
    Set("Ctrl Page|0. Option", "cos-phi 0.1%", 3003, nullptr, opt(&TForm_Main::CosPhiSet), 1),
    Variant("Ctrl Page|1. Reactive Power", "Normal", 3010, &M::Group_ReactivePower, opt(&TForm_Main::ReactivePowerMode), 0, OptionApplier::ReactivePowerMode, 0),
    Variant("Ctrl Page|1. Reactive Power", "Japan", 3011, &M::Group_ReactivePower, opt(&TForm_Main::ReactivePowerMode), 1, OptionApplier::ReactivePowerMode, 1),
    Variant("Ctrl Page|1. Reactive Power", "Qref", 3012, &M::Group_ReactivePower, opt(&TForm_Main::ReactivePowerMode), 2, OptionApplier::ReactivePowerMode, 2),
    Variant("Ctrl Page|1. Reactive Power", "VDE", 3013, &M::Group_ReactivePower, opt(&TForm_Main::ReactivePowerMode), 3, OptionApplier::ReactivePowerMode, 3),
    Variant("Ctrl Page|2. Q(U) Ctrl", "Display", 3020, &M::Group_QUCtrl, opt(&TForm_Main::ShowQofUMode), 0, OptionApplier::QofUCaptions, 0),
    Variant("Ctrl Page|2. Q(U) Ctrl", "HECO", 3021, &M::Group_QUCtrl, opt(&TForm_Main::ShowQofUMode), 1, OptionApplier::QofUCaptions, 1),
    Show("Ctrl Page", "3. cos(φ) of P Ctrl", 303, &M::Group_CosPCtrl),
    Sep("Ctrl Page"),
    Variant("Ctrl Page|4. Active Power", "Normal", 3041, &M::Group_ActivePower, opt(&TForm_Main::ActivePowerMode), 0, OptionApplier::ActivePowerMode, 0),
    Variant("Ctrl Page|4. Active Power", "VDE", 3042, &M::Group_ActivePower, opt(&TForm_Main::ActivePowerMode), 1, OptionApplier::ActivePowerMode, 1),
    Show("Ctrl Page", "5. P-F Ctrl", 305, &M::Group_PFCtrl),
    Show("Ctrl Page", "6. P(U)Function", 306, &M::Group_PUFunction),
    Show("Ctrl Page", "7. FRT(LVFR)", 307, &M::Group_LVFR),
    Sep("Ctrl Page"),
    Show("Ctrl Page", "8. Multi-Function Relay", 308, &M::Group_RelayFunction1),
    Show("Ctrl Page", "9. Q by Night", 309, &M::Group_QbyNight),
    Show("Ctrl Page", "10. Cosphi(U)", 310, &M::Group_CosphiOfU),
    Show("Ctrl Page", "11. Q(P) Function Setting", 311, &M::Group_QofP),
    Show("Ctrl Page", "12. Anti-PID", 312, &M::Group_AntiPid),
    Show("Ctrl Page", "13. Dry Contact", 313, &M::Group_DryContact),
    Show("Ctrl Page", "14. Extend Cosphi P", 314, &M::Group_ExtendCosphiP),
    Show("Ctrl Page", "15. Q(P) 247 Function Setting", 315, &M::Group_QofP_247),
    Show("Ctrl Page", "16. Voltage Suppression", 316, &M::Group_VoltageSuppression),
    Show("Ctrl Page", "17. Dark Current", 317, &M::Group_DarkCurrent),
    Show("Ctrl Page", "18. FSM", 318, &M::Group_FSM),
    Show("Ctrl Page", "19. ROCOF", 319, &M::Group_ROCOF),
    Show("Ctrl Page", "20. Night Time Reactive Power", 320, &M::Group_NightTimeReactive),
    Show("Ctrl Page", "21. DC Switch Satae", 321, &M::Group_DC_SwitchState),
    Sep(""),
    // "Calibration"
    Show("Calibration", "Factory", 401, &M::Group_Factory),
    Show("Calibration", "V、I、P Gain", 402, &M::Group_VIPGain),
    Show("Calibration", "ADC count", 403, &M::Group_ADC),
    Show("Calibration", "Calibrate All", 404, &M::Group_CalibrateAll),
    Show("Calibration", "MPPT Switch", 405, &M::Group_MPPTSwitch),
    Show("Calibration", "到貨檢查", 406, &M::Group_ShipmentTest),
    Show("Calibration", "Write SN", 407, &M::Group_CS_WriteSN),
    Show("Calibration", "Calibrate SC", 408, &M::Group_CalibrateSC),
    Show("Calibration", "IV Curve", 409, &M::Group_IV_Curve),
    Sep(""),
    // "Custom"
    Show("Custom|Japan 1P", "Japan Set", 5020, &M::Group_JapanSet),
    Show("Custom|Japan 1P", "Active power control", 5022, &M::Group_JapanActivePower),
    Show("Custom|Japan 1P", "Daily Energy", 5023, &M::Group_DailyEnergy),
    Variant("Custom|Japan 1P|Japan User Setting", "New PxW", 50210, &M::Group_JapUserSet, opt(&TForm_Main::JapanUserSettingMode), 0, OptionApplier::JapanUserSettingMode, 0),
    Variant("Custom|Japan 1P|Japan User Setting", "Old PxW", 50211, &M::Group_JapUserSet, opt(&TForm_Main::JapanUserSettingMode), 1, OptionApplier::JapanUserSettingMode, 1),
    Variant("Custom|Japan 1P|Japan User Setting", "AC Coupling", 50212, &M::Group_JapUserSet, opt(&TForm_Main::JapanUserSettingMode), 2, OptionApplier::JapanUserSettingMode, 2),
    Variant("Custom|Japan 1P|Japan User Setting", "ALL", 50213, &M::Group_JapUserSet, opt(&TForm_Main::JapanUserSettingMode), 10, OptionApplier::JapanUserSettingMode, 10),
    Variant("Custom|Japan 1P|Japan User Setting", "Extend P26W", 50214, &M::Group_JapUserSet, opt(&TForm_Main::JapanUserSettingMode), 3, OptionApplier::JapanUserSettingMode, 3),
    Show("Custom|Japan 1P", "Japan User Setting(Old)", 5024, &M::Group_JapUserSet_Old),
    Show("Custom|Japan 1P", "Version", 5025, &M::Group_JapanVersion),
    Show("Custom|Japan 1P", "AC Coupling Test Mode", 5026, &M::Group_AcCouplingTest),
    Show("Custom|Japan 1P", "Ride-Through Check", 5027, &M::Group_RideThroughCheck),
    Show("Custom|Hybrid 3P", "BT Info", 5030, &M::Group_BT_Info),
    Show("Custom|Hybrid 3P", "BT CTRL", 5031, &M::Group_BT_CTRL),
    Show("Custom|Hybrid 3P", "Load1", 5032, &M::Group_LoadPower1),
    Show("Custom|Hybrid 3P", "Load2", 5033, &M::Group_LoadPower2),
    Show("Custom|Hybrid 3P", "Load3", 5034, &M::Group_LoadPower3),
    Show("Custom|Hybrid 3P", "Subsidy", 5035, &M::Group_Subsidy),
    Show("Custom|Hybrid 3P", "BT Module1", 5036, &M::Group_BT_Module1),
    Show("Custom|Hybrid 3P", "BT Module2", 5037, &M::Group_BT_Module2),
    Show("Custom|Hybrid 3P", "QN5.1", 5038, &M::Group_Qn51Info),
    Show("Custom|Hybrid 3P", "Master DCB", 5039, &M::Group_MasterDCB),
    Show("Custom|Hybrid 3P", "Slave DCB", 50310, &M::Group_SlaveDCB),
    Show("Custom|Hybrid 3P", "各保護機能のマスク設定", 50311, &M::Group_JapanProtectSet),
    Show("Custom|Vesmora Monitor", "パワコン", 5040, &M::Group_VesmoraMM),
    Show("Custom|Vesmora Monitor", "温度抑制_高温", 5041, &M::Group_VMR_ThermalEvent),
    Show("Custom|Vesmora Monitor", "電圧抑制_高圧", 5042, &M::Group_VMR_OpvEvent),
    Show("Custom|Vesmora Monitor", "入力電圧抑制_高圧", 5043, &M::Group_VMR_VinEvent),
    Show("Custom|Vesmora Monitor", "電圧抑制_低圧", 5044, &M::Group_VMR_OpvloEvent),
    Show("Custom|Vesmora Monitor", "SetPoint", 5045, &M::Group_VMR_SetPoint),
    Show("Custom|Vesmora Monitor", "パワコン", 5046, &M::Group_VMR_Energy),
    Show("Custom", "Energy Clone", 506, &M::Group_EnergyClone),
    Show("Custom|Australia", "Dry Contact Test", 5070, &M::Group_DryContactTest),
    Show("Custom|Australia", "AU/NZ Setting", 5071, &M::Group_AustraliaSet),
    Show("Custom|Australia", "P9Y Setting", 5072, &M::Group_P9YSetting),
    Show("Custom", "On-Site Repair", 508, &M::Group_OnSiteRepair),
    Show("Custom|3P Function", "DC Relay Accumulate Times", 5091, &M::Group_DcRelayAccTimes),
    Show("Custom|3P Function", "String Current Setting", 5092, &M::Group_StringCurrentSetting),
    Show("Custom|3P Function", "Ripple Control", 5093, &M::Group_RippleControl),
    Show("Custom|3P Function", "VDE4110 Rescue", 5094, &M::Group_VDE4110Rescue),
    Show("Custom|3P Function", "ΔT K340TR", 5095, &M::Group_CheckDiffT_K340),
    Show("Custom|3P Function", "K340 Derating Type", 5096, &M::Group_K340TR_DeratingType),
    Show("Custom|Japan 3P", "Japan Set", 5101, &M::Group_JapanSet3P),
    Show("Custom|Japan 3P", "User Setting(Japan)", 5102, &M::Group_UserSetJapan3P),
    Show("Custom|Japan 3P", "Remote Ctrl", 5103, &M::Group_Japan_RemoteCtrl),
    Show("Custom|Japan 3P", "Anti-Islanding Setting", 5104, &M::Group_AntiIslandingSetting),
    Show("Custom|Japan 3P", "RPR/OVGR", 5105, &M::Group_RPR_OVGR),
    Hooked("Custom|Power Meter", "3P", 5110, &M::Group_PowerMeterInfo, opt(&TForm_Main::PowerMeterMode), 3, &ApplyPowerMeterMode),
    Hooked("Custom|Power Meter", "1P", 5111, &M::Group_PowerMeterInfo, opt(&TForm_Main::PowerMeterMode), 1, &ApplyPowerMeterMode),
    Show("Custom|EV Charger", "BT Version", 5121, &M::Group_Version_BTDD),
    Show("Custom|EV Charger", "EV Version", 5122, &M::Group_Version_EV),
    Show("Custom|EV Charger", "EV Information", 5123, &M::Group_Information_EV),
    Show("Custom|Hybrid 1P", "Battery Info", 5131, &M::Group_HyBT_Info),
    Show("Custom|Hybrid 1P", "Setting for KTN", 5132, &M::Group_HybridSystemSetKTN),
    Show("Custom|Hybrid 1P", "QN4.2EX KTN", 5133, &M::Group_QN42EX_KTN),
    Show("Custom|Hybrid 1P", "Debug_KTN", 5134, &M::Group_KTN_DebugMode),
    Show("Custom", "再並列時許容周波数", 514, &M::Group_JP_POPF),
    Sep(""),
    // "Special"
    Show("Special|Poll", "Poll 01 (Unsigned)", 9010, &M::Group_Poll01),
    Show("Special|Poll", "Poll 02 (Unsigned)", 9011, &M::Group_Poll02),
    Show("Special|Poll", "Poll 03 (Signed)", 9012, &M::Group_Poll03),
    Show("Special|Poll", "Poll 04 (Hex)", 9013, &M::Group_Poll04),
    Show("Special|Mask", "Mask 1(150,25)", 9981, &M::Group_Mask1),
    Show("Special|Mask", "Mask 2 (150,25)", 9982, &M::Group_Mask2),
    Show("Special|Mask", "Mask 3 (150,25)", 9983, &M::Group_Mask3),
    Show("Special|Mask", "Mask 4 (75,25)", 9984, &M::Group_Mask4),
    Show("Special|Mask", "Mask 5 (75,25)", 9985, &M::Group_Mask5),
    Show("Special|Mask", "Mask 6 (160,50)", 9986, &M::Group_Mask6),
    Show("Special|Mask", "Mask 7 (160,90)", 9987, &M::Group_Mask7),
    Hooked("Special", "Create Server", 997, nullptr, {}, 0, &startServer),
    Set("Special", "Bypass PID", 998, nullptr, opt(&TForm_Main::BypassPid), 1),
    Show("Special", "Debug", 999, &M::Group_Debug),
    Sep(""),
    // The older series' blocks, which the menu above does not offer.
    Show("Older series", "AC 1", 601, &M::Group_TelvoriaAc1),
    Show("Older series", "AC 2", 602, &M::Group_TelvoriaAc2),
    Show("Older series", "AC 3", 603, &M::Group_TelvoriaAc3),
    Show("Older series", "DC 1", 604, &M::Group_TelvoriaDc1),
    Show("Older series", "DC 2", 605, &M::Group_TelvoriaDc2),
    Show("Older series", "Test", 606, &M::Group_TelvoriaTest),
    Show("Older series", "Fan Operate", 607, &M::Group_FanOperate),
    Show("Older series", "Error Codes", 608, &M::Group_ErrorCodes),
};

} // namespace

// The span looks straight into the static table, so nothing is copied and it stays valid while the
// program runs. It includes the separators, so a caller walking it must expect rows with tag 0 and
// no block.
std::span<const PopMenuItem> PopMenuItems()
{
    return kItems;
}

// The pointer returned leads into the table itself. The caller does not own it and may keep it,
// and two lookups of the same tag give the same address. Callers must test for nullptr, as
// Pop_Click does.
const PopMenuItem *FindPopMenuItem(int tag)
{
    // Built once: the menu is chosen from by hand, but tests walk every tag.
    static const QHash<int, const PopMenuItem *> byTag = [] {
        // The hash holds addresses of table rows, which is sound because kItems is a static array
        // that never moves or grows.
        QHash<int, const PopMenuItem *> out;
        // Separators share tag 0 and are left out, so looking up 0 finds nothing instead of the
        // last separator. Other tags must be unique: insert replaces an earlier entry, so a
        // repeated tag would send both menu items to the later row.
        for (const PopMenuItem &item : kItems)
            if (item.tag != 0)
                out.insert(item.tag, &item);
        return out;
    }();
    // value() with a default leaves the hash unchanged for an unknown tag, where operator[] on a
    // non-const hash would add an empty entry.
    return byTag.value(tag, nullptr);
}

// One pass over the table builds everything. A submenu is created when the first row naming it
// comes up, so it takes that row's position: "Japan User Setting" lands right below "Daily Energy"
// in "Japan 1P". Entries are appended and nothing is cleared, so calling this twice on one menu
// would give it every item twice.
void BuildScrollPopMenu(TForm_Main &window, QMenu *menu)
{
    // Maps the path walked so far to the submenu made for it. It is needed only during the build,
    // since the menus themselves belong to their parent menus through addMenu.
    QHash<QString, QMenu *> submenus;
    // Returns the menu a row belongs in, making any missing levels on the way. For "Main
    // Page|3.Output|Option" it looks up "|Main Page", then "|Main Page|3.Output", then the full
    // path, and returns the innermost menu.
    const auto submenuOf = [&](const QString &path) {
        QMenu *at = menu;
        QString sofar;
        // An empty path must yield no parts, so that the loop is skipped and the top-level menu is
        // returned. If empty parts were kept, "" would produce one nameless part and the top-level
        // separators would end up in a nameless submenu.
        for (const QString &name : path.split(u'|', Qt::SkipEmptyParts)) {
            // The key is the whole path, not the bare name. "Option" occurs under "2. Status",
            // "3.Output" and "1. Country Set", and keyed by name alone these would merge into one
            // submenu.
            sofar += u'|' + name;
            // operator[] adds a null entry for a new path, and the reference lets the new menu be
            // stored without a second lookup. A later insertion may rehash and invalidate the
            // reference, so it must not be kept past this round of the loop.
            QMenu *&sub = submenus[sofar];
            if (!sub)
                sub = at->addMenu(name);
            // The next part is looked for inside this submenu, so at is both the parent for the
            // next level and, after the last part, the result.
            at = sub;
        }
        return at;
    };
    for (const PopMenuItem &item : kItems) {
        // Paths and captions are decoded as UTF-8 because some captions hold Japanese, Chinese or
        // Greek text. Decoding them as Latin-1 would garble those.
        QMenu *at = submenuOf(QString::fromUtf8(item.path));
        // Compares the characters, since == on two char pointers would compare addresses.
        // Separators leave the loop early and so get no action, data or connection.
        if (qstrcmp(item.caption, "-") == 0) {
            at->addSeparator();
            continue;
        }
        QAction *action = at->addAction(QString::fromUtf8(item.caption));
        action->setData(item.tag);
        // The tag is copied so that the lambda can hold it by value. The lambda runs long after
        // this loop has ended, when a captured reference to a loop variable would be dangling.
        const int tag = item.tag;
        // The window is captured by reference and is also the context object of the connection. Qt
        // drops the connection when the window is destroyed, so the lambda cannot run on a dead
        // window. The signal carries a checked flag, but the choice depends on the tag alone.
        QObject::connect(action, &QAction::triggered, &window, vcl::guarded<bool>([&window, tag] { window.Pop_Click(tag); }));
    }
}

// Runs a row's steps in a fixed order, skipping those it leaves empty. Tag 2031 shows
// Group_FreqProtection, stores 1 in ShowGsFacMode, calls the FreqProtectCaptions applier with 1,
// saves the options and refreshes the checks. Tag 5110 stores 3 in PowerMeterMode and passes the
// same 3 to its hook.
void TForm_Main::Pop_Click(int tag)
{
    // The row belongs to the static table and is read-only here; what changes is the window.
    const PopMenuItem *item = FindPopMenuItem(tag);
    // A tag without a row ends here, before anything is shown, stored, saved or refreshed.
    if (!item)
        return;
    // This tests whether the row names a block, not the panel pointer found through it. The tag
    // given to Drag.Show is read from the panel and is not the menu tag this method was called
    // with.
    if (item->block)
        Drag.Show(*this, this->*item->block, vcl::tag(this->*item->block));
    // The member is written before the hook and the applier run, so that either of them finds the
    // new choice if it reads the member. At most one of the two widths is set; with neither,
    // nothing is written.
    if (item->option.wide)
        this->*item->option.wide = item->value;
    else if (item->option.byte)
        this->*item->option.byte = quint8(item->value);
    // The hook gets the value even when the row has no option to store it in; for those rows it is
    // 0.
    if (item->hook)
        item->hook(*this, item->value);
    // The applier gets the row's argument, not its value: tag 1030 has just stored 0 in ShowAcMode
    // but passes -1 here. The row helpers fill either a hook or an applier, so no row in the table
    // runs both.
    if (item->applier)
        ApplyOption(*this, *item->applier, item->argument);
    // A choice is kept when it is made, whatever ends the designer's work.
    if (item->option.set())
        SaveDesignerOptions();
    // Comes last so that the marks are worked out after the option, hook and applier have taken
    // effect. It also runs for rows that changed nothing, such as tags 3000 and 3001.
    RefreshPopMenuChecks();
}

} // namespace pv
