#include "unit/designer/shippedprofiles.h"

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace shipped {

namespace {

using Blocks = std::vector<const char *>; // panel names, in the order they are placed

// The options that tell the families apart; the others are 0 everywhere.
struct Options {
    int inverterState = 0;   // 1: the single-phase state table and insulation value
    int permission = 0;      // 1: Lock
    int showAcMode = 0;      // 3: the first phase only
    int reactivePowerMode = 0;
    int powerMeterMode = 0;  // 3 or 1 outputs
    int vacProtectSet = 0;   // 1: both voltage stages (the wide block)
    int fanFailOption = 0;   // 1: 32 fans (the wide block)
    int showGsFacMode = 0;   // 3: the after-grid-fault rows (540 high)
};

using Pages = std::array<Blocks, 7>; // layout slots 0 to 6

struct Profile {
    const char *folder;
    Options options;
    Pages pages;
};

Blocks join(std::initializer_list<Blocks> parts)
{
    Blocks out;
    for (const Blocks &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What every family shares, by the job of the code that opens the pages.
const Blocks kMainOnePhase = {"Group_Version", "Group_Status",  "Group_GetAC1", "Group_TotalPower", "Group_OutputPower",
                              "Group_GetDC1",  "Group_GetDC2",  "Group_GetVbus", "Group_Temper1"};
// Code 1, the installer: commissioning settings, then power control.
const Blocks kInstallerConfig = {"Group_Country",    "Group_CommProtection", "Group_WifiFunction", "Group_StringNumSet",
                                 "Group_Insulation", "Group_RapidShutdown",  "Group_ARCTest",      "Group_ShadowMPPT",
                                 "Group_PVArrayWiring", "Group_PVArrayDisplay", "Group_PLC_Setting"};
const Blocks kInstallerCtrl = {"Group_ActivePower", "Group_ReactivePower", "Group_QUCtrl",    "Group_CosPCtrl",
                               "Group_PFCtrl",      "Group_PUFunction",    "Group_QofP",      "Group_CosphiOfU",
                               "Group_ExtendCosphiP", "Group_QbyNight",    "Group_NightTimeReactive", "Group_DryContact",
                               "Group_DryContactTest"};
// Code 2, the service engineer: grid protection and power quality, then
// the records, the register polls and the tools.
const Blocks kServiceConfig = {"Group_UacProtection", "Group_FreqProtection", "Group_AntiIsland", "Group_Islanding",
                               "Group_Islanding2",    "Group_LVFR",           "Group_GroundCurr", "Group_DcInj",
                               "Group_FSM",           "Group_ROCOF",          "Group_VoltageSuppression",
                               "Group_AntiPid",       "Group_DayTimePID",     "Group_EPO",        "Group_AcTerminal",
                               "Group_RepoweringMode", "Group_AustraliaSet",  "Group_P9YSetting"};
const Blocks kRecords = {"Group_ErrorEvent",   "Group_ExtendedErrorEvent", "Group_WarnEvent", "Group_ErrorCount",
                         "Group_ErrorCountMoveON", "Group_ErrorCodes",     "Group_DeratingRecords",
                         "Group_DeratingRecordsOPV", "Group_DeratingRecordsVin", "Group_DeratingRecordsOPVLo",
                         "Group_DeratingRecordsThermal", "Group_DeratingRecordsPM", "Group_DeratingRecordsPF",
                         "Group_DeratingRecordsRampUp", "Group_DeratingRecordsOthers"};
const Blocks kHistory = {"Group_InvTime",        "Group_DailyEnergy",        "Group_MonthlyEnergy",
                         "Group_MaxOutputValue", "Group_MaxOutputOccurTime", "Group_MaxInputValue",
                         "Group_MaxInputOccurTime1", "Group_MaxMinFreqRecord"};
const Blocks kPollsAndTools = {"Group_Poll01",      "Group_Poll02",       "Group_Poll03", "Group_Poll04",
                               "Group_EnergyClone", "Group_OnSiteRepair", "Group_IV_Curve"};
// Code 3, the factory: calibration and gains, then the production steps.
const Blocks kFactoryConfig = {"Group_Factory",     "Group_VIPGain",   "Group_ADC",
                               "Group_CalibrateAll", "Group_CalibrateSC", "Group_TestValue",
                               "Group_TestValueSpecify", "Group_TestValuePage6"};
const Blocks kFactoryCtrl = {"Group_MPPTSwitch", "Group_ShipmentTest",  "Group_CS_WriteSN",
                             "Group_EnterService", "Group_DarkCurrent", "Group_DC_SwitchState"};

const Options kOnePhase = [] {
    Options o;
    o.inverterState = 1;
    o.showAcMode = 3;
    o.powerMeterMode = 1;
    return o;
}();

// The split-phase output is a single-phase unit's: the three-phase and
// hybrid inverters report none.
Profile singlePhase(const char *folder)
{
    return {folder,
            kOnePhase,
            Pages{{join({kMainOnePhase, {"Group_LN_ST"}}), kInstallerConfig, kInstallerCtrl, kServiceConfig,
                   join({kRecords, kPollsAndTools, kHistory}), kFactoryConfig, kFactoryCtrl}}};
}

std::vector<Profile> profiles()
{
    std::vector<Profile> out;

    // Look-only: a site visit's values with the Lock on, on every page.
    // Its Main page is the single-phase one, and so is its state table.
    Options monitor;
    monitor.permission = 1;
    monitor.inverterState = 1;
    const Blocks lookConfig = {"Group_ErrorEvent", "Group_WarnEvent", "Group_ErrorCount", "Group_Temper2"};
    const Blocks lookCtrl = {"Group_DeratingRecords", "Group_DailyEnergy", "Group_MonthlyEnergy", "Group_InvTime",
                             "Group_MaxOutputValue", "Group_MaxInputValue"};
    out.push_back(
        {"Monitor", monitor, Pages{{kMainOnePhase, lookConfig, lookCtrl, lookConfig, lookCtrl, lookConfig, lookCtrl}}});

    out.push_back(singlePhase("SinglePhase"));

    Options three;
    three.powerMeterMode = 3;
    three.vacProtectSet = 1;
    three.fanFailOption = 1;
    out.push_back({"ThreePhase",
                   three,
                   Pages{{{"Group_Version", "Group_Status", "Group_GetAC1", "Group_GetAC2", "Group_GetAC3",
                     "Group_TotalPower", "Group_OutputPower", "Group_GetVbus", "Group_GetTotalBus", "Group_Temper1",
                     "Group_Temper2", "Group_GetDC1", "Group_GetDC2", "Group_GetDC3", "Group_GetDC4", "Group_GetDC5",
                     "Group_GetDC6", "Group_GetDC7", "Group_GetDC8", "Group_GetDC9", "Group_GetDC10", "Group_GetDC11",
                     "Group_GetDC12"},
                    join({kInstallerConfig, {"Group_StringCurrentSetting"}}),
                    join({kInstallerCtrl, {"Group_QofP_247", "Group_RippleControl", "Group_MaxApparentPowerK340TR"}}),
                    join({kServiceConfig, {"Group_VDE4110Rescue", "Group_K340TR_DeratingType"}}),
                    join({kRecords, kPollsAndTools,
                          {"Group_CheckDiffT_K340", "Group_PowerMeterInfo", "Group_FanFail", "Group_FanTest",
                           "Group_FanNoiseCtrl", "Group_FanCleanMode", "Group_DcRelayAccTimes", "Group_InvRelayTimes",
                           "Group_InternalMeterPhaseU", "Group_InternalMeterPhaseW", "Group_InternalMeterPhaseUW",
                           "Group_StringCurr", "Group_StringCurr2", "Group_MaxInputValue2", "Group_MaxInputOccurTime2"},
                          kHistory}),
                    kFactoryConfig, kFactoryCtrl}}});

    Options hybrid;
    hybrid.powerMeterMode = 1;
    out.push_back({"Hybrid",
                   hybrid,
                   Pages{{join({kMainOnePhase, {"Group_BT_Info", "Group_HyBT_Info", "Group_LoadPower1", "Group_LoadPower2",
                                          "Group_LoadPower3", "Group_StandAlone3P"}}),
                    kInstallerConfig,
                    join({kInstallerCtrl, {"Group_BT_CTRL", "Group_HybridSystemSetKTN", "Group_RelayFunction1",
                                           "Group_Subsidy"}}),
                    kServiceConfig,
                    join({kRecords, kPollsAndTools,
                          {"Group_BT_Module1", "Group_BT_Module2", "Group_Qn51Info", "Group_MasterDCB",
                           "Group_SlaveDCB", "Group_QN42EX_KTN", "Group_KTN_DebugMode", "Group_Version_BTDD",
                           "Group_Version_EV", "Group_Information_EV"},
                          kHistory}),
                    kFactoryConfig, kFactoryCtrl}}});

    Options japan = kOnePhase;
    japan.reactivePowerMode = 1;
    out.push_back({"Japan",
                   japan,
                   Pages{{join({kMainOnePhase, {"Group_JapanVersion", "Group_DailyEnergy"}}),
                    join({kInstallerConfig, {"Group_NightMode", "Group_AcCouplingTest"}}),
                    join({kInstallerCtrl, {"Group_JapanActivePower", "Group_Japan_RemoteCtrl"}}),
                    join({{"Group_JapanSet", "Group_JapUserSet", "Group_JapUserSet_Old", "Group_JapanProtectSet",
                           "Group_JapanSet3P", "Group_UserSetJapan3P", "Group_AntiIslandingSetting", "Group_RPR_OVGR",
                           "Group_JP_POPF", "Group_RideThroughCheck"},
                          kServiceConfig}),
                    join({{"Group_JapanErrorList"}, kRecords, kPollsAndTools,
                          {"Group_VesmoraMM", "Group_VMR_ThermalEvent", "Group_VMR_OpvEvent", "Group_VMR_VinEvent",
                           "Group_VMR_OpvloEvent", "Group_VMR_SetPoint", "Group_VMR_Energy"},
                          kHistory}),
                    kFactoryConfig, kFactoryCtrl}}});

    // The older series answer their own frame only: their blocks alone.
    const Blocks olderMain = {"Group_TelvoriaTest", "Group_TelvoriaDc1", "Group_TelvoriaDc2",
                              "Group_TelvoriaAc1",  "Group_TelvoriaAc2", "Group_TelvoriaAc3"};
    const Blocks olderService = {"Group_FanOperate", "Group_ErrorCodes"};
    out.push_back({"OlderSeries", Options{},
                   Pages{{olderMain, olderService, olderService, olderService, olderService, olderService,
                          olderService}}});

    // A repair's pages: every block the workbook's "RMA Log" sheet copies.
    out.push_back({"RMARepair",
                   Options{},
                   Pages{{join({kMainOnePhase, {"Group_InvTime", "Group_Temper2"}}),
                    join({kInstallerConfig, {"Group_NightMode"}}),
                    join({kInstallerCtrl, {"Group_QofP_247"}}),
                    join({kServiceConfig,
                          {"Group_InvRelayTimes", "Group_VDE4110Rescue", "Group_FanNoiseCtrl",
                           "Group_K340TR_DeratingType"}}),
                    join({kRecords, kPollsAndTools, {"Group_MaxInputValue2"}, kHistory}),
                    kFactoryConfig, kFactoryCtrl}}});

    // The designer's profile and its template start from the single-phase
    // arrangement; the spacers lie on the seventh page, as in the window's
    // design.
    Profile designer = singlePhase("MoonGlade");
    for (const char *mask : {"Group_Mask1", "Group_Mask2", "Group_Mask3", "Group_Mask4", "Group_Mask5", "Group_Mask6",
                             "Group_Mask7"})
        designer.pages[6].push_back(mask);
    out.push_back(designer);
    out.push_back(singlePhase("MoonGlade/Template"));
    return out;
}

const pv::LayoutBlock &blockNamed(const char *panel)
{
    for (const pv::LayoutBlock &b : pv::LayoutSections)
        if (qstrcmp(b.panelName, panel) == 0)
            return b;
    throw std::invalid_argument(panel);
}

struct Placed {
    const pv::LayoutBlock *block;
    int height, top, left;
};

// Blocks that are read together stand one below the other: the block named
// first carries the ones after it into its column.
const std::vector<Blocks> kTogether = {
    {"Group_DryContact", "Group_DryContactTest"},
    {"Group_MaxOutputValue", "Group_MaxOutputOccurTime"},
    {"Group_MaxInputValue", "Group_MaxInputOccurTime1"},
    {"Group_MaxInputValue2", "Group_MaxInputOccurTime2"},
};

// Four columns of 275 px, what a page holds at 1366 px: each block, in the
// page's order, goes where its columns are shortest, a block wider than a
// column across as many as it needs (leftmost of equally short ones).
// Nothing placed this way overlaps.
std::vector<Placed> arrange(const Blocks &names, const pv::TForm_Main &window, int showGsFacMode)
{
    constexpr int kGap = 5, kPitch = 270 + kGap, kColumns = 4;
    auto heightOf = [&](const pv::LayoutBlock &b) {
        return b.panel == &pv::ui::TForm_Main::Group_FreqProtection ? pv::FreqProtectFullHeight(showGsFacMode)
                                                                   : b.fullHeight;
    };
    auto unitOf = [&](const char *name) {
        for (const Blocks &group : kTogether)
            if (qstrcmp(group.front(), name) == 0) {
                Blocks present;
                for (const char *member : group)
                    if (std::any_of(names.begin(), names.end(), [&](const char *n) { return qstrcmp(n, member) == 0; }))
                        present.push_back(member);
                return present;
            }
        return Blocks{name};
    };
    auto carried = [&](const char *name) {
        for (const Blocks &group : kTogether)
            for (size_t i = 1; i < group.size(); ++i)
                if (qstrcmp(group[i], name) == 0
                    && std::any_of(names.begin(), names.end(), [&](const char *n) { return qstrcmp(n, group[0]) == 0; }))
                    return true;
        return false;
    };
    auto spanOf = [&](const Blocks &unit) {
        int width = 0;
        for (const char *member : unit)
            width = std::max(width, pv::vcl::width(window.*blockNamed(member).panel));
        return std::min(kColumns, std::max(1, (width + kGap + kPitch - 1) / kPitch));
    };
    // The blocks in the order given, and how far apart the columns end.
    auto pack = [&](const Blocks &order) {
    std::array<int, kColumns> bottom{};
    std::vector<Placed> out;
    for (const char *name : order) {
        if (carried(name))
            continue;
        const Blocks unit = unitOf(name);
        const int span = spanOf(unit);
        int unitHeight = -kGap;
        for (const char *member : unit)
            unitHeight += heightOf(blockNamed(member)) + kGap;
        // Where it starts highest; of those, where the columns then end
        // closest together, then where it leaves the least room empty above
        // it in the columns it spans.
        int column = 0;
        std::tuple<int, int, int> best{INT_MAX, INT_MAX, INT_MAX};
        for (int c = 0; c + span <= kColumns; ++c) {
            const int t = *std::max_element(bottom.begin() + c, bottom.begin() + c + span);
            std::array<int, kColumns> after = bottom;
            int waste = 0;
            for (int k = c; k < c + span; ++k) {
                waste += t - bottom[size_t(k)];
                after[size_t(k)] = t + unitHeight;
            }
            const auto [low, high] = std::minmax_element(after.begin(), after.end());
            if (const std::tuple<int, int, int> key{t, *high - *low, waste}; key < best) {
                best = key;
                column = c;
            }
        }
        const int top = std::get<0>(best);
        int y = top;
        for (const char *member : unit) {
            const pv::LayoutBlock &b = blockNamed(member);
            out.push_back({&b, heightOf(b), y, column * kPitch});
            y += heightOf(b) + kGap;
        }
        std::fill(bottom.begin() + column, bottom.begin() + column + span, y);
    }
    const auto [low, high] = std::minmax_element(bottom.begin(), bottom.end());
    return std::pair{out, *high - *low};
    };
    // A block across columns, or a tall one, placed last can leave a column
    // short; with the wide blocks first, or the wide and then the tall ones,
    // the others fill in around them. The page's own order unless another
    // ends the columns closer together.
    auto heightOfUnit = [&](const char *name) {
        int h = 0;
        for (const char *member : unitOf(name))
            h += heightOf(blockNamed(member));
        return h;
    };
    auto wider = [&](const char *a, const char *b) {
        return !carried(a) && (carried(b) || spanOf(unitOf(a)) > spanOf(unitOf(b)));
    };
    Blocks wideFirst = names, largeFirst = names;
    std::stable_sort(wideFirst.begin(), wideFirst.end(), wider);
    std::stable_sort(largeFirst.begin(), largeFirst.end(), [&](const char *a, const char *b) {
        return wider(a, b) || (!wider(b, a) && !carried(a) && !carried(b) && heightOfUnit(a) > heightOfUnit(b));
    });
    auto best = pack(names);
    for (const Blocks &order : {wideFirst, largeFirst})
        if (auto packed = pack(order); packed.second < best.second)
            best = packed;
    return best.first;
}

const char kEol[] = "\r\n";

QByteArray layoutFile(const std::vector<Placed> &placed)
{
    QByteArray out;
    for (const pv::LayoutBlock &b : pv::LayoutSections) {
        const QString section = QLatin1String(b.section);
        const Placed *at = nullptr;
        for (const Placed &p : placed)
            if (p.block == &b)
                at = &p;
        out += '[' + section.toLatin1() + ']' + kEol;
        if (!at) {
            out += QByteArray("Height=40") + kEol;
        } else {
            const int code = at->height + pv::LayoutHeightMultiplier * pv::LayoutNameSum(section);
            out += "Height=" + QByteArray::number(code) + kEol;
            out += "Top=" + QByteArray::number(at->top) + kEol;
            out += "Left=" + QByteArray::number(at->left) + kEol;
        }
        out += kEol;
    }
    return out;
}

QByteArray optionsFile(const Options &o)
{
    QByteArray out;
    auto section = [&](const char *name) { out += QByteArray("[") + name + "]" + kEol; };
    auto key = [&](const QByteArray &name, int value) { out += name + '=' + QByteArray::number(value) + kEol; };
    section("reclosureTime");
    key("Rate", 10);
    section("Reactive");
    key("CosPhiSet", 0);
    section("Inverter");
    key("State", o.inverterState);
    section("ConstVlot");
    key("show", 0);
    section("JapanUserSettingMode");
    key("Mode", 0);
    section("VacProtect");
    key("set", o.vacProtectSet);
    section("ActiveSlope");
    key("show", 0);
    section("Language");
    key("Select", 0);
    section("StartUpTime");
    key("Select", 0);
    section("Write");
    key("Permission", o.permission);
    key("ShowAcMode", o.showAcMode);
    key("ShowAcTitle", 0);
    key("ShowGsFacMode", o.showGsFacMode);
    key("ShowQofUMode", 0);
    key("ReactivePowerMode", o.reactivePowerMode);
    key("ActivePowerMode", 0);
    key("VersionShowDateCode", 0);
    key("PowerMeterMode", o.powerMeterMode);
    key("FanFailOption", o.fanFailOption);
    for (int g = 0; g < 4; ++g) {
        out += "[Poll0" + QByteArray::number(g + 1) + "]" + kEol;
        for (const char *prefix : {"Addr", "Type", "Value"})
            for (int r = 1; r <= 10; ++r)
                out += prefix + QByteArray::number(g) + QByteArray::number(r) + '='
                       + (QByteArray(prefix) == "Type" ? "-1" : "") + kEol;
    }
    section("Temperature");
    for (int n = 1; n <= 8; ++n)
        out += "Labe2" + QByteArray::number(n) + "=NTC" + QByteArray::number(n) + kEol;
    // Work 0: the factors decoded from the inverter's model word apply.
    section("ScaleFactor");
    key("Work", 0);
    key("Idc", 100);
    key("Iac", 100);
    key("Power", 1);
    key("Energy", 10);
    key("EnergyLog", 10);
    key("Voltage", 10);
    return out;
}

} // namespace

QString dataDir()
{
    return QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/");
}

QMap<QString, QByteArray> profileFiles()
{
    QMap<QString, QByteArray> files;
    for (const Profile &p : profiles()) {
        // The widths the blocks have once the profile's options are applied.
        pv::TForm_Main window;
        window.InverterState = p.options.inverterState;
        window.WritePermission = quint8(p.options.permission);
        window.ShowAcMode = p.options.showAcMode;
        window.ReactivePowerMode = p.options.reactivePowerMode;
        window.PowerMeterMode = p.options.powerMeterMode;
        window.VacProtectSet = p.options.vacProtectSet;
        window.FanFailOption = p.options.fanFailOption;
        window.ShowGsFacMode = p.options.showGsFacMode;
        pv::ApplyProfileOptions(window);
        const QString folder = QLatin1String(p.folder) + u'/';
        for (int page = 0; page < 7; ++page)
            files.insert(folder + QStringLiteral("MonitorSet%1.ZKR").arg(page),
                         layoutFile(arrange(p.pages[size_t(page)], window, p.options.showGsFacMode)));
        // The template folder holds layouts only: the template name reads
        // no options.
        if (!QLatin1String(p.folder).contains(u'/'))
            files.insert(folder + "MonitorSet.ZKR", optionsFile(p.options));
    }
    // Lists the template name in the profile box; choosing it reads the
    // template layouts, never this file.
    files.insert("MoonGladeTemplate/MonitorSet.ZKR",
                 QByteArray("; Marks the template name as a choice of the profile box.") + kEol);
    return files;
}

} // namespace shipped
