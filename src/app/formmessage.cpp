/*
 * Shows a fixed-size modal dialog over a painted green gradient: the constructor sets up
 * everything once, showings by the program run through showEvent to FormShow, and the wired button
 * closes it.
 */
#include "app/formmessage.h"

#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

namespace pv {

TForm_Message *Form_Message = nullptr;

namespace {

QImage passBackground(QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0.0, QColor(236, 246, 238));
    g.setColorAt(1.0, QColor(200, 226, 206));
    p.fillRect(img.rect(), g);
    return img;
}

} // namespace

TForm_Message::TForm_Message(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    // Closing this dialog must not count as closing the application's last window, which would end
    // the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(size());
    Image_Pass->setPicture(passBackground(Image_Pass->size()));
    // Escape rejects the dialog (it is the cancel button); Enter must not
    // press the hidden button.
    Button1->setAutoDefault(false);
    BitBtn1->setAutoDefault(false);
    vcl::onClick(BitBtn1, this, [this] { BitBtn1Click(); });
}

TForm_Message::~TForm_Message() = default;

void TForm_Message::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // they don't count as a new showing.
    if (!event->spontaneous())
        FormShow();
}

void TForm_Message::FormShow() {}

void TForm_Message::BitBtn1Click()
{
    close();
}

} // namespace pv
