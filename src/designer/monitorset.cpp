// The profile options file (MonitorSet.ZKR): nineteen display and behaviour
// options, the four user poll tables, the NTC row titles and the optional
// scale factors. Read at every profile choice; written back only at close in
// layout-edit mode, and never created.

#include "app/mainwindow.h"

#include "app/executorblocks.h"
#include "common/convert.h"
#include "forms/layouthelpers.h"
#include "designer/profilefile.h"
#include "forms/vcl.h"
#include "platform/cappedfile.h"
#include "platform/dialogs.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "readers/reader_userpoll.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace pv {

namespace {

// One option key: an int member or a byte flag (0 or 1).
struct OptionKey {
    const char *section;
    const char *key;
    // Each entry of kOptions fills exactly one of number and flag. readOption and optionText test
    // number first and otherwise go through flag, so an entry with neither would be used as a null
    // member pointer.
    int TForm_Main::*number = nullptr;
    quint8 TForm_Main::*flag = nullptr;
};

using W = TForm_Main;

// In the order the writer writes them. The reader takes the first three,
// then the NTC titles, then the rest.
const OptionKey kOptions[] = {
    {"reclosureTime", "Rate", &W::ReclosureTimeRate},
    {"Reactive", "CosPhiSet", &W::CosPhiSet},
    {"Inverter", "State", &W::InverterState},
    {"ConstVlot", "show", nullptr, &W::ConstVoltShow},
    {"JapanUserSettingMode", "Mode", &W::JapanUserSettingMode},
    {"VacProtect", "set", &W::VacProtectSet},
    {"ActiveSlope", "show", nullptr, &W::ActiveSlopeShow},
    {"Language", "Select", nullptr, &W::LanguageSelect},
    {"StartUpTime", "Select", nullptr, &W::StartUpTimeSelect},
    {"Write", "Permission", nullptr, &W::WritePermission},
    {"Write", "ShowAcMode", &W::ShowAcMode},
    {"Write", "ShowAcTitle", &W::ShowAcTitle},
    {"Write", "ShowGsFacMode", &W::ShowGsFacMode},
    {"Write", "ShowQofUMode", &W::ShowQofUMode},
    {"Write", "ReactivePowerMode", &W::ReactivePowerMode},
    {"Write", "ActivePowerMode", &W::ActivePowerMode},
    {"Write", "VersionShowDateCode", &W::VersionShowDateCode},
    {"Write", "PowerMeterMode", &W::PowerMeterMode},
    {"Write", "FanFailOption", &W::FanFailOption},
};
// Splits kOptions by position, not by name: an entry inserted among the first three pushes another
// one behind the NTC titles in LoadMonitorSet. SaveMonitorSet ignores the split and writes the
// table straight through.
constexpr int kOptionsBeforeTitles = 3;

// Read only: they come with the profile folder.
const std::pair<const char *, int TForm_Main::*> kScaleFactors[] = {
    {"Work", &W::ScaleFactorWork},     {"Idc", &W::ScaleFactorIdc},
    {"Iac", &W::ScaleFactorIac},       {"Power", &W::ScaleFactorPower},
    {"Energy", &W::ScaleFactorEnergy}, {"EnergyLog", &W::ScaleFactorEnergyLog},
    {"Voltage", &W::ScaleFactorVoltage},
};

QString pollSection(int block)
{
    return QStringLiteral("Poll0%1").arg(block + 1);
}

// The block digit, then the row number without a leading zero: row 10 of
// block 0 is "010".
QString pollKey(const char *prefix, int block, int row)
{
    // The key counts blocks from 0 while its section counts them from 1: pollKey("Type", 2, 0)
    // gives "Type21", which is looked up in section "Poll03". Reader and writer both build their
    // names here, so they stay in step.
    return QLatin1String(prefix) + QString::number(block) + QString::number(row + 1);
}

void readOption(TForm_Main &w, const IniFile &ini, const OptionKey &o)
{
    const int v = StrToIntOrZero(ini.readString(QLatin1String(o.section), QLatin1String(o.key)));
    // A flag is squeezed to 0 or 1 on the way in, so a 5 in the file becomes 1 and a later save
    // writes 1. An int member takes the number as it is, with no range check here; the appliers do
    // their own.
    if (o.number)
        w.*o.number = v;
    else
        w.*o.flag = v != 0 ? 1 : 0;
}

QString optionText(const TForm_Main &w, const OptionKey &o)
{
    return QString::number(o.number ? w.*o.number : int(w.*o.flag != 0 ? 1 : 0));
}

} // namespace

