#pragma once
// What a user does to a control, as real input events, for tests that need
// the control's user-only signals.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace usertest {

inline void Key(QWidget *target, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Return ? "\r" : "a");
    QApplication::sendEvent(target, &press);
}

// The text typed over what the edit held, key by key.
inline void TypeOver(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// The text, then Enter.
inline void TypeEnter(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    Key(edit, Qt::Key_Return);
}

// An item picked from the box (index -1: none), with the signal that only a
// user's pick sends.
inline void Choose(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// A left-button press and release at a point of the target.
inline void Click(QWidget *target, QPointF at)
{
    QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// A click on the button's left side.
inline void Press(QAbstractButton *b)
{
    Click(b, QPointF(6, b->height() / 2));
}

} // namespace usertest
