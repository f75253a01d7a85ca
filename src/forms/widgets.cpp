/*
 * Implements widgets that paint, place and size their content by their own rules, with care to
 * avoid needless repaints and layout passes. Changes reach the screen in steps: a setter stores
 * the value, and a repaint, a zero timer or a pace gate brings it into view. The scroll box learns
 * of changes to its children through an event filter and recomputes its extent later, in one go.
 * The status bar keeps each panel's full text itself, while its labels shorten what they paint to
 * the room they have. The align layout docks widgets against the edges of a rectangle that shrinks
 * as it goes.
 */
#include "forms/widgets.h"

#include "forms/pacing.h"

#include <QChildEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace pv {

VclPanel::VclPanel(QWidget *parent) : QFrame(parent) { setBevel(PanelBevel::Raised); }

void VclPanel::setCaption(const QString &caption)
{
    // An unchanged caption schedules no repaint, so callers may set it as often as they like.
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void VclPanel::setBevel(PanelBevel bevel)
{
    switch (bevel) {
    case PanelBevel::Raised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    case PanelBevel::Lowered:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case PanelBevel::None:
        setFrameStyle(QFrame::NoFrame);
        break;
    }
}

void VclPanel::paintEvent(QPaintEvent *event)
{
    // The frame goes first, so the caption is drawn over it. contentsRect() leaves out the frame's
    // width, which centres the text inside the bevel.
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

VclImage::VclImage(QWidget *parent) : QWidget(parent) {}

void VclImage::setPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

// Returns the stored picture itself for drawing on, enlarged to cover the widget where needed. It
// never shrinks: a 100x50 picture in an 80x60 widget becomes 100x60, with the old pixels at the
// top left and the rest transparent. The call schedules no repaint.
QImage &VclImage::canvas()
{
    const QSize need = m_picture.size().expandedTo(size());
    if (m_picture.size() != need) {
        QImage grown(need, QImage::Format_ARGB32_Premultiplied);
        grown.fill(Qt::transparent);
        if (!m_picture.isNull()) {
            QPainter p(&grown);
            p.drawImage(0, 0, m_picture);
        }
        m_picture = grown;
    }
    return m_picture;
}

void VclImage::setStretch(bool on)
{
    m_stretch = on;
    update();
}

VclClickFilter::VclClickFilter(QWidget *target) : QObject(target)
{
    // The target is also the parent, so the filter lives as long as the widget does. The onClick
    // overload for labels looks for it among the direct children and thus installs only one per
    // label.
    target->installEventFilter(this);
}

// A click is a left press followed by a left release inside the widget; dragging out before
// letting go cancels it. The second press of a double click arrives as another event type, so a
// double click emits clicked() once.
bool VclClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *w = qobject_cast<QWidget *>(watched);
    if (w && event->type() == QEvent::MouseButtonPress) {
        m_pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    } else if (w && event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        const bool click = m_pressed && e->button() == Qt::LeftButton && w->rect().contains(e->position().toPoint());
        // Reset before the signal goes out, so a handler that runs an event loop finds no press
        // left over.
        m_pressed = false;
        if (click)
            emit clicked();
    }
    // False lets the event travel on, so the widget still handles its own mouse input.
    return false;
}

void VclImage::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void VclImage::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    // The base class gets the event before clicked() is emitted, so nothing here touches the
    // widget after a handler has run.
    QWidget::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

void VclImage::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    emit mouseEntered();
}

void VclImage::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit mouseLeft();
}

void VclImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    if (m_stretch)
        p.drawImage(rect(), m_picture);
    else
        p.drawImage(0, 0, m_picture);
}

VclScrollBox::VclScrollBox(QWidget *parent) : QScrollArea(parent), m_surface(new QWidget)
{
    m_surface->setObjectName(QString());
    // Keeps the scroll area from resizing the surface to the viewport; updateRange alone decides
    // its size. setWidget then takes ownership of the surface.
    setWidgetResizable(false);
    setWidget(m_surface);
    m_surface->installEventFilter(this);
}

