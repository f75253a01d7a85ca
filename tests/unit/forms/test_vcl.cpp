#include "forms/vcl.h"

#include "forms/widgets.h"
#include "support/useractions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace pv;

TEST(Vcl, ColoursAreBlueGreenRedFromTheHighByte)
{
    struct Case {
        quint32 value;
        QColor qt;
    };
    const Case cases[] = {
        {vcl::clBlue, QColor(0, 0, 255)},       {vcl::clRed, QColor(255, 0, 0)},
        {vcl::clGreen, QColor(0, 128, 0)},      {vcl::clNavy, QColor(0, 0, 128)},
        {vcl::clYellow, QColor(255, 255, 0)},   {0x00336699, QColor(0x99, 0x66, 0x33)},
        {vcl::clBlack, QColor(0, 0, 0)},        {vcl::clWhite, QColor(255, 255, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(vcl::toQColor(c.value), c.qt);
        EXPECT_EQ(vcl::fromQColor(c.qt), c.value);
    }
    EXPECT_EQ(vcl::toQColor(vcl::clBtnFace), QApplication::palette().color(QPalette::Button));

    // A font colour set on any kind of control reads back the same value.
    QWidget parent;
    QLabel label(&parent);
    QLineEdit edit(&parent);
    QPushButton button(&parent);
    QGroupBox group(&parent);
    for (QWidget *w : {static_cast<QWidget *>(&label), static_cast<QWidget *>(&edit),
                       static_cast<QWidget *>(&button), static_cast<QWidget *>(&group)}) {
        vcl::setFontColor(w, vcl::clRed);
        EXPECT_EQ(vcl::fontColor(w), vcl::clRed) << w->metaObject()->className();
        EXPECT_EQ(w->palette().color(w->foregroundRole()), QColor(255, 0, 0));
        vcl::setFontColor(w, vcl::clBlue);
        EXPECT_EQ(vcl::fontColor(w), vcl::clBlue);
    }
}

TEST(Vcl, StaleValuesGoBlackAndANewCaptionBringsTheirColourBack)
{
    QWidget parent;
    auto *red = new QLabel(QStringLiteral("230.1"), &parent);
    auto *blue = new QLabel(QStringLiteral("50.00"), &parent);
    vcl::setFontColor(red, vcl::clRed);
    vcl::setFontColor(blue, vcl::clBlue);
    EXPECT_FALSE(vcl::isStale(red));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vcl::setStale(red);
        vcl::setStale(red); // twice keeps the live colour, not black
        EXPECT_TRUE(vcl::isStale(red));
        EXPECT_FALSE(vcl::isStale(blue));
        EXPECT_EQ(vcl::fontColor(red), vcl::fromQColor(vcl::toQColor(vcl::clWindowText)));
        vcl::setCaption(blue, QStringLiteral("49.98"));
        EXPECT_EQ(vcl::fontColor(blue), vcl::clBlue);
        vcl::setCaption(red, QStringLiteral("230.4"));
        EXPECT_FALSE(vcl::isStale(red));
        EXPECT_EQ(vcl::fontColor(red), vcl::clRed);
    }

    // A control deleted while stale leaves the others as they are.
    auto *gone = new QLabel(&parent);
    vcl::setFontColor(gone, vcl::clGreen);
    vcl::setStale(gone);
    delete gone;
    vcl::setStale(blue);
    EXPECT_TRUE(vcl::isStale(blue));
    EXPECT_FALSE(vcl::isStale(red));
    vcl::setFontColor(blue, vcl::clNavy);
    EXPECT_FALSE(vcl::isStale(blue));
    EXPECT_EQ(vcl::fontColor(blue), vcl::clNavy);
}

// A value no longer known shows a text of its own; a value shown by its
// colour alone gets its text back with its next colour.
TEST(Vcl, AStaleTextGoesWithTheNextTextOrColour)
{
    QWidget parent;
    auto *value = new QLabel(QStringLiteral("230.1 V"), &parent);
    auto *bit = new QLabel(QStringLiteral("Fan fail"), &parent);
    vcl::setFontColor(value, vcl::clBlack);
    vcl::setFontColor(bit, vcl::clGreen);
    for (QLabel *l : {value, bit}) {
        vcl::setStale(l); // not live first, then not known: the live look is kept
        vcl::setStaleText(l, QStringLiteral("??"), vcl::clRed);
        vcl::setStaleText(l, QStringLiteral("??"), vcl::clRed);
        EXPECT_EQ(vcl::caption(l), "??");
        EXPECT_EQ(vcl::fontColor(l), vcl::clRed);
        EXPECT_TRUE(vcl::isStale(l));
    }
    vcl::setCaption(value, QStringLiteral("229.8 V"));
    vcl::setFontColor(bit, vcl::clGray);
    EXPECT_EQ(vcl::caption(value), "229.8 V");
    EXPECT_EQ(vcl::fontColor(value), vcl::clBlack);
    EXPECT_EQ(vcl::caption(bit), "Fan fail");
    EXPECT_EQ(vcl::fontColor(bit), vcl::clGray);
    EXPECT_FALSE(vcl::isStale(value));
    EXPECT_FALSE(vcl::isStale(bit));
    vcl::setFontColor(value, vcl::clBlue); // no mark: the text stays
    EXPECT_EQ(vcl::caption(value), "229.8 V");
}

// A recorder sees every label painted while it lives, by text or colour,
// and no other control; an inner one takes what is painted meanwhile, and
// none what a user handler paints.
TEST(Vcl, APaintRecorderCollectsThePaintedLabels)
{
    QWidget parent;
    auto *a = new QLabel(&parent);
    auto *b = new QLabel(&parent);
    auto *c = new QLabel(&parent);
    auto *edit = new QLineEdit(&parent);
    vcl::setCaption(c, QStringLiteral("before"));
    vcl::PaintRecorder outer;
    vcl::setCaption(a, QStringLiteral("1"));
    vcl::setText(edit, QStringLiteral("2"));
    {
        vcl::PaintRecorder inner;
        vcl::setFontColor(b, vcl::clBlue);
        EXPECT_EQ(inner.labels(), (QSet<QLabel *>{b}));
    }
    vcl::setStaleText(c, QStringLiteral("??"), vcl::clRed); // a mark is not a paint
    auto *button = new QPushButton(&parent);
    vcl::onClick(button, &parent, [c] { vcl::setCaption(c, QStringLiteral("by the user")); });
    button->click(); // a handler run from a message pump
    EXPECT_EQ(vcl::caption(c), "by the user");
    EXPECT_EQ(outer.labels(), (QSet<QLabel *>{a}));
}

TEST(Vcl, VisibleIsTheControlsOwnFlag)
{
    QWidget window;
    QWidget block(&window);
    QLabel label(&block);
    window.show();
    EXPECT_TRUE(vcl::visible(&label));

    vcl::setVisible(&block, false);
    EXPECT_FALSE(label.isVisible()) << "Qt's isVisible follows the parent";
    EXPECT_TRUE(vcl::visible(&label)) << "the label's own flag stays on inside a hidden block";
    EXPECT_FALSE(vcl::visible(&block));

    vcl::setVisible(&label, false);
    vcl::setVisible(&block, true);
    EXPECT_FALSE(vcl::visible(&label));
    EXPECT_TRUE(vcl::visible(&block));

    // Before the window is ever shown, controls count as visible as well.
    QWidget unshown;
    QLabel child(&unshown);
    EXPECT_TRUE(vcl::visible(&child));
}

TEST(Vcl, TagCaptionIndexCheckedAndSize)
{
    QWidget w;
    EXPECT_EQ(vcl::tag(&w), 0);
    vcl::setTag(&w, 300);
    EXPECT_EQ(vcl::tag(&w), 300);

    QLabel label(&w);
    QGroupBox group(&w);
    VclPanel panel(&w);
    QLineEdit edit(&w);
    for (QWidget *c : {static_cast<QWidget *>(&label), static_cast<QWidget *>(&group),
                       static_cast<QWidget *>(&panel), static_cast<QWidget *>(&edit)}) {
        vcl::setCaption(c, "250.0 V");
        EXPECT_EQ(vcl::caption(c), "250.0 V") << c->metaObject()->className();
        EXPECT_EQ(vcl::text(c), "250.0 V");
    }
    vcl::setCaption(&w, "Window");
    EXPECT_EQ(w.windowTitle(), "Window");

    QComboBox list(&w);
    list.addItems({"9600", "19200", "38400"});
    vcl::setText(&list, "19200");
    EXPECT_EQ(vcl::itemIndex(&list), 1) << "a drop-down list's text selects its item";
    vcl::setText(&list, "4800");
    EXPECT_EQ(vcl::itemIndex(&list), -1);
    vcl::setItemIndex(&list, 2);
    EXPECT_EQ(vcl::text(&list), "38400");
    vcl::setItemIndex(&list, 7);
    EXPECT_EQ(vcl::itemIndex(&list), -1);
    EXPECT_EQ(vcl::text(&list), QString());

    QRadioButton a("a", &w), b("b", &w);
    vcl::setChecked(&a, true);
    vcl::setChecked(&b, true);
    EXPECT_FALSE(vcl::checked(&a)) << "siblings stay exclusive";
    vcl::setChecked(&b, false);
    EXPECT_FALSE(vcl::checked(&b)) << "a radio button can be cleared from code";
    EXPECT_TRUE(b.autoExclusive());

    vcl::setHeight(&panel, 40);
    vcl::setWidth(&panel, 260);
    vcl::setLeft(&panel, 2);
    vcl::setTop(&panel, -20);
    EXPECT_EQ(panel.geometry(), QRect(2, -20, 260, 40));
    EXPECT_EQ(vcl::height(&panel), 40);
}

TEST(Vcl, TabIndexCountsShownTabsOnly)
{
    QTabWidget pages;
    QWidget s0, s1, s2, s3;
    pages.addTab(&s0, "Main");
    pages.addTab(&s1, "Config");
    pages.addTab(&s2, "Ctrl");
    pages.addTab(&s3, "Upgrade");
    EXPECT_EQ(vcl::pageControlOf(&s2), &pages);
    EXPECT_EQ(vcl::caption(&s1), "Config");
    vcl::setCaption(&s1, "Config 2");
    EXPECT_EQ(pages.tabText(1), "Config 2");

    vcl::setTabVisible(&s1, false);
    EXPECT_FALSE(vcl::tabVisible(&s1));
    vcl::setTabIndex(&pages, 1);
    EXPECT_EQ(pages.currentWidget(), &s2) << "index 1 among the shown tabs";
    EXPECT_EQ(vcl::tabIndex(&pages), 1);
    vcl::setTabIndex(&pages, 2);
    EXPECT_EQ(pages.currentWidget(), &s3);
    EXPECT_EQ(vcl::tabIndex(&pages), 2);
}

// Setting values from code runs none of the handlers; the same change made
// as a user makes it runs each one once.
TEST(Vcl, ValuesSetFromCodeRunNoUserHandler)
{
    // Before the widgets: the tab widget's last signals, as its pages go,
    // still reach the counters.
    int comboRuns = 0, checkRuns = 0, radioRuns = 0, editRuns = 0, pageRuns = 0;
    QWidget w;
    w.resize(400, 300);
    QComboBox combo(&w);
    combo.addItems({"Off", "On", "Auto"});
    QCheckBox check("Broadcast", &w);
    check.setGeometry(10, 40, 120, 24);
    QRadioButton radio("A", &w);
    radio.setGeometry(10, 70, 120, 24);
    QLineEdit edit(&w);
    edit.setGeometry(10, 100, 120, 24);
    QTabWidget pages(&w);
    pages.setGeometry(150, 10, 200, 200);
    QWidget p0, p1;
    pages.addTab(&p0, "Main");
    pages.addTab(&p1, "Config");
    w.show();

    vcl::onChange(&combo, &w, [&] { ++comboRuns; });
    vcl::onClick(&check, &w, [&] { ++checkRuns; });
    vcl::onClick(&radio, &w, [&] { ++radioRuns; });
    vcl::onEnter(&edit, &w, [&] { ++editRuns; });
    vcl::onChange(&pages, &w, [&] { ++pageRuns; });

    vcl::setItemIndex(&combo, 2);
    vcl::setText(&combo, "On");
    vcl::setChecked(&check, true);
    vcl::setChecked(&check, false);
    vcl::setChecked(&radio, true);
    vcl::setText(&edit, "250");
    vcl::setTabIndex(&pages, 1);
    EXPECT_EQ(pages.currentIndex(), 1);
    vcl::setTabVisible(&p1, false);
    EXPECT_EQ(pages.currentIndex(), 0) << "hiding the shown tab moves to another page";
    vcl::setTabVisible(&p1, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(comboRuns + checkRuns + radioRuns + editRuns + pageRuns, 0);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(edit.text(), "250");

    auto key = [](QWidget *target, int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    };
    auto mouseClick = [](QWidget *target) { usertest::Click(target, QPointF(8, target->height() / 2.0)); };
    key(&combo, Qt::Key_Down);
    mouseClick(&check);
    mouseClick(&radio);
    key(&edit, Qt::Key_Return);
    usertest::Click(pages.tabBar(), pages.tabBar()->tabRect(1).center());
    EXPECT_EQ(pages.currentIndex(), 1);
    EXPECT_EQ(comboRuns, 1);
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(checkRuns, 1);
    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(radioRuns, 1);
    EXPECT_EQ(editRuns, 1);
    EXPECT_EQ(pageRuns, 1);

    // A click performed by code (the close button at window close) is a user action.
    check.click();
    EXPECT_EQ(checkRuns, 2);
}

} // namespace

// A tool-bar picture clicks on a press and release inside it only, and
// reports the pointer entering and leaving it (its hover effect).
TEST(Vcl, PictureClicksInsideAndReportsHover)
{
    VclImage image;
    image.resize(47, 48);
    int clicks = 0, entered = 0, left = 0;
    vcl::onClick(&image, &image, [&] { ++clicks; });
    QObject::connect(&image, &VclImage::mouseEntered, [&] { ++entered; });
    QObject::connect(&image, &VclImage::mouseLeft, [&] { ++left; });

    auto press = [](QWidget *w, QEvent::Type type, QPoint at) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    auto mouse = [&](QEvent::Type type, QPoint at) { press(&image, type, at); };
    mouse(QEvent::MouseButtonPress, {10, 10});
    mouse(QEvent::MouseButtonRelease, {20, 20});
    EXPECT_EQ(clicks, 1);
    mouse(QEvent::MouseButtonPress, {10, 10});
    mouse(QEvent::MouseButtonRelease, {60, 20}); // dragged off before release
    mouse(QEvent::MouseButtonRelease, {20, 20}); // a release without its press
    EXPECT_EQ(clicks, 1);

    // A label clicks the same way, through its filter.
    QLabel label;
    label.resize(47, 20);
    int labelClicks = 0;
    vcl::onClick(&label, &label, [&] { ++labelClicks; });
    press(&label, QEvent::MouseButtonPress, {3, 3});
    press(&label, QEvent::MouseButtonRelease, {4, 4});
    press(&label, QEvent::MouseButtonRelease, {4, 4});
    EXPECT_EQ(labelClicks, 1);

    QEnterEvent in(QPointF(5, 5), QPointF(5, 5), image.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&image, &in);
    QEvent out(QEvent::Leave);
    QCoreApplication::sendEvent(&image, &out);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
}

// A status panel too narrow for its text shows the whole text as its
// tooltip, set at once or paced, and drops the tooltip once the text fits.
TEST(VclStatusBarPanels, ATextCutAtThePanelsEdgeIsItsTooltip)
{
    pv::VclStatusBar bar;
    bar.resize(200, 20);
    bar.show();
    bar.setPanels({60, 100});
    const QString longText = QStringLiteral("e47a.csv: 4 line(s) not written: no register on line 3");
    bar.setPanelText(0, longText);
    EXPECT_EQ(bar.panel(0)->toolTip(), longText);
    bar.setPanelText(0, QStringLiteral("OK"));
    EXPECT_TRUE(bar.panel(0)->toolTip().isEmpty());

    // The last panel takes the rest of the bar: widened, the text fits.
    bar.setPanelText(1, longText, pv::VclStatusBar::Paint::Paced);
    QTest::qWait(pv::VclStatusBar::kPaceMs + 50);
    EXPECT_EQ(bar.panel(1)->text(), longText);
    EXPECT_EQ(bar.panel(1)->toolTip(), longText);
    bar.resize(2000, 20);
    EXPECT_TRUE(bar.panel(1)->toolTip().isEmpty());
}

// On a bar too narrow for every panel the last keeps its width in the list
// and the widest of the others give up room first, down to a common width;
// a text cut short shows as much as fits and "…", the label keeping it whole.
TEST(VclStatusBarPanels, ANarrowBarTakesRoomFromTheWidestPanelsFirst)
{
    pv::VclStatusBar bar;
    bar.show();
    bar.setPanels({30, 100, 200, 50});
    const struct {
        int bar;
        QList<int> widths;
    } cases[] = {
        {500, {30, 100, 200, 164}}, // room for all: the last takes the rest
        {300, {30, 100, 114, 50}},
        {200, {30, 57, 57, 50}},
        {60, {1, 1, 1, 51}},
        {40, {0, 0, 0, 34}}, // narrower than the last's own width
    };
    for (const auto &c : cases) {
        bar.resize(c.bar, 20);
        QList<int> widths;
        for (int i = 0; i < bar.panelCount(); ++i)
            widths << bar.panel(i)->width();
        EXPECT_EQ(widths, c.widths) << c.bar;
    }

    bar.resize(300, 20);
    const QString factors = QStringLiteral("Idc:100 ; P:1000 ; E:1000 ; Iac:100 ; V:100 ; EL:1000");
    bar.setPanelText(2, factors);
    const QString shown = bar.shownText(2);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Idc:100 ;"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    QLabel *panel = bar.panel(2);
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width() - panel->indent());
    EXPECT_EQ(panel->text(), factors);
    EXPECT_EQ(panel->toolTip(), factors);
    bar.setPanelText(2, QStringLiteral("Idc:100"));
    EXPECT_EQ(bar.shownText(2), QStringLiteral("Idc:100"));
}
