// The loader against the fixture window of tests/unit/forms/fixtures/, whose
// generated code (typed members and embedded descriptions) is compiled into
// this test alone.
#include "forms/ui_fixture.cpp"

#include "forms/charts.h"
#include "forms/formloader.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QValueAxis>
#include <gtest/gtest.h>
#include <type_traits>

namespace {

// Code reaches controls through members named after them: a misspelt name
// is no member, so code that uses it does not compile.
template <class T>
concept HasLabelTitle = requires(T t) { t.Label_Title; };
// The check has to be a template: there a missing member makes the concept false, while naming it
// on the concrete class would stop the compile.
template <class T>
concept HasLabelTitel = requires(T t) { t.Label_Titel; }; // deliberately misspelt
// Proves that the concept can be true at all; without it the negative check below could hold for
// some unrelated reason.
static_assert(HasLabelTitle<pv::ui::TForm_Fixture>);
static_assert(!HasLabelTitel<pv::ui::TForm_Fixture>);
// The members have the exact class of their kind, not a common QWidget pointer, so code needs no
// casts to use them.
static_assert(std::is_same_v<decltype(pv::ui::TForm_Fixture::Label_Title), QLabel *>);
static_assert(std::is_same_v<decltype(pv::ui::TForm_Fixture::Panel_Voltage), pv::VclPanel *>);
static_assert(std::is_same_v<decltype(pv::ui::TForm_Fixture::Scroll_Page1), pv::VclScrollBox *>);

// Combines a plain widget with the generated members, as a real window does. setupUi runs in the
// constructor, so the members are set as soon as the object exists.
struct FixtureWindow : QWidget, pv::ui::TForm_Fixture {
    FixtureWindow() { setupUi(this); }
};

TEST(FormLoader, BuildsEveryControlWithItsNameKindAndParent)
{
    FixtureWindow w;
    const pv::LoadedForm &form = w.uiForm();
    // Position i of the built form belongs to position i of the description. The loop below relies
    // on that pairing, so a difference in size stops the test.
    ASSERT_EQ(form.size(), form.desc().controls.size());
    EXPECT_EQ(w.objectName(), "TForm_Fixture");
    EXPECT_EQ(w.windowTitle(), "Fixture window");
    EXPECT_EQ(w.size(), QSize(640, 480));

    // Every control carries its description's name and stands in its parent
    // (children of a scroll box on its surface, tab sheets in their page control).
    for (int i = 1; i < form.size(); ++i) {
        const pv::ControlDesc &c = form.desc().controls[i];
        QWidget *widget = form.widget(i);
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(widget->objectName(), c.name);
        EXPECT_EQ(form.find(c.name), widget);
        QWidget *parent = form.widget(c.parent);
        // Where a child stands depends on the parent's kind. A tab page's direct parent is a
        // widget inside QTabWidget, so it is looked up with indexOf instead of being compared with
        // the tab widget.
        if (auto *box = qobject_cast<pv::VclScrollBox *>(parent))
            EXPECT_EQ(widget->parentWidget(), box->surface());
        else if (auto *pages = qobject_cast<QTabWidget *>(parent))
            EXPECT_GE(pages->indexOf(widget), 0);
        else
            EXPECT_EQ(widget->parentWidget(), parent);
    }
    // Two ways to look up by name: find gives null for an unknown name or a wrong class, while get
    // throws std::logic_error for both.
    EXPECT_EQ(form.find("Label_Nowhere"), nullptr);
    EXPECT_EQ(form.find<QLineEdit>("Label_Title"), nullptr) << "typed look-up checks the class";
    EXPECT_EQ(form.find<QLabel>("Label_Title"), w.Label_Title);
    // A name put together at run time, here Label_UHighTitle, escapes the compiler's check of
    // member names. That is where get matters: a misspelling fails at once instead of giving a
    // null pointer.
    EXPECT_EQ(form.get<QLabel>(QStringLiteral("Label_%1Title").arg("UHigh")), w.Label_UHighTitle);
    EXPECT_THROW(form.get<QLabel>("Label_UHihgTitle"), std::logic_error);
    EXPECT_THROW(form.get<QLineEdit>("Label_UHighTitle"), std::logic_error);

    // The block from its own file hangs in the first page's scroll box.
    EXPECT_EQ(w.Panel_Voltage->parentWidget(), w.Scroll_Page1->surface());
    EXPECT_EQ(w.Group_Voltage->parentWidget(), w.Panel_Voltage);
    EXPECT_EQ(w.Edit_UHigh->parentWidget(), w.Group_Voltage);
}

TEST(FormLoader, CaptionsItemsAndStates)
{
    FixtureWindow w;
    EXPECT_EQ(w.Label_Title->text(), "Title \"quoted\"");
    // Plain text keeps a caption containing "<" from being taken for markup.
    EXPECT_EQ(w.Label_Title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w.Label_Title->font().bold());
    EXPECT_EQ(w.Label_Title->font().pointSize(), 12);
    // Masked because the alignment also holds a vertical flag, which would make a direct
    // comparison fail.
    EXPECT_EQ(w.Label_Title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(w.Label_ULowUnit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << "left unless centred";
    EXPECT_EQ(pv::vcl::fontColor(w.Label_Title), pv::vcl::clBlue);
    EXPECT_EQ(pv::vcl::fontColor(w.Label_ULowUnit), pv::vcl::clRed);

    EXPECT_FALSE(w.Combo_Mode->isEditable());
    ASSERT_EQ(w.Combo_Mode->count(), 3);
    EXPECT_EQ(w.Combo_Mode->itemText(2), QString::fromUtf8("cos φ(P)"));
    EXPECT_EQ(w.Combo_Mode->currentIndex(), 1);
    EXPECT_TRUE(w.Combo_Free->isEditable());
    EXPECT_EQ(w.Combo_Free->count(), 3) << "a list continued on the next line";
    EXPECT_EQ(w.Combo_Free->itemText(2), "38400");
    EXPECT_EQ(w.Combo_Free->currentIndex(), -1) << "no item chosen unless index= says so";

    EXPECT_TRUE(w.Check_Broadcast->isChecked());
    EXPECT_TRUE(w.Radio_A->isChecked());
    EXPECT_FALSE(w.Radio_B->isChecked());
    EXPECT_EQ(w.Btn_Go->text(), "Go");
    EXPECT_FALSE(w.Btn_Go->isEnabled());
    // Tags are kept by the vcl helpers and default to 0, as Label_Title shows.
    EXPECT_EQ(pv::vcl::tag(w.Btn_Go), 7);
    EXPECT_EQ(pv::vcl::tag(w.Panel_Voltage), 140);
    EXPECT_EQ(pv::vcl::tag(w.Label_Title), 0);

    EXPECT_EQ(w.Edit_Path->text(), "C:\\data");
    EXPECT_TRUE(w.Edit_Path->isReadOnly());
    EXPECT_TRUE(w.List_Event->isReadOnly());
    EXPECT_EQ(w.Grid_Dev->columnCount(), 3);
    EXPECT_EQ(w.Grid_Dev->rowCount(), 4);
    EXPECT_EQ(w.ProgressBar->maximum(), 400);
    // isHidden and not isVisible: the window is never shown in this test, so isVisible would be
    // false for every control and prove nothing.
    EXPECT_TRUE(w.Image_Logo->isHidden());
    EXPECT_TRUE(w.Image_Logo->stretch());
    EXPECT_EQ(w.Image_Logo->geometry(), QRect(320, 220, 47, 48));

    ASSERT_EQ(w.PageControl->count(), 2);
    EXPECT_EQ(w.PageControl->widget(0), w.TabSheet1);
    EXPECT_EQ(w.PageControl->tabText(0), "Main");
    EXPECT_EQ(w.PageControl->tabText(1), "Second");
    EXPECT_EQ(pv::vcl::caption(w.TabSheet2), "Second");

    ASSERT_EQ(w.StatusBar->panelCount(), 3);
    w.StatusBar->setPanelText(1, "19200");
    // With three panels the valid indexes are 0 to 2. Writing beyond them changes nothing, and
    // reading there gives an empty string.
    w.StatusBar->setPanelText(11, "ignored");
    EXPECT_EQ(w.StatusBar->panelText(1), "19200");
    EXPECT_EQ(w.StatusBar->panelText(11), QString());
}

// A label for texts of any length shows one too long for it cut with "…" and
// whole as its tooltip; the window reads it back whole.
TEST(FormLoader, AnEllipsisLabelShowsALongTextCutWithItsWholeAsTheTooltip)
{
    FixtureWindow w;
    w.PageControl->setCurrentIndex(1);
    w.show();
    // The generated member is a plain label pointer, so the special class shows itself only
    // through a cast at run time.
    auto *serial = qobject_cast<pv::VclEllipsisLabel *>(w.Label_Serial);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(qobject_cast<pv::VclEllipsisLabel *>(w.Label_Title), nullptr) << "other labels stay plain";
    // 253 of the widest letters, far more than the label can hold in its described size.
    const QString serialNo = QString(253, u'W');
    pv::vcl::setCaption(serial, serialNo);
    EXPECT_EQ(pv::vcl::caption(serial), serialNo);
    EXPECT_EQ(serial->toolTip(), serialNo);
    const QString shown = serial->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << qPrintable(shown);
    // The cut text is measured with its "…" included; leaving no room for that character would
    // clip it.
    EXPECT_LE(serial->fontMetrics().horizontalAdvance(shown), serial->contentsRect().width());

    // A text that fits must also take away the tooltip left by the long one.
    pv::vcl::setCaption(serial, QStringLiteral("S1234"));
    EXPECT_EQ(serial->shownText(), QStringLiteral("S1234"));
    EXPECT_TRUE(serial->toolTip().isEmpty());

    // Widened, a text that was cut fits and needs no tooltip.
    pv::vcl::setCaption(serial, serialNo.left(20));
    EXPECT_FALSE(serial->toolTip().isEmpty());
    // The new width is measured for all 253 letters, so the 20 now set fit with plenty of room.
    // Nothing but the size changes here: the label has to work out its shown text again on a
    // resize, without a new caption.
    serial->resize(serial->fontMetrics().horizontalAdvance(serialNo) + 20, serial->height());
    EXPECT_TRUE(serial->toolTip().isEmpty());
    EXPECT_EQ(serial->shownText(), serialNo.left(20));

    // In a larger font the same text no longer fits.
    QFont large = serial->font();
    // A font as high in pixels as the label is wide makes a single W fill much of the width, so 20
    // of them cannot fit. The font change alone must trigger the new cut.
    large.setPixelSize(serial->width());
    serial->setFont(large);
    EXPECT_TRUE(serial->shownText().endsWith(QChar(0x2026))) << qPrintable(serial->shownText());
    EXPECT_EQ(serial->toolTip(), serialNo.left(20));
}

TEST(FormLoader, RowsPlaceCellsInTheContainersColumns)
{
    FixtureWindow w;
    // cols=[120, 80, 40] rowh=24 in a group: rows start at 8,20; each cell is
    // its columns' width less 4 and the row height less 3.
    EXPECT_EQ(w.Label_UHighTitle->geometry(), QRect(8, 20, 116, 21));
    // Columns add up from the left: the second starts at 8 + 120 = 128 and is 80 - 4 = 76 wide,
    // the third at 128 + 80 = 208 with 40 - 4 = 36.
    EXPECT_EQ(w.Edit_UHigh->geometry(), QRect(128, 20, 76, 21));
    EXPECT_EQ(w.Label_UHighUnit->geometry(), QRect(208, 20, 36, 21));
    // The second row starts at 20 + 24 = 44. The empty row still takes its height at 68, which
    // puts the next one at 20 + 3 * 24 = 92; its cell over the last two columns is 80 + 40 - 4 =
    // 116 wide.
    EXPECT_EQ(w.Edit_ULow->geometry(), QRect(128, 44, 76, 21));
    EXPECT_EQ(w.Edit_ULow->text(), "0.0");
    // After an empty row, a row whose first cell is empty, spanning two columns.
    EXPECT_EQ(w.Edit_Wide->geometry(), QRect(128, 92, 116, 21));
}

TEST(FormLoader, DockedControlsShareTheWindowAndFollowSizeAndVisibility)
{
    FixtureWindow w;
    w.show();
    // Lets pending layout work finish; geometry read right after show or resize could still be the
    // old one.
    QCoreApplication::processEvents();
    // The edges are served first and the client gets the rest: of 480 in height the top panel
    // takes 60 and the status bar 20, which leaves 400 for the page control.
    EXPECT_EQ(w.Panel_Top->geometry(), QRect(0, 0, 640, 60));
    EXPECT_EQ(w.StatusBar->geometry(), QRect(0, 460, 640, 20));
    EXPECT_EQ(w.PageControl->geometry(), QRect(0, 60, 640, 400));

    // Both changes are made before events run, so the layout has to take in the two together: 600
    // - 14 - 20 = 566 for the page control.
    pv::vcl::setHeight(w.Panel_Top, 14);
    w.resize(800, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.Panel_Top->geometry(), QRect(0, 0, 800, 14));
    EXPECT_EQ(w.PageControl->geometry(), QRect(0, 14, 800, 566));

    // The status bar alone is taken off now: 600 - 20 = 580, starting at 0.
    pv::vcl::setVisible(w.Panel_Top, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.PageControl->geometry(), QRect(0, 0, 800, 580)) << "a hidden docked control takes no room";
}

TEST(FormLoader, ScrollRangeFollowsTheBlocks)
{
    FixtureWindow w;
    w.show();
    QCoreApplication::processEvents();
    pv::vcl::setTop(w.Panel_Voltage, 2000);
    // Called directly after moving or hiding a block, so the check does not depend on when events
    // run.
    w.Scroll_Page1->updateRange();
    // The range has to reach below the block's lower edge, not merely its top at 2000.
    EXPECT_GE(w.Scroll_Page1->surface()->height(), 2140);
    pv::vcl::setVisible(w.Panel_Voltage, false);
    w.Scroll_Page1->updateRange();
    EXPECT_LT(w.Scroll_Page1->surface()->height(), 2000) << "hidden blocks do not count";
}

TEST(FormLoader, SixThousandLabelsBuildQuickly)
{
    // Timing note only (no assertion): the main window will hold about 6,000
    // controls in some 180 block files.
    QList<pv::FormSourceFile> files;
    files.append(pv::FormSourceFile{"window.form", "Window TForm_Big \"Big\" 1000x800\n"
                                                   "  ScrollBox Scroll_Page1 align=client\n"});
    for (int b = 0; b < 180; ++b) {
        // Blocks are 900 high and stacked without gaps, so the last one starts at 179 * 900 =
        // 161100 and the scroll range is exercised as well. Each arg call fills all places with
        // the lowest number left: %1 first, then %2.
        QString text = QStringLiteral("Panel Panel_B%1 in=Scroll_Page1 @0,%2 400x900 tag=900\n"
                                      "  Group Group_B%1 \"Block %1\" @2,2 396x896 cols=[130, 70, 70] rowh=24\n")
                           .arg(b)
                           .arg(b * 900);
        // Twelve rows of a title, a value and a unit give 36 labels in each block, matching the
        // three columns of the group.
        for (int r = 0; r < 12; ++r)
            text += QStringLiteral("    row Label Label_B%1T%2 \"Title %2\" | Label Label_B%1V%2 \"0.0\" | "
                                   "Label Label_B%1U%2 \"V\"\n")
                        .arg(b)
                        .arg(r);
        files.append(pv::FormSourceFile{QStringLiteral("block%1.form").arg(b), text});
    }
    QElapsedTimer t;
    t.start();
    const pv::FormDesc desc = pv::parseForm(files);
    // Read before the check and the build, so it covers parsing alone; the build time is the later
    // reading less this one.
    const qint64 parseMs = t.elapsed();
    ASSERT_TRUE(desc.ok()) << desc.errors.join('\n').toStdString();
    QWidget window;
    // buildForm also works on a plain widget without a generated class; the controls are then
    // reached through the returned form.
    const pv::LoadedForm form = pv::buildForm(desc, &window);
    const qint64 buildMs = t.elapsed() - parseMs;
    window.show();
    QCoreApplication::processEvents();
    const qint64 totalMs = t.elapsed();
    // The window and its scroll box, then for each block a panel, a group and 36 labels: 2 + 180 *
    // 38 = 6842 controls, of which 6480 are labels.
    EXPECT_EQ(form.size(), 2 + 180 * (2 + 36));
    std::printf("[ timing ] %d controls (%d labels): parse %lld ms, build %lld ms, with show %lld ms\n",
                int(form.size()), 180 * 36, qint64(parseMs), qint64(buildMs), qint64(totalMs));
}

} // namespace

namespace {

// A chart: its series in list order with their names and colours, lines
// only, no title or legend, a left and a bottom axis alone; the axes follow
// the visible series.
TEST(FormLoader, ChartsHoldTheirNamedSeriesInTheirColours)
{
    static_assert(std::is_same_v<decltype(pv::ui::TForm_Fixture::Chart_Curves), QChartView *>);
    FixtureWindow w;
    QChartView *v = w.Chart_Curves;
    // Series are numbered from 1, so with three of them both 0 and 4 give null. The count is
    // asserted first because the next lines use the returned pointers directly.
    ASSERT_EQ(pv::charts::seriesCount(v), 3);
    EXPECT_EQ(pv::charts::series(v, 1)->name(), "Curve1");
    EXPECT_EQ(pv::charts::series(v, 2)->objectName(), "Curve2");
    EXPECT_EQ(pv::charts::series(v, 2)->color(), QColor(0, 255, 0));
    EXPECT_EQ(pv::charts::series(v, 3)->color(), QColor(192, 207, 3));
    EXPECT_EQ(pv::charts::series(v, 4), nullptr);
    EXPECT_EQ(pv::charts::series(v, 0), nullptr);
    EXPECT_FALSE(pv::charts::series(v, 1)->pointsVisible());
    EXPECT_FALSE(pv::charts::series(v, 1)->pointLabelsVisible());
    EXPECT_FALSE(v->chart()->legend()->isVisible());
    EXPECT_TRUE(v->chart()->title().isEmpty());
    // One pair of axes for all three series; a pair for each would let the curves be drawn to
    // different scales.
    EXPECT_EQ(v->chart()->axes().size(), 2);
    ASSERT_NE(pv::charts::bottomAxis(v), nullptr);
    ASSERT_NE(pv::charts::leftAxis(v), nullptr);
    EXPECT_TRUE(v->chart()->axes(Qt::Horizontal).first()->titleText().isEmpty());

    // The visible points span 1 to 3 across and 2 to 4 upwards. Counting the hidden point at 10,
    // 100 would push both axes far beyond that, so the limits below tell the two apart.
    pv::charts::series(v, 1)->append({{1, 2}, {3, 4}});
    pv::charts::series(v, 2)->append(10, 100);
    pv::charts::series(v, 2)->setVisible(false);
    // The third series is visible but empty and must not matter: taken as a point at 0, it would
    // pull both lower limits down from 1 and 2.
    pv::charts::fitAxesToVisible(v, 10);
    EXPECT_EQ(pv::charts::bottomAxis(v)->min(), 1);
    EXPECT_EQ(pv::charts::bottomAxis(v)->max(), 3);
    EXPECT_EQ(pv::charts::leftAxis(v)->min(), 2);
    EXPECT_GT(pv::charts::leftAxis(v)->max(), 4) << "room above the highest point";
    EXPECT_LT(pv::charts::leftAxis(v)->max(), 5) << "the hidden series does not count";
}

} // namespace
