// The window's small handlers: the record icon's animation, the resize rule
// with the header gradient, the hover effects of the tool-bar pictures, the
// two labels that collapse the left and the top panel (F11 for the second),
// the caption dump for translators and the user poll blocks' "Clean All".

#include "app/mainwindow.h"

#include "forms/logviews.h"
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

#include <cmath>

namespace pv {

namespace {

constexpr int kIconWidth = 47;
constexpr int kIconHeight = 48;
constexpr int kTopHeight = 75;
constexpr int kLeftWidth = 140;

enum class Icon { SyncClock, Firmware, DataLog, QuarterLog, AutoId, OpenGridSet, SaveGridSet, OwnProtocol, OtherProtocol };

constexpr QColor kInk(40, 60, 120);
constexpr QColor kFill(90, 110, 160);
constexpr QColor kRecord(200, 30, 30);
constexpr QColor kSun(240, 160, 30);

// A sheet of paper with a folded corner, as the file pictures share it.
void drawSheet(QPainter &p, const QRectF &r)
{
    const qreal fold = r.width() / 3;
    const QPointF corner[] = {r.topLeft(), {r.right() - fold, r.top()}, {r.right(), r.top() + fold}, r.bottomRight(),
                              r.bottomLeft()};
    p.setPen(QPen(kInk, 2));
    p.setBrush(Qt::white);
    p.drawPolygon(corner, int(std::size(corner)));
    p.drawPolyline(QPolygonF{{r.right() - fold, r.top()}, {r.right() - fold, r.top() + fold}, {r.right(), r.top() + fold}});
}

// An arrow from one point to another, its head at the second.
void drawArrow(QPainter &p, QPointF from, QPointF to)
{
    p.setPen(QPen(kRecord, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    const QPointF along = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF across(-along.y(), along.x());
    p.drawPolyline(QPolygonF{to - 5 * along + 5 * across, to, to - 5 * along - 5 * across});
}

// The sun over a module of cells: the logo of the register protocol in
// force, mirrored for the other one.
void drawProtocolLogo(QPainter &p, QSizeF size, bool own)
{
    if (!own) {
        p.translate(size.width(), 0);
        p.scale(-1, 1);
    }
    const QPointF sun(17, 16);
    p.setPen(QPen(kSun, 2.5, Qt::SolidLine, Qt::RoundCap));
    for (int ray = 0; ray < 8; ++ray) {
        const qreal a = ray * M_PI / 4;
        p.drawLine(sun + QPointF(std::cos(a), std::sin(a)) * 9, sun + QPointF(std::cos(a), std::sin(a)) * 13);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(own ? kSun : kRecord);
    p.drawEllipse(sun, 6.5, 6.5);
    const QPointF module[] = {{24, 40}, {32, 22}, {56, 22}, {50, 40}};
    p.setPen(QPen(kInk, 2));
    p.setBrush(kFill);
    p.drawPolygon(module, int(std::size(module)));
    p.setPen(QPen(QColor(220, 230, 250), 1));
    for (int i = 1; i < 3; ++i) {
        const qreal t = i / 3.0;
        p.drawLine(module[0] + (module[3] - module[0]) * t, module[1] + (module[2] - module[1]) * t);
    }
    p.drawLine((module[0] + module[1]) / 2, (module[3] + module[2]) / 2);
}

// The tool-bar pictures of this console, drawn at the size of their place:
// a clock, a chip, a record dot, a quarter-hour log, a search glass, the
// settings file in and out, and the protocol logo, on a light tile; the hover
// picture is the same on a warmer tile, and the record dot's three frames add
// one ring each. The square pictures are drawn on a 47 x 48 grid.
QImage drawIcon(Icon icon, bool hover, int frame = -1, QSize size = QSize(kIconWidth, kIconHeight))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(hover ? QColor(255, 236, 200) : QColor(232, 240, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (icon == Icon::OwnProtocol || icon == Icon::OtherProtocol) {
        drawProtocolLogo(p, size, icon == Icon::OwnProtocol);
        return image;
    }
    p.scale(size.width() / qreal(kIconWidth), size.height() / qreal(kIconHeight));
    const QRectF box(8, 8, 31, 31);
    switch (icon) {
    case Icon::SyncClock:
        p.setPen(QPen(kInk, 3));
        p.drawEllipse(box);
        p.drawLine(QPointF(23.5, 23.5), QPointF(23.5, 12));
        p.drawLine(QPointF(23.5, 23.5), QPointF(32, 27));
        break;
    case Icon::Firmware:
        p.setPen(QPen(kInk, 2));
        p.setBrush(kFill);
        p.drawRect(box.adjusted(4, 4, -4, -4));
        for (int i = 0; i < 4; ++i) {
            const qreal at = 14 + i * 6.5;
            p.drawLine(QPointF(at, 6), QPointF(at, 12));
            p.drawLine(QPointF(at, 35), QPointF(at, 41));
        }
        break;
    case Icon::DataLog:
        p.setPen(Qt::NoPen);
        p.setBrush(kRecord);
        p.drawEllipse(QPointF(23.5, 24), 7, 7);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kRecord, 2));
        for (int ring = 0; ring < frame + 1 && frame >= 0; ++ring)
            p.drawEllipse(QPointF(23.5, 24), 11 + 5 * ring, 11 + 5 * ring);
        break;
    case Icon::QuarterLog: {
        // A log sheet with a quarter of a clock face filled.
        drawSheet(p, QRectF(8, 6, 24, 32));
        p.setPen(QPen(kFill, 1.5));
        for (int line = 0; line < 4; ++line)
            p.drawLine(QPointF(12, 18 + 5 * line), QPointF(26, 18 + 5 * line));
        const QRectF face(24, 24, 18, 18);
        p.setPen(QPen(kInk, 2));
        p.setBrush(Qt::white);
        p.drawEllipse(face);
        p.setBrush(kFill);
        p.drawPie(face, 90 * 16, -90 * 16);
        break;
    }
    case Icon::AutoId:
        // A search glass over a numbered tag.
        p.setPen(QPen(kInk, 2));
        p.setBrush(kFill);
        p.drawRoundedRect(QRectF(6, 10, 26, 16), 3, 3);
        p.setPen(QPen(Qt::white, 2));
        for (int digit = 0; digit < 3; ++digit)
            p.drawLine(QPointF(11 + 7 * digit, 14), QPointF(11 + 7 * digit, 22));
        p.setPen(QPen(kInk, 3));
        p.setBrush(QColor(255, 255, 255, 160));
        p.drawEllipse(QPointF(27, 27), 9, 9);
        p.setPen(QPen(kInk, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(34, 34), QPointF(41, 41));
        break;
    case Icon::OpenGridSet:
        drawSheet(p, QRectF(14, 6, 24, 32));
        drawArrow(p, QPointF(26, 24), QPointF(8, 40));
        break;
    case Icon::SaveGridSet:
        drawSheet(p, QRectF(14, 6, 24, 32));
        drawArrow(p, QPointF(8, 40), QPointF(26, 24));
        break;
    case Icon::OwnProtocol:
    case Icon::OtherProtocol:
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
    // These keep their own hover effects below, on the picture drawn here
    // (the saved-pixel ones save it when the window is created).
    for (const Hover &h : {Hover{Image_QuarterLog, Icon::QuarterLog}, Hover{Image_AutoID, Icon::AutoId},
                           Hover{Image_OpenGridSet, Icon::OpenGridSet}, Hover{Image_SaveGridSet, Icon::SaveGridSet},
                           Hover{Image_KorvoSun, Icon::OwnProtocol}, Hover{Image_SunKorvo, Icon::OtherProtocol}})
        h.image->setPicture(drawIcon(h.icon, false, -1, h.image->size()));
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
