#include "app/formwait.h"

#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QPainter>
#include <QShowEvent>
#include <QTimer>

#include <cmath>

namespace pv {

TForm_wait *Form_wait = nullptr;
int TForm_wait::TickCounter = 0;

namespace {

// Frame k of the animation: a ring of eight dots with a bright one that
// moves on by three places per frame.
QImage busyFrame(int frame, QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double radius = std::min(size.width(), size.height()) * 0.36;
    const double dot = radius * 0.22;
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4.0;
        const QPointF at = centre + QPointF(std::cos(a) * radius, std::sin(a) * radius);
        const int lead = (frame * 3) % 8;
        const int behind = (i - lead + 8) % 8;
        const int alpha = behind == 0 ? 255 : std::max(60, 200 - 40 * behind);
        p.setBrush(QColor(30, 110, 200, alpha));
        p.drawEllipse(at, dot, dot);
    }
    return img;
}

} // namespace

TForm_wait::TForm_wait(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setupUi(this);
    // The form's own colour is the transparent one: only the frames show.
    // Set before the window exists, since the window system fixes it then.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    VclImage *frames[] = {Image_Wait1, Image_Wait2, Image_Wait3};
    for (int i = 0; i < 3; ++i)
        frames[i]->setPicture(busyFrame(i, frames[i]->size()));

    Timer_Wait = new QTimer(this);
    Timer_Wait->setInterval(1000);
    connect(Timer_Wait, &QTimer::timeout, this, &TForm_wait::Timer_WaitTimer);
    Timer_Wait->start();
}

TForm_wait::~TForm_wait() = default;

void TForm_wait::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm_wait::FormShow()
{
    // Transparency is set up at creation (see the constructor).
}

void TForm_wait::Timer_WaitTimer()
{
    const int frame = TickCounter % 3;
    vcl::setVisible(Image_Wait1, frame == 0);
    vcl::setVisible(Image_Wait2, frame == 1);
    vcl::setVisible(Image_Wait3, frame == 2);
    ++TickCounter;
}

} // namespace pv