// Merges a burst of changes into one updateRange when control returns to the event loop. Waiting
// also matters for new children: ChildAdded can arrive while the child is still being constructed.
// With this as the timer's context, a destroyed box gets no call.
void VclScrollBox::scheduleRange()
{
    if (m_rangePending)
        return;
    m_rangePending = true;
    QTimer::singleShot(0, this, [this] { updateRange(); });
}

void VclScrollBox::updateRange()
{
    // Cleared first, so a change caused by the resize below can schedule another pass.
    m_rangePending = false;
    QSize extent(0, 0);
    for (QObject *o : m_surface->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        // isHidden() is the child's own flag, so children count even while the whole box is not on
        // screen. QRect::right() is inclusive: a child at x 10, 100 wide, has right() 109 and
        // needs an extent of 110.
        if (w && !w->isHidden())
            extent = extent.expandedTo(QSize(w->geometry().right() + 1, w->geometry().bottom() + 1));
    }
    // Never smaller than the viewport, so the surface fills the visible area even with few or no
    // children.
    const QSize size = extent.expandedTo(viewport()->size());
    if (m_surface->size() != size)
        m_surface->resize(size);
}

bool VclScrollBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_surface) {
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            // Only QObject functions are used on the child here, as it may not be a complete
            // widget yet; updateRange does the cast later.
            child->installEventFilter(this);
            scheduleRange();
        } else if (event->type() == QEvent::ChildRemoved) {
            static_cast<QChildEvent *>(event)->child()->removeEventFilter(this);
            scheduleRange();
        }
        return QScrollArea::eventFilter(watched, event);
    }
    // From here on the watched object is a child. ShowToParent and HideToParent report a child
    // shown or hidden while the box itself is invisible, when no plain Show or Hide comes.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        scheduleRange();
        break;
    default:
        break;
    }
    // The base class must see these events too: QScrollArea follows its widget's resizes this way
    // to adjust the scroll bars.
    return QScrollArea::eventFilter(watched, event);
}

void VclScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    scheduleRange();
}

namespace {

int textRoom(const QLabel *l)
{
    // Relies on an explicit indent. setPanels gives 2, so contents 80 pixels wide leave 78 for
    // text.
    return l->contentsRect().width() - l->indent();
}

// True when text is sure to fit in room pixels without shaping it, which
// costs more than painting it: Latin-1 characters' own advances, with a
// pixel each for kerning and rounding.
bool fitsUnshaped(const QFontMetrics &fm, const QString &text, int room)
{
    int width = 0;
    for (const QChar ch : text) {
        // False means only that this test can't tell. shownText then asks elidedText, which
        // returns the text unchanged if it fits after all.
        if (ch.unicode() > 0xFF)
            return false;
        width += fm.horizontalAdvance(ch) + 1;
        if (width > room)
            return false;
    }
    return true;
}

} // namespace

QString VclEllipsisLabel::shownText() const
{
    // A status panel shows one of a few texts again and again (the readers'
    // names, the counters), each shaped once for the room it has.
    const int room = std::max(0, textRoom(this));
    // Cached results hold for one width only, so a new room empties the cache. The size check
    // keeps it from growing without bound when texts keep changing.
    if (room != m_shownRoom || m_shown.size() > kShownKept) {
        m_shown.clear();
        m_shownRoom = room;
    }
    const QString &t = text();
    if (const auto it = m_shown.constFind(t); it != m_shown.cend())
        return *it;
    const QFontMetrics fm = fontMetrics();
    const QString shown = fitsUnshaped(fm, t, room) ? t : fm.elidedText(t, Qt::ElideRight, room);
    m_shown.insert(t, shown);
    return shown;
}

// Offers the full text as a tooltip only while the label shows a shortened one. It must run after
// each change of text, size or font, since any of them can change what fits.
void VclEllipsisLabel::followText()
{
    const QString tip = shownText() != text() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void VclEllipsisLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    // Text that fits is left to QLabel. Shortened text is drawn by hand, because text() still
    // holds the full string.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    style()->drawItemText(&p, contentsRect().adjusted(indent(), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), shown, foregroundRole());
}

void VclEllipsisLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    followText();
}

void VclEllipsisLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A new font changes the text's width but not necessarily the room, so shownText wouldn't
        // notice and would return old results.
        m_shown.clear();
        followText();
    }
}

namespace {

// The most width each of the panels may keep so that together they fit in
// room: the widest give up room first, down to a common width. INT_MAX when
// they all fit as they are.
int commonWidthLimit(QList<int> widths, int room)
{
    // Sorted ascending, so narrow panels are granted their width first. With widths 50, 100, 200
    // and room 270, 50 and 100 pass and leave 120; 200 exceeds that, so the limit is 120 and the
    // sum is exactly 270.
    std::sort(widths.begin(), widths.end());
    room = std::max(0, room);
    for (qsizetype i = 0; i < widths.size(); ++i) {
        const int sharing = int(widths.size() - i);
        // Widened to 64 bits so that large widths can't overflow the product.
        if (qint64(widths[i]) * sharing > room)
            return room / sharing;
        room -= widths[i];
    }
    return std::numeric_limits<int>::max();
}

void showPanelText(VclEllipsisLabel *l, const QString &text)
{
    // The tooltip follows the text (and the panel's size, placePanels).
    if (l->text() == text)
        return;
    l->setText(text);
    l->followText();
}

} // namespace

VclStatusBar::VclStatusBar(QWidget *parent)
    : QFrame(parent), m_pace(new PaceGate(this, kPaceMs, [this] { showPending(); }))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Replaces all panels and clears their texts. The lists of labels, widths, texts and pending marks
// run in parallel and must keep the same length. The old labels are deleted at once, so pointers
// obtained from panel() before this call are dead afterwards.
void VclStatusBar::setPanels(const QList<int> &widths)
{
    qDeleteAll(m_panels);
    m_panels.clear();
    m_widths = widths;
    m_texts = QList<QString>(widths.size());
    m_pending = QList<bool>(widths.size(), false);
    for (int i = 0; i < widths.size(); ++i) {
        auto *l = new VclEllipsisLabel(this);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Without this QLabel might take a text with tags for rich text, while shownText measures
        // the raw characters.
        l->setTextFormat(Qt::PlainText);
        l->setIndent(2);
        // The panel paints the window's own background itself, so a new
        // text repaints the panel alone and not the window beneath it.
        l->setAutoFillBackground(true);
        m_panels << l;
    }
    placePanels();
}

void VclStatusBar::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placePanels();
}

void VclStatusBar::placePanels()
{
    // Placed here rather than by a layout, each at a fixed size: the link
    // writes panels on every exchange, and a label of fixed size asks for
    // no new geometry when its text changes, so nothing is laid out again.
    // Panels keep their width however long their text gets; the last one
    // takes the rest of the bar, and at least its own width.
    constexpr int kTop = 2, kSpacing = 2;
    const int h = std::max(0, height() - kTop);
    const qsizetype others = m_panels.size() - 1;
    // In a bar 300 wide with widths 100, 150 and 80, the first two share 300 - 4 - 80 = 216. The
    // limit is 116, so they get 100 and 116, and the last starts at 220 with its full 80. A lone
    // panel never uses the limit.
    const int limit = others < 1 ? 0
                                 : commonWidthLimit(m_widths.first(others),
                                                    width() - int(others) * kSpacing - m_widths.last());
    int x = 0;
    for (int i = 0; i < m_panels.size(); ++i) {
        const bool last = i == others;
        const int w = last ? std::max(0, width() - x) : std::min(m_widths[i], limit);
        m_panels[i]->setFixedSize(w, h);
        m_panels[i]->move(x, kTop);
        m_panels[i]->followText(); // a hidden bar gets its resize events later
        x += w + kSpacing;
    }
}

QLabel *VclStatusBar::panel(int index) const
{
    return index >= 0 && index < m_panels.size() ? m_panels[index] : nullptr;
}

QString VclStatusBar::panelText(int index) const
{
    // The text last set, even if it is still waiting to be painted; shownText gives what the label
    // displays, shortened if need be.
    return panel(index) ? m_texts[index] : QString();
}

QString VclStatusBar::shownText(int index) const
{
    return index >= 0 && index < m_panels.size() ? m_panels[index]->shownText() : QString();
}

