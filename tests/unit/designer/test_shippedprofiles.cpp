// The shipped profile folders are what the generator makes of the block
// registry (with PVCONSOLE_WRITE_SHIPPED_PROFILES=1 the first test writes
// them), and what they hold, decoded from the files as the console reads
// them: each page carries the blocks of its job, no block that writes to the
// bus stands on a Main page (it has no code in front of it), no two blocks
// of a page overlap, and every block stands on some page.

#include "unit/designer/shippedprofiles.h"

#include "app/mainwindow.h"
#include "app/settings.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/inifile.h"
#include "tools/pageexport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace pv;

namespace {

TEST(ShippedProfiles, MatchTheGenerator)
{
    const QMap<QString, QByteArray> files = shipped::profileFiles();
    const bool write = qEnvironmentVariable("PVCONSOLE_WRITE_SHIPPED_PROFILES") == QLatin1String("1");
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = shipped::dataDir() + it.key();
        if (write) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
            f.write(it.value());
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path) << " is not shipped";
        EXPECT_TRUE(f.readAll() == it.value()) << qPrintable(it.key()) << " differs from the generator's";
    }
}

// The folders with page layouts; the template's options are the designer's.
const char *const kProfiles[] = {"Monitor", "SinglePhase", "ThreePhase", "Hybrid",    "Japan",
                                 "OlderSeries", "RMARepair", "MoonGlade", "MoonGlade/Template"};

QString optionsOf(const QString &profile)
{
    return shipped::dataDir() + (profile == "MoonGlade/Template" ? QStringLiteral("MoonGlade") : profile)
           + "/MonitorSet.ZKR";
}

// A window with the profile's options read and applied, as a pick does: the
// blocks have the widths and the frequency block the full height they have
// on that profile's pages.
std::unique_ptr<TForm_Main> windowOf(const QString &profile)
{
    auto w = std::make_unique<TForm_Main>();
    EXPECT_EQ(TForm_Main::LoadMonitorSet(w.get(), optionsOf(profile)), 0) << qPrintable(profile);
    ApplyProfileOptions(*w);
    SetFreqProtectTag(*w);
    return w;
}

struct PlacedBlock {
    const LayoutBlock *block;
    int height, top, left;
};

// The blocks a layout file puts on its page: each section whose height code
// is not 40, with the height it decodes to.
std::vector<PlacedBlock> placedIn(const QString &profile, int slot)
{
    const IniFile ini(shipped::dataDir() + profile + QStringLiteral("/MonitorSet%1.ZKR").arg(slot));
    EXPECT_TRUE(ini.exists()) << qPrintable(profile) << " " << slot;
    std::vector<PlacedBlock> out;
    for (const LayoutBlock &b : LayoutSections) {
        const QString section = QLatin1String(b.section);
        const int code = ini.readInteger(section, "Height", 0);
        if (code == CollapsedBlockHeight)
            continue;
        out.push_back({&b, LayoutDecodeHeight(code, section), ini.readInteger(section, "Top", 0),
                       ini.readInteger(section, "Left", 0)});
    }
    return out;
}

std::set<QString> namesIn(const QString &profile, int slot)
{
    std::set<QString> out;
    for (const PlacedBlock &p : placedIn(profile, slot))
        out.insert(QLatin1String(p.block->panelName));
    return out;
}

// Every folder of data/ with page layouts is one of kProfiles, so that no
// shipped profile escapes the tests below.
TEST(ShippedProfiles, EveryShippedLayoutFolderIsTested)
{
    std::set<QString> tested(std::begin(kProfiles), std::end(kProfiles)), found;
    QDir data(shipped::dataDir());
    for (const QString &folder : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &sub : {folder, folder + "/Template"})
            if (QFileInfo::exists(data.filePath(sub + "/MonitorSet0.ZKR")))
                found.insert(sub);
    }
    EXPECT_EQ(found, tested);
}

