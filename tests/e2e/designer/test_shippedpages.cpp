// The shipped profiles in the whole window against the simulator, as a new
// user meets them: the older series' profile runs the older series' readers,
// and the three-phase profile with the service engineer's code shows filled
// Config and Ctrl pages on which a protection setting reaches the inverter.

#include "e2e/designer/designerwindow.h"
#include "e2e/readers/showblocks.h"
#include "support/cycle.h"
#include "support/simdevice.h"

#include "app/mainwindow.h"
#include "designer/blockregistry.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/reader_protection.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace pv;
using namespace designertest;

namespace {

class ShippedPages : public DesignerWindow {
protected:
    void SetUp() override
    {
        DesignerWindow::SetUp();
        home.copyShipped({"OlderSeries", "ThreePhase"});
    }
    void TearDown() override
    {
        if (w)
            w->ModbusLink.Comm.Close();
        sim.stop();
    }
    // The simulated device on the bus and the window's link open on it.
    void onBus(const char *deviceFile, quint8 id)
    {
        sim.addDevice(SimDevice(deviceFile, id, 9600));
        QString error;
        const QString pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(window(), pty, id, 1));
        window().ModbusLink.InvExist[id] = 1;
    }
    std::set<QString> namesOn(const VclScrollBox *page)
    {
        std::set<QString> out;
        for (const At &a : shownOn(page))
            out.insert(a.block);
        return out;
    }

    pvsim::Simulator sim;
};

// Nothing showed or read the older series' values before: their blocks had
// no place in any layout.
TEST_F(ShippedPages, TheOlderSeriesProfileRunsTheOlderSeriesReaders)
{
    TForm_Main &w = window();
    onBus("legacy-inverter.txt", 3);
    choose("OlderSeries");
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    const std::set<QString> blocks = namesOn(w.Scroll_Page1);
    EXPECT_EQ(blocks, (std::set<QString>{"Group_TelvoriaTest", "Group_TelvoriaDc1", "Group_TelvoriaDc2",
                                         "Group_TelvoriaAc1", "Group_TelvoriaAc2", "Group_TelvoriaAc3"}));
    ASSERT_EQ(readertest::RunPass(w), 0);
    const std::pair<const QLabel *, const char *> shown[] = {
        {w.Label_TelvoriaSN, "TLV0401123456"},  {w.Label_TelvoriaVdcActual1, "360"},
        {w.Label_TelvoriaVdcActual2, "350"},    {w.Label_TelvoriaPacActual1, "3200"},
    };
    for (const auto &[label, want] : shown)
        EXPECT_EQ(vcl::caption(label), QString::fromUtf8(want)) << qPrintable(label->objectName());
}

TEST_F(ShippedPages, TheServiceCodeOpensFilledPagesOnWhichAProtectionSettingReachesTheInverter)
{
    TForm_Main &w = window();
    onBus("inverter-3p.txt", 2);
    choose("ThreePhase");
    dialogs.answerText(kCodes[1]);
    turnTo(1);
    ASSERT_EQ(w.CurrentPage, 1);
    const std::set<QString> config = namesOn(w.Scroll_Page2);
    for (const char *want : {"Group_UacProtection", "Group_FreqProtection", "Group_LVFR", "Group_AntiIsland"})
        EXPECT_TRUE(config.count(want)) << want;
    turnTo(2);
    const std::set<QString> ctrl = namesOn(w.Scroll_Page3);
    for (const char *want : {"Group_ErrorEvent", "Group_PowerMeterInfo", "Group_CheckDiffT_K340", "Group_IV_Curve"})
        EXPECT_TRUE(ctrl.count(want)) << want;
    turnTo(1);
    EXPECT_FALSE(dialogs.saw("Password Error")) << dialogs.texts().join(" | ").toStdString();

    int writes = 0;
    cycletest::RunPasses(
        w, {readers::ReadUacProtection}, [](int) {},
        [&](int pass) {
            if (pass == 0) {
                w.Edit_UHighOFF->setText("250");
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
                QApplication::sendEvent(w.Edit_UHighOFF, &enter);
            }
            return pass < 1;
        });
    for (const pvsim::JournalEntry &e : sim.journal())
        writes += e.kind == pvsim::JournalEntry::Write && e.space == pvsim::Space::Holding && e.reg == 33552;
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(sim.value(0, pvsim::Space::Holding, 33552).value_or(0), 2500);
}

} // namespace
