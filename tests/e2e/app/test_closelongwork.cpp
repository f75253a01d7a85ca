// Closing the window while long work runs on the simulated bus: a search
// over the whole ID range from the cycle and from the upgrade page, and an
// Auto ID scan. The work ends and the window closes within 2 s, with the
// previous settings saved as at any close, and the bus hears no more probes.

#include "support/demoflow.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "platform/stopask.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pv;

namespace {

struct LongWork {
    const char *name;
    // Run from a timer of the cycle, once it has polled for a while: starts
    // the work (a click that may only return when the work is done).
    std::function<void(TForm_Main &)> start;
    // The status-bar panel and the text it shows once the work is under way.
    int panel;
    const char *running;
};
void PrintTo(const LongWork &c, std::ostream *os)
{
    *os << c.name;
}

void searchRange(TForm_Main &w)
{
    vcl::setText(w.Edit_StartID, QStringLiteral("1"));
    vcl::setText(w.Edit_EndID, QStringLiteral("254"));
}

// Runs then once the cycle has ended (the click on a page's icon returns
// first; the pass under way may take a while on a busy machine).
void onceTheCycleEnded(TForm_Main &w, std::function<void()> then)
{
    auto *look = new QTimer(&w);
    QObject::connect(look, &QTimer::timeout, &w, [&w, look, then] {
        if (w.CycleRunning())
            return;
        look->stop();
        look->deleteLater();
        then();
    });
    look->start(20);
}

const LongWork kWork[] = {
    {"SearchFromTheCycle",
     [](TForm_Main &w) {
         searchRange(w);
         w.Btn_ScanID->click();
     },
     kMessagePanel, "Search INV: ID"},
    {"SearchFromTheUpgradePage",
     [](TForm_Main &w) {
         QTest::mouseClick(w.Image_Firmware, Qt::LeftButton);
         onceTheCycleEnded(w, [&w] {
             searchRange(w);
             w.Btn_ScanID->click();
         });
     },
     kMessagePanel, "Search INV: ID"},
    {"AutoIdScan",
     [](TForm_Main &w) {
         searchRange(w);
         QTest::mouseClick(w.Image_AutoID, Qt::LeftButton);
         onceTheCycleEnded(w, [&w] {
             vcl::setText(w.Edit_AutoID_InvNum, QStringLiteral("32"));
             w.Btn_AutoID_ScanInv->click();
         });
     },
     2, "Auto ID scan"},
};

class CloseLongWork : public ::testing::TestWithParam<LongWork> {
protected:
    void TearDown() override
    {
        if (w)
            w->ModbusLink.Comm.Close();
        w.reset();
    }

    DemoBench bench;
    pvsim::Simulator &sim = bench.sim;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    std::unique_ptr<TForm_Main> w;
};

TEST_P(CloseLongWork, TheWorkEndsAndTheWindowClosesWithinTwoSeconds)
{
    const LongWork &c = GetParam();
    ASSERT_TRUE(bench.ready()) << bench.error.toStdString();
    sim.setResponseLatencyUs(1000);
    sim.setWireTiming(true);
    w = std::make_unique<TForm_Main>();
    w->show();
    ASSERT_TRUE(PickMonitorAndPort(*w, bench.pty));

    // "Open" runs the cycle inside the click; the timer drives the rest.
    QElapsedTimer sinceClose;
    int ticks = 0, closedAt = -1;
    bool started = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (!started && ticks == 25) {
            started = true;
            c.start(*w);
        }
        if (started && closedAt < 0 && w->StatusBar->panelText(c.panel).startsWith(QLatin1String(c.running))) {
            // Well into the work: the whole range takes minutes.
            QTimer::singleShot(800, w.get(), [&] {
                closedAt = sim.journalSize();
                sinceClose.start();
                w->close();
            });
            closedAt = 0;
        }
        if (closedAt > 0 && !w->isVisible())
            watch.stop();
        if (ticks > 2000) // 40 s: the work never ended
            watch.stop();
    });
    watch.start(20);
    QTest::mouseClick(w->OpenPort, Qt::LeftButton);
    while (watch.isActive())
        QTest::qWait(20);

    ASSERT_GT(closedAt, 0) << "the work never got under way: " << w->StatusBar->panelText(c.panel).toStdString();
    EXPECT_FALSE(w->isVisible());
    EXPECT_LT(sinceClose.elapsed(), 2000);
    EXPECT_FALSE(StopAsked()) << "the stop ends with the close";
    QFile saved(bench.home + QStringLiteral("/profile/PreviousSet.ZKR"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("EndID=254")) << "saved as at a close";
    // At most the exchange under way when the close came.
    EXPECT_LE(sim.journalSize() - closedAt, 2);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseLongWork, ::testing::ValuesIn(kWork),
                         [](const ::testing::TestParamInfo<LongWork> &info) { return std::string(info.param.name); });

} // namespace