// What the jobs need, page by page: code 1 the installer's (layout slots 1
// and 2), code 2 the service engineer's (3 and 4), code 3 the factory's (5
// and 6). A page may carry more; these must stand on it.
TEST(ShippedProfiles, EachPageCarriesTheBlocksOfItsJob)
{
    using Names = std::set<QString>;
    const Names main1P = {"Group_Version", "Group_Status",  "Group_GetAC1",  "Group_TotalPower", "Group_OutputPower",
                          "Group_GetDC1",  "Group_GetDC2",  "Group_GetVbus", "Group_Temper1"};
    const Names installerConfig = {"Group_Country",    "Group_CommProtection", "Group_WifiFunction", "Group_StringNumSet",
                                   "Group_Insulation", "Group_RapidShutdown",  "Group_ARCTest"};
    const Names installerCtrl = {"Group_ActivePower", "Group_ReactivePower", "Group_QUCtrl",     "Group_CosPCtrl",
                                 "Group_PFCtrl",      "Group_QofP",          "Group_CosphiOfU", "Group_DryContact"};
    const Names serviceConfig = {"Group_UacProtection", "Group_FreqProtection", "Group_AntiIsland", "Group_LVFR",
                                 "Group_GroundCurr",    "Group_DcInj",          "Group_FSM",        "Group_ROCOF",
                                 "Group_VoltageSuppression"};
    const Names serviceCtrl = {"Group_ErrorEvent",      "Group_ErrorCount",    "Group_ErrorCodes",
                               "Group_DeratingRecords", "Group_DeratingRecordsOPV", "Group_DeratingRecordsOthers",
                               "Group_Poll01",          "Group_Poll04",        "Group_EnergyClone",
                               "Group_OnSiteRepair",    "Group_IV_Curve"};
    const Names factoryConfig = {"Group_Factory", "Group_VIPGain", "Group_ADC", "Group_CalibrateAll"};
    const Names factoryCtrl = {"Group_MPPTSwitch", "Group_ShipmentTest", "Group_CS_WriteSN", "Group_EnterService"};
    const auto with = [](Names base, std::initializer_list<const char *> more) {
        for (const char *m : more)
            base.insert(m);
        return base;
    };
    struct Case {
        const char *profile;
        int slot;
        Names blocks;
    };
    const Case cases[] = {
        {"SinglePhase", 0, main1P},
        {"SinglePhase", 1, installerConfig},
        {"SinglePhase", 2, installerCtrl},
        {"SinglePhase", 3, serviceConfig},
        {"SinglePhase", 4, serviceCtrl},
        {"SinglePhase", 5, factoryConfig},
        {"SinglePhase", 6, factoryCtrl},
        {"ThreePhase", 0, {"Group_Version", "Group_Status", "Group_GetAC1", "Group_GetAC2", "Group_GetAC3",
                           "Group_GetTotalBus", "Group_GetDC12"}},
        {"ThreePhase", 1, with(installerConfig, {"Group_StringCurrentSetting"})},
        {"ThreePhase", 2, installerCtrl},
        {"ThreePhase", 3, serviceConfig},
        {"ThreePhase", 4, with(serviceCtrl, {"Group_CheckDiffT_K340", "Group_PowerMeterInfo", "Group_FanFail",
                                             "Group_FanTest", "Group_InternalMeterPhaseUW"})},
        {"ThreePhase", 5, factoryConfig},
        {"ThreePhase", 6, factoryCtrl},
        {"Hybrid", 0, with(main1P, {"Group_BT_Info", "Group_HyBT_Info", "Group_LoadPower1", "Group_LoadPower3"})},
        {"Hybrid", 2, with(installerCtrl, {"Group_BT_CTRL", "Group_HybridSystemSetKTN", "Group_RelayFunction1"})},
        {"Hybrid", 3, serviceConfig},
        {"Hybrid", 4, with(serviceCtrl, {"Group_BT_Module1", "Group_MasterDCB", "Group_SlaveDCB", "Group_QN42EX_KTN"})},
        {"Hybrid", 6, factoryCtrl},
        {"Japan", 0, with(main1P, {"Group_JapanVersion"})},
        {"Japan", 2, with(installerCtrl, {"Group_JapanActivePower"})},
        {"Japan", 3, with(serviceConfig, {"Group_JapanSet", "Group_JapUserSet", "Group_JapanProtectSet",
                                          "Group_RPR_OVGR"})},
        {"Japan", 4, with(serviceCtrl, {"Group_JapanErrorList"})},
        {"Japan", 5, factoryConfig},
        {"OlderSeries", 0, {"Group_TelvoriaTest", "Group_TelvoriaDc1", "Group_TelvoriaDc2", "Group_TelvoriaAc1",
                            "Group_TelvoriaAc2", "Group_TelvoriaAc3"}},
        {"OlderSeries", 4, {"Group_FanOperate", "Group_ErrorCodes"}},
        {"RMARepair", 3, serviceConfig},
        {"MoonGlade/Template", 3, serviceConfig},
        {"MoonGlade", 6, with(factoryCtrl, {"Group_Mask1", "Group_Mask7"})},
    };
    for (const Case &c : cases) {
        const Names shown = namesIn(c.profile, c.slot);
        for (const QString &want : c.blocks)
            EXPECT_TRUE(shown.count(want)) << c.profile << " slot " << c.slot << " lacks " << qPrintable(want);
    }
    // The monitoring profile shows today's Main page, exactly.
    EXPECT_EQ(namesIn("Monitor", 0), main1P);
    // The template is the single-phase profile's arrangement, page by page.
    for (int slot = 0; slot < 7; ++slot)
        EXPECT_EQ(namesIn("MoonGlade/Template", slot), namesIn("SinglePhase", slot)) << slot;
}

