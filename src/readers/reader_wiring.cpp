// The PV-array wiring view: every string of the inverter as a switch
// picture arranged by DC input, and in the display block as a label that is
// red while the inverter reports a fault on it. A click on a picture queues
// the string's toggle (code 944).

#include "readers/reader_wiring.h"

#include "app/formwait.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QLabel>
#include <QPainter>

namespace pv {

namespace {
constexpr int kFirstPictureTag = 101; // string 0's picture
constexpr int kFirstDisplayTag = 100; // string 0's label
} // namespace

namespace readers {
namespace {

using F = ui::TForm_Main;

// Bit b of word w is string 16 w + b.
void takeBits(std::array<quint8, TForm_Main::kStrings> &to, const Reply &r)
{
    for (int n = 0; n < TForm_Main::kStrings; ++n)
        to[size_t(n)] = quint8((r.word(n / 16) >> (n % 16)) & 1);
}

ReaderDesc makePvArrayWiring()
{
    ReaderDesc d = DescribeReader("ReadPvArrayWiring", &F::Group_PVArrayWiring, QStringLiteral("String..."));
    d.steps = {
        // The model word picks the layout: 16384 the 18 strings, 4096 the
        // switch box, any other word one row per DC input.
        ReadHR(25338, 1).then([](Pass &p, const Reply &r) { p.w.WiringLayout = r.word(0); }),
        // String counts per DC input, low byte first.
        ReadHR(48931, 8).then([](Pass &p, const Reply &r) {
            for (int k = 0; k < TForm_Main::kDcInputs; ++k)
                p.w.WiringBytes[size_t(k)] = k % 2 ? r.highByte(k / 2) : r.lowByte(k / 2);
        }),
        // Only a valid reply changes the flags: a lost one must not draw
        // every string off.
        ReadHR(48944, 4).then([](Pass &p, const Reply &r) { takeBits(p.w.StringEnabled, r); }),
        ReadIR(53305, 4).then([](Pass &p, const Reply &r) { takeBits(p.w.StringFault, r); }),
        ReadHR(48948, 1).paint({Field{&F::Label_PVArray_TripTime, 0, Value::Word, Text::Int, ScaleOf::Fixed, 1, " min", true}}),
    };
    return d;
}

// An on/off picture for the templates: a rounded lever in its slot, in the
// canvases' format so that drawing a switch copies it exactly.
QImage switchPicture(bool on)
{
    QImage img(TForm_Main::kSwitchPictureWidth, TForm_Main::kSwitchPictureHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(on ? QColor(60, 170, 60) : QColor(190, 190, 190));
    p.drawRoundedRect(QRectF(1, 1, img.width() - 2, img.height() - 2), 8, 8);
    p.setBrush(Qt::white);
    const qreal knob = img.height() - 6;
    p.drawEllipse(QRectF(on ? img.width() - knob - 3 : 3, 3, knob, knob));
    p.setPen(on ? Qt::white : QColor(60, 60, 60));
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(on ? 4 : knob + 4, 0, img.width() - knob - 8, img.height()), Qt::AlignCenter,
               on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    return img;
}

} // namespace

PV_READER(PvArrayWiring, makePvArrayWiring)

void ConnectPvArrayWiring(TForm_Main &w)
{
    w.Image_StringSwitchON->setPicture(switchPicture(true));
    w.Image_StringSwitchOFF->setPicture(switchPicture(false));
    for (VclImage *image : w.Group_PVArrayWiring->findChildren<VclImage *>(Qt::FindDirectChildrenOnly))
        if (vcl::tag(image) > 100)
            QObject::connect(image, &VclImage::clicked, &w, [&w, image] { w.Image_StringSwitchClick(image); });
}

} // namespace readers

namespace {

template <typename T>
T *childWithTag(QWidget *parent, int tag)
{
    for (T *c : parent->findChildren<T *>(Qt::FindDirectChildrenOnly))
        if (vcl::tag(c) == tag)
            return c;
    return nullptr;
}

void placeWiring(QWidget *c, int left, int top)
{
    vcl::setLeft(c, left);
    vcl::setTop(c, top);
    vcl::setVisible(c, true);
}

} // namespace

void TForm_Main::DrawPvSwitchImage(VclImage *image, bool on)
{
    const VclImage *from = on ? Image_StringSwitchON : Image_StringSwitchOFF;
    const QRect rect(0, 0, kSwitchPictureWidth, kSwitchPictureHeight);
    QImage &to = image->canvas();
    // The status reader draws the remote switch every pass, mostly as it
    // stands: a repaint of the same pixels costs a paint of the block.
    const QImage before = to.copy(rect);
    QPainter p(&to);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(rect, from->picture(), rect);
    p.end();
    if (to.copy(rect) != before)
        image->update();
}

int TForm_Main::RefreshPvArrayWiring()
{
    for (QWidget *c : Group_PVArrayWiring->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const int tag = vcl::tag(c);
        if (auto *image = qobject_cast<VclImage *>(c); image && tag > 100) {
            DrawPvSwitchImage(image, StringEnabled[size_t(qBound(0, tag - kFirstPictureTag, kStrings - 1))] == 1);
            vcl::setVisible(image, false);
        } else if (qobject_cast<QLabel *>(c) && tag >= 101 && tag <= 199) {
            vcl::setVisible(c, false);
        }
    }
    for (QLabel *label : Group_PVArrayDisplay->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
        const int tag = vcl::tag(label);
        if (tag < kFirstDisplayTag)
            continue;
        const int n = tag - kFirstDisplayTag;
        vcl::setFontColor(label, n < kStrings && StringFault[size_t(n)] == 1 ? vcl::clRed : vcl::clSilver);
        vcl::setVisible(label, false);
    }
    if (WiringLayout == kLayout18Strings) {
        LayoutPvArray18Strings();
        return 0;
    }
    if (WiringLayout == kLayoutSwitchBox) {
        LayoutPvArraySwitchBox();
        return 0;
    }
    vcl::setWidth(Group_PVArrayWiring, 270);
    vcl::setWidth(Label_PvArrayTitle, 270);
    vcl::setWidth(Group_PVArrayDisplay, 250);
    vcl::setWidth(Label_PvArrayDisplay, 250);
    int firstTag = kFirstPictureTag;
    for (int k = 0; k < kDcInputs; ++k) {
        const int count = WiringBytes[size_t(k)];
        // The widest input sets the panels; a later one overrides.
        const int wiring = count == 4 ? 340 : count == 5 ? 410 : count == 6 ? 480 : 0;
        const int display = count == 5 ? 300 : count == 6 ? 350 : 0;
        if (wiring) {
            vcl::setWidth(Group_PVArrayWiring, wiring);
            vcl::setWidth(Label_PvArrayTitle, wiring);
        }
        if (display) {
            vcl::setWidth(Group_PVArrayDisplay, display);
            vcl::setWidth(Label_PvArrayDisplay, display);
        }
        LayoutPvArrayMppt(count, k, firstTag);
        firstTag += count;
    }
    return 0;
}

void TForm_Main::LayoutPvArrayMppt(int count, int row, int firstTag)
{
    const int top = 80 + 25 * row;
    for (int i = 0; i < count; ++i) {
        VclImage *image = childWithTag<VclImage>(Group_PVArrayWiring, firstTag + i);
        if (!image)
            break;
        placeWiring(image, 50 + 70 * i, top);
    }
    for (int i = 0; i < count; ++i) {
        if (QLabel *label = childWithTag<QLabel>(Group_PVArrayDisplay, firstTag - 1 + i)) {
            placeWiring(label, 30 + 50 * i, top);
            vcl::setCaption(label, QStringLiteral("DC%1_%2").arg(row + 1).arg(i + 1));
        }
    }
    if (QLabel *rowLabel = childWithTag<QLabel>(Group_PVArrayWiring, row + 101))
        vcl::setVisible(rowLabel, count > 0);
    const std::array<QLabel *, 6> heads = positionLabels();
    for (int i = 0; i < 6; ++i)
        vcl::setCaption(heads[size_t(i)], QString::number(i + 1));
    // Every row label its input's name again, also after the switch box
    // numbered nine of them.
    const std::array<QLabel *, kDcInputs> rows = rowLabels();
    for (int i = 0; i < kDcInputs; ++i)
        vcl::setCaption(rows[size_t(i)], QStringLiteral("DC%1").arg(i + 1));
}

void TForm_Main::LayoutPvArraySwitchBox()
{
    for (int tag = 101; tag <= 118; ++tag)
        if (VclImage *image = childWithTag<VclImage>(Group_PVArrayWiring, tag))
            placeWiring(image, tag <= 109 ? 50 : 120, 80 + 25 * (tag <= 109 ? tag - 101 : tag - 110));
    const std::array<QLabel *, 6> heads = positionLabels();
    for (int i = 0; i < 6; ++i)
        vcl::setCaption(heads[size_t(i)], i == 0 ? QStringLiteral("DC1") : i == 1 ? QStringLiteral("DC2") : QString());
    const std::array<QLabel *, kDcInputs> rows = rowLabels();
    for (int i = 0; i < 9; ++i) {
        vcl::setCaption(rows[size_t(i)], QString::number(i + 1));
        vcl::setVisible(rows[size_t(i)], true);
    }
    vcl::setWidth(Group_PVArrayWiring, 250);
    vcl::setWidth(Label_PvArrayTitle, 250);
}

void TForm_Main::LayoutPvArray18Strings()
{
    for (int tag = 101; tag <= 109; ++tag) {
        const int n = tag - 101;
        if (VclImage *image = childWithTag<VclImage>(Group_PVArrayWiring, tag))
            placeWiring(image, 50 + 70 * (n / 3), 80 + 25 * (n % 3));
    }
    for (int tag = 113; tag <= 121; ++tag) {
        const int m = tag - 113;
        if (VclImage *image = childWithTag<VclImage>(Group_PVArrayWiring, tag)) {
            placeWiring(image, 260 + 70 * (m / 3), 80 + 25 * (m % 3));
            vcl::setVisible(image, m <= int(WiringBytes[0]) - 10);
        }
    }
    static const char *const kHeads[] = {"1~3", "4~6", "7~9", "10~12", "13~15", "16~18"};
    const std::array<QLabel *, 6> heads = positionLabels();
    for (int i = 0; i < 6; ++i)
        vcl::setCaption(heads[size_t(i)], QLatin1String(kHeads[i]));
    const std::array<QLabel *, kDcInputs> rows = rowLabels();
    for (int i = 0; i < 6; ++i)
        vcl::setVisible(rows[size_t(i)], false);
    vcl::setWidth(Group_PVArrayWiring, 490);
    vcl::setWidth(Label_PvArrayTitle, 490);
}

void TForm_Main::Image_StringSwitchClick(QWidget *sender)
{
    // The string is the picture's; code 944 toggles its enable bit.
    settings::Outcome toggle;
    toggle.queue = true;
    toggle.cmd.value = quint16(vcl::tag(sender) - kFirstPictureTag);
    toggle.cmd.code = 944;
    settings::Commit(*this, toggle);
}

void TForm_Main::CloseStringSwitchWait()
{
    if (!StringSwitchWaiting)
        return;
    StringSwitchWaiting = false;
    if (Form_wait)
        Form_wait->hide();
}

std::array<QLabel *, 6> TForm_Main::positionLabels() const
{
    return {Label_PvArrayWiringPos1, Label_PvArrayWiringPos2, Label_PvArrayWiringPos3,
            Label_PvArrayWiringPos4, Label_PvArrayWiringPos5, Label_PvArrayWiringPos6};
}

std::array<QLabel *, TForm_Main::kDcInputs> TForm_Main::rowLabels() const
{
    return {Label_WiringDC1,  Label_WiringDC2,  Label_WiringDC3,  Label_WiringDC4,  Label_WiringDC5,  Label_WiringDC6,
            Label_WiringDC7,  Label_WiringDC8,  Label_WiringDC9,  Label_WiringDC10, Label_WiringDC11, Label_WiringDC12,
            Label_WiringDC13, Label_WiringDC14, Label_WiringDC15, Label_WiringDC16};
}

} // namespace pv