// The text is stored at once in either mode; paint decides only when the label gets it. An index
// out of range is ignored.
void VclStatusBar::setPanelText(int index, const QString &text, Paint paint)
{
    if (!panel(index))
        return;
    m_texts[index] = text;
    if (paint == Paint::Now) {
        m_pending[index] = false;
        showPanelText(m_panels[index], text);
        return;
    }
    // Only a mark is queued, not the text: if a panel is set three times before its turn, just the
    // third text is painted.
    m_pending[index] = true;
    // A text that changes on every exchange, shown each time, cost more than
    // the exchange itself: the paced ones wait for their turn.
    if (m_pace->due())
        showPending();
    else
        m_pace->hold();
}

void VclStatusBar::showPending()
{
    // Also the gate's callback from the constructor. One run serves every waiting panel, not just
    // the one whose text triggered it.
    m_pace->ran();
    for (int i = 0; i < m_panels.size(); ++i) {
        if (m_pending[i]) {
            m_pending[i] = false;
            showPanelText(m_panels[i], m_texts[i]);
        }
    }
}

VclAlignLayout::VclAlignLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // Together with the zero minimumSize, this keeps the layout from limiting how small its parent
    // can get.
    setSizeConstraint(QLayout::SetNoConstraint);
}

VclAlignLayout::~VclAlignLayout()
{
    // Deletes the layout items only; the widgets belong to their parent widget.
    for (const Item &i : m_items)
        delete i.item;
}

void VclAlignLayout::addAligned(QWidget *widget, ControlAlign align)
{
    // Makes the widget a child of the layout's parent. The item is appended directly because
    // addItem has no alignment to pass and files everything as Client.
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), align});
    invalidate();
}

void VclAlignLayout::addItem(QLayoutItem *item) { m_items.append({item, ControlAlign::Client}); }

QLayoutItem *VclAlignLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *VclAlignLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // Ownership of the item passes to the caller, and the destructor no longer deletes it.
    return m_items.takeAt(index).item;
}

QSize VclAlignLayout::sizeHint() const
{
    const QWidget *w = parentWidget();
    // The hint is the parent's present size, so the layout never asks for a different one.
    return w ? w->size() : QSize();
}

QSize VclAlignLayout::minimumSize() const { return QSize(0, 0); }

// Each docked widget keeps its own height or width and takes its strip off r. In 400x300 with a
// top of 30, a bottom of 20 and a left of 100, the client gets 300x250 at (100, 30). Within one
// alignment, the widget added first lies nearest the edge.
void VclAlignLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    QRect r = rect;
    static constexpr ControlAlign order[] = {ControlAlign::Top, ControlAlign::Bottom, ControlAlign::Left,
                                             ControlAlign::Right, ControlAlign::Client};
    for (ControlAlign a : order) {
        for (const Item &i : m_items) {
            QWidget *w = i.item->widget();
            // Hidden widgets take no strip, so the others close the gap. Items without a widget
            // are passed over.
            if (i.align != a || !w || w->isHidden())
                continue;
            switch (a) {
            case ControlAlign::Top: {
                const int h = w->height();
                w->setGeometry(r.left(), r.top(), r.width(), h);
                r.setTop(r.top() + h);
                break;
            }
            case ControlAlign::Bottom: {
                const int h = w->height();
                // QRect::bottom() is the last row inside: with bottom() 299 and h 20, the widget
                // starts at 280 and r then ends at 279.
                w->setGeometry(r.left(), r.bottom() + 1 - h, r.width(), h);
                r.setBottom(r.bottom() - h);
                break;
            }
            case ControlAlign::Left: {
                const int wd = w->width();
                w->setGeometry(r.left(), r.top(), wd, r.height());
                r.setLeft(r.left() + wd);
                break;
            }
            case ControlAlign::Right: {
                const int wd = w->width();
                w->setGeometry(r.right() + 1 - wd, r.top(), wd, r.height());
                r.setRight(r.right() - wd);
                break;
            }
            default:
                // r is not reduced here, so several Client widgets would all get the same
                // rectangle.
                w->setGeometry(r);
                break;
            }
        }
    }
}

} // namespace pv
