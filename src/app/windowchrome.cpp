// The window's small handlers: the record icon's animation, the resize rule
// with the header gradient, the hover effects of the tool-bar pictures, the
// two labels that collapse the left and the top panel (F11 for the second),
// the caption dump for translators and the user poll blocks' "Clean All".

#include "app/mainwindow.h"

#include "common/logviews.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/clock.h"
#include "readers/reader_userpoll.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>

namespace pv {

namespace {

constexpr int kIconWidth = 47;
constexpr int kIconHeight = 48;
constexpr int kTopHeight = 75;
constexpr int kLeftWidth = 140;

enum class Icon { SyncClock, Firmware, DataLog };

// The tool-bar pictures of this console: a clock, a chip and a record dot
// on a light tile; the hover picture is the same on a warmer tile, and the
// record dot's three frames add one ring each.
QImage drawIcon(Icon icon, bool hover, int frame = -1)
{
    QImage image(kIconWidth, kIconHeight, QImage::Format_RGB32);
    image.fill(hover ? QColor(255, 236, 200) : QColor(232, 240, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(8, 8, 31, 31);
    switch (icon) {
    case Icon::SyncClock:
        p.setPen(QPen(QColor(40, 60, 120), 3));
        p.drawEllipse(box);
        p.drawLine(QPointF(23.5, 23.5), QPointF(23.5, 12));
        p.drawLine(QPointF(23.5, 23.5), QPointF(32, 27));
        break;
    case Icon::Firmware:
        p.setPen(QPen(QColor(40, 60, 120), 2));
        p.setBrush(QColor(90, 110, 160));
        p.drawRect(box.adjusted(4, 4, -4, -4));
        for (int i = 0; i < 4; ++i) {
            const qreal at = 14 + i * 6.5;
            p.drawLine(QPointF(at, 6), QPointF(at, 12));
            p.drawLine(QPointF(at, 35), QPointF(at, 41));
        }
        break;
    case Icon::DataLog:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(QPointF(23.5, 24), 7, 7);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(200, 30, 30), 2));
        for (int ring = 0; ring < frame + 1 && frame >= 0; ++ring)
            p.drawEllipse(QPointF(23.5, 24), 11 + 5 * ring, 11 + 5 * ring);
        break;
    }
    return image;
}

// Paints pixels one by one, as a saved picture is restored: x below the
// picture's width, y below its height.
void paintPixels(VclImage *image, const std::function<QRgb(int x, int y)> &pixel)
{
    QImage &canvas = image->canvas();
    const int w = std::min(image->width(), canvas.width());
    const int h = std::min(image->height(), canvas.height());
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            canvas.setPixel(x, y, pixel(x, y));
    image->update();
}

void paintPicture(VclImage *image, const QImage &picture)
{
    paintPixels(image, [&](int x, int y) { return picture.pixel(qMin(x, picture.width() - 1), qMin(y, picture.height() - 1)); });
}

// A saved picture with a fixed amount added to each colour value (blue in
// the high byte, as the window's colours are kept), the carry included.
void paintShifted(VclImage *image, const std::array<std::array<QRgb, 48>, 47> &saved, quint32 add)
{
    paintPixels(image, [&](int x, int y) {
        const QRgb argb = saved[size_t(qMin(x, 46))][size_t(qMin(y, 47))];
        const quint32 bgr = vcl::fromQColor(QColor::fromRgb(argb)) + add;
        return vcl::toQColor(bgr & 0xFFFFFF).rgb();
    });
}

// The raised frame of a tool-bar picture under the mouse: light grey along
// the top and left edges, grey along the bottom and right, corners left
// out; off again, those pixels take the colour of the top-left corner.
void paintHoverFrame(VclImage *image, bool raised)
{
    QImage &canvas = image->canvas();
    const int w = std::min(image->width(), canvas.width());
    const int h = std::min(image->height(), canvas.height());
    if (w < 3 || h < 3)
        return;
    const QRgb plain = canvas.pixel(0, 0);
    const QRgb light = raised ? qRgb(200, 200, 200) : plain;
    const QRgb dark = raised ? qRgb(128, 128, 128) : plain;
    for (int i = 1; i <= w - 2; ++i) {
        canvas.setPixel(i, 0, light);
        canvas.setPixel(i, h - 1, dark);
    }
    for (int i = 1; i <= h - 2; ++i) {
        canvas.setPixel(0, i, light);
        canvas.setPixel(w - 1, i, dark);
    }
    image->update();
}

} // namespace

void TForm_Main::connectChrome()
{
    setMinimumSize(800, 600);

    Timer_Datalog = new QTimer(this);
    Timer_Datalog->setInterval(1000);
    connect(Timer_Datalog, &QTimer::timeout, this, &TForm_Main::Timer_DatalogTimer);

    struct Hover {
        VclImage *image;
        Icon icon;
    };
    for (const Hover &h : {Hover{Image_SyncClock, Icon::SyncClock}, Hover{Image_Firmware, Icon::Firmware},
                           Hover{Image_DataLog, Icon::DataLog}}) {
        h.image->setPicture(drawIcon(h.icon, false));
        const Icon icon = h.icon;
        VclImage *image = h.image;
        connect(image, &VclImage::mouseEntered, this, [image, icon] { paintPicture(image, drawIcon(icon, true)); });
        connect(image, &VclImage::mouseLeft, this, [image, icon] { paintPicture(image, drawIcon(icon, false)); });
    }
    connect(Image_QuarterLog, &VclImage::mouseEntered, this,
            [this] { paintShifted(Image_QuarterLog, QuarterLogHoverPixels, 1280); });
    connect(Image_QuarterLog, &VclImage::mouseLeft, this,
            [this] { paintShifted(Image_QuarterLog, QuarterLogHoverPixels, 0); });
    connect(Image_AutoID, &VclImage::mouseEntered, this,
            [this] { paintShifted(Image_AutoID, AutoIdHoverPixels, 3276800); });
    connect(Image_AutoID, &VclImage::mouseLeft, this, [this] { paintShifted(Image_AutoID, AutoIdHoverPixels, 0); });
    for (VclImage *image : {Image_OpenGridSet, Image_SaveGridSet}) {
        connect(image, &VclImage::mouseEntered, this, [image] { paintHoverFrame(image, true); });
        connect(image, &VclImage::mouseLeft, this, [image] { paintHoverFrame(image, false); });
    }
    for (VclImage *logo : {Image_SunKorvo, Image_KorvoSun}) {
        connect(logo, &VclImage::mouseEntered, this, [this] {
            QFont f = Label_InvProtocol->font();
            f.setBold(true);
            Label_InvProtocol->setFont(f);
        });
        connect(logo, &VclImage::mouseLeft, this, [this] {
            QFont f = Label_InvProtocol->font();
            f.setBold(false);
            Label_InvProtocol->setFont(f);
        });
    }

    vcl::onClick(Label_LeftDownRetract, this, [this] { Label_LeftDownRetractClick(); });
    vcl::onClick(Label_TopRetract, this, [this] { Label_TopRetractClick(); });
    auto *f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    connect(f11, &QShortcut::activated, this, [this] { Label_TopRetractClick(); });
    vcl::onClick(Btn_PrintLabel, this, [this] { Btn_PrintLabelClick(); });
    vcl::onClick(Btn_Poll1CleanAll, this, [this] { Btn_Poll1CleanAllClick(); });
    vcl::onClick(Btn_Poll2CleanAll, this, [this] { Btn_Poll2CleanAllClick(); });
    vcl::onClick(Btn_Poll3ClearAll, this, [this] { Btn_Poll3ClearAllClick(); });
    vcl::onClick(Btn_Poll4ClearAll, this, [this] { Btn_Poll4ClearAllClick(); });
    // The value edits' Enter writes their row (the user poll blocks' own handler).
    readers::ConnectUserPollEdits(*this);
}

void TForm_Main::Timer_DatalogTimer()
{
    if (CloseRequested == 1)
        Timer_Datalog->stop();
    const int ticks = vcl::tag(Timer_Datalog) + 1;
    vcl::setTag(Timer_Datalog, ticks);
    paintPicture(Image_DataLog, drawIcon(Icon::DataLog, false, ticks % 3));
}

void TForm_Main::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm_Main::FormResize()
{
    const int topHeight = Group_Top->height();
    Image_TopRight->setGeometry(0, 0, 3000, topHeight);
    QImage &canvas = Image_TopRight->canvas();
    QPainter p(&canvas);
    // The colours wrap as 8-bit values do. Each row is a one-pixel line
    // across the picture, filled as a rectangle: the same pixels, without
    // the line drawing's cost on a picture 3000 pixels wide.
    for (int y = 0; y <= topHeight - 3; ++y)
        p.fillRect(0, y, Image_TopRight->width(), 1, QColor(quint8(200 - y), quint8(250 - y), 255));
    p.end();
    Image_TopRight->update();

    const int w = frameGeometry().width();
    vcl::setLeft(Btn_Help, w - 72);
    vcl::setLeft(Label_LeftDownRetract, w - 40);
    vcl::setLeft(Label_TopRetract, w - 65);

    if (height() < 600 || width() < 800)
        resize(qMax(width(), 800), qMax(height(), 600));
}

void TForm_Main::ShowMaximizedOnScreen()
{
    // A window manager maximises by the state; without one (a plain X
    // server) the state alone changes nothing, so the window also takes the
    // screen's free area itself.
    if (QScreen *on = screen())
        setGeometry(on->availableGeometry());
    showMaximized();
}

void TForm_Main::Label_LeftDownRetractClick()
{
    if (Panel_LeftDown->width() != kLeftWidth) {
        vcl::setWidth(Panel_LeftDown, kLeftWidth);
        vcl::setCaption(Label_LeftDownRetract, QStringLiteral("<<"));
    } else {
        vcl::setWidth(Panel_LeftDown, 5);
        vcl::setCaption(Label_LeftDownRetract, QStringLiteral(">>"));
    }
}

void TForm_Main::Label_TopRetractClick()
{
    QFont font = Label_TopRetract->font();
    if (Group_Top->height() != kTopHeight) {
        vcl::setTop(Label_TopRetract, -20);
        vcl::setHeight(Group_Top, kTopHeight);
        vcl::setCaption(Label_TopRetract, QStringLiteral("_"));
        font.setPointSize(18);
        Label_TopRetract->setFont(font);
        if (isWindow()) {
            setWindowFlag(Qt::FramelessWindowHint, false);
            ShowMaximizedOnScreen();
        }
        return;
    }
    // Full-screen view: a 14-pixel header and no border, maximised again so
    // that the border-less window covers the whole screen.
    vcl::setTop(Label_TopRetract, -6);
    vcl::setHeight(Group_Top, 14);
    vcl::setCaption(Label_TopRetract, QStringLiteral("+"));
    font.setPointSize(14);
    Label_TopRetract->setFont(font);
    if (isWindow()) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        showMinimized();
        QApplication::processEvents();
        clock().sleepMs(100);
        ShowMaximizedOnScreen();
        QApplication::processEvents();
    }
}

void TForm_Main::Btn_Poll1CleanAllClick()
{
    readers::CleanUserPollBlock(*this, 0);
}

void TForm_Main::Btn_Poll2CleanAllClick()
{
    readers::CleanUserPollBlock(*this, 1);
}

void TForm_Main::Btn_Poll3ClearAllClick()
{
    readers::CleanUserPollBlock(*this, 2);
}

void TForm_Main::Btn_Poll4ClearAllClick()
{
    readers::CleanUserPollBlock(*this, 3);
}

void TForm_Main::Btn_PrintLabelClick()
{
    // In the order the window describes them: the blocks a page has taken
    // onto its scroll box would come last in the widget tree.
    for (QWidget *control : uiForm().widgets())
        if (const auto *label = qobject_cast<const QLabel *>(control))
            logLine(LinkLog::Event, label->text());
}

} // namespace pv