// Returns 0 when the file was read, 1 when it does not exist and 2 when it was refused and the
// refusal reported. Both early returns come before the first assignment, so the members and
// controls then keep the values of the profile loaded before.
int TForm_Main::LoadMonitorSet(TForm_Main *window, const QString &path)
{
    const IniFile ini(path, filecap::kProfileFile);
    if (!ini.exists())
        return 1;
    if (const QString refused = ini.refusal(); !refused.isEmpty()) {
        ReportCommandLine(window, refused);
        return 2;
    }
    TForm_Main &w = *window;

    for (int g = 0; g < readers::kUserPollBlocks; ++g) {
        const QString section = pollSection(g);
        for (int r = 0; r < readers::kUserPollRows; ++r)
            vcl::setText(w.*readers::UserPollRow(g, r).addr, ini.readString(section, pollKey("Addr", g, r)));
        for (int r = 0; r < readers::kUserPollRows; ++r) {
            // A type box has three items; any other index selects none.
            const int type = StrToIntOrZero(ini.readString(section, pollKey("Type", g, r)));
            // A type that reads as 0 selects the first item, not none; 3 or -1 clears the
            // selection.
            vcl::setItemIndex(w.*readers::UserPollRow(g, r).type, type >= 0 && type <= 2 ? type : -1);
        }
        for (int r = 0; r < readers::kUserPollRows; ++r)
            vcl::setText(w.*readers::UserPollRow(g, r).edit, ini.readString(section, pollKey("Value", g, r)));
    }

    for (int i = 0; i < kOptionsBeforeTitles; ++i)
        readOption(w, ini, kOptions[i]);
    // A rate of 0 is replaced after the read, so a 0 in the file never stays in the member. If
    // nothing else changes the rate, a save in layout-edit mode writes 10 in its place.
    if (w.ReclosureTimeRate == 0)
        w.ReclosureTimeRate = 10;

    // The titles of the NTC rows go straight into their title labels.
    QLabel *const titles[] = {w.Label_TemperTitle21, w.Label_TemperTitle22, w.Label_TemperTitle23,
                              w.Label_TemperTitle24, w.Label_TemperTitle25, w.Label_TemperTitle26,
                              w.Label_TemperTitle27, w.Label_TemperTitle28};
    // The keys run from "Labe21" to "Labe28", with the same closing digits as the labels they
    // fill. The spelling is part of the file format. SaveMonitorSet does not write these titles
    // back.
    for (int n = 0; n < 8; ++n)
        vcl::setCaption(titles[n], ini.readString(QStringLiteral("Temperature"), QStringLiteral("Labe2%1").arg(n + 1)));

    for (size_t i = kOptionsBeforeTitles; i < std::size(kOptions); ++i)
        readOption(w, ini, kOptions[i]);

    // Unlike the reclosure rate, a factor gets no default here: a 0 is stored as 0, so code that
    // uses these members has to expect it.
    for (const auto &[key, member] : kScaleFactors)
        w.*member = StrToIntOrZero(ini.readString(QStringLiteral("ScaleFactor"), QLatin1String(key)));
    return 0;
}

int TForm_Main::SaveMonitorSet(TForm_Main *window, const QString &path, int flag)
{
    // The test for the file comes before the test of flag, so a missing file brings up the message
    // even for a caller that did not ask for a write.
    if (!IniFile(path).exists()) {
        dialogs().showMessage(QStringLiteral("No found Setting File"));
        return 1;
    }
    if (flag != 1)
        return 0;
    const TForm_Main &w = *window;
    ProfileFileEdit edit(path);
    bool ok = true;
    // After the first put that fails, ok stays false and the later ones are skipped. The test at
    // the end then does not reach commit, so a partly filled edit is not committed.
    auto put = [&](const QString &section, const QString &key, const QString &value) {
        ok = ok && edit.put(section, key, value);
    };
    for (const OptionKey &o : kOptions)
        put(QLatin1String(o.section), QLatin1String(o.key), optionText(w, o));
    for (int g = 0; g < readers::kUserPollBlocks; ++g) {
        const QString section = pollSection(g);
        for (int r = 0; r < readers::kUserPollRows; ++r)
            put(section, pollKey("Addr", g, r), vcl::text(w.*readers::UserPollRow(g, r).addr));
        // A type box without a selection is stored as -1, which LoadMonitorSet turns back into no
        // selection.
        for (int r = 0; r < readers::kUserPollRows; ++r)
            put(section, pollKey("Type", g, r), QString::number(vcl::itemIndex(w.*readers::UserPollRow(g, r).type)));
        for (int r = 0; r < readers::kUserPollRows; ++r)
            put(section, pollKey("Value", g, r), vcl::text(w.*readers::UserPollRow(g, r).edit));
    }
    if (!ok || !edit.commit())
        ReportSaveFailure(window, path, edit.reason());
    return 0;
}

void TForm_Main::SaveDesignerOptions()
{
    if (LayoutEditMode != 1)
        return;
    // The path is built from the layout-edit profile's name and not from the profile now chosen,
    // so other profiles' option files are not touched. No separator is put after AppDir, so AppDir
    // has to end with one.
    SaveMonitorSet(this, AppDir + InstallSettings::get().layoutEditName + u'/' + QLatin1String(ProfileSettingsFileName),
                   1);
}

} // namespace pv
