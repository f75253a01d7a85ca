#include "unit/designer/shippedprofiles.h"

#include "common/layouthelpers.h"
#include "designer/blockregistry.h"

#include <QStringList>

namespace shipped {

namespace {

struct Placement {
    int page;          // layout file number 0 to 6
    const char *block; // panel name
    int top, left;
};

// The monitoring profile's Main page: identity and status, the first
// output, two DC inputs, the bus, the totals, the energy and the
// temperatures, so a first connection shows values.
const Placement kMonitorPages[] = {
    {0, "Group_Version", 0, 0},
    {0, "Group_Status", 355, 0},
    {0, "Group_GetAC1", 0, 275},
    {0, "Group_TotalPower", 255, 275},
    {0, "Group_OutputPower", 440, 275},
    {0, "Group_GetDC1", 0, 550},
    {0, "Group_GetDC2", 155, 550},
    {0, "Group_GetVbus", 310, 550},
    {0, "Group_Temper1", 435, 550},
};

// The layout-edit profile and the template start from the same Main page.
const Placement *const kDesignerPages = kMonitorPages;
constexpr int kDesignerPageCount = int(std::size(kMonitorPages));

const char kEol[] = "\r\n";

QByteArray layoutFile(const Placement *placements, int count, int page)
{
    QByteArray out;
    for (const pv::LayoutBlock &b : pv::LayoutSections) {
        const QString section = QLatin1String(b.section);
        const Placement *at = nullptr;
        for (int i = 0; i < count; ++i)
            if (placements[i].page == page && QLatin1String(placements[i].block) == b.panelName)
                at = &placements[i];
        out += '[' + section.toLatin1() + ']' + kEol;
        if (!at) {
            out += QByteArray("Height=40") + kEol;
        } else {
            const int code = b.fullHeight + pv::LayoutHeightMultiplier * pv::LayoutNameSum(section);
            out += "Height=" + QByteArray::number(code) + kEol;
            out += "Top=" + QByteArray::number(at->top) + kEol;
            out += "Left=" + QByteArray::number(at->left) + kEol;
        }
        out += kEol;
    }
    return out;
}

QByteArray optionsFile()
{
    QByteArray out;
    auto section = [&](const char *name) { out += QByteArray("[") + name + "]" + kEol; };
    auto key = [&](const QByteArray &name, const QByteArray &value) { out += name + '=' + value + kEol; };
    section("reclosureTime");
    key("Rate", "10");
    section("Reactive");
    key("CosPhiSet", "0");
    section("Inverter");
    key("State", "0");
    section("ConstVlot");
    key("show", "0");
    section("JapanUserSettingMode");
    key("Mode", "0");
    section("VacProtect");
    key("set", "0");
    section("ActiveSlope");
    key("show", "0");
    section("Language");
    key("Select", "0");
    section("StartUpTime");
    key("Select", "0");
    section("Write");
    for (const char *k : {"Permission", "ShowAcMode", "ShowAcTitle", "ShowGsFacMode", "ShowQofUMode",
                          "ReactivePowerMode", "ActivePowerMode", "VersionShowDateCode", "PowerMeterMode",
                          "FanFailOption"})
        key(k, "0");
    for (int g = 0; g < 4; ++g) {
        out += "[Poll0" + QByteArray::number(g + 1) + "]" + kEol;
        for (const char *prefix : {"Addr", "Type", "Value"})
            for (int r = 1; r <= 10; ++r)
                key(prefix + QByteArray::number(g) + QByteArray::number(r), QByteArray(prefix) == "Type" ? "-1" : "");
    }
    section("Temperature");
    for (int n = 1; n <= 8; ++n)
        key("Labe2" + QByteArray::number(n), "NTC" + QByteArray::number(n));
    // Work 0: the factors decoded from the inverter's model word apply.
    section("ScaleFactor");
    key("Work", "0");
    key("Idc", "100");
    key("Iac", "100");
    key("Power", "1");
    key("Energy", "10");
    key("EnergyLog", "10");
    key("Voltage", "10");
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
    const QByteArray options = optionsFile();
    for (int page = 0; page < 7; ++page) {
        const QString name = QStringLiteral("MonitorSet%1.ZKR").arg(page);
        files.insert("Monitor/" + name, layoutFile(kMonitorPages, int(std::size(kMonitorPages)), page));
        files.insert("MoonGlade/" + name, layoutFile(kDesignerPages, kDesignerPageCount, page));
        files.insert("MoonGlade/Template/" + name, layoutFile(kDesignerPages, kDesignerPageCount, page));
    }
    files.insert("Monitor/MonitorSet.ZKR", options);
    files.insert("MoonGlade/MonitorSet.ZKR", options);
    // Lists the template name in the profile box; choosing it reads the
    // template layouts, never this file.
    files.insert("MoonGladeTemplate/MonitorSet.ZKR",
                 QByteArray("; Marks the template name as a choice of the profile box.") + kEol);
    return files;
}

} // namespace shipped
