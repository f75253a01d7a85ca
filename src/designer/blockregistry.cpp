/*
 * Ties the section names of the page layout files to the main window's block panels and their full
 * heights, and hands out the panels of a given form. The tables are constant and hold pointers to
 * members, not panels, so they need no window until a form is applied to a row. AllBlocks does
 * that for both tables, and layout-edit mode uses its result to find the title labels it watches.
 * One height depends on the profile: SetFreqProtectTag computes it from the window's option and
 * stores it in the panel's tag, leaving the table as it is.
 */
#include "designer/blockregistry.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

namespace pv {

namespace {
using M = ui::TForm_Main;
} // namespace

// In the order the page-layout writer writes them (the order of a file that
// held none of them); the reader takes the same rows.
const std::array<LayoutBlock, kLayoutSectionCount> LayoutSections = {{
    {"Version", "Group_Version", &M::Group_Version, 350},
    {"Status", "Group_Status", &M::Group_Status, 230},
    {"Output1", "Group_GetAC1", &M::Group_GetAC1, 250},
    {"Output2", "Group_GetAC2", &M::Group_GetAC2, 250},
    {"Output3", "Group_GetAC3", &M::Group_GetAC3, 250},
    {"LN_ST", "Group_LN_ST", &M::Group_LN_ST, 150},
    {"SA3P", "Group_StandAlone3P", &M::Group_StandAlone3P, 330},
    {"Input7", "Group_GetDC7", &M::Group_GetDC7, 150},
    {"Input8", "Group_GetDC8", &M::Group_GetDC8, 150},
    {"Input9", "Group_GetDC9", &M::Group_GetDC9, 150},
    {"Input10", "Group_GetDC10", &M::Group_GetDC10, 150},
    {"Input11", "Group_GetDC11", &M::Group_GetDC11, 150},
    {"Input12", "Group_GetDC12", &M::Group_GetDC12, 150},
    {"Input1", "Group_GetDC1", &M::Group_GetDC1, 150},
    {"Input2", "Group_GetDC2", &M::Group_GetDC2, 150},
    {"Input3", "Group_GetDC3", &M::Group_GetDC3, 150},
    {"Input4", "Group_GetDC4", &M::Group_GetDC4, 150},
    {"Input5", "Group_GetDC5", &M::Group_GetDC5, 150},
    {"Input6", "Group_GetDC6", &M::Group_GetDC6, 150},
    {"VBus", "Group_GetVbus", &M::Group_GetVbus, 120},
    {"TotalBus", "Group_GetTotalBus", &M::Group_GetTotalBus, 120},
    {"TotPow", "Group_TotalPower", &M::Group_TotalPower, 180},
    {"Temper1", "Group_Temper1", &M::Group_Temper1, 170},
    {"Temper2", "Group_Temper2", &M::Group_Temper2, 280},
    {"TestValue", "Group_TestValue", &M::Group_TestValue, 350},
    {"OutputEnergy", "Group_OutputPower", &M::Group_OutputPower, 205},
    {"Country", "Group_Country", &M::Group_Country, 210},
    {"UacProtect", "Group_UacProtection", &M::Group_UacProtection, 440},
    {"FreqProtect", "Group_FreqProtection", &M::Group_FreqProtection, 440},
    {"ErrorEvent", "Group_ErrorEvent", &M::Group_ErrorEvent, 675},
    {"RecordOPV", "Group_DeratingRecordsOPV", &M::Group_DeratingRecordsOPV, 340},
    {"RecordVin", "Group_DeratingRecordsVin", &M::Group_DeratingRecordsVin, 340},
    {"RecordOPVLo", "Group_DeratingRecordsOPVLo", &M::Group_DeratingRecordsOPVLo, 340},
    {"RecordThermal", "Group_DeratingRecordsThermal", &M::Group_DeratingRecordsThermal, 340},
    {"JapanErrorEvent", "Group_JapanErrorList", &M::Group_JapanErrorList, 670},
    {"Insulation", "Group_Insulation", &M::Group_Insulation, 210},
    {"GroundCurrent", "Group_GroundCurr", &M::Group_GroundCurr, 175},
    {"DCInject", "Group_DcInj", &M::Group_DcInj, 175},
    {"ReactivePower", "Group_ReactivePower", &M::Group_ReactivePower, 390},
    {"PUFunction", "Group_PUFunction", &M::Group_PUFunction, 310},
    {"QUCtrl", "Group_QUCtrl", &M::Group_QUCtrl, 380},
    {"CosPCtrl", "Group_CosPCtrl", &M::Group_CosPCtrl, 250},
    {"ActivePower", "Group_ActivePower", &M::Group_ActivePower, 310},
    {"PFCtrl", "Group_PFCtrl", &M::Group_PFCtrl, 400},
    {"FanFail", "Group_FanFail", &M::Group_FanFail, 300},
    {"Factory", "Group_Factory", &M::Group_Factory, 350},
    {"VIPGain", "Group_VIPGain", &M::Group_VIPGain, 580},
    {"ADC", "Group_ADC", &M::Group_ADC, 560},
    {"FRT", "Group_LVFR", &M::Group_LVFR, 530},
    {"DailyEnergy", "Group_DailyEnergy", &M::Group_DailyEnergy, 410},
    {"JapanSet", "Group_JapanSet", &M::Group_JapanSet, 680},
    {"JapUserSet", "Group_JapUserSet", &M::Group_JapUserSet, 1150},
    {"JapUserSetOld", "Group_JapUserSet_Old", &M::Group_JapUserSet_Old, 720},
    {"BTINFO", "Group_BT_Info", &M::Group_BT_Info, 320},
    {"BTCTRL", "Group_BT_CTRL", &M::Group_BT_CTRL, 400},
    {"Subsidy", "Group_Subsidy", &M::Group_Subsidy, 140},
    {"LoadPower", "Group_LoadPower1", &M::Group_LoadPower1, 200},
    {"LoadPower2", "Group_LoadPower2", &M::Group_LoadPower2, 200},
    {"LoadPower3", "Group_LoadPower3", &M::Group_LoadPower3, 200},
    {"Poll01", "Group_Poll01", &M::Group_Poll01, 380},
    {"Poll02", "Group_Poll02", &M::Group_Poll02, 380},
    {"Poll03", "Group_Poll03", &M::Group_Poll03, 380},
    {"Poll04", "Group_Poll04", &M::Group_Poll04, 380},
    {"InvTime", "Group_InvTime", &M::Group_InvTime, 210},
    {"ErrorCodes", "Group_ErrorCodes", &M::Group_ErrorCodes, 580},
    {"VesmoraMM", "Group_VesmoraMM", &M::Group_VesmoraMM, 330},
    {"VMR_Thm", "Group_VMR_ThermalEvent", &M::Group_VMR_ThermalEvent, 395},
    {"VMR_OPV", "Group_VMR_OpvEvent", &M::Group_VMR_OpvEvent, 395},
    {"VMR_Vin", "Group_VMR_VinEvent", &M::Group_VMR_VinEvent, 395},
    {"VMR_OPVLO", "Group_VMR_OpvloEvent", &M::Group_VMR_OpvloEvent, 395},
    {"VMR_SetPnt", "Group_VMR_SetPoint", &M::Group_VMR_SetPoint, 530},
    {"VMR_Energy", "Group_VMR_Energy", &M::Group_VMR_Energy, 295},
    {"MultiRelay", "Group_RelayFunction1", &M::Group_RelayFunction1, 560},
    {"TelvoriaTest", "Group_TelvoriaTest", &M::Group_TelvoriaTest, 350},
    {"EnergyClone", "Group_EnergyClone", &M::Group_EnergyClone, 120},
    {"DryContactTest", "Group_DryContactTest", &M::Group_DryContactTest, 300},
    {"CommProtection", "Group_CommProtection", &M::Group_CommProtection, 175},
    {"AcTerminal", "Group_AcTerminal", &M::Group_AcTerminal, 150},
    {"AntiIsland", "Group_AntiIsland", &M::Group_AntiIsland, 105},
    {"AustraliaSet", "Group_AustraliaSet", &M::Group_AustraliaSet, 320},
    {"P9YSetting", "Group_P9YSetting", &M::Group_P9YSetting, 440},
    {"OnSiteRepair", "Group_OnSiteRepair", &M::Group_OnSiteRepair, 140},
    {"QbyNight", "Group_QbyNight", &M::Group_QbyNight, 410},
    {"StringCurr", "Group_StringCurr", &M::Group_StringCurr, 320},
    {"StringCurr2", "Group_StringCurr2", &M::Group_StringCurr2, 320},
    {"MaxOutputVal", "Group_MaxOutputValue", &M::Group_MaxOutputValue, 450},
    {"MaxInputVal", "Group_MaxInputValue", &M::Group_MaxInputValue, 320},
    {"MaxInputVal2", "Group_MaxInputValue2", &M::Group_MaxInputValue2, 320},
    {"CosphiOfU", "Group_CosphiOfU", &M::Group_CosphiOfU, 340},
    {"RPR_OVGR", "Group_RPR_OVGR", &M::Group_RPR_OVGR, 560},
    {"QofP", "Group_QofP", &M::Group_QofP, 450},
    {"DcRelayAccTimes", "Group_DcRelayAccTimes", &M::Group_DcRelayAccTimes, 170},
    {"AntiPid", "Group_AntiPid", &M::Group_AntiPid, 160},
    {"EPO", "Group_EPO", &M::Group_EPO, 150},
    {"DeratingRecords", "Group_DeratingRecords", &M::Group_DeratingRecords, 250},
    {"MonthlyEnergy", "Group_MonthlyEnergy", &M::Group_MonthlyEnergy, 410},
    {"ARCTest", "Group_ARCTest", &M::Group_ARCTest, 180},
    {"DC_SwitchState", "Group_DC_SwitchState", &M::Group_DC_SwitchState, 140},
    {"FanCleanMode", "Group_FanCleanMode", &M::Group_FanCleanMode, 370},
    {"DryContact", "Group_DryContact", &M::Group_DryContact, 180},
    {"WarnEvent", "Group_WarnEvent", &M::Group_WarnEvent, 175},
    {"NightMode", "Group_NightMode", &M::Group_NightMode, 180},
    {"ExtendCosphiP", "Group_ExtendCosphiP", &M::Group_ExtendCosphiP, 420},
    {"BTModule1", "Group_BT_Module1", &M::Group_BT_Module1, 380},
    {"BTModule2", "Group_BT_Module2", &M::Group_BT_Module2, 380},
    {"CalibrateInput", "Group_CalibrateAll", &M::Group_CalibrateAll, 600},
    {"CalibrateSC", "Group_CalibrateSC", &M::Group_CalibrateSC, 600},
    {"MPPTSwitch", "Group_MPPTSwitch", &M::Group_MPPTSwitch, 250},
    {"QofP_247", "Group_QofP_247", &M::Group_QofP_247, 450},
    {"InternalMeterPhaseU", "Group_InternalMeterPhaseU", &M::Group_InternalMeterPhaseU, 240},
    {"InternalMeterPhaseW", "Group_InternalMeterPhaseW", &M::Group_InternalMeterPhaseW, 240},
    {"InternalMeterPhaseUW", "Group_InternalMeterPhaseUW", &M::Group_InternalMeterPhaseUW, 240},
    {"VoltageSuppression", "Group_VoltageSuppression", &M::Group_VoltageSuppression, 260},
    {"JapanSet3P", "Group_JapanSet3P", &M::Group_JapanSet3P, 200},
    {"UserSetJapan3P", "Group_UserSetJapan3P", &M::Group_UserSetJapan3P, 550},
    {"QN51", "Group_Qn51Info", &M::Group_Qn51Info, 350},
    {"MasterDCB", "Group_MasterDCB", &M::Group_MasterDCB, 380},
    {"SlaveDCB", "Group_SlaveDCB", &M::Group_SlaveDCB, 380},
    {"PowerMeterInfo", "Group_PowerMeterInfo", &M::Group_PowerMeterInfo, 880},
    {"Mask1", "Group_Mask1", &M::Group_Mask1, 25},
    {"Mask2", "Group_Mask2", &M::Group_Mask2, 25},
    {"Mask3", "Group_Mask3", &M::Group_Mask3, 25},
    {"Mask4", "Group_Mask4", &M::Group_Mask4, 25},
    {"Mask5", "Group_Mask5", &M::Group_Mask5, 25},
    {"Mask6", "Group_Mask6", &M::Group_Mask6, 50},
    {"Mask7", "Group_Mask7", &M::Group_Mask7, 90},
    {"DarkCurrent", "Group_DarkCurrent", &M::Group_DarkCurrent, 500},
    {"ShipmentTest", "Group_ShipmentTest", &M::Group_ShipmentTest, 330},
    {"JapanRemoteCtrl", "Group_Japan_RemoteCtrl", &M::Group_Japan_RemoteCtrl, 150},
    {"JapanPOPF", "Group_JP_POPF", &M::Group_JP_POPF, 140},
    {"JapanProtectSet", "Group_JapanProtectSet", &M::Group_JapanProtectSet, 516, 500},
    {"JapanVersion", "Group_JapanVersion", &M::Group_JapanVersion, 200},
    {"MaxApparentPowerK340TR", "Group_MaxApparentPowerK340TR", &M::Group_MaxApparentPowerK340TR, 150},
    {"InvRelayTimes", "Group_InvRelayTimes", &M::Group_InvRelayTimes, 200},
    {"RapidShutdown", "Group_RapidShutdown", &M::Group_RapidShutdown, 120},
    {"DerateRecordPM", "Group_DeratingRecordsPM", &M::Group_DeratingRecordsPM, 340},
    {"DerateRecordPF", "Group_DeratingRecordsPF", &M::Group_DeratingRecordsPF, 340},
    {"DerateRecordRampUp", "Group_DeratingRecordsRampUp", &M::Group_DeratingRecordsRampUp, 340},
    {"DerateRecordOthers", "Group_DeratingRecordsOthers", &M::Group_DeratingRecordsOthers, 340},
    {"StringCurrentSetting", "Group_StringCurrentSetting", &M::Group_StringCurrentSetting, 400},
    {"RippleControl", "Group_RippleControl", &M::Group_RippleControl, 160},
    {"RideThroughCheck", "Group_RideThroughCheck", &M::Group_RideThroughCheck, 360},
    {"PVArrayWiring", "Group_PVArrayWiring", &M::Group_PVArrayWiring, 380},
    {"PVArrayDisplay", "Group_PVArrayDisplay", &M::Group_PVArrayDisplay, 380},
    {"AcCouplingTest", "Group_AcCouplingTest", &M::Group_AcCouplingTest, 360},
    {"WifiFunction", "Group_WifiFunction", &M::Group_WifiFunction, 180},
    {"VDE4110Rescue", "Group_VDE4110Rescue", &M::Group_VDE4110Rescue, 280},
    {"MaxMinFreqRecord", "Group_MaxMinFreqRecord", &M::Group_MaxMinFreqRecord, 160},
    {"RepoweringMode", "Group_RepoweringMode", &M::Group_RepoweringMode, 210},
    {"BTDDVersion", "Group_Version_BTDD", &M::Group_Version_BTDD, 130},
    {"EVVersion", "Group_Version_EV", &M::Group_Version_EV, 130},
    {"EVInformation", "Group_Information_EV", &M::Group_Information_EV, 150},
    {"StringNumSet", "Group_StringNumSet", &M::Group_StringNumSet, 365},
    {"AntiIslandingSet", "Group_AntiIslandingSetting", &M::Group_AntiIslandingSetting, 210},
    {"ErrorCount", "Group_ErrorCount", &M::Group_ErrorCount, 270},
    {"ErrorCountMoveON", "Group_ErrorCountMoveON", &M::Group_ErrorCountMoveON, 270},
    {"ExtendedErrorEvent", "Group_ExtendedErrorEvent", &M::Group_ExtendedErrorEvent, 675},
    {"TestValueFix", "Group_TestValueSpecify", &M::Group_TestValueSpecify, 350},
    {"TestValuePage6", "Group_TestValuePage6", &M::Group_TestValuePage6, 350},
    {"MaxOutputOccurTime", "Group_MaxOutputOccurTime", &M::Group_MaxOutputOccurTime, 450},
    {"MaxIntputOccurTime1", "Group_MaxInputOccurTime1", &M::Group_MaxInputOccurTime1, 450},
    {"MaxIntputOccurTime2", "Group_MaxInputOccurTime2", &M::Group_MaxInputOccurTime2, 450},
    {"FSM_PofF", "Group_FSM", &M::Group_FSM, 250},
    {"ROCOF_Island", "Group_ROCOF", &M::Group_ROCOF, 250},
    {"CSWriteSN", "Group_CS_WriteSN", &M::Group_CS_WriteSN, 350},
    {"NightTimeReactive", "Group_NightTimeReactive", &M::Group_NightTimeReactive, 180},
    {"EnterService", "Group_EnterService", &M::Group_EnterService, 380},
    {"Islanding", "Group_Islanding", &M::Group_Islanding, 105},
    {"Islanding2", "Group_Islanding2", &M::Group_Islanding2, 105},
    {"CheckDiffT", "Group_CheckDiffT_K340", &M::Group_CheckDiffT_K340, 320},
    {"HybridSystemSetKTN", "Group_HybridSystemSetKTN", &M::Group_HybridSystemSetKTN, 500},
    {"KTN_Debug", "Group_KTN_DebugMode", &M::Group_KTN_DebugMode, 450},
    {"HyBT_Info", "Group_HyBT_Info", &M::Group_HyBT_Info, 520},
    {"IV_Curve", "Group_IV_Curve", &M::Group_IV_Curve, 520},
    {"QN42EX_KTN", "Group_QN42EX_KTN", &M::Group_QN42EX_KTN, 460},
    {"FanTest", "Group_FanTest", &M::Group_FanTest, 120},
    {"FanNoiseCtrl", "Group_FanNoiseCtrl", &M::Group_FanNoiseCtrl, 175},
    {"K340TR_DeratingType", "Group_K340TR_DeratingType", &M::Group_K340TR_DeratingType, 150},
    {"ShadowMPPT", "Group_ShadowMPPT", &M::Group_ShadowMPPT, 600},
    {"PLCSetting", "Group_PLC_Setting", &M::Group_PLC_Setting, 300},
    // Sections of their own, written after the ones older files know, so
    // that the older series' blocks and the two blocks that followed onto
    // every page are kept with the page they were placed on.
    {"TelvoriaAc1", "Group_TelvoriaAc1", &M::Group_TelvoriaAc1, 230},
    {"TelvoriaAc2", "Group_TelvoriaAc2", &M::Group_TelvoriaAc2, 230},
    {"TelvoriaAc3", "Group_TelvoriaAc3", &M::Group_TelvoriaAc3, 230},
    {"TelvoriaDc1", "Group_TelvoriaDc1", &M::Group_TelvoriaDc1, 230},
    {"TelvoriaDc2", "Group_TelvoriaDc2", &M::Group_TelvoriaDc2, 230},
    {"FanOperate", "Group_FanOperate", &M::Group_FanOperate, 200},
    {"DayTimePID", "Group_DayTimePID", &M::Group_DayTimePID, 400},
    {"JapanActivePower", "Group_JapanActivePower", &M::Group_JapanActivePower, 165},
}};

// The block that no layout file describes: the event log, which follows
// onto every page that is loaded (a page load leaves its height alone), and
// where it would cover a placed block it stays off that page.
const std::array<UnlistedBlock, kUnlistedBlockCount> BlocksWithoutSection = {{
    {"Group_Debug", &M::Group_Debug, 490},
}};

// Mode 3 gives 540, and every other value, 0 and negative ones included, gives 440. The function
// looks at nothing but its argument, so it can be asked for a height before any window exists. A
// new mode that shows more rows needs a case of its own here, or the block would be given the
// lower height.
int FreqProtectFullHeight(int showGsFacMode)
{
    // The 440 is the same number as in the "FreqProtect" row of LayoutSections, and nothing ties
    // the two together: change both when the block's normal height changes. The 540 stands only
    // here, so code that takes fullHeight straight from the row gets 440 even in mode 3, which is
    // 100 too little.
    return showGsFacMode == 3 ? 540 : 440;
}

// The height goes to the panel's tag because the rows of LayoutSections are const and shared,
// while the option belongs to one window. The option is read at the moment of the call and nothing
// here follows it later. After a change of ShowGsFacMode the tag keeps its old value until this
// runs again, so the call has to come before the tag is used.
void SetFreqProtectTag(TForm_Main &window)
{
    // Option and panel come from the same window, so they can't get mixed up. With ShowGsFacMode
    // at 3 the tag becomes 540; if the mode then goes to 0, the next call sets it back to 440.
    // Only the tag is set: a block that shows at its old height, or was collapsed by
    // BlockDrag::Hide, needs its height set separately.
    vcl::setTag(window.Group_FreqProtection, FreqProtectFullHeight(window.ShowGsFacMode));
}

// Looks each row's member up in the given form and collects the pointers it finds there. The form
// is const, yet the panels come back writable, because const covers the form's pointers and not
// the widgets behind them. The caller gets plain pointers without ownership: dropping the vector
// deletes no panel, and the pointers are good only while the form's panels live.
std::vector<VclPanel *> AllBlocks(const ui::TForm_Main &form)
{
    // Each call builds a new vector, so a caller may sort or shorten its copy without touching the
    // tables or another caller's list. connectLayoutEdit loops straight over the returned value,
    // which works because a range-for keeps that temporary alive until the loop ends. The list is
    // a snapshot: a panel pointer replaced in the form afterwards doesn't show up in it.
    std::vector<VclPanel *> out;
    // 188 sections and 1 unlisted block make 189 entries, so the vector allocates once and doesn't
    // grow in the loops. Both counts are also the array sizes, so the sum follows when a row is
    // added and its constant in the header is raised with it.
    out.reserve(kLayoutSectionCount + kUnlistedBlockCount);
    // The expression reads as form.*(b.panel), since the dot binds tighter than the member-pointer
    // operator. Each row must therefore name a member. If kLayoutSectionCount were raised without
    // adding a row, the array would still compile, with a last row of null pointers, and this line
    // would apply a null member pointer, which is undefined. One row too many, by contrast, fails
    // to compile. Nothing filters duplicates: a panel named in two rows would come back twice.
    for (const LayoutBlock &b : LayoutSections)
        out.push_back(form.*b.panel);
    // The second table has its own row type, without a section name, hence a loop of its own.
    // Through it the event log reaches connectLayoutEdit as well, so its title can be dragged and
    // double-clicked like any other. Code that walks LayoutSections alone misses this block.
    for (const UnlistedBlock &b : BlocksWithoutSection)
        out.push_back(form.*b.panel);
    // Index 0 is Group_Version, index 187 is Group_JapanActivePower and index 188 is Group_Debug.
    // Pointers are passed on unchecked, so a panel the form hasn't created yet would come out as
    // whatever its member holds. connectLayoutEdit asks each entry for its children at once, which
    // means the form's panels must all exist before it runs. Group_AutoID_MaxApparentPow stands in
    // neither table and so isn't in the list; connectLayoutEdit adds its title by hand.
    return out;
}

} // namespace pv
