// The window's chrome: the minimum size, the two collapsing labels, the
// record icon's animation, the hover effects of the tool-bar pictures, and a
// top bar whose every control can be reached on a laptop screen.

#include "programfolder.h"

#include "app/mainwindow.h"
#include "app/portbox.h"

#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/scripteddialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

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

// How many colours a picture shows, up to two: one means a flat tile, a
// blank place or a black square.
int coloursShown(const QImage &picture)
{
    if (picture.isNull())
        return 0;
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != first)
                return 2;
    return 1;
}

TEST(Chrome, EveryTopBarPictureIsDrawnAndStaysDrawnUnderTheMouse)
{
    TForm_Main w;
    showAt(w, 1366, 768);
    for (VclImage *image : w.Group_Top->findChildren<VclImage *>()) {
        if (image == w.Image_TopRight) // the header's gradient
            continue;
        SCOPED_TRACE(image->objectName().toStdString());
        EXPECT_EQ(coloursShown(image->picture()), 2) << "at rest";
        EXPECT_GE(image->picture().width(), image->width());
        EXPECT_GE(image->picture().height(), image->height());
        QEnterEvent in(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(image, &in);
        EXPECT_EQ(coloursShown(image->picture()), 2) << "under the mouse";
        QEvent out(QEvent::Leave);
        QCoreApplication::sendEvent(image, &out);
        EXPECT_EQ(coloursShown(image->picture()), 2) << "after the mouse left";
    }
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

// The width a closed combo box has for its text.
int textRoom(QComboBox *box)
{
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    return box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
}

// Three pseudo-terminals and a port behind a long name, offered together.
TEST(Chrome, PortBoxTellsThePortsApartAndOpensTheWholePath)
{
    struct Pty {
        int master = -1, slave = -1;
        QString path;
    };
    std::array<Pty, 3> ptys;
    for (Pty &pty : ptys) {
        char name[256] = {};
        ASSERT_EQ(::openpty(&pty.master, &pty.slave, name, nullptr, nullptr), 0);
        pty.path = QString::fromLocal8Bit(name);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString longName = dir.filePath("the-simulators-bus-behind-a-long-name");
    ASSERT_TRUE(QFile::link(ptys[0].path, longName));
    const QStringList paths = {ptys[0].path, ptys[1].path, ptys[2].path, longName};
    const QByteArray before = qgetenv("PVCONSOLE_EXTRA_PORTS");
    qputenv("PVCONSOLE_EXTRA_PORTS", paths.join(u':').toLocal8Bit());

    TForm_Main w;
    showAt(w, 1366, 768);
    QComboBox *box = w.Combo_COM;
    w.Combo_COMEnter();
    const int room = textRoom(box);
    QStringList shown;
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const int row = box->findData(path);
        ASSERT_GE(row, 0) << "offered";
        EXPECT_EQ(box->itemData(row, Qt::ToolTipRole).toString(), path);
        shown << box->itemText(row);
        box->setCurrentIndex(row);
        EXPECT_EQ(box->toolTip(), path) << "the closed box's tooltip";
        EXPECT_EQ(chosenPort(box), path) << "what opens";
    }
    // The pseudo-terminals' labels fit the closed box and differ.
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(box->fontMetrics().horizontalAdvance(shown[i]), room) << shown[i].toStdString();
    EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), shown.size()) << shown.join(" | ").toStdString();

    box->showPopup();
    QCoreApplication::processEvents();
    QAbstractItemView *list = box->view();
    EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0)) << "the drop-down holds its widest row";
    EXPECT_GT(list->sizeHintForColumn(0), room) << "a row wider than the closed box";
    box->hidePopup();

    qputenv("PVCONSOLE_EXTRA_PORTS", before);
    for (Pty &pty : ptys) {
        ::close(pty.slave);
        ::close(pty.master);
    }
}

// A machine with no serial port: the box says so, and Open on either serial
// transport says why nothing opens and leaves the connection closed.
TEST(Chrome, PortBoxWithNoPortSaysSoAndOpenOpensNothing)
{
    ProgramFolder home;
    ScriptedDialogs dialogs;
    ScopedDialogs scope(dialogs);
    TForm_Main w;
    showAt(w, 1366, 768);
    w.Combo_SelectMode->addItem(QStringLiteral("Test"));
    w.Combo_SelectMode->setCurrentIndex(0);
    QComboBox *box = w.Combo_COM;
    offerPorts(box, {"/dev/ttyUSB9"});
    offerPorts(box, {});
    EXPECT_EQ(box->count(), 0);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->placeholderText(), "No port");
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->placeholderText()), textRoom(box)) << "the text fits";
    EXPECT_EQ(chosenPort(box), QString());

    for (QRadioButton *radio : {w.Radio_ComRS485, w.Radio_PLC_SelectCOM}) {
        SCOPED_TRACE(radio->objectName().toStdString());
        radio->click();
        dialogs.clear();
        w.StatusBar->setPanelText(4, QString());
        w.OpenPortClick();
        EXPECT_EQ(dialogs.texts(), QStringList{"COM Can't Open: no serial port chosen"});
        EXPECT_FALSE(w.ModbusLink.Comm.IsOpen());
        EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
        EXPECT_TRUE(w.OpenPort->isEnabled());
        EXPECT_FALSE(w.ClosePort->isEnabled());
        EXPECT_FALSE(w.CycleRunning());
    }

    offerPorts(box, {"/dev/ttyUSB9"});
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->placeholderText(), QString()) << "a box with ports tells of none missing";
}

} // namespace
