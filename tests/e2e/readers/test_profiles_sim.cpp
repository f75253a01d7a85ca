// Every shipped profile in turn, chosen as the user does, on one simulated
// single-phase inverter: each version the Main page shows reads the same
// text whichever profile shows it and whichever profile came before, also
// after a pass that lost the line between the Sub-1G and Wi-Fi reads. And
// each profile on the simulated inverter of the family it serves names the
// operating state that inverter reports, and paints every value of the
// blocks its pages show.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/formdesc.h"
#include "forms/formloader.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <vector>

using namespace pv;

namespace {

using F = ui::TForm_Main;
using Label = QLabel *F::*;

const QString kDesignerCode = QStringLiteral("4821");
// The codes of the three layout pairs; the first also opens the designer.
const QString kCodes[3] = {kDesignerCode, QStringLiteral("5932"), QStringLiteral("6043")};

InstallSettings withDesignerCode()
{
    InstallSettings s;
    for (int k = 0; k < 3; ++k)
        s.accessCodes[size_t(k)] = InstallSettings::hashAccessCode(kCodes[k], QStringLiteral("5a0"), 1000);
    return s;
}

// The profile folders of the shipped data: those with an options file.
QStringList shippedProfiles()
{
    QStringList out;
    const QDir data(QStringLiteral(PVCONSOLE_SOURCE_DIR "/data"));
    for (const QString &entry : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(data.filePath(entry + QStringLiteral("/MonitorSet.ZKR"))))
            out << entry;
    return out;
}

bool isBlock(const QWidget *w)
{
    return qobject_cast<const VclPanel *>(w) && vcl::tag(w) != 0;
}

// Shown on the page: the label and every widget up to its block.
bool onPage(const QWidget *label)
{
    for (const QWidget *p = label; p; p = p->parentWidget()) {
        if (!vcl::visible(p))
            return false;
        if (isBlock(p))
            return true;
    }
    return false;
}

// The block a label stands in, for the messages.
QString blockOf(const QWidget *label)
{
    for (const QWidget *p = label; p; p = p->parentWidget())
        if (isBlock(p))
            return p->objectName();
    return QString();
}

// One register's text in inverter-1p.txt and every label that shows it (the
// processors' date codes are on no shipped Main page).
struct Version {
    const char *what;
    const char *text;
    std::vector<Label> labels;
};

const Version kVersions[] = {
    {"communication processor", "V1.50", {&F::Label_Display_Rev, &F::Label_Version_COMM, &F::Label_JapanVersionCOM}},
    {"DSP", "V2.07", {&F::Label_DSP_Rev, &F::Label_Version_DSP, &F::Label_JapanVersionDSP}},
    {"redundant processor", "V2.03", {&F::Label_Redundant_Rev, &F::Label_Version_RED}},
    {"Wi-Fi module", "V1.33", {&F::Label_Sub1G_Rev}},
    {"its date code", "Y23W32", {&F::Label_Sub1G_Date}},
};

class ProfilesSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QStringList folders = shippedProfiles() << QStringLiteral("profile");
        for (const QString &folder : folders)
            home.copyShipped({folder.toLatin1().constData()});
        sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
        sim.addDevice(SimDevice("inverter-3p.txt", kThreePhase, 9600));
        sim.addDevice(SimDevice("inverter-japan-1p.txt", kJapan, 9600));
        sim.addDevice(SimDevice("legacy-inverter.txt", kOlder, 9600));
        // The three-phase profiles show the power meter at its first ID.
        sim.addDevice(SimDevice("power-meter.txt")); // ID 252, 19200 baud
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        w.show();
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, 1, 1));
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // The profile chosen, the designer's with its code, then one pass of
    // the readers the profile's Main page asks for.
    void chooseAndPoll(const QString &profile, quint8 slave = kSinglePhase)
    {
        choose(profile, slave);
        ASSERT_EQ(readertest::RunPass(w), 0);
    }
    void choose(const QString &profile, quint8 slave)
    {
        if (profile == install.layoutEditName && w.LayoutEditMode != 1)
            dialogs.answerText(kDesignerCode);
        ASSERT_TRUE(readertest::ChooseProfile(w, profile));
        // The choice selects the first inverter the window knows; the test
        // names the one it means, at the rate a search found it (to which
        // a talk with the power meter returns).
        w.ModbusLink.InvExist[slave] = 1;
        w.ModbusLink.SlaveId = slave;
        w.ModbusLink.SetBaud(1);
    }
    // The inverter of the profile's family; the single-phase one for a
    // profile of none.
    static quint8 deviceFor(const QString &profile)
    {
        const std::map<QString, quint8> family = familyDevices();
        const auto f = family.find(profile);
        return f == family.end() ? kSinglePhase : f->second;
    }

    // Each of the profile's seven layouts in turn (the designer's pages, or
    // Main, then Config and Ctrl with each code), and at each the page's
    // labels; back on the Main page at the end.
    void onEveryLayout(const std::function<void(int layout)> &atLayout)
    {
        const bool designer = w.LayoutEditMode == 1;
        for (int layout = 0; layout < 7; ++layout) {
            const int tab = designer || layout == 0 ? layout : 2 - layout % 2;
            if (!designer && layout > 0)
                w.AccessCode = kCodes[(layout - 1) / 2];
            vcl::setTabIndex(w.PageControl, tab);
            w.PageControlChange();
            atLayout(layout);
        }
        vcl::setTabIndex(w.PageControl, 0);
        w.PageControlChange();
    }

    // The next pass loses the line while it waits for the Wi-Fi module's
    // reply, as when the adapter is pulled: that read fails in transport
    // and the pass ends there, after the Sub-1G read.
    int passLosingTheLineAtTheWifiRead()
    {
        pvsim::Fault late(pvsim::FaultKind::Delay);
        late.function = 3;
        late.reg = kWifiRegister;
        late.ms = 2000;
        late.count = 1;
        sim.addFault(late);
        const int since = sim.journalSize();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
                const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
                if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 4 && b[1] == 3
                    && (b[2] << 8 | b[3]) + 1 == kWifiRegister) {
                    watch.stop();
                    w.ModbusLink.Comm.Close();
                    return;
                }
            }
        });
        watch.start(2);
        return readertest::RunPass(w);
    }

    static constexpr int kWifiRegister = 60434;
    static constexpr quint8 kSinglePhase = 1, kThreePhase = 2, kOlder = 3, kJapan = 4;
    // The simulated inverter (its slave ID) of the family each profile
    // serves; the older series' frame has none here.
    static std::map<QString, quint8> familyDevices()
    {
        return {{"Monitor", kSinglePhase},   {"SinglePhase", kSinglePhase}, {"MoonGlade", kSinglePhase},
                {"MoonGladeTemplate", kSinglePhase}, {"Japan", kJapan},     {"ThreePhase", kThreePhase},
                {"Hybrid", kThreePhase},     {"RMARepair", kThreePhase},    {"OlderSeries", kOlder}};
    }
    ProgramFolder home;
    InstallSettings install = withDesignerCode();
    ScopedInstallSettings installScope{install};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    pvsim::Simulator sim;
    // The console and the simulator on one timeline: a reply is taken
    // however late a busy machine runs the simulator's thread.
    testsupport::SimClock clk{sim};
    ScopedClock scopedClock{clk};
    QString pty;
    TForm_Main w;
};

