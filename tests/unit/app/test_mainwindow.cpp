/*
 * Builds the real main window and checks its page order, docking, described controls and status
 * bar. Most tests need only the constructed window; the docking test also shows it, so a program
 * folder and scripted dialogs must be in place before it is built. The pacing test puts a fake
 * clock in place first, because the status bar's timer compares against that clock while the timer
 * itself runs in real time. Moving the clock therefore makes a text due, and running the event
 * loop lets it be painted.
 */
#include "programfolder.h"

#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MainWindow, HasItsNinePagesInOrder)
{
    pv::TForm_Main w;
    EXPECT_EQ(w.windowTitle(), "Lumora V8.7");
    EXPECT_EQ(w.objectName(), "TForm_Main");
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);

    struct Page {
        QWidget *sheet;
        const char *name;
        const char *caption;
        pv::VclScrollBox *scroll;
        const char *scrollName;
    };
    // Expected tabs in display order. The last two have no scroll box, and their null pointer
    // skips the scroll checks in the loop.
    const Page pages[] = {
        {w.TabSheet1, "TabSheet1", "Main", w.Scroll_Page1, "Scroll_Page1"},
        {w.TabSheet2, "TabSheet2", "Config", w.Scroll_Page2, "Scroll_Page2"},
        {w.TabSheet3, "TabSheet3", "Ctrl", w.Scroll_Page3, "Scroll_Page3"},
        {w.TabSheet4, "TabSheet4", "Config", w.Scroll_Page4, "Scroll_Page4"},
        {w.TabSheet5, "TabSheet5", "Ctrl", w.Scroll_Page5, "Scroll_Page5"},
        {w.TabSheet6, "TabSheet6", "Config", w.Scroll_Page6, "Scroll_Page6"},
        {w.TabSheet7, "TabSheet7", "Ctrl", w.Scroll_Page7, "Scroll_Page7"},
        {w.Tab_Firmware, "Tab_Firmware", "Upgrade", nullptr, nullptr},
        {w.Tab_AutoID, "Tab_AutoID", "Auto ID", nullptr, nullptr},
    };
    // An assertion, not an expectation, since the loop below indexes both the tabs and the nine
    // table rows.
    ASSERT_EQ(w.PageControl->count(), 9);
    for (int i = 0; i < 9; ++i) {
        const Page &p = pages[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(w.PageControl->widget(i), p.sheet);
        EXPECT_EQ(p.sheet->objectName(), p.name);
        EXPECT_EQ(w.PageControl->tabText(i), p.caption);
        if (p.scroll) {
            EXPECT_EQ(p.scroll->objectName(), p.scrollName);
            EXPECT_EQ(p.scroll->parentWidget(), p.sheet);
        }
    }
}

TEST(MainWindow, HeaderTreeAndStatusBar)
{
    // Shown, the window starts up in a program folder of its own.
    ProgramFolder home;
    // Set=0 selects English, which the language label is checked for below.
    home.write("profile/PreviousSet.ZKR", "[Language]\r\nSet=0\r\n");
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scope(dialogs);
    pv::TForm_Main w;
    ASSERT_EQ(w.StatusBar->panelCount(), 11);
    w.StatusBar->setPanelText(10, "x");
    EXPECT_EQ(w.StatusBar->panelText(10), "x");

    EXPECT_EQ(w.Label_SelectLanguage->text(), "English");
    EXPECT_EQ(w.Label_DomainName->text(), "Domain");
    EXPECT_FALSE(w.Combo_SelectMode->isEditable()) << "the profile box is a drop-down list";
    EXPECT_EQ(w.Combo_SelectMode->currentIndex(), -1);
    EXPECT_EQ(w.Image_AutoID->size(), QSize(47, 48));
    EXPECT_EQ(w.Image_QuarterLog->size(), QSize(47, 48));
    EXPECT_EQ(w.TreeView->parentWidget(), w.Panel_LeftDown);
    EXPECT_EQ(w.ClosePort->parentWidget(), w.Group_Top);

    // Docked as the window's frame: header on top, status bar at the bottom,
    // tree on the left, pages in the rest.
    w.setWindowState(Qt::WindowNoState);
    // The window starts maximized, so that state is cleared first; otherwise showing it could
    // override this size and the fixed geometry below would not hold.
    w.resize(1173, 841);
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Group_Top->geometry(), QRect(0, 0, 1173, 75));
    // QRect's bottom is top plus height minus one, so a bar ending at the lower edge of an
    // 841-pixel window gives 840. The right edge of the pages is 1172 of 1173 for the same reason.
    EXPECT_EQ(w.StatusBar->geometry().bottom(), 840);
    EXPECT_EQ(w.Panel_LeftDown->geometry(), QRect(0, 75, 140, 841 - 75 - w.StatusBar->height()));
    EXPECT_EQ(w.PageControl->geometry().left(), 140);
    EXPECT_EQ(w.PageControl->geometry().right(), 1172);
}

TEST(MainWindow, EveryDescribedControlIsBuiltUnderItsName)
{
    QElapsedTimer t;
    t.start();
    pv::TForm_Main w;
    const qint64 buildMs = t.elapsed();
    const pv::LoadedForm &form = w.uiForm();
    // Widgets and descriptions are matched by index below, so their counts must agree before the
    // loop runs.
    ASSERT_EQ(form.size(), form.desc().controls.size());
    QSet<QString> names;
    for (int i = 0; i < form.size(); ++i) {
        const QString name = form.desc().controls[i].name;
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
        names.insert(name);
        EXPECT_EQ(form.widget(i)->objectName(), name);
        // findChild searches the window's descendants and can't return the window itself, so the
        // first entry is left out. For the others, the lookup by name must give the very widget
        // the form built.
        if (i > 0) {
            EXPECT_EQ(w.findChild<QWidget *>(name), form.widget(i)) << name.toStdString();
        }
    }
    std::printf("[ timing ] main window: %d controls built in %lld ms\n", int(form.size()), qint64(buildMs));
}