// The options that make each family's blocks what they are.
TEST(ShippedProfiles, TheOptionsOfEachFamily)
{
    struct Case {
        const char *profile;
        int permission, inverterState, powerMeterMode, reactivePowerMode, showAcMode;
    };
    const Case cases[] = {
        {"Monitor", 1, 1, 0, 0, 0},     {"SinglePhase", 0, 1, 1, 0, 3}, {"ThreePhase", 0, 0, 3, 0, 0},
        {"Hybrid", 0, 0, 1, 0, 0},      {"Japan", 0, 1, 1, 1, 3},       {"MoonGlade", 0, 1, 1, 0, 3},
    };
    for (const Case &c : cases) {
        const std::unique_ptr<TForm_Main> w = windowOf(c.profile);
        EXPECT_EQ(w->WritePermission, c.permission) << c.profile;
        EXPECT_EQ(w->InverterState, c.inverterState) << c.profile;
        EXPECT_EQ(w->PowerMeterMode, c.powerMeterMode) << c.profile;
        EXPECT_EQ(w->ReactivePowerMode, c.reactivePowerMode) << c.profile;
        EXPECT_EQ(w->ShowAcMode, c.showAcMode) << c.profile;
    }
}

// The blocks holding a control that one of the window's setting rows answers
// with a command for the inverter.
std::set<QString> busWritingBlocks(const TForm_Main &w)
{
    std::set<const QWidget *> blocks;
    for (VclPanel *b : AllBlocks(w))
        blocks.insert(b);
    std::set<QString> out;
    for (const std::span<const settings::SettingRow> table : settings::AllRowTables())
        for (const settings::SettingRow &row : table) {
            if (row.rule == settings::Rule::WindowOnly)
                continue;
            const QWidget *control = w.findChild<QWidget *>(QLatin1String(row.control));
            EXPECT_NE(control, nullptr) << row.control;
            for (const QWidget *p = control; p; p = p->parentWidget())
                if (blocks.count(p)) {
                    out.insert(p->objectName());
                    break;
                }
        }
    return out;
}

// The Main page has no code in front of it: only the version and status
// blocks there may write (the Parts put their settings there).
TEST(ShippedProfiles, NoBlockThatWritesStandsOnAMainPage)
{
    TForm_Main w;
    const std::set<QString> writing = busWritingBlocks(w);
    ASSERT_TRUE(writing.count("Group_UacProtection") && writing.count("Group_Status")) << "the rows were not found";
    for (const char *profile : kProfiles)
        for (const QString &name : namesIn(profile, 0))
            if (writing.count(name) && name != "Group_Version" && name != "Group_Status")
                ADD_FAILURE() << profile << ": " << qPrintable(name) << " writes";
}

