#include "forms/pacing.h"

#include "platform/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace pv;

// A value on a window: counts its paints.
class Value : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

struct PacedWindow {
    static constexpr int kPaceMs = 60;
    explicit PacedWindow()
    {
        window.resize(120, 60);
        value.setGeometry(10, 10, 40, 20);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        pacer.setOn(true);
        // A quiet spell since the window's first paint.
        clk.advance(kPaceMs);
    }
    // A changed value, and the events that follow it, with no wait.
    int change()
    {
        value.update();
        settle();
        return value.paints;
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The thread goes to sleep for a while, as in a wait of the cycle.
    static void sleep(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    FakeClock clk;
    ScopedClock scoped{clk};
    QWidget window;
    Value value{&window};
    PaintPacer pacer{&window, kPaceMs};
};

// While on, a change is painted at once only when the pace has passed since
// the last paint; one sooner waits for the thread's next pause after the
// pace (not a wait for a peer's answer), or at the latest twice the pace;
// input in any window, and turning the pacer off, paint what waits at once.
TEST(PaintPacer, APaintWaitsForThePaceAndGoesAtOnceOnInputOrOff)
{
    {
        SCOPED_TRACE("paced");
        PacedWindow w;
        const int first = w.change();
        EXPECT_EQ(w.change(), first) << "painted before its turn";
        EXPECT_TRUE(w.pacer.holding());
        w.clk.advance(PacedWindow::kPaceMs / 2);
        PacedWindow::sleep(5);
        EXPECT_EQ(w.value.paints, first) << "painted before its turn";
        // The pace passes: a wait for a peer's answer leaves its time to the
        // answer, the thread's next pause paints.
        w.clk.advance(PacedWindow::kPaceMs / 2);
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        SystemClock system;
        system.pumpMs(20, answer[0]);
        ::close(answer[0]);
        ::close(answer[1]);
        EXPECT_EQ(w.value.paints, first) << "painted while an answer was due";
        system.pumpMs(1);
        EXPECT_EQ(w.value.paints, first + 1);
        EXPECT_FALSE(w.pacer.holding());
        // Once painted, the next change waits again.
        EXPECT_EQ(w.change(), first + 1);
    }
    {
        SCOPED_TRACE("at the latest");
        PacedWindow w;
        const int first = w.change();
        w.change();
        // The seam's clock stands still: the timer alone paints.
        QElapsedTimer real;
        real.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.value.paints > first; }, 5000));
        EXPECT_GE(real.elapsed(), PacedWindow::kPaceMs);
    }
    {
        SCOPED_TRACE("input");
        PacedWindow w;
        const int first = w.change();
        EXPECT_EQ(w.change(), first);
        QWidget other; // a dialog, say
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&other, &key);
        PacedWindow::settle();
        EXPECT_EQ(w.value.paints, first + 1);
        // The input's own paint goes through as well.
        QCoreApplication::sendEvent(&w.value, &key);
        EXPECT_EQ(w.change(), first + 2);
    }
    {
        SCOPED_TRACE("off");
        PacedWindow w;
        const int first = w.change();
        EXPECT_EQ(w.change(), first);
        w.pacer.setOn(false);
        EXPECT_EQ(w.value.paints, first + 1);
        EXPECT_EQ(w.change(), first + 2);
        EXPECT_EQ(w.change(), first + 3);
    }
}

} // namespace