TEST_F(ProfilesSim, EveryProfileShowsEachVersionAsTheOthersDo)
{
    const QStringList profiles = shippedProfiles();
    ASSERT_GE(profiles.size(), 9);
    // Each profile after the one before it, and the monitoring profile once
    // more right after the three-phase one.
    QStringList order = profiles;
    order << QStringLiteral("ThreePhase") << QStringLiteral("Monitor");
    std::vector<int> seen(std::size(kVersions), 0);
    for (const QString &profile : order) {
        SCOPED_TRACE(profile.toStdString());
        chooseAndPoll(profile);
        for (size_t k = 0; k < std::size(kVersions); ++k) {
            for (Label l : kVersions[k].labels) {
                if (!onPage(w.*l))
                    continue;
                ++seen[k];
                EXPECT_EQ(vcl::caption(w.*l).toStdString(), kVersions[k].text)
                    << kVersions[k].what << ", " << qPrintable((w.*l)->objectName());
            }
        }
        if (onPage(w.Label_Sub1G_Rev))
            EXPECT_EQ(vcl::caption(w.Label783), "Wi-Fi FW Version");
    }
    for (size_t k = 0; k < std::size(kVersions); ++k)
        EXPECT_GE(seen[k], profiles.size()) << kVersions[k].what << " " << kVersions[k].text << " is on most pages";

    // A pass that loses the line between the Sub-1G and the Wi-Fi reads
    // leaves the Wi-Fi module's labels under their own caption, marked stale
    // with every value of the lost line, never the Sub-1G revision.
    EXPECT_EQ(passLosingTheLineAtTheWifiRead(), 1);
    EXPECT_EQ(vcl::caption(w.Label783), "Wi-Fi FW Version");
    EXPECT_EQ(vcl::caption(w.Label_Sub1G_Rev), "??");
    EXPECT_EQ(vcl::caption(w.Label_Sub1G_Date), "??");
}

