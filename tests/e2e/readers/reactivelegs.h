#pragma once
// Test tooling, not shipped: a reactive-power setting as the user makes it
// (a value typed or chosen, with its sign list), what the inverter then
// holds and what the next pass shows; run against any inverter on the
// window's link, whose holding registers `held` reports.

#include "e2e/readers/showblocks.h"
#include "support/simclock.h"
#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "link/rs232.h"
#include "platform/clock.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace reactivetest {

constexpr int kInd = 0, kCap = 1;

struct Leg {
    QString control; // an edit, or a combo box whose item `typed` names
    QString list;    // the sign list beside it, or empty
    int listRow;
    QString typed;
    int reg;
    quint16 held;
    QString label;
    QString shown;
};

// The window state the legs of one group share.
struct WindowState {
    int convention = 0, cosPhiSet = 0, variant = 0;
};

inline Leg Plain(const char *control, const char *typed, int reg, quint16 held, const char *label, const char *shown)
{
    return {QString::fromLatin1(control), QString(), 0, QString::fromUtf8(typed), reg, held,
            QString::fromLatin1(label), QString::fromUtf8(shown)};
}

inline Leg SignedBy(const char *control, const char *list, int row, const char *typed, int reg, quint16 held,
                    const char *label, const char *shown)
{
    Leg l = Plain(control, typed, reg, held, label, shown);
    l.list = QString::fromLatin1(list);
    l.listRow = row;
    return l;
}

template <class T>
T *Control(pv::TForm_Main &w, const QString &name)
{
    T *c = w.findChild<T *>(name);
    EXPECT_NE(c, nullptr) << qPrintable(name);
    return c;
}

// The blocks these legs touch, alone on the page.
inline void ShowReactiveBlocks(pv::TForm_Main &w)
{
    readertest::ShowOnlyBlocks(w, {w.Group_ReactivePower, w.Group_NightTimeReactive, w.Group_QbyNight,
                                   w.Group_QUCtrl, w.Group_CosphiOfU, w.Group_QofP, w.Group_QofP_247,
                                   w.Group_ExtendCosphiP, w.Group_CosPCtrl, w.Group_VoltageSuppression});
}

// Each leg is done and written in turn (red until read); then one pass
// shows them all.
inline void RoundTrip(pv::TForm_Main &w, const WindowState &s, const std::vector<Leg> &legs,
                      const std::function<int(int reg)> &held)
{
    using namespace pv;
    w.ReactiveSignConvention = s.convention;
    w.CosPhiSet = s.cosPhiSet;
    w.ReactivePowerMode = s.variant;
    for (const Leg &leg : legs) {
        SCOPED_TRACE(qPrintable(leg.control + u' ' + leg.typed));
        if (!leg.list.isEmpty()) {
            auto *list = Control<QListWidget>(w, leg.list);
            list->resize(40, 20);
            list->scrollToItem(list->item(leg.listRow), QAbstractItemView::PositionAtTop);
        }
        if (auto *combo = w.findChild<QComboBox *>(leg.control)) {
            usertest::Choose(combo, combo->findText(leg.typed));
        } else {
            usertest::TypeEnter(Control<QLineEdit>(w, leg.control), leg.typed);
        }
        EXPECT_EQ(vcl::fontColor(Control<QLabel>(w, leg.label)), vcl::clRed);
        EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(held(leg.reg), int(leg.held))
            << "HR " << leg.reg << ", status line: " << qPrintable(w.StatusBar->panelText(10));
    }
    ASSERT_EQ(readertest::RunPass(w), 0);
    for (const Leg &leg : legs) {
        SCOPED_TRACE(qPrintable(leg.control + u' ' + leg.typed));
        const QLabel *label = Control<QLabel>(w, leg.label);
        EXPECT_EQ(vcl::caption(label), leg.shown);
        EXPECT_EQ(vcl::fontColor(label), vcl::clBlue);
    }
}