// The link's counters and the running reader's name are painted at most
// four times a second and end on their last text; the first error is
// painted at once, and every other panel at once as before.
TEST(MainWindow, StatusTextsArePacedAndTheFirstErrorIsNot)
{
    // The clock must be replaced before the window exists, so that window and status bar see fake
    // time from the start.
    pv::FakeClock clk;
    pv::ScopedClock scoped(clk);
    pv::TForm_Main w;
    pv::VclStatusBar *bar = w.StatusBar;
    // Reads the text painted on the label, which may lag behind panelText, the latest text set.
    const auto shown = [bar](int panel) { return bar->panel(panel)->text(); };
    // The paced texts are painted by a timer that reads the clock seam.
    const auto paintedAfterPace = [&](int panel, const QString &text) {
        // The fake clock makes the text due at once; the wait then runs the event loop for up to
        // five real seconds until the timer paints it.
        clk.advance(pv::VclStatusBar::kPaceMs);
        return QTest::qWaitFor([&] { return shown(panel) == text; }, 5000);
    };

    struct Step {
        int panel;
        const char *text;
        const char *shownAtOnce; // what the panel shows right after
    };
    // Panels 2, 3 and 5 share one pace: in the first case painting "1" in panel 3 also holds back
    // "Status..." in panel 2, which stays empty. An error count leaving zero breaks through, as
    // 0/0 to 1/0 does, but 1/0 to 1/1 waits. For the socket counts, -1 to 0 is no error yet and
    // waits, while 1 is painted at once.
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"the sent count",
         {{3, "1", "1"}, {3, "2", "1"}, {3, "3", "1"}, {2, "Status...", ""}}},
        {"the reader's name", {{2, "Version...", "Version..."}, {2, "Status...", "Version..."}}},
        {"the serial error counts",
         {{5, "NoRx/Error:0/0", "NoRx/Error:0/0"},
          {5, "NoRx/Error:0/0", "NoRx/Error:0/0"},
          {5, "NoRx/Error:1/0", "NoRx/Error:1/0"},
          {5, "NoRx/Error:1/1", "NoRx/Error:1/0"},
          {5, "NoRx/Error:2/1", "NoRx/Error:1/0"}}},
        {"a first error behind a paced text",
         {{5, "NoRx/Error:0/0", "NoRx/Error:0/0"}, {3, "9", ""}, {5, "NoRx/Error:0/1", "NoRx/Error:0/1"}}},
        {"the socket error counts",
         {{5, "NoCon/NoRx/Error:-1/0/0", "NoCon/NoRx/Error:-1/0/0"},
          {5, "NoCon/NoRx/Error:0/0/0", "NoCon/NoRx/Error:-1/0/0"},
          {5, "NoCon/NoRx/Error:1/0/0", "NoCon/NoRx/Error:1/0/0"}}},
        {"other panels", {{4, "COM Open", "COM Open"}, {1, "9600", "9600"}, {1, "19200", "19200"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts after a quiet spell, where a paced text is painted at once.
        clk.advance(pv::VclStatusBar::kPaceMs);
        for (const Step &s : c.steps) {
            w.setStatusPanel(s.panel, QString::fromLatin1(s.text));
            // The stored text changes immediately even when the painted one is held back.
            EXPECT_EQ(bar->panelText(s.panel), s.text);
            EXPECT_EQ(shown(s.panel), s.shownAtOnce) << "panel " << s.panel << " after " << s.text;
        }
        // Panels that appear in several steps are compared with their last text, so the
        // intermediate ones may be skipped.
        for (const Step &s : c.steps)
            EXPECT_TRUE(paintedAfterPace(s.panel, bar->panelText(s.panel)))
                << "panel " << s.panel << " shows " << qPrintable(shown(s.panel)) << " for "
                << qPrintable(bar->panelText(s.panel));
        // Empties the panels for the next case, whose expected "" would otherwise meet text left
        // over from this one.
        for (int panel = 0; panel < bar->panelCount(); ++panel)
            bar->setPanelText(panel, QString());
    }

    // Painted at most every 250 ms however often the text changes, and never
    // left behind: before the pace is up nothing new is painted.
    clk.advance(pv::VclStatusBar::kPaceMs);
    w.setStatusPanel(3, QStringLiteral("100"));
    // Ten steps of 20 ms bring the fake clock 200 ms past the painting of "100", still short of
    // the pace.
    for (int n = 101; n <= 110; ++n) {
        clk.advance(20);
        w.setStatusPanel(3, QString::number(n));
    }
    // Real time passes here while the fake clock stands still, giving the timer a chance to paint
    // too early.
    QTest::qWait(50);
    EXPECT_EQ(shown(3), "100");
    // Adds the rest of the pace, 50 ms of the 250, so "110" becomes due and 101 to 109 are never
    // seen.
    clk.advance(pv::VclStatusBar::kPaceMs - 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(3) == "110"; }, 5000)) << qPrintable(shown(3));
}

} // namespace
