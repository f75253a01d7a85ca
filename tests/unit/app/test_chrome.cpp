// The window's chrome: the minimum size, the two collapsing labels, the
// record icon's animation, the hover effects of the tool-bar pictures, and a
// top bar whose every control can be reached on a laptop screen.

#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace pv;

// The window shown, not maximised, resized to width x height.
void showAt(TForm_Main &w, int width, int height)
{
    w.setWindowState(Qt::WindowNoState);
    w.show();
    w.resize(width, height);
    QCoreApplication::processEvents();
}

TEST(Chrome, ResizeSnapsToTheMinimumAndPlacesTheRightEdgeControls)
{
    TForm_Main w;
    showAt(w, 700, 500);
    EXPECT_EQ(w.width(), 800);
    EXPECT_EQ(w.height(), 600);
    w.resize(1000, 700);
    QCoreApplication::processEvents();
    const int outer = w.frameGeometry().width();
    EXPECT_EQ(vcl::left(w.Btn_Help), outer - 72);
    EXPECT_EQ(vcl::left(w.Label_LeftDownRetract), outer - 40);
    EXPECT_EQ(vcl::left(w.Label_TopRetract), outer - 65);
    EXPECT_EQ(w.Image_TopRight->height(), w.Group_Top->height());
}

TEST(Chrome, HeaderGradientFadesRowByRowAcrossTheWholePicture)
{
    TForm_Main w;
    showAt(w, 1000, 700);
    const QImage &canvas = w.Image_TopRight->canvas();
    const int rows = w.Group_Top->height();
    ASSERT_EQ(canvas.size(), QSize(3000, rows));
    for (const int x : {0, 1500, 2999}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(QColor(canvas.pixel(x, 0)), QColor(200, 250, 255));
        EXPECT_EQ(QColor(canvas.pixel(x, rows - 3)), QColor(200 - (rows - 3), 250 - (rows - 3), 255));
        // The last two rows stay as they were.
        EXPECT_EQ(qAlpha(canvas.pixel(x, rows - 2)), 0);
        EXPECT_EQ(qAlpha(canvas.pixel(x, rows - 1)), 0);
    }
}

// The visible controls of the top bar that do not hold others, with the
// problems of each: outside the window, or covered where a click lands.
QStringList unreachableTopBarControls(TForm_Main &w)
{
    QStringList problems;
    const QRect window = w.rect();
    for (QWidget *control : w.Group_Top->findChildren<QWidget *>()) {
        // The parts of a compound control (a box's own line edit or list)
        // have no name and are not controls of the bar.
        if (control == w.Image_TopRight || !control->isVisibleTo(&w) || control->objectName().isEmpty())
            continue;
        const QRect shown(control->mapTo(&w, QPoint(0, 0)), control->size());
        // The collapse label reaches above the bar by design; what shows of it
        // must lie in the window.
        const QRect inBar = shown.intersected(QRect(w.Group_Top->mapTo(&w, QPoint(0, 0)), w.Group_Top->size()));
        if (inBar.isEmpty() || !window.contains(inBar)) {
            problems << QStringLiteral("%1 at x %2..%3 lies outside the window")
                            .arg(control->objectName())
                            .arg(shown.left())
                            .arg(shown.right());
            continue;
        }
        const QPoint centre = inBar.center();
        QWidget *hit = w.childAt(centre);
        if (hit != control && !control->isAncestorOf(hit))
            problems << QStringLiteral("%1 is covered at its centre by %2")
                            .arg(control->objectName(), hit ? hit->objectName() : QStringLiteral("nothing"));
    }
    return problems;
}

TEST(Chrome, EveryTopBarControlIsReachableOnALaptopScreen)
{
    TForm_Main w;
    // 1366 pixels from border to border, as the screen holds the window.
    showAt(w, 1366, 768);
    showAt(w, 1366 - (w.frameGeometry().width() - w.width()), 768);
    ASSERT_EQ(w.frameGeometry().width(), 1366);

    // The serial bus, and the data logger on the network, whose address edit
    // takes the port box's place.
    EXPECT_EQ(unreachableTopBarControls(w).join(u'\n').toStdString(), "");
    w.Radio_PLC_SelectIP->click();
    ASSERT_TRUE(w.Edit_PLC_IP1->isVisibleTo(&w));
    EXPECT_EQ(unreachableTopBarControls(w).join(u'\n').toStdString(), "");

    // The Parts' order from left to right, and the right-edge controls where
    // the resize puts them.
    const QWidget *const order[] = {w.Combo_SelectMode, w.Image_QuarterLog, w.Image_AutoID, w.ClosePort,
                                    w.Label_SelectLanguage, w.Image_SyncClock, w.Panel_SendMode, w.Panel_Connection,
                                    w.Group_PLC_Interface, w.Image_KorvoSun, w.Label_InvProtocol, w.Image_DataLog,
                                    w.Image_Firmware, w.Image_OpenGridSet, w.Image_SaveGridSet, w.Btn_Help};
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_GT(order[i]->x(), order[i - 1]->x() + order[i - 1]->width() - 1)
            << order[i]->objectName().toStdString() << " after " << order[i - 1]->objectName().toStdString();
    EXPECT_EQ(vcl::left(w.Btn_Help), 1366 - 72);
    EXPECT_EQ(vcl::left(w.Label_TopRetract), 1366 - 65);
    EXPECT_EQ(vcl::left(w.Label_LeftDownRetract), 1366 - 40);
}