// The value labels of the page shown (coloured in their design: captions
// that code sets from the profile's options are none), each with its
// designed text.
std::vector<std::pair<QLabel *, QString>> valueLabelsOnPage(const TForm_Main &w)
{
    std::vector<std::pair<QLabel *, QString>> out;
    const QList<ControlDesc> &controls = w.uiForm().desc().controls;
    for (int i = 0; i < controls.size(); ++i) {
        const ControlDesc &c = controls[i];
        auto *label = qobject_cast<QLabel *>(w.uiForm().widget(i));
        if (label && c.fontColor && onPage(label))
            out.emplace_back(label, c.caption);
    }
    return out;
}

// A route through every ordered pair of profiles: each profile follows each
// other one once (a circuit of the complete directed graph).
QStringList everyPairInTurn(const QStringList &profiles)
{
    const int n = int(profiles.size());
    std::vector<std::vector<int>> next(static_cast<size_t>(n));
    for (int a = 0; a < n; ++a)
        for (int b = n - 1; b >= 0; --b)
            if (b != a)
                next[size_t(a)].push_back(b);
    std::vector<int> stack = {0}, route;
    while (!stack.empty()) {
        std::vector<int> &out = next[size_t(stack.back())];
        if (out.empty()) {
            route.push_back(stack.back());
            stack.pop_back();
        } else {
            stack.push_back(out.back());
            out.pop_back();
        }
    }
    QStringList order;
    for (auto it = route.rbegin(); it != route.rend(); ++it)
        order << profiles[*it];
    return order;
}

// Every label of the window as it stands, text and colour: what a walk over
// a profile's pages left, to be put back before each pick after it.
using LabelStates = std::vector<std::tuple<QLabel *, QString, quint32>>;

LabelStates labelStates(const TForm_Main &w)
{
    LabelStates out;
    for (QLabel *l : w.findChildren<QLabel *>())
        out.emplace_back(l, vcl::caption(l), vcl::fontColor(l));
    return out;
}

void restoreLabels(const LabelStates &states)
{
    for (const auto &[label, text, colour] : states) {
        vcl::setCaption(label, text);
        vcl::setFontColor(label, colour);
    }
}

// After a profile has painted the values of all its pages, the next one
// shows none of them: right after the pick every value label on each of its
// pages holds its designed text. Each profile's pages are painted once, by a
// pass at each; before each pick the window's labels are put back as that
// walk left them.
TEST_F(ProfilesSim, APickShowsNoValueOfTheProfileBefore)
{
    QStringList profiles = shippedProfiles();
    // The template folder is loaded into the designer's page, no profile.
    profiles.removeAll(install.templateName);
    std::map<QString, LabelStates> painted;
    for (const QString &profile : profiles) {
        SCOPED_TRACE(profile.toStdString());
        choose(profile, deviceFor(profile));
        onEveryLayout([&](int layout) { ASSERT_EQ(readertest::RunPass(w), 0) << "layout " << layout; });
        painted[profile] = labelStates(w);
    }
    const QStringList order = everyPairInTurn(profiles);
    ASSERT_EQ(order.size(), profiles.size() * (profiles.size() - 1) + 1);
    QString before = profiles.back();
    for (const QString &profile : order) {
        SCOPED_TRACE((before + " then " + profile).toStdString());
        restoreLabels(painted[before]);
        choose(profile, deviceFor(profile));
        onEveryLayout([&](int layout) {
            for (const auto &[label, designed] : valueLabelsOnPage(w))
                EXPECT_EQ(vcl::caption(label), designed)
                    << "layout " << layout << ": " << qPrintable(label->objectName());
        });
        before = profile;
    }
}

