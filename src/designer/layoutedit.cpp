// Layout-edit mode by mouse: a block is dragged by its title label, taken
// off its page by a double click on it, and put on the current page from
// the popup menu at the point where the mouse last rested on a page. Nothing
// here writes a file: leaving the page stores what the blocks show.

#include "designer/blockdrag.h"

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "designer/popupmenu.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

namespace pv {

namespace {

constexpr int kRightMargin = 50, kBottomMargin = 80;

QWidget *surfaceOf(const VclScrollBox *box)
{
    return box ? box->surface() : nullptr;
}

// The title: the first label of a block.
QLabel *titleLabelOf(QWidget *block)
{
    for (QObject *child : block->children())
        if (auto *label = qobject_cast<QLabel *>(child))
            return label;
    return nullptr;
}

void paintWhite(QWidget *w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

// Binds the title labels' mouse events to the handlers, records the mouse
// over the free area of pages 1 to 4, and pops the menu up on a right click
// on the page control while the mode wants it.
class LayoutEditEvents : public QObject {
public:
    LayoutEditEvents(TForm_Main &window) : QObject(&window), m_window(window) {}

    void watchTitle(QLabel *label)
    {
        label->installEventFilter(this);
        m_titles.push_back(label);
    }
    void watchPage(QWidget *surface)
    {
        surface->setMouseTracking(true);
        surface->installEventFilter(this);
        m_pages.push_back(surface);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return mouse(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event));
        case QEvent::ContextMenu:
            if (watched == m_window.PageControl && m_window.ScrollPopMenuAutoPopup) {
                m_window.ScrollPopMenu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    static bool holds(const std::vector<QWidget *> &list, const QWidget *w)
    {
        return std::find(list.begin(), list.end(), w) != list.end();
    }

    bool mouse(QWidget *watched, QMouseEvent *event)
    {
        const QPoint at = event->position().toPoint();
        if (holds(m_pages, watched)) {
            // Moves over a block reach the page too; so do the moves of a
            // drag, which belong to the pressed title alone.
            if (event->type() == QEvent::MouseMove && !m_pressedTitle && !watched->childAt(at))
                m_window.Scroll_PageMouseMove(at.x(), at.y());
            return false;
        }
        // Events that a title ignored reach the page control as well.
        if (!holds(m_titles, watched))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressedTitle = watched;
            m_window.Label_MouseDown(watched, at.x(), at.y());
            break;
        case QEvent::MouseMove:
            m_window.Label_MouseMove(watched, at.x(), at.y());
            break;
        case QEvent::MouseButtonRelease:
            m_pressedTitle = nullptr;
            m_window.Label_MouseUp();
            break;
        case QEvent::MouseButtonDblClick:
            m_window.Label_DblClick(watched);
            break;
        default:
            break;
        }
        return false;
    }

    TForm_Main &m_window;
    std::vector<QWidget *> m_pages, m_titles;
    QWidget *m_pressedTitle = nullptr;
};

void BlockDrag::Begin(int x, int y)
{
    OriginX = x;
    OriginY = y;
}

void BlockDrag::Move(const TForm_Main &window, QWidget *block, int x, int y)
{
    const VclScrollBox *box = window.PageScrollBox(vcl::tabIndex(window.PageControl));
    if (!box)
        box = window.Scroll_Page1;
    const int w = box->width(), h = box->height();
    if (OriginX == 0 && OriginY == 0)
        return;
    // The bounds hold for the box's client area: the surface's place in
    // the box is minus its scroll offset.
    const QPoint offset = block->parentWidget() ? block->parentWidget()->pos() : QPoint();
    const int left = x - OriginX + vcl::left(block);
    if (left + offset.x() > 0 && left + offset.x() < w - kRightMargin)
        vcl::setLeft(block, left);
    const int top = y - OriginY + vcl::top(block);
    if (top + offset.y() > 0 && top + offset.y() < h - kBottomMargin)
        vcl::setTop(block, top);
}

void BlockDrag::Hide(QWidget *block)
{
    vcl::setHeight(block, CollapsedBlockHeight);
    vcl::setVisible(block, false);
    OriginX = 0;
    OriginY = 0;
}

void BlockDrag::Show(TForm_Main &window, QWidget *block, int height)
{
    vcl::setHeight(block, height);
    vcl::setVisible(block, true);
    vcl::setLeft(block, LastMouseX);
    vcl::setTop(block, LastMouseY);
    QWidget *parent = nullptr;
    if (vcl::tabVisible(window.Tab_AutoID))
        parent = surfaceOf(window.Scroll_AutoID);
    else if (vcl::tabVisible(window.Tab_Firmware))
        // Only the event log goes along onto the firmware page; any other
        // block stands on its own page, out of sight.
        parent = block == window.Group_Debug ? surfaceOf(window.Scroll_UpgradeFW) : nullptr;
    else
        parent = surfaceOf(window.PageScrollBox(vcl::tabIndex(window.PageControl)));
    if (parent && block->parentWidget() != parent) {
        block->setParent(parent); // keeps its left and top
        vcl::setVisible(block, true);
    }
    OriginX = 0;
    OriginY = 0;
}

void TForm_Main::connectLayoutEdit()
{
    auto *events = new LayoutEditEvents(*this);
    for (VclPanel *block : AllBlocks(*this))
        if (QLabel *title = titleLabelOf(block))
            events->watchTitle(title);
    events->watchTitle(titleLabelOf(Group_AutoID_MaxApparentPow));
    for (VclScrollBox *page : {Scroll_Page1, Scroll_Page2, Scroll_Page3, Scroll_Page4})
        events->watchPage(page->surface());
    PageControl->installEventFilter(events);

    // The spacers are blank: white, no border, their digit for a title.
    for (VclPanel *mask : {Group_Mask1, Group_Mask2, Group_Mask3, Group_Mask4, Group_Mask5, Group_Mask6, Group_Mask7})
        paintWhite(mask);

    ScrollPopMenu = new QMenu(this);
    BuildScrollPopMenu(*this, ScrollPopMenu);
    connect(ScrollPopMenu, &QMenu::aboutToShow, this, [this] { RefreshPopMenuChecks(); });
}

void TForm_Main::RefreshPopMenuChecks()
{
    // "Bypass PID" stays on until the next connection opens: the menu
    // says so whenever it opens.
    for (QAction *action : ScrollPopMenu->findChildren<QAction *>())
        if (action->data().toInt() == 998) {
            action->setCheckable(true);
            action->setChecked(BypassPid == 1);
        }
}

void TForm_Main::Scroll_PageMouseMove(int x, int y)
{
    Drag.LastMouseX = x;
    Drag.LastMouseY = y;
}

void TForm_Main::Label_MouseDown(QWidget *label, int x, int y)
{
    if (LayoutEditMode == 0)
        return;
    label->parentWidget()->raise();
    Drag.Begin(x, y);
}

void TForm_Main::Label_MouseMove(QWidget *label, int x, int y)
{
    if (LayoutEditMode == 0)
        return;
    Drag.Move(*this, label->parentWidget(), x, y);
}

void TForm_Main::Label_MouseUp()
{
    Drag.OriginX = 0;
    Drag.OriginY = 0;
}

void TForm_Main::Label_DblClick(QWidget *label)
{
    if (LayoutEditMode == 0)
        return;
    Drag.Hide(label->parentWidget());
}

} // namespace pv
