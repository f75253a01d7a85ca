#pragma once
#include "forms/vclcolors.h"
#include "forms/widgets.h"
#include "forms/exceptionbox.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QString>
#include <QTabWidget>
#include <type_traits>
#include <utility>

// The control semantics that the console's code relies on, in one place:
//
// - Visible is the control's own flag: a control whose page or block is
//   hidden still counts as visible (readers skip blocks by this flag).
// - Tag is an int stored on each control (blocks keep their full height in it).
// - Font colours are colour values with blue in the high byte (clBlue
//   0xFF0000, clRed 0x0000FF, clGreen 0x008000).
// - Caption and Text are the one text of a control. A label shows "&&" as
//   one "&", as buttons and menus do (Qt's labels without a buddy show both).
// - A value set from code never runs a user handler. Handlers are connected
//   only through the on...() functions below, which use the signals that
//   Qt emits for user actions (and for click()) alone: activated for
//   combo boxes, clicked for buttons, check and radio boxes, returnPressed
//   for edits, and for page controls currentChanged, which the setters here
//   keep quiet.
// - An exception thrown by a handler is shown in the standard exception box
//   inside the handler's own frame: unwinding through Qt's signal emission
//   is not something Qt survives cleanly.
namespace pv::vcl {

bool visible(const QWidget *w);
void setVisible(QWidget *w, bool on);

int tag(const QObject *o);
void setTag(QObject *o, int tag);

QColor toQColor(quint32 color);
quint32 fromQColor(const QColor &color);
quint32 fontColor(const QWidget *w);
void setFontColor(QWidget *w, quint32 color);
// A value that is no longer live: the control keeps its text in the
// default text colour (or in shown), and the next text written into it (the
// next value read) brings back the colour it had. Setting a colour ends the
// mark.
void setStale(QWidget *w, quint32 shown = clWindowText);
// The same, showing text in place of the value: the next text brings back
// the colour, and a colour set without a text (a value shown by its colour
// alone) brings back the text it had as well.
void setStaleText(QWidget *w, const QString &text, quint32 shown);
bool isStale(const QWidget *w);

// Collects the labels whose caption or font colour is set while it lives:
// what one piece of code painted, however it painted. Only the innermost
// recorder collects, and none while a user handler runs (from a message
// pump of that code): what a handler paints is not that code's.
class PaintRecorder {
public:
    PaintRecorder();
    ~PaintRecorder();
    PaintRecorder(const PaintRecorder &) = delete;
    PaintRecorder &operator=(const PaintRecorder &) = delete;
    const QSet<QLabel *> &labels() const { return m_labels; }
    void note(QWidget *w);

    // No recorder collects while it lives.
    class Paused {
    public:
        Paused();
        ~Paused();
        Paused(const Paused &) = delete;
        Paused &operator=(const Paused &) = delete;

    private:
        PaintRecorder *m_recorder;
    };

private:
    QSet<QLabel *> m_labels;
    PaintRecorder *m_outer;
};

// Label, button, group, panel, tab sheet and window captions; edit, combo
// and log-view texts. Setting a drop-down list's text selects the item of
// that text (none when there is no such item).
QString caption(const QWidget *w);
void setCaption(QWidget *w, const QString &text);
// A label's caption as it is shown: "&&" is one "&".
void setLabelCaption(QLabel *l, const QString &text);
inline QString text(const QWidget *w) { return caption(w); }
inline void setText(QWidget *w, const QString &text) { setCaption(w, text); }

// -1 selects nothing and clears the text.
int itemIndex(const QComboBox *c);
void setItemIndex(QComboBox *c, int index);

bool checked(const QAbstractButton *b);
// Also unchecks a radio button, which Qt's exclusive groups refuse.
void setChecked(QAbstractButton *b, bool on);

int height(const QWidget *w);
void setHeight(QWidget *w, int height);
int width(const QWidget *w);
void setWidth(QWidget *w, int width);
int left(const QWidget *w);
void setLeft(QWidget *w, int left);
int top(const QWidget *w);
void setTop(QWidget *w, int top);

// A tab sheet's tab shown or not.
bool tabVisible(const QWidget *sheet);
void setTabVisible(QWidget *sheet, bool on);
// The index of the shown page among the shown tabs (-1 when none).
int tabIndex(const QTabWidget *pages);
void setTabIndex(QTabWidget *pages, int index);
// The page control that holds a tab sheet, or nullptr.
QTabWidget *pageControlOf(const QWidget *sheet);

// The handler as a slot for a signal with arguments Args: it may take them
// or not, and what it throws ends in the exception box here.
template <class... Args, class F>
auto guarded(F &&handler)
{
    return [h = std::forward<F>(handler)](Args... args) mutable {
        const PaintRecorder::Paused notAStepsPaint;
        DeliverShowingExceptions([&] {
            if constexpr (std::is_invocable_v<decltype(h) &, Args...>)
                h(args...);
            else
                h();
            return true;
        });
    };
}

template <class F>
QMetaObject::Connection onChange(QComboBox *c, const QObject *context, F &&handler)
{
    return QObject::connect(c, &QComboBox::activated, context, guarded<int>(std::forward<F>(handler)));
}

template <class F>
QMetaObject::Connection onChange(QTabWidget *pages, const QObject *context, F &&handler)
{
    return QObject::connect(pages, &QTabWidget::currentChanged, context, guarded<int>(std::forward<F>(handler)));
}

template <class F>
QMetaObject::Connection onClick(QAbstractButton *b, const QObject *context, F &&handler)
{
    return QObject::connect(b, &QAbstractButton::clicked, context, guarded<bool>(std::forward<F>(handler)));
}

template <class F>
QMetaObject::Connection onClick(VclImage *image, const QObject *context, F &&handler)
{
    return QObject::connect(image, &VclImage::clicked, context, guarded<>(std::forward<F>(handler)));
}

template <class F>
QMetaObject::Connection onClick(QLabel *label, const QObject *context, F &&handler)
{
    auto *filter = label->findChild<VclClickFilter *>(QString(), Qt::FindDirectChildrenOnly);
    if (!filter)
        filter = new VclClickFilter(label);
    return QObject::connect(filter, &VclClickFilter::clicked, context, guarded<>(std::forward<F>(handler)));
}

template <class F>
QMetaObject::Connection onEnter(QLineEdit *e, const QObject *context, F &&handler)
{
    return QObject::connect(e, &QLineEdit::returnPressed, context, guarded<>(std::forward<F>(handler)));
}

} // namespace pv::vcl