TEST(Chrome, PanelsCollapseAndComeBack)
{
    TForm_Main w;
    w.Label_LeftDownRetractClick();
    EXPECT_EQ(w.Panel_LeftDown->width(), 5);
    EXPECT_EQ(vcl::caption(w.Label_LeftDownRetract), ">>");
    w.Label_LeftDownRetractClick();
    EXPECT_EQ(w.Panel_LeftDown->width(), 140);
    EXPECT_EQ(vcl::caption(w.Label_LeftDownRetract), "<<");

    // F11 twice: the full-screen view and back to the 75-pixel header.
    w.Label_TopRetractClick();
    EXPECT_EQ(w.Group_Top->height(), 14);
    EXPECT_EQ(vcl::caption(w.Label_TopRetract), "+");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    w.Label_TopRetractClick();
    EXPECT_EQ(w.Group_Top->height(), 75);
    EXPECT_EQ(vcl::caption(w.Label_TopRetract), "_");
    EXPECT_EQ(vcl::top(w.Label_TopRetract), -20);
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
}

TEST(Chrome, RecordIconCyclesItsFramesAndStopsWithTheCycle)
{
    TForm_Main w;
    w.CloseRequested = 0;
    w.Timer_Datalog->start();
    QList<QImage> frames;
    for (int i = 0; i < 4; ++i) {
        w.Timer_DatalogTimer();
        frames << w.Image_DataLog->picture().copy(0, 0, 47, 48);
    }
    EXPECT_EQ(vcl::tag(w.Timer_Datalog), 4);
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    EXPECT_EQ(frames[0], frames[3]); // three frames, then round again
    EXPECT_TRUE(w.Timer_Datalog->isActive());

    w.CloseRequested = 1;
    w.Timer_DatalogTimer(); // this tick is still drawn
    EXPECT_FALSE(w.Timer_Datalog->isActive());
    EXPECT_EQ(vcl::tag(w.Timer_Datalog), 5);
}

TEST(Chrome, SavedPictureHoverRaisesGreenWithItsCarry)
{
    TForm_Main w;
    w.QuarterLogHoverPixels[0][0] = qRgb(10, 20, 30);
    w.QuarterLogHoverPixels[1][0] = qRgb(0, 253, 7); // green overflows into blue
    QEnterEvent in(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w.Image_QuarterLog, &in);
    const QImage &shown = w.Image_QuarterLog->picture();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 25, 30));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(0, 2, 8));
    QEvent out(QEvent::Leave);
    QCoreApplication::sendEvent(w.Image_QuarterLog, &out);
    EXPECT_EQ(w.Image_QuarterLog->picture().pixel(1, 0), qRgb(0, 253, 7));
}

TEST(Chrome, GridSetPicturesShowARaisedFrameUnderTheMouse)
{
    TForm_Main w;
    const QRgb tile = qRgb(230, 240, 250);
    const QRgb light = qRgb(200, 200, 200), dark = qRgb(128, 128, 128);
    for (VclImage *image : {w.Image_OpenGridSet, w.Image_SaveGridSet}) {
        SCOPED_TRACE(image->objectName().toStdString());
        image->canvas().fill(tile);
        const int right = image->width() - 1, bottom = image->height() - 1;
        QEnterEvent in(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(image, &in);
        const QImage &shown = image->picture();
        EXPECT_EQ(shown.pixel(1, 0), light);
        EXPECT_EQ(shown.pixel(right - 1, 0), light);
        EXPECT_EQ(shown.pixel(0, bottom - 1), light);
        EXPECT_EQ(shown.pixel(1, bottom), dark);
        EXPECT_EQ(shown.pixel(right, 1), dark);
        EXPECT_EQ(shown.pixel(right, bottom - 1), dark);
        for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
            EXPECT_EQ(shown.pixel(corner), tile) << "corners are left out";
        EXPECT_EQ(shown.pixel(5, 5), tile) << "only the edge";
        QEvent out(QEvent::Leave);
        QCoreApplication::sendEvent(image, &out);
        for (QPoint p : {QPoint(1, 0), QPoint(0, 1), QPoint(1, bottom), QPoint(right, 1)})
            EXPECT_EQ(image->picture().pixel(p), tile);
    }
}

} // namespace
