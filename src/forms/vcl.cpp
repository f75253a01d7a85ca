/*
 * Reads and sets captions, colours, sizes, visibility, tags and tab pages of Qt widgets through
 * plain functions that pick the right Qt call for the widget's type. What Qt has no place for, the
 * tag and the stale mark, is kept as dynamic properties on the widget itself. A stale mark saves
 * the live colour, and the live text if another is shown; the next setCaption or setFontColor ends
 * it and restores whichever of the two it does not set itself. Both also report the widget to the
 * current PaintRecorder. The stale count and the recorder pointer are shared without locks, so
 * everything here belongs on the GUI thread.
 */
#include "forms/vcl.h"

#include "forms/widgets.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVariant>

namespace pv::vcl {

namespace {

constexpr char kTagProperty[] = "vclTag";

// Moving or resizing a docked control only changes its own rectangle; the
// container's docking has to run again so its neighbours follow.
void relayoutParent(QWidget *w)
{
    if (QWidget *p = w->parentWidget())
        if (QLayout *l = p->layout())
            l->invalidate();
}

} // namespace

// Asks for the control's own hidden flag, not whether it is on screen: a control on a page that is
// not showing still counts as visible.
bool visible(const QWidget *w) { return !w->isHidden(); }

void setVisible(QWidget *w, bool on) { w->setHidden(!on); }

// An object that was never tagged reads as 0.
int tag(const QObject *o) { return o->property(kTagProperty).toInt(); }

void setTag(QObject *o, int tag) { o->setProperty(kTagProperty, tag); }

QColor toQColor(quint32 color)
{
    // The top bit marks a system colour and the low byte selects it: 0x80000005 gives the
    // palette's Base colour.
    if (color & 0x80000000u) {
        // System colours follow the desktop's palette.
        const QPalette pal = QApplication::palette();
        switch (color & 0xFF) {
        case 5:
            return pal.color(QPalette::Base);
        case 8:
            return pal.color(QPalette::Text);
        case 13:
            return pal.color(QPalette::Highlight);
        case 14:
            return pal.color(QPalette::HighlightedText);
        case 15:
            return pal.color(QPalette::Button);
        case 17:
            return pal.color(QPalette::Disabled, QPalette::Text);
        case 18:
            return pal.color(QPalette::ButtonText);
        default:
            return pal.color(QPalette::WindowText);
        }
    }
    // Red is the lowest byte: 0x0000FF is pure red and 0xFF0000 pure blue. fromQColor packs in the
    // same order.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

quint32 fromQColor(const QColor &color)
{
    return quint32(color.red()) | (quint32(color.green()) << 8) | (quint32(color.blue()) << 16);
}

quint32 fontColor(const QWidget *w) { return fromQColor(w->palette().color(w->foregroundRole())); }

namespace {
// The colour a stale control had while its value was live, and the text
// when the mark showed another.
constexpr char kLiveColor[] = "pvLiveColor";
constexpr char kLiveText[] = "pvLiveText";
// Controls ever marked stale and not made live again (those deleted while
// stale stay counted). Readers set captions by the hundred a pass, and the
// mark is a property found by its name: while nothing is stale, no caption
// needs the search.
int g_staleMarks = 0;
// The innermost recorder alive, or null when there is none or recording is paused.
PaintRecorder *g_recorder = nullptr;

void paintFontColor(QWidget *w, quint32 color)
{
    const QColor c = toQColor(color);
    // Readers repaint the same colour on every pass; skip the palette
    // change (and its repaint) when nothing changes.
    QPalette pal = w->palette();
    // The last test matters when the colour matches only by inheritance: the control still needs a
    // palette of its own, or a later change of its parent's palette would recolour it.
    if (pal.color(QPalette::WindowText) == c && pal.color(QPalette::Text) == c && pal.color(QPalette::ButtonText) == c
        && w->testAttribute(Qt::WA_SetPalette))
        return;
    // Labels, edits and buttons draw their text with different roles, so all three are set, for
    // the disabled state as well.
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

// Sets the text, stale or not.
void writeCaption(QWidget *w, const QString &text);

// The colour the control had while live; the mark is gone afterwards.
quint32 endStale(QWidget *w, QVariant *liveText = nullptr)
{
    // The control must be stale, which callers check first; otherwise the colour would read as 0
    // and the count would go wrong.
    const quint32 live = w->property(kLiveColor).toUInt();
    if (liveText)
        *liveText = w->property(kLiveText);
    // Setting an invalid value removes a dynamic property, and that is what makes isStale false
    // again.
    w->setProperty(kLiveColor, QVariant());
    w->setProperty(kLiveText, QVariant());
    --g_staleMarks;
    return live;
}

void beginStale(QWidget *w)
{
    // A second mark must not save again: it would take the stale colour for the live one and count
    // the control twice.
    if (isStale(w))
        return;
    w->setProperty(kLiveColor, fontColor(w));
    ++g_staleMarks;
}
} // namespace

PaintRecorder::PaintRecorder() : m_outer(g_recorder)
{
    // Recorders nest like scopes: the newest receives the notes, and its destructor puts the outer
    // one back, so they must end in reverse order of creation.
    g_recorder = this;
}

PaintRecorder::~PaintRecorder()
{
    g_recorder = m_outer;
}

void PaintRecorder::note(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        m_labels.insert(l);
}

PaintRecorder::Paused::Paused() : m_recorder(g_recorder)
{
    // Clearing the one pointer silences outer recorders too, since they are reached only through
    // it.
    g_recorder = nullptr;
}

PaintRecorder::Paused::~Paused()
{
    g_recorder = m_recorder;
}

void setFontColor(QWidget *w, quint32 color)
{
    if (g_recorder)
        g_recorder->note(w);
    // The live text comes back before the new colour is painted. If setStaleText had put "--" over
    // "12.5", "12.5" returns; after a plain setStale no text was saved and the caption stays.
    if (isStale(w)) {
        QVariant liveText;
        endStale(w, &liveText);
        if (liveText.isValid())
            writeCaption(w, liveText.toString());
    }
    paintFontColor(w, color);
}

void setStale(QWidget *w, quint32 shown)
{
    // Must come before the painting, because it reads the colour now on the control as the live
    // one.
    beginStale(w);
    paintFontColor(w, shown);
}

void setStaleText(QWidget *w, const QString &text, quint32 shown)
{
    beginStale(w);
    // Only the first call saves the text; a later one would save the stale text in its place. An
    // empty live text counts as saved, since a QVariant holding an empty string is valid.
    if (!w->property(kLiveText).isValid())
        w->setProperty(kLiveText, caption(w));
    writeCaption(w, text);
    paintFontColor(w, shown);
}

bool isStale(const QWidget *w)
{
    return g_staleMarks > 0 && w->property(kLiveColor).isValid();
}

QTabWidget *pageControlOf(const QWidget *sheet)
{
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the sheet's
    // grandparent.
    auto *stack = qobject_cast<QStackedWidget *>(sheet->parentWidget());
    auto *pages = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    return pages && pages->indexOf(const_cast<QWidget *>(sheet)) >= 0 ? pages : nullptr;
}

QString caption(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (auto *p = qobject_cast<const VclPanel *>(w))
        return p->caption();
    if (auto *t = qobject_cast<const QPlainTextEdit *>(w))
        return t->toPlainText();
    // Asked after the control types, so that a label or panel without a parent still gives its own
    // text and not a window title.
    if (w->isWindow())
        return w->windowTitle();
    if (QTabWidget *pages = pageControlOf(w))
        return pages->tabText(pages->indexOf(const_cast<QWidget *>(w)));
    return QString();
}

void setLabelCaption(QLabel *l, const QString &text)
{
    // A label shows "&&" as two characters, so the doubled form is reduced here: "A && B" becomes
    // "A & B". Other controls receive the text unchanged.
    if (text.contains(QLatin1String("&&")))
        l->setText(QString(text).replace(QLatin1String("&&"), QLatin1String("&")));
    else
        l->setText(text);
    if (auto *e = qobject_cast<VclEllipsisLabel *>(l))
        e->followText();
}

void setCaption(QWidget *w, const QString &text)
{
    if (g_recorder)
        g_recorder->note(w);
    // Only the colour needs restoring; the saved text is dropped because the new caption replaces
    // it.
    if (isStale(w))
        paintFontColor(w, endStale(w));
    writeCaption(w, text);
}

namespace {
void writeCaption(QWidget *w, const QString &text)
{
    // The types and their order match those in caption(), so that what is written here can be read
    // back there; extend both together.
    if (auto *l = qobject_cast<QLabel *>(w))
        setLabelCaption(l, text);
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(text);
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *c = qobject_cast<QComboBox *>(w)) {
        // In a fixed list, a text that is not among the items clears the selection.
        if (c->isEditable())
            c->setEditText(text);
        else
            c->setCurrentIndex(c->findText(text, Qt::MatchExactly));
    } else if (auto *g = qobject_cast<QGroupBox *>(w))
        g->setTitle(text);
    else if (auto *p = qobject_cast<VclPanel *>(w))
        p->setCaption(text);
    else if (auto *t = qobject_cast<QPlainTextEdit *>(w))
        t->setPlainText(text);
    else if (w->isWindow())
        w->setWindowTitle(text);
    else if (QTabWidget *pages = pageControlOf(w))
        pages->setTabText(pages->indexOf(w), text);
}
} // namespace

int itemIndex(const QComboBox *c) { return c->currentIndex(); }

void setItemIndex(QComboBox *c, int index)
{
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

bool checked(const QAbstractButton *b) { return b->isChecked(); }

void setChecked(QAbstractButton *b, bool on)
{
    // Qt refuses to uncheck the chosen button of an exclusive group. Lifting the exclusivity for a
    // moment allows a group with nothing chosen.
    if (!on && b->isChecked() && b->autoExclusive()) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
        return;
    }
    b->setChecked(on);
}

int height(const QWidget *w) { return w->height(); }

void setHeight(QWidget *w, int height)
{
    // Qt keeps the size within the widget's minimum and maximum, so the height read back can
    // differ from the one asked for.
    w->resize(w->width(), height);
    relayoutParent(w);
}

int width(const QWidget *w) { return w->width(); }

void setWidth(QWidget *w, int width)
{
    w->resize(width, w->height());
    relayoutParent(w);
}

int left(const QWidget *w) { return w->x(); }

void setLeft(QWidget *w, int left) { w->move(left, w->y()); }

int top(const QWidget *w) { return w->y(); }

void setTop(QWidget *w, int top) { w->move(w->x(), top); }

bool tabVisible(const QWidget *sheet)
{
    QTabWidget *pages = pageControlOf(sheet);
    return pages && pages->isTabVisible(pages->indexOf(const_cast<QWidget *>(sheet)));
}

void setTabVisible(QWidget *sheet, bool on)
{
    if (QTabWidget *pages = pageControlOf(sheet)) {
        // Hiding the shown tab moves to another one; that is no user's page change.
        const QSignalBlocker quiet(pages);
        pages->setTabVisible(pages->indexOf(sheet), on);
    }
}

int tabIndex(const QTabWidget *pages)
{
    const int current = pages->currentIndex();
    // Positions count visible tabs only. With A, C and a hidden B between them, C is Qt's index 2
    // but gives 1 here.
    if (current < 0 || !pages->isTabVisible(current))
        return -1;
    int shown = 0;
    for (int i = 0; i < current; ++i)
        shown += pages->isTabVisible(i) ? 1 : 0;
    return shown;
}

void setTabIndex(QTabWidget *pages, int index)
{
    int shown = -1;
    for (int i = 0; i < pages->count(); ++i) {
        // The count goes up only on visible tabs, so index 1 in that example selects Qt's index 2.
        // An index with no visible tab leaves the current page as it is.
        if (pages->isTabVisible(i) && ++shown == index) {
            // The page still changes, but listeners are not told, as they would be for a user's
            // click.
            const QSignalBlocker quiet(pages);
            pages->setCurrentIndex(i);
            return;
        }
    }
}

} // namespace pv::vcl
