// The shown window through a pass against the simulated inverter: every
// label that a reader or the link wrote is painted with the text it holds
// at the end, and labels keep the geometry that the window description gave
// them however long their text gets; the status bar's panels keep their
// widths too.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

using namespace pv;

namespace {

// The text each label showed when it was last painted, and how many
// different texts it was painted with one after the other.
class PaintedTexts : public QObject {
public:
    PaintedTexts() { qApp->installEventFilter(this); }
    ~PaintedTexts() override { qApp->removeEventFilter(this); }
    QHash<const QLabel *, QString> texts;
    QHash<const QLabel *, int> changes;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            if (auto *l = qobject_cast<QLabel *>(o)) {
                if (!texts.contains(l) || texts[l] != l->text())
                    ++changes[l];
                texts[l] = l->text();
            }
        return false;
    }
};

class RepaintSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2, 19200 baud
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        w.resize(1600, 1000);
        w.show();
        settle();
        // The first page on show, as a profile would put it.
        vcl::setTabVisible(w.TabSheet1, true);
        vcl::setTabIndex(w.PageControl, 0);
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, 2, 2));
        readertest::ShowOnlyBlocks(
            w, {w.Group_Version, w.Group_GetAC1, w.Group_GetAC2, w.Group_GetAC3, w.Group_TotalPower, w.Group_GetDC1,
                w.Group_GetDC2, w.Group_GetVbus, w.Group_ADC, w.Group_InternalMeterPhaseU, w.Group_StandAlone3P,
                w.Group_ReactivePower, w.Group_QUCtrl, w.Group_QofP, w.Group_CosPCtrl});
        settle();
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QList<QLabel *> labels() const { return w.findChildren<QLabel *>(); }

    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    QString pty;
    TForm_Main w;
};

TEST_F(RepaintSim, APassPaintsEveryTextItWrote)
{
    QHash<const QLabel *, QString> before;
    QHash<const QLabel *, QRect> geometry;
    for (const QLabel *l : labels()) {
        before[l] = l->text();
        geometry[l] = l->geometry();
    }
    PaintedTexts painted;
    const qint64 t0 = clk.monotonicMs();
    const int sent0 = w.ModbusLink.TxCount;
    ASSERT_EQ(readertest::RunPass(w), 0);
    const qint64 passMs = clk.monotonicMs() - t0;
    const int sent = w.ModbusLink.TxCount - sent0;
    // The status bar's paced texts: their last within the pace.
    clk.advance(VclStatusBar::kPaceMs);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (int panel : {2, 3, 5})
                if (painted.texts.value(w.StatusBar->panel(panel)) != w.StatusBar->panelText(panel))
                    return false;
            return true;
        },
        5000));
    settle();

    int written = 0;
    for (const QLabel *l : labels()) {
        EXPECT_EQ(l->geometry(), geometry.value(l)) << qPrintable(l->objectName());
        // Only what is on screen gets painted.
        if (l->text() == before.value(l) || !l->isVisible() || l->visibleRegion().isEmpty())
            continue;
        ++written;
        EXPECT_EQ(painted.texts.value(l, QStringLiteral("<never painted>")), l->text())
            << qPrintable(l->objectName()) << " was painted with another text than it holds";
    }
    // The values of the blocks and the link's counters in the status bar.
    EXPECT_GT(written, 60);
    EXPECT_EQ(painted.texts.value(w.StatusBar->panel(3)), QString::number(w.ModbusLink.TxCount));
    EXPECT_EQ(painted.texts.value(w.StatusBar->panel(2)), w.StatusBar->panelText(2));
    EXPECT_TRUE(painted.texts.value(w.StatusBar->panel(5)).startsWith("NoRx/Error:"));
    // Counted every exchange, painted at most four times a second.
    EXPECT_GT(sent, 40);
    EXPECT_LE(painted.changes.value(w.StatusBar->panel(3)), passMs / VclStatusBar::kPaceMs + 2)
        << sent << " exchanges in " << passMs << " ms";
}

TEST_F(RepaintSim, LabelsKeepTheirGeometryWhateverTheirText)
{
    ASSERT_EQ(readertest::RunPass(w), 0);
    settle();
    const QString longText(80, QLatin1Char('8'));
    for (QLabel *l : labels()) {
        const QRect designed = l->geometry();
        const QString text = l->text();
        l->setText(longText);
        settle();
        EXPECT_EQ(l->geometry(), designed) << qPrintable(l->objectName());
        l->setText(text);
    }

    // The status bar's panels 2 pixels apart, the last one taking the rest
    // of the bar, also after the window's width changes: on a wide bar the
    // others have their described widths; on a narrow one the last keeps
    // its described width and the others share the rest, none wider than
    // described.
    const FormDesc &desc = w.uiForm().desc();
    QList<int> widths = desc.controls[desc.indexOf(QStringLiteral("StatusBar"))].panels;
    const int leastLast = widths.takeLast();
    for (const int width : {2000, 1300}) {
        SCOPED_TRACE(width);
        w.resize(width, w.height());
        settle();
        VclStatusBar *bar = w.StatusBar;
        ASSERT_EQ(bar->panelCount(), widths.size() + 1);
        const bool wide = bar->width() >= std::accumulate(widths.begin(), widths.end(), 0) + 2 * widths.size() + leastLast;
        int x = 0;
        for (int i = 0; i < bar->panelCount(); ++i) {
            const QRect r = bar->panel(i)->geometry();
            EXPECT_EQ(r.left(), x) << "panel " << i;
            EXPECT_EQ(r.top(), 2) << "panel " << i;
            EXPECT_EQ(r.height(), bar->height() - 2) << "panel " << i;
            if (i == widths.size() && wide)
                EXPECT_EQ(r.width(), bar->width() - x) << "the last panel";
            else if (i == widths.size())
                // The others' common width rounds down; the last gets the pixels left over.
                EXPECT_TRUE(r.width() >= leastLast && r.width() < leastLast + widths.size()) << r.width();
            else if (wide)
                EXPECT_EQ(r.width(), widths[i]) << "panel " << i;
            else
                EXPECT_LE(r.width(), widths[i]) << "panel " << i;
            x += r.width() + 2;
        }
        EXPECT_EQ(x - 2, bar->width());
    }
}

} // namespace
