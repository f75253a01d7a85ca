// Layout-edit mode in the shown window, driven by QTest's mouse on the
// offscreen window: the popup menu on a right click, dragging a block by
// its title and its bounds, hiding by a double click, where a block from
// the menu lands on each kind of page, what leaving a page stores, and the
// menu's rows (every tag, every block item, every variant item through the
// applier table).

#include "e2e/designer/designerwindow.h"
#include "unit/designer/designertestkit.h"

#include "designer/optionappliers.h"
#include "designer/popupmenu.h"
#include "readers/reader_invtime.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <functional>
#include <map>

using namespace pv;
using namespace designertest;

namespace {

QLabel *titleOf(QWidget *block)
{
    for (QObject *child : block->children())
        if (auto *label = qobject_cast<QLabel *>(child))
            return label;
    return nullptr;
}

// Where a block stands: its parent, place, height and whether it shows.
struct Placed {
    const QWidget *parent;
    QRect geometry;
    bool visible;
    bool operator==(const Placed &) const = default;
};
Placed placedOf(const QWidget *b)
{
    return {b->parentWidget(), b->geometry(), vcl::visible(b)};
}

class LayoutEdit : public DesignerWindow {
protected:
    TForm_Main &shown()
    {
        TForm_Main &w = window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }
    // The shown window in the designer on a page, where a block from the
    // menu lands with its corner at x, y.
    TForm_Main &designingOn(int page, int x, int y)
    {
        TForm_Main &w = shown();
        enterDesigner();
        turnTo(page);
        w.Drag.LastMouseX = x;
        w.Drag.LastMouseY = y;
        return w;
    }
    QWindow *handle() { return window().windowHandle(); }
    QPoint at(QWidget *w, QPoint p) { return w->mapTo(&window(), p); }
    void press(QWidget *w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mousePress(handle(), b, {}, at(w, p));
    }
    void moveTo(QWidget *w, QPoint p) { QTest::mouseMove(handle(), at(w, p)); }
    void release(QWidget *w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseRelease(handle(), b, {}, at(w, p));
    }
    // A drag by the title: press at from (title coordinates), one move by
    // travel with the button held, release there.
    void drag(QWidget *block, QPoint from, QPoint travel)
    {
        // Window points: the title moves under the mouse.
        const QPoint down = at(titleOf(block), from), up = down + travel;
        QTest::mousePress(handle(), Qt::LeftButton, {}, down);
        QTest::mouseMove(handle(), up);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, up);
        // The next press must not count as a double click.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
    }
    // A point of the page's free area inside its box, away from the edges.
    QPoint freePoint(VclScrollBox *page)
    {
        QWidget *surface = page->surface();
        for (int y = 30; y < page->viewport()->height() - 30; y += 9)
            for (int x = 30; x < page->viewport()->width() - 30; x += 9)
                if (!surface->childAt(x, y) && !surface->childAt(x - 3, y - 3) && !surface->childAt(x + 3, y + 3))
                    return {x, y};
        ADD_FAILURE() << "no free point on " << page->objectName().toStdString();
        return {};
    }
    // The item at a path of captions, e.g. {"Main Page", "13. Inv Time"}.
    QAction *item(const QStringList &path)
    {
        QMenu *menu = window().ScrollPopMenu;
        for (int i = 0; i < path.size(); ++i) {
            QAction *found = nullptr;
            for (QAction *a : menu->actions())
                if (a->text() == path[i])
                    found = a;
            if (!found) {
                ADD_FAILURE() << "no item " << path.join(" > ").toStdString();
                return nullptr;
            }
            if (i + 1 == path.size())
                return found;
            menu = found->menu();
        }
        return nullptr;
    }
    // Every item that runs a row, through the menu's submenus.
    QList<QAction *> allItems(QMenu *menu = nullptr)
    {
        QList<QAction *> out;
        for (QAction *a : (menu ? menu : window().ScrollPopMenu)->actions()) {
            if (a->menu())
                out += allItems(a->menu());
            else if (!a->isSeparator())
                out << a;
        }
        return out;
    }
    QStringList captions(QMenu *menu)
    {
        QStringList out;
        for (QAction *a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    void collapseAll()
    {
        for (VclPanel *b : AllBlocks(window()))
            window().Drag.Hide(b);
    }
};

TEST_F(LayoutEdit, ARightPressOnAPageOpensTheMenuInLayoutEditModeAndTheBlockLandsThere)
{
    pvsim::Simulator sim;
    monitorOnSim(sim);
    TForm_Main &w = shown();
    QWidget *page = w.Scroll_Page1->surface();
    const QPoint monitorFree = freePoint(w.Scroll_Page1);
    press(page, monitorFree, Qt::RightButton);
    release(page, monitorFree, Qt::RightButton);
    EXPECT_FALSE(w.ScrollPopMenu->isVisible()) << "no menu outside layout-edit mode";

    enterDesigner();
    const QPoint p = freePoint(w.Scroll_Page1);
    press(page, p, Qt::RightButton);
    EXPECT_TRUE(w.ScrollPopMenu->isVisible());
    EXPECT_EQ(QPoint(w.Drag.LastMouseX, w.Drag.LastMouseY), p);
    item({"Main Page", "13. Inv Time"})->trigger();
    w.ScrollPopMenu->close();
    release(page, p, Qt::RightButton);
    EXPECT_EQ(w.Group_InvTime->parentWidget(), page);
    EXPECT_EQ(w.Group_InvTime->pos(), p);
    EXPECT_EQ(vcl::height(w.Group_InvTime), vcl::tag(w.Group_InvTime));
    EXPECT_TRUE(vcl::visible(w.Group_InvTime));

    // The next pass reads it from the inverter and paints it.
    const int before = sim.journalSize();
    ASSERT_EQ(readers::ReadInvTime(w, w.ModbusLink, 0), 0);
    EXPECT_GT(sim.journalSize(), before);
    EXPECT_NE(vcl::caption(w.Label_InvYMD), "??");

    // A double click on its title takes it off the page; leaving the page
    // stores it as absent, and the reader leaves it alone.
    w.Group_InvTime->raise(); // over the blocks the page had there
    QTest::qWait(QApplication::doubleClickInterval() + 20);
    QTest::mouseDClick(handle(), Qt::LeftButton, {}, at(titleOf(w.Group_InvTime), {30, 8}));
    EXPECT_FALSE(vcl::visible(w.Group_InvTime));
    EXPECT_EQ(vcl::height(w.Group_InvTime), CollapsedBlockHeight);
    EXPECT_EQ(QPoint(w.Drag.OriginX, w.Drag.OriginY), QPoint());
    turnTo(1);
    EXPECT_EQ(IniFile(home.path("MoonGlade/MonitorSet0.ZKR")).readString("InvTime", "Height"), "40");
    const int hidden = sim.journalSize();
    ASSERT_EQ(readers::ReadInvTime(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(sim.journalSize(), hidden);
    w.ModbusLink.Comm.Close();
    sim.stop();
}

// Drags by the title with the left button held. The bounds hold for each
// axis alone: a step that would leave 0 < left < W - 50 or 0 < top < H - 80
// of the page's box is dropped along that axis, not clamped.
TEST_F(LayoutEdit, ABlockMovesByTheMouseTravelWithinTheBoundsOfItsPage)
{
    TForm_Main &w = shown();
    enterDesigner();
    const int W = w.Scroll_Page1->width(), H = w.Scroll_Page1->height();
    const QPoint start(100, 100);
    struct Case {
        const char *name;
        QPoint from, travel, expected;
    };
    const Case cases[] = {
        {"moves by the travel", {20, 8}, {30, 20}, {130, 120}},
        {"a left of 0: x dropped, y moves", {20, 8}, {-100, 20}, {100, 120}},
        {"a left of 1", {20, 8}, {-99, -99}, {1, 1}},
        {"a top of 0: y dropped, x moves", {20, 8}, {15, -100}, {115, 100}},
        {"a left of W - 50", {20, 8}, {W - 50 - 100, 5}, {100, 105}},
        {"a left of W - 51", {20, 8}, {W - 51 - 100, 0}, {W - 51, 100}},
        {"a top of H - 80", {20, 8}, {7, H - 80 - 100}, {107, 100}},
        {"a top of H - 81", {20, 8}, {0, H - 81 - 100}, {100, H - 81}},
        {"a press at 0, 0 starts no drag", {0, 0}, {30, 20}, {100, 100}},
    };
    w.Drag.LastMouseX = start.x();
    w.Drag.LastMouseY = start.y();
    w.Pop_Click(119);
    w.Group_InvTime->raise();
    const auto files = home.snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.Group_InvTime->move(start);
        drag(w.Group_InvTime, c.from, c.travel);
        EXPECT_EQ(w.Group_InvTime->pos(), c.expected);
        EXPECT_EQ(QPoint(w.Drag.OriginX, w.Drag.OriginY), QPoint()) << "the release ends the drag";
    }
    EXPECT_EQ(home.snapshot(), files) << "nothing is written before the page is left";

    // Leaving the page stores the block; the designer shows it there again.
    w.Group_InvTime->move(start);
    drag(w.Group_InvTime, {20, 8}, {40, 30});
    turnTo(1);
    const IniFile page0(home.path("MoonGlade/MonitorSet0.ZKR"));
    EXPECT_EQ(page0.readString("InvTime", "Height"),
              QString::number(210 + LayoutHeightMultiplier * LayoutNameSum(QStringLiteral("InvTime"))));
    EXPECT_EQ(page0.readString("InvTime", "Top"), "130");
    EXPECT_EQ(page0.readString("InvTime", "Left"), "140");
    choose("Monitor");
    EXPECT_FALSE(vcl::visible(w.Group_InvTime));
    enterDesigner();
    EXPECT_TRUE(vcl::visible(w.Group_InvTime));
    EXPECT_EQ(w.Group_InvTime->parentWidget(), w.Scroll_Page1->surface());
    EXPECT_EQ(w.Group_InvTime->pos(), QPoint(140, 130));

    // A scrolled page: the bounds are those of what the box shows.
    w.Group_InvTime->move(start);
    vcl::setHeight(w.Group_Mask7, vcl::tag(w.Group_Mask7));
    w.Group_Mask7->setParent(w.Scroll_Page1->surface());
    w.Group_Mask7->move(0, 3 * H);
    w.Group_Mask7->show();
    w.Scroll_Page1->updateRange();
    w.Scroll_Page1->verticalScrollBar()->setValue(60);
    const int scrolled = w.Scroll_Page1->surface()->y();
    ASSERT_LT(scrolled, 0);
    drag(w.Group_InvTime, {20, 8}, {0, -scrolled - 100});
    EXPECT_EQ(w.Group_InvTime->pos(), QPoint(100, 100)) << "at the box's top edge";
    drag(w.Group_InvTime, {20, 8}, {0, 1 - scrolled - 100});
    EXPECT_EQ(w.Group_InvTime->pos(), QPoint(100, 1 - scrolled));
}

TEST_F(LayoutEdit, OutsideLayoutEditModeTheTitlesMoveNothingAndAReleaseClearsTheDrag)
{
    TForm_Main &w = shown();
    choose("Monitor");
    const Placed before = placedOf(w.Group_Version);
    w.Drag.Begin(5, 6);
    drag(w.Group_Version, {20, 8}, {30, 20});
    EXPECT_EQ(placedOf(w.Group_Version), before);
    EXPECT_EQ(QPoint(w.Drag.OriginX, w.Drag.OriginY), QPoint());
    QTest::mouseDClick(handle(), Qt::LeftButton, {}, at(titleOf(w.Group_Version), {20, 8}));
    EXPECT_EQ(placedOf(w.Group_Version), before);
    // Moves over pages 1 to 4 are recorded in any mode.
    const QPoint p = freePoint(w.Scroll_Page1);
    moveTo(w.Scroll_Page1->surface(), p);
    EXPECT_EQ(QPoint(w.Drag.LastMouseX, w.Drag.LastMouseY), p);
}

// Pages 5 to 7 record no point: a block lands at the last one of pages 1
// to 4 (0, 0 after start). The firmware page takes the debug block alone,
// the Auto-ID page every block.
TEST_F(LayoutEdit, WhereABlockFromTheMenuLandsOnEachKindOfPage)
{
    TForm_Main &w = shown();
    enterDesigner();
    turnTo(5);
    moveTo(w.Scroll_Page6->surface(), {200, 150});
    w.Pop_Click(119);
    EXPECT_EQ(placedOf(w.Group_InvTime), (Placed{w.Scroll_Page6->surface(), {0, 0, 270, 210}, true}));

    turnTo(1);
    const QPoint p = freePoint(w.Scroll_Page2);
    moveTo(w.Scroll_Page2->surface(), p);
    turnTo(5);
    w.Pop_Click(120);
    EXPECT_EQ(placedOf(w.Group_StandAlone3P), (Placed{w.Scroll_Page6->surface(), QRect(p, QSize(335, 330)), true}));

    for (QWidget *sheet : {w.TabSheet1, w.TabSheet2, w.TabSheet3, w.TabSheet4, w.TabSheet5, w.TabSheet6, w.TabSheet7})
        vcl::setTabVisible(sheet, false);
    vcl::setTabVisible(w.Tab_Firmware, true);
    w.Pop_Click(999);
    EXPECT_EQ(placedOf(w.Group_Debug), (Placed{w.Scroll_UpgradeFW->surface(), QRect(p, QSize(270, 490)), true}));
    collapseAll();
    w.Pop_Click(119);
    EXPECT_EQ(placedOf(w.Group_InvTime), (Placed{w.Scroll_Page6->surface(), QRect(p, QSize(270, 210)), true}))
        << "shown on its own page, out of sight";

    vcl::setTabVisible(w.Tab_Firmware, false);
    vcl::setTabVisible(w.Tab_AutoID, true);
    for (int tag : {119, 999, 9987}) {
        w.Pop_Click(tag);
        const PopMenuItem *row = FindPopMenuItem(tag);
        EXPECT_EQ((w.*row->block)->parentWidget(), w.Scroll_AutoID->surface()) << tag;
    }
}

TEST_F(LayoutEdit, TheMenuHasEveryItemOnceInItsOrder)
{
    TForm_Main &w = shown();
    EXPECT_EQ(captions(w.ScrollPopMenu), (QStringList{"Main Page", "-", "Config Page", "-", "Ctrl Page", "-",
                                                      "Calibration", "-", "Custom", "-", "Special", "-",
                                                      "Older series"}));
    // The separators inside the submenus, by their neighbours.
    const auto around = [&](const QString &submenu) {
        QStringList out;
        const QStringList c = captions(item({submenu})->menu());
        for (qsizetype i = 1; i + 1 < c.size(); ++i)
            if (c[i] == "-")
                out << c[i - 1] + " | " + c[i + 1];
        return out;
    };
    EXPECT_EQ(around("Main Page"), QStringList{"9. Energy | 10. Insulation"});
    EXPECT_EQ(around("Config Page"), QStringList{"3. Freq. Protection | 4. Error Event"});
    EXPECT_EQ(around("Ctrl Page"),
              (QStringList{"3. cos(φ) of P Ctrl | 4. Active Power", "7. FRT(LVFR) | 8. Multi-Function Relay"}));
    EXPECT_EQ(captions(item({"Special"})->menu()),
              (QStringList{"Poll", "Mask", "Create Server", "Bypass PID", "Debug"}));
    EXPECT_EQ(captions(item({"Older series"})->menu()),
              (QStringList{"AC 1", "AC 2", "AC 3", "DC 1", "DC 2", "Test", "Fan Operate", "Error Codes"}));

    std::map<int, int> seen;
    for (QAction *a : allItems())
        ++seen[a->data().toInt()];
    EXPECT_EQ(seen.size(), 228u);
    for (const auto &[tag, count] : seen) {
        EXPECT_EQ(count, 1) << tag;
        EXPECT_NE(FindPopMenuItem(tag), nullptr) << tag;
    }
    EXPECT_EQ(item({"Custom", "Japan 1P", "Japan User Setting", "Extend P26W"})->data().toInt(), 50214);
    EXPECT_EQ(item({"Config Page", "2. Uac Protection", "Vac1 && Vac2"})->data().toInt(), 2022);
    w.Pop_Click(12345); // an unknown tag does nothing
}

// Every item that shows a block puts exactly that block on the current page
// at the recorded point and full height, and moves no other.
TEST_F(LayoutEdit, EveryBlockItemPutsItsBlockOnTheCurrentPage)
{
    TForm_Main &w = designingOn(2, 37, 41);
    std::map<int, QString> shownBy;
    int items = 0;
    for (QAction *a : allItems()) {
        const int tag = a->data().toInt();
        if (tag == 997)
            continue; // the gateway has tests of its own
        collapseAll();
        std::map<const QWidget *, Placed> before;
        for (VclPanel *b : AllBlocks(w))
            before[b] = placedOf(b);
        a->trigger();
        QStringList now;
        for (VclPanel *b : AllBlocks(w)) {
            if (!vcl::visible(b)) {
                EXPECT_EQ(placedOf(b), before[b]) << tag << " moved " << b->objectName().toStdString();
                continue;
            }
            now << b->objectName();
            EXPECT_EQ(b->parentWidget(), w.Scroll_Page3->surface()) << tag;
            EXPECT_EQ(b->pos(), QPoint(37, 41)) << tag;
            // The after-grid-fault variant is taller: its full height then.
            EXPECT_EQ(vcl::height(b), b == w.Group_FreqProtection ? FreqProtectFullHeight(w.ShowGsFacMode) : vcl::tag(b))
                << tag;
        }
        EXPECT_LE(now.size(), 1) << tag;
        if (!now.isEmpty()) {
            shownBy[tag] = now[0];
            ++items;
        }
    }
    EXPECT_EQ(items, 209);
    EXPECT_EQ(shownBy[1152], "Group_DailyEnergy");
    EXPECT_EQ(shownBy[5023], "Group_DailyEnergy");
    EXPECT_EQ(shownBy[119], "Group_InvTime");
    EXPECT_EQ(shownBy[999], "Group_Debug");
    EXPECT_EQ(shownBy[5095], "Group_CheckDiffT_K340");
    EXPECT_EQ(shownBy[9981], "Group_Mask1");
    EXPECT_EQ(shownBy[601], "Group_TelvoriaAc1");
    EXPECT_EQ(shownBy[608], "Group_ErrorCodes");
    EXPECT_EQ(shownBy.count(1025), 0u) << "the option items show no block";

    // "Vac1" narrows the block but leaves the second stage as it was.
    item({"Config Page", "2. Uac Protection", "Vac1 && Vac2"})->trigger();
    item({"Config Page", "2. Uac Protection", "Vac1"})->trigger();
    EXPECT_TRUE(vcl::visible(w.GroupBox39));
    EXPECT_EQ(vcl::width(w.Group_UacProtection), 270);
}

// What each option item stores and which applier it calls with what, seen
// through a recording applier in the table (also where no applier is built
// yet).
struct Call {
    OptionApplier which;
    int argument = 0, fanFailOption = 0;
    bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;
template <OptionApplier kWhich>
void recordCall(TForm_Main &w, int argument)
{
    g_calls.push_back({kWhich, argument, w.FanFailOption});
}

TEST_F(LayoutEdit, EveryOptionItemSetsItsMemberAndCallsItsApplier)
{
    TForm_Main &w = shown();
    enterDesigner();
    const auto saved = OptionAppliers;
    OptionAppliers = {&recordCall<OptionApplier(0)>, &recordCall<OptionApplier(1)>, &recordCall<OptionApplier(2)>,
                      &recordCall<OptionApplier(3)>, &recordCall<OptionApplier(4)>, &recordCall<OptionApplier(5)>,
                      &recordCall<OptionApplier(6)>, &recordCall<OptionApplier(7)>, &recordCall<OptionApplier(8)>};
    using A = OptionApplier;
    struct Row {
        int tag;
        std::function<int &(TForm_Main &)> member; // null: none
        int value;
        std::optional<Call> call;
    };
    const auto wide = [](int TForm_Main::*m) { return [m](TForm_Main &w) -> int & { return w.*m; }; };
    std::vector<Row> rows = {
        {1030, wide(&TForm_Main::ShowAcMode), 0, Call{A::AcVoltageCaptions, -1}},
        {1032, wide(&TForm_Main::ShowAcMode), 2, Call{A::AcVoltageCaptions, 2}},
        {1038, wide(&TForm_Main::ShowAcMode), 3, Call{A::AcVoltageCaptions, -1}},
        {1036, wide(&TForm_Main::ShowAcTitle), 0, Call{A::AcTitle, 0}},
        {1037, wide(&TForm_Main::ShowAcTitle), 1, Call{A::AcTitle, 1}},
        {2021, wide(&TForm_Main::VacProtectSet), 0, Call{A::VoltProtectCaptions, 0}},
        {2022, wide(&TForm_Main::VacProtectSet), 1, Call{A::VoltProtectCaptions, 0}},
        {2023, wide(&TForm_Main::VacProtectSet), 2, Call{A::VoltProtectCaptions, 1}},
        {2024, wide(&TForm_Main::VacProtectSet), 3, Call{A::VoltProtectCaptions, 2}},
        {3010, wide(&TForm_Main::ReactivePowerMode), 0, Call{A::ReactivePowerMode, 0}},
        {3011, wide(&TForm_Main::ReactivePowerMode), 1, Call{A::ReactivePowerMode, 1}},
        {3012, wide(&TForm_Main::ReactivePowerMode), 2, Call{A::ReactivePowerMode, 2}},
        {3013, wide(&TForm_Main::ReactivePowerMode), 3, Call{A::ReactivePowerMode, 3}},
        {3020, wide(&TForm_Main::ShowQofUMode), 0, Call{A::QofUCaptions, 0}},
        {3021, wide(&TForm_Main::ShowQofUMode), 1, Call{A::QofUCaptions, 1}},
        {3041, wide(&TForm_Main::ActivePowerMode), 0, Call{A::ActivePowerMode, 0}},
        {3042, wide(&TForm_Main::ActivePowerMode), 1, Call{A::ActivePowerMode, 1}},
        {50210, wide(&TForm_Main::JapanUserSettingMode), 0, Call{A::JapanUserSettingMode, 0}},
        {50211, wide(&TForm_Main::JapanUserSettingMode), 1, Call{A::JapanUserSettingMode, 1}},
        {50212, wide(&TForm_Main::JapanUserSettingMode), 2, Call{A::JapanUserSettingMode, 2}},
        {50213, wide(&TForm_Main::JapanUserSettingMode), 10, Call{A::JapanUserSettingMode, 10}},
        {50214, wide(&TForm_Main::JapanUserSettingMode), 3, Call{A::JapanUserSettingMode, 3}},
        {1010, wide(&TForm_Main::VersionShowDateCode), 0, {}},
        {1011, wide(&TForm_Main::VersionShowDateCode), 1, {}},
        {1020, wide(&TForm_Main::InverterState), 0, {}},
        {1021, wide(&TForm_Main::InverterState), 1, {}},
        {2010, wide(&TForm_Main::ReclosureTimeRate), 10, {}},
        {3002, wide(&TForm_Main::CosPhiSet), 0, {}},
        {3003, wide(&TForm_Main::CosPhiSet), 1, {}},
        {5110, wide(&TForm_Main::PowerMeterMode), 3, {}},
        {5111, wide(&TForm_Main::PowerMeterMode), 1, {}},
        {3000, wide(&TForm_Main::ReactiveSignConvention), -7, {}},
        {3001, wide(&TForm_Main::ReactiveSignConvention), -7, {}},
    };
    // The fan-fail applier reads the member: it is set before the call.
    for (int v : {0, 1}) {
        Row r{2180 + v, wide(&TForm_Main::FanFailOption), v, Call{A::FanFailOption, v, v}};
        rows.push_back(r);
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tag);
        r.member(w) = -7;
        g_calls.clear();
        w.Pop_Click(r.tag);
        EXPECT_EQ(r.member(w), r.value);
        std::vector<Call> expected;
        if (r.call) {
            Call c = *r.call;
            if (c.which != A::FanFailOption)
                c.fanFailOption = w.FanFailOption;
            expected.push_back(c);
        }
        EXPECT_EQ(g_calls, expected);
    }
    // The byte members and the rows that set controls of their own.
    struct ByteRow {
        int tag;
        quint8 TForm_Main::*member;
        int value;
        QWidget *control; // shown when the value is 1
    };
    const ByteRow bytes[] = {
        {1025, &TForm_Main::ConstVoltShow, 1, w.Group_ConstVolt}, {1026, &TForm_Main::ConstVoltShow, 0, w.Group_ConstVolt},
        {1210, &TForm_Main::WritePermission, 1, nullptr},         {1211, &TForm_Main::WritePermission, 0, nullptr},
        {2012, &TForm_Main::LanguageSelect, 1, w.Combo_LanguageSelect},
        {2013, &TForm_Main::LanguageSelect, 0, w.Combo_LanguageSelect},
        {2014, &TForm_Main::StartUpTimeSelect, 1, w.Edit_StartUpTime},
        {2015, &TForm_Main::StartUpTimeSelect, 0, w.Edit_StartUpTime},
        {998, &TForm_Main::BypassPid, 1, nullptr},
    };
    for (const ByteRow &r : bytes) {
        SCOPED_TRACE(r.tag);
        w.*r.member = 7;
        g_calls.clear();
        w.Pop_Click(r.tag);
        EXPECT_EQ(w.*r.member, r.value);
        if (r.control) {
            EXPECT_EQ(vcl::visible(r.control), r.value == 1);
        }
        EXPECT_TRUE(g_calls.empty());
    }
    OptionAppliers = saved;
}

// "Bypass PID" shows its check mark while it holds; opening a connection
// ends it.
TEST_F(LayoutEdit, BypassPidHoldsUntilAConnectionIsOpened)
{
    TForm_Main &w = shown();
    enterDesigner();
    QAction *bypass = item({"Special", "Bypass PID"});
    bypass->trigger();
    EXPECT_EQ(w.BypassPid, 1);
    EXPECT_TRUE(bypass->isChecked());
    bypass->trigger(); // chosen again: still on
    EXPECT_TRUE(bypass->isChecked());
    w.Combo_COM->clear();
    w.Combo_COM->addItem(home.path("no-such-port"));
    w.Combo_COM->setCurrentIndex(0);
    w.OpenPortClick();
    EXPECT_EQ(w.BypassPid, 0);
    emit w.ScrollPopMenu->aboutToShow();
    EXPECT_FALSE(bypass->isChecked());
}

// A page leave whose save fails keeps the page and what it shows.
TEST_F(LayoutEdit, APageLeaveThatCannotSaveStaysOnThePage)
{
    TForm_Main &w = designingOn(0, 44, 55);
    w.Pop_Click(119);
    const QString path = home.path("MoonGlade/MonitorSet0.ZKR");
    const QByteArray before = home.read("MoonGlade/MonitorSet0.ZKR");
    dialogs.clear();
    {
        designertest::FileSizeLimit limit(400);
        turnTo(1);
    }
    EXPECT_EQ(dialogs.texts(), QStringList{"Unable to write to " + path + ": File too large"});
    EXPECT_EQ(home.read("MoonGlade/MonitorSet0.ZKR"), before);
    EXPECT_EQ(vcl::tabIndex(w.PageControl), 0);
    EXPECT_EQ(w.CurrentPage, 0);
    EXPECT_EQ(placedOf(w.Group_InvTime), (Placed{w.Scroll_Page1->surface(), {44, 55, 270, 210}, true}));
    turnTo(1); // room again: the page is stored and left
    EXPECT_EQ(w.CurrentPage, 1);
    EXPECT_EQ(IniFile(path).readString("InvTime", "Left"), "44");
}

// The output blocks' captions after a profile choice, for each value the
// profile can hold, and after the menu's choice kept across a close.
TEST_F(LayoutEdit, TheOutputCaptionsFollowTheProfileAndTheMenu)
{
    const auto outputs = [](TForm_Main &w) {
        QStringList out;
        for (QLabel *l : {w.Label_GetAC1, w.Label_GetAC2, w.Label_GetAC3, w.Label19, w.Label153, w.Label54})
            out << vcl::caption(l);
        int shownLabels = 0;
        for (QLabel *l : {w.Label_VacR_Out, w.Label_VacR_GridRed, w.Label_VacR_OutRed, w.Label_FacR_Red, w.Label45,
                          w.Label46, w.Label227, w.Label_VacS_Out, w.Label_VacS_GridRed, w.Label_VacS_OutRed,
                          w.Label_FacS_Red, w.Label157, w.Label158, w.Label241, w.Label_VacT_Out,
                          w.Label_VacT_GridRed, w.Label_VacT_OutRed, w.Label_FacT_Red, w.Label64, w.Label65,
                          w.Label244})
            shownLabels += vcl::visible(l) ? 1 : 0;
        out << QString::number(shownLabels);
        return out.join(u',');
    };
    struct Case {
        int acMode, acTitle;
        const char *expected;
    };
    const Case cases[] = {
        {-1, 0, "Output 1,Output 2,Output 3,Voltage,Voltage,Voltage,0"},
        {0, 1, "VAB,VBC,VAC,Voltage(L-N),Voltage(L-N),Voltage(L-N),0"},
        {1, 0, "Output 1,Output 2,Output 3,Voltage(L-L),Voltage(L-L),Voltage(L-L),0"},
        {2, 1, "VAB,VBC,VAC,Voltage(L-N),Voltage(L-N),Voltage(L-N),21"},
        {3, 0, "Output 1,Output 2,Output 3,Voltage,Voltage,Voltage,0"}, // left as the form has them
        {3, 7, "Output 1,Output 2,Output 3,Voltage,Voltage,Voltage,0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acMode);
        w.reset();
        {
            IniFile ini(home.path("Monitor/MonitorSet.ZKR"));
            ASSERT_TRUE(ini.writeInteger("Write", "ShowAcMode", c.acMode));
            ASSERT_TRUE(ini.writeInteger("Write", "ShowAcTitle", c.acTitle));
        }
        choose("Monitor");
        EXPECT_EQ(outputs(window()), c.expected);
    }

    w.reset();
    enterDesigner();
    item({"Main Page", "3.Output", "Option", "Engineer"})->trigger();
    item({"Main Page", "3.Output", "Option", "Title: VAB..."})->trigger();
    const QString chosen = outputs(window());
    EXPECT_EQ(chosen, "VAB,VBC,VAC,Voltage(L-N),Voltage(L-N),Voltage(L-N),21");
    window().close();
    w.reset();
    enterDesigner();
    EXPECT_EQ(outputs(window()), chosen);
    item({"Main Page", "3.Output", "Option", "Single Phase"})->trigger();
    EXPECT_EQ(outputs(window()), "VAB,VBC,VAC,Voltage,Voltage,Voltage,0");
}

// A Japanese user-setting variant chosen from the menu: the block shows at
// its full height, titled by the variant, and a close keeps the choice.
TEST_F(LayoutEdit, AJapaneseVariantFromTheMenuIsKeptAcrossAClose)
{
    enterDesigner();
    item({"Custom", "Japan 1P", "Japan User Setting", "Extend P26W"})->trigger();
    EXPECT_EQ(window().JapanUserSettingMode, 3);
    EXPECT_EQ(vcl::caption(window().Label_JapanUserSet), "Japan User Setting(E)");
    EXPECT_EQ(vcl::height(window().Group_JapUserSet), 1150);
    EXPECT_TRUE(vcl::visible(window().Group_JapUserSet));
    window().close();
    w.reset();
    enterDesigner();
    EXPECT_EQ(window().JapanUserSettingMode, 3);
    EXPECT_EQ(vcl::caption(window().Label_JapanUserSet), "Japan User Setting(E)");
    EXPECT_EQ(window().Combo_JapOFR60->itemText(0), "60.6");
}

// A variant chosen in the designer is kept when it is chosen: a visit to the
// upgrade page (which clears the profile choice) and a new pick of the
// designer's profile bring the after-grid-fault block back at its height,
// and its page file holds it at that height, never at 440.
TEST_F(LayoutEdit, AVariantSurvivesAnUpgradePageVisitAndARepick)
{
    TForm_Main &w = designingOn(3, 600, 900);
    item({"Config Page", "3. Freq. Protection", "After Grid Fault"})->trigger();
    ASSERT_EQ(vcl::height(w.Group_FreqProtection), 540);
    EXPECT_TRUE(home.read("MoonGlade/MonitorSet.ZKR").contains("ShowGsFacMode=3\r\n")) << "kept when chosen";

    vcl::setText(w.Edit_PollAddr01, QStringLiteral("42")); // typed, kept when the profile is left
    w.OpenPort->setEnabled(false); // a connection is open
    w.Image_FirmwareClick();
    ASSERT_EQ(vcl::itemIndex(w.Combo_SelectMode), -1);
    const QByteArray code = QByteArray::number(540 + 7 * LayoutNameSum("FreqProtect"));
    EXPECT_TRUE(home.read("MoonGlade/MonitorSet3.ZKR").contains("[FreqProtect]\r\nHeight=" + code + "\r\nTop=900\r\nLeft=600"))
        << "the page is kept before the profile is left";

    w.OpenPort->setEnabled(true);
    choose("MoonGlade");
    EXPECT_EQ(w.ShowGsFacMode, 3);
    EXPECT_EQ(vcl::text(w.Edit_PollAddr01), "42");
    turnTo(1);
    turnTo(3);
    EXPECT_TRUE(vcl::visible(w.Group_FreqProtection));
    EXPECT_EQ(vcl::height(w.Group_FreqProtection), 540);
    EXPECT_EQ(w.Group_FreqProtection->parentWidget(), w.Scroll_Page4->surface());
    EXPECT_TRUE(home.read("MoonGlade/MonitorSet3.ZKR").contains("[FreqProtect]\r\nHeight=" + code + "\r\n"));

    // Leaving the designer for another profile keeps the page too.
    vcl::setTop(w.Group_FreqProtection, 950);
    choose("Monitor");
    EXPECT_TRUE(home.read("MoonGlade/MonitorSet3.ZKR").contains("[FreqProtect]\r\nHeight=" + code + "\r\nTop=950"));
}

} // namespace
