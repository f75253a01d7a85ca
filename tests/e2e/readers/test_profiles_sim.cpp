// Every shipped profile in turn, chosen as the user does, on one simulated
// single-phase inverter: each version the Main page shows reads the same
// text whichever profile shows it and whichever profile came before, also
// after a pass that lost the line between the Sub-1G and Wi-Fi reads.

#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

using F = ui::TForm_Main;
using Label = QLabel *F::*;

const QString kDesignerCode = QStringLiteral("4821");

InstallSettings withDesignerCode()
{
    InstallSettings s;
    s.accessCodes[0] = InstallSettings::hashAccessCode(kDesignerCode, QStringLiteral("5a0"), 1000);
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

// Shown on the page: the label and every widget up to its block.
bool onPage(const QWidget *label)
{
    for (const QWidget *p = label; p; p = p->parentWidget()) {
        if (!vcl::visible(p))
            return false;
        if (qobject_cast<const VclPanel *>(p) && vcl::tag(p) != 0)
            return true;
    }
    return false;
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
    void chooseAndPoll(const QString &profile)
    {
        if (profile == install.layoutEditName && w.LayoutEditMode != 1)
            dialogs.answerText(kDesignerCode);
        ASSERT_TRUE(readertest::ChooseProfile(w, profile));
        // The choice selects the first inverter the window knows: this one.
        w.ModbusLink.SlaveId = 1;
        w.ModbusLink.SetBaud(1);
        ASSERT_EQ(readertest::RunPass(w), 0);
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
    ProgramFolder home;
    InstallSettings install = withDesignerCode();
    ScopedInstallSettings installScope{install};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    linktest::HybridClock clk;
    ScopedClock scopedClock{clk};
    pvsim::Simulator sim;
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

    // A pass that ends between the Sub-1G and the Wi-Fi reads leaves the
    // Wi-Fi module's own values, not the Sub-1G revision beside its date.
    EXPECT_EQ(passLosingTheLineAtTheWifiRead(), 1);
    EXPECT_EQ(vcl::caption(w.Label783), "Wi-Fi FW Version");
    EXPECT_EQ(vcl::caption(w.Label_Sub1G_Rev), "V1.33");
    EXPECT_EQ(vcl::caption(w.Label_Sub1G_Date), "Y23W32");
}

} // namespace