// Every Q(P) point and its 24/7 twin, the extended cos phi(P) points and
// the curves' other settings, under one sign convention.
inline std::vector<Leg> CurveLegs(int convention)
{
    std::vector<Leg> legs;
    for (const QString &suffix : {QString(), QStringLiteral("_247")}) {
        const int first = suffix.isEmpty() ? 48828 : 48867;
        for (int k = 0; k < 10; ++k) {
            const QString n = QString::number(k) + suffix;
            const int p = 10 * k - 20; // -20 .. 70 %
            legs.push_back({"Edit_QofP_P" + n, QString(), 0, QString::number(p), first + 2 * k, quint16(p * 10),
                            "Label_QofP_P" + n, QString::number(p) + ".0%"});
            // Q 0, 2.5, 5.0, ... with "Ind" on the even points, "Cap" on the odd ones.
            const int tenths = 25 * k;
            const int row = k % 2;
            const bool negative = (row == kCap) == (convention == 0);
            const QString prefix = (row == kInd) ? "Ind  " : "Cap  ";
            legs.push_back({"Edit_QofP_Q" + n, "List_QofP_RangeQ" + n, row, QString::number(tenths / 10.0, 'f', 1),
                            first + 2 * k + 1, quint16(negative ? -tenths : tenths), "Label_QofP_Q" + n,
                            tenths == 0 ? QStringLiteral("Cap 0")
                                        : prefix + QString::number(tenths / 10.0, 'f', 1) + u'%'});
        }
    }
    for (int k = 1; k <= 8; ++k) {
        const QString n = QString::number(k);
        legs.push_back({"Edit_ExtendCosphiP_P" + n, QString(), 0, QString::number(10 * k), 48847 + 2 * k,
                        quint16(100 * k), "Label_ExtendCosphiP_P" + n, QString::number(10 * k) + ".0%"});
        const int row = k % 2;
        const bool negative = (row == kCap) == (convention == 0);
        legs.push_back({"Edit_ExtendCosphiP_CosP" + n, "Combo_ExtendCosphiP_CosP" + n, row, "95", 48848 + 2 * k,
                        quint16(negative ? -950 : 950), "Label_ExtendCosphiP_CosP" + n,
                        row == kInd ? "Ind  95.0%" : "Cap  95.0%"});
    }
    legs.push_back(Plain("Edit_QofP_SetPoint", "10", 48827, 10, "Label_QofP_SetPoint", "10"));
    legs.push_back(Plain("Edit_QofP_LockoutV", "240", 48891, 2400, "Label_QofP_LockoutV", "240.0 V"));
    legs.push_back(Plain("Edit_ExtendCosphiP_SetPoint", "4", 48848, 4, "Label_ExtendCosphiP_SetPoint", "4"));
    legs.push_back(Plain("Edit_CosLockInVolt_ext", "229", 48786, 2290, "Label_CosLockInVolt_Ext", "229.0 V"));
    legs.push_back(Plain("Combo_QofP_Mode_247", "Actual", 48865, 1, "Label_QofP_Mode_247", "Actual"));
    return legs;
}

// The window on the simulated single-phase inverter (ID 1, 9600 baud) over
// the pseudo-terminal, for round trips against the simulator's registers.
class SimRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.addDevice(SimDevice("inverter-1p.txt"));
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, 1, 1));
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    quint16 hr(int reg) const { return sim.value(0, pvsim::Space::Holding, reg).value_or(0xDEAD); }
    void roundTrip(const WindowState &s, const std::vector<Leg> &legs)
    {
        RoundTrip(w, s, legs, [this](int reg) { return int(hr(reg)); });
    }

    pvsim::Simulator sim;
    // Shared with the simulator: its replies come within the link's waits
    // however busy the machine.
    testsupport::SimFakeClock clk{sim};
    pv::ScopedClock scopedClock{clk};
    QString pty;
    ProgramFolder folder;
    // Its own installation: one loaded from the folder would stay in force
    // after the folder is gone, for every later test of the program.
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    pv::TForm_Main w;
};

} // namespace reactivetest
