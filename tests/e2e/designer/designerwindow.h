#pragma once
// Test tooling, not shipped: the whole window on a program folder seeded
// with the shipped profile folders, and what a user does to it (choosing a
// profile, entering the designer with a code, turning pages), for the
// designer's end-to-end tests.

#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/app/programfolder.h"

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/host.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>

namespace designertest {

using namespace pv;

inline const QStringList kCodes = {"4821", "5930", "7046"};

// A block where it stands on a page.
struct At {
    QString block;
    int top, left;
    bool operator<(const At &o) const { return block < o.block; }
    bool operator==(const At &o) const { return block == o.block && top == o.top && left == o.left; }
};
inline std::ostream &operator<<(std::ostream &os, const At &a)
{
    return os << a.block.toStdString() << "@" << a.top << "," << a.left;
}

inline InstallSettings testInstall()
{
    InstallSettings s;
    for (int i = 0; i < 3; ++i)
        // Few rounds: the tests' own codes need no protection, only the form.
        s.accessCodes[size_t(i)] = InstallSettings::hashAccessCode(kCodes[i], QStringLiteral("5a%1").arg(i), 1000);
    return s;
}

class DesignerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        home.copyShipped({"Monitor", "MoonGlade", "MoonGladeTemplate", "profile"});
    }

    // Shows the window (its start-up lists the profiles).
    TForm_Main &window()
    {
        if (!w) {
            w = std::make_unique<TForm_Main>();
            w->show();
        }
        return *w;
    }
    // The shipped monitoring profile chosen, the link open on a simulated
    // single-phase inverter (ID 1 at 9600 baud) over its pseudo-terminal.
    void monitorOnSim(pvsim::Simulator &sim)
    {
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        QString error;
        const QString pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.start();
        choose("Monitor");
        Modbus &link = window().ModbusLink;
        link.PrepareUserCmdLog(home.root());
        link.NoConCount = 0;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = 1;
        link.InvExist[1] = 1;
        link.SetBaud(1);
    }
    // As the user picks it from the box.
    void choose(const QString &profile)
    {
        QComboBox *box = window().Combo_SelectMode;
        const int index = box->findText(profile);
        ASSERT_GE(index, 0) << profile.toStdString();
        usertest::Choose(box, index);
    }
    // The designer's profile, with a code (it opens every page).
    void enterDesigner()
    {
        dialogs.answerText(kCodes[1]);
        choose("MoonGlade");
    }
    // As the user clicks the tab that is shown at that place.
    void turnTo(int shownIndex)
    {
        QTabWidget *pages = window().PageControl;
        int shown = -1;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->isTabVisible(i) && ++shown == shownIndex) {
                pages->setCurrentIndex(i);
                return;
            }
        FAIL() << "no tab " << shownIndex;
    }
    // The blocks that stand visible, each on the given page.
    std::set<At> shownOn(const VclScrollBox *page)
    {
        std::set<At> out;
        for (VclPanel *b : AllBlocks(window()))
            if (vcl::visible(b)) {
                EXPECT_EQ(b->parentWidget(), page->surface()) << b->objectName().toStdString();
                out.insert({b->objectName(), vcl::top(b), vcl::left(b)});
            }
        return out;
    }
    // Puts one block on a page of a shipped layout file.
    void placeInFile(const QString &relative, const char *section, int top, int left)
    {
        const LayoutBlock *row = nullptr;
        for (const LayoutBlock &b : LayoutSections)
            if (qstrcmp(b.section, section) == 0)
                row = &b;
        ASSERT_NE(row, nullptr);
        IniFile ini(home.path(relative));
        ASSERT_TRUE(ini.exists());
        const int code = row->fullHeight + LayoutHeightMultiplier * LayoutNameSum(QLatin1String(section));
        ASSERT_TRUE(ini.writeInteger(section, "Height", code));
        ASSERT_TRUE(ini.writeInteger(section, "Top", top));
        ASSERT_TRUE(ini.writeInteger(section, "Left", left));
    }
    QStringList visibleTabs()
    {
        QStringList out;
        QTabWidget *pages = window().PageControl;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->isTabVisible(i))
                out << pages->widget(i)->objectName();
        return out;
    }

    ProgramFolder home;
    ScopedInstallSettings install{testInstall()};
    FakeHost host;
    ScopedHost scopedHost{host};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    std::unique_ptr<TForm_Main> w;
};


} // namespace designertest