// Labels whose value comes only when the user asks for it or when something
// happens, never from a pass alone; and the older series' columns that no
// reader fills.
struct OnDemand {
    const char *labels; // a pattern of label names
    const char *why;
};
const OnDemand kOnDemand[] = {
    {"Label_PollVal\\d+", "the registers of the user's poll blocks, none entered"},
    {"Label_(IV|PV)Curve_\\w+", "an IV sweep the user starts"},
    {"Label_ResultScGain", "the result of a calibration the user starts"},
    {"Label_ErrorCount_LatestTime_\\w+", "the time an error count last rose"},
    {"Label_TestVal\\d+", "the second test-value column stands in for a first that does not answer"},
    {"Label_Telvoria\\w+(Average\\d|Actual[23])", "the older series' averages and second and third outputs keep \"??\""},
};

bool onDemand(const QLabel *label)
{
    for (const OnDemand &d : kOnDemand)
        if (QRegularExpression(QStringLiteral("^(%1)$").arg(QLatin1String(d.labels))).match(label->objectName()).hasMatch())
            return true;
    return false;
}

// Whatever a profile shows on the inverter of its family is a value: after a
// pass at each of its pages, every value label of each block on that page
// shows what a reader painted there.
TEST_F(ProfilesSim, EveryValueOfAShownBlockIsPaintedOnItsFamilysInverter)
{
    const std::map<QString, quint8> family = familyDevices();
    const QString unpainted = QStringLiteral("\u00a7unpainted");
    constexpr quint32 kUnpaintedColour = 0x123456;
    for (const QString &profile : shippedProfiles()) {
        const auto f = family.find(profile);
        // The template is the designer's page, no profile of its own.
        if (f == family.end() || profile == install.templateName)
            continue;
        SCOPED_TRACE(profile.toStdString());
        chooseAndPoll(profile, f->second);
        onEveryLayout([&](int layout) {
            const auto labels = valueLabelsOnPage(w);
            // Some values show by their colour alone.
            for (const auto &[label, designed] : labels) {
                vcl::setCaption(label, unpainted);
                vcl::setFontColor(label, kUnpaintedColour);
            }
            ASSERT_EQ(readertest::RunPass(w), 0) << "layout " << layout;
            for (const auto &[label, designed] : labels)
                if (!onDemand(label))
                    EXPECT_TRUE(vcl::caption(label) != unpainted || vcl::fontColor(label) != kUnpaintedColour)
                    << "layout " << layout << ": " << qPrintable(label->objectName()) << " in "
                    << qPrintable(blockOf(label));
        });
    }
}

// The README's walk-through is the monitoring profile on the default
// installation's first inverter, the single-phase one.
TEST_F(ProfilesSim, EveryProfileNamesTheStateOfItsFamilysInverter)
{
    const std::map<QString, quint8> family = familyDevices();
    const QRegularExpression shown(QStringLiteral("^(.*)\\((\\d+)\\)$"));
    for (const QString &profile : shippedProfiles()) {
        SCOPED_TRACE(profile.toStdString());
        const auto f = family.find(profile);
        ASSERT_NE(f, family.end()) << "a shipped profile without its family here";
        // The older series have their own frame and no status block.
        if (profile == QLatin1String("OlderSeries"))
            continue;
        chooseAndPoll(profile, f->second);
        ASSERT_TRUE(onPage(w.Label_InvStatus));
        const QString text = vcl::caption(w.Label_InvStatus);
        const QRegularExpressionMatch m = shown.match(text);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(text);
        EXPECT_FALSE(m.captured(1).isEmpty() || m.captured(1) == QLatin1String("Unknown")) << qPrintable(text);
    }
}

} // namespace