// Every placed block decodes to its full height under its profile's
// options, so that the page shows it; and no two blocks of a page overlap,
// at their full heights and the widths the options give them.
TEST(ShippedProfiles, PlacedBlocksShowAtFullHeightAndNeverOverlap)
{
    for (const char *profile : kProfiles) {
        const std::unique_ptr<TForm_Main> w = windowOf(profile);
        for (int slot = 0; slot < 7; ++slot) {
            const std::vector<PlacedBlock> placed = placedIn(profile, slot);
            std::vector<std::pair<QString, QRect>> rects;
            for (const PlacedBlock &p : placed) {
                const VclPanel *panel = (*w).*p.block->panel;
                EXPECT_EQ(p.height, vcl::tag(panel)) << profile << " slot " << slot << " " << p.block->section;
                rects.push_back({panel->objectName(), QRect(p.left, p.top, vcl::width(panel), p.height)});
            }
            for (size_t i = 0; i < rects.size(); ++i)
                for (size_t j = i + 1; j < rects.size(); ++j)
                    EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
                        << profile << " slot " << slot << ": " << qPrintable(rects[i].first) << " and "
                        << qPrintable(rects[j].first);
        }
    }
}

// A repair's workbook copies its "RMA Log" sheet from the blocks on the
// window's pages: each of them must stand on a page of the repair profile.
// On a 1366 px screen every page, the Auto ID page too, fits its view
// across (no horizontal scroll bar); a layout page uses its width: no column ends short of another by more
// than the page's tallest block.
TEST(ShippedProfiles, EachPageAt1366FitsItsView)
{
    for (const char *profile : kProfiles) {
        const std::unique_ptr<TForm_Main> w = windowOf(profile);
        w->setWindowState(Qt::WindowNoState);
        w->show();
        w->resize(1366 - (w->frameGeometry().width() - w->width()), 768);
        // The first page's box; every page's box has its width.
        w->PageControl->setCurrentWidget(w->TabSheet1);
        QCoreApplication::processEvents();
        const int view = w->Scroll_Page1->viewport()->width();
        // Columns of a one-column block's width, a gap between them.
        constexpr int kGap = 5, kPitch = 270 + kGap;
        const int columns = (view + kGap) / kPitch;
        for (int slot = 0; slot < 7; ++slot) {
            SCOPED_TRACE(std::string(profile) + " page " + std::to_string(slot));
            std::vector<int> bottom(size_t(std::max(columns, 1)), 0);
            int tallest = 0;
            for (const PlacedBlock &p : placedIn(profile, slot)) {
                const int width = vcl::width(w.get()->*p.block->panel);
                EXPECT_LE(p.left + width, view) << p.block->panelName;
                tallest = std::max(tallest, p.height);
                for (int c = 0; c < columns; ++c)
                    if (p.left < (c + 1) * kPitch && p.left + width > c * kPitch)
                        bottom[size_t(c)] = std::max(bottom[size_t(c)], p.top + p.height);
            }
            // No column stands empty below where its blocks end while another
            // goes on further than one block of the page would fill.
            const auto [low, high] = std::minmax_element(bottom.begin(), bottom.end());
            EXPECT_LE(*high - *low, tallest) << "column " << (low - bottom.begin()) << " ends at " << *low
                                             << ", column " << (high - bottom.begin()) << " at " << *high;
        }
        // The pages of fixed controls, whatever the profile places.
        for (VclScrollBox *box : {w->Scroll_AutoID}) {
            w->PageControl->setCurrentWidget(box->parentWidget());
            QCoreApplication::processEvents();
            box->updateRange();
            EXPECT_LE(box->surface()->width(), box->viewport()->width()) << profile << " " << qPrintable(box->objectName());
        }
    }
}

TEST(ShippedProfiles, TheRepairProfileCarriesEveryBlockOfTheRmaLogSheet)
{
    std::set<QString> onPages;
    for (int slot = 0; slot < 7; ++slot)
        for (const QString &name : namesIn("RMARepair", slot))
            onPages.insert(name);
    for (const PageExportBlock &b : PageExportBlocks)
        EXPECT_TRUE(onPages.count(QLatin1String(b.name))) << b.name;
    EXPECT_TRUE(QLatin1String("RMARepair").startsWith(QLatin1String("RMA")));
}

// No block is left for the designer alone to place.
TEST(ShippedProfiles, EveryBlockStandsInAShippedLayout)
{
    std::set<QString> placed;
    for (const char *profile : kProfiles)
        for (int slot = 0; slot < 7; ++slot)
            for (const QString &name : namesIn(profile, slot))
                placed.insert(name);
    for (const LayoutBlock &b : LayoutSections)
        EXPECT_TRUE(placed.count(QLatin1String(b.panelName))) << b.panelName;
}

} // namespace
