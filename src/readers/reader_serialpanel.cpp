// The serial-number block (what the inverter holds beside the edits that
// write it) and the MPP mode block: the input count, the trackers in use,
// the tracker choices and a picture of the inputs joined per tracker.

#include "readers/reader_serialpanel.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_energy.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>

#include <algorithm>
#include <array>

namespace pv {

int SnPanelSinglePhase = 0;

namespace readers {
namespace {

using F = ui::TForm_Main;

constexpr int kSerialLength = 13;
constexpr int kSerialSourceBytes = 14;

// IR 40975 x7: the serial characters of the identity block, high byte first.
void serialFromIdentity(Pass &p, const Reply &r)
{
    p.flag = true;
    const QString serial = SerialCharsIn(r, kSerialSourceBytes);
    p.text += serial;
    p.count += int(serial.size());
}

void showSerial(Pass &p)
{
    if (!p.flag)
        return;
    vcl::setCaption(p.w.Label_CS_ReadSN, UpToZero(p.text));
    vcl::setFontColor(p.w.Label_CS_ReadSN, vcl::clBlue);
}

void showModelName(Pass &p, const Reply &r)
{
    vcl::setCaption(p.w.Label_CS_ReadMN, UpToZero(ByteText(r, kSerialLength)));
    vcl::setFontColor(p.w.Label_CS_ReadMN, vcl::clBlue);
}

// Words 4 and 5: Wh in the inverter's energy unit, shown in kWh as the
// energy block shows the same words.
void showLifetimeEnergy(Pass &p, const Reply &r)
{
    vcl::setCaption(p.w.Label_TotalWh_2, EnergyText(r.pair(4), p.w.EnergyScale));
    vcl::setFontColor(p.w.Label_TotalWh_2, vcl::clBlue);
}

ReaderDesc makeSerialPanel(bool singlePhase)
{
    ReaderDesc d = DescribeReader(singlePhase ? "ReadSerialPanel/1P" : "ReadSerialPanel", &F::Group_CS_WriteSN,
                                  QStringLiteral("Write SN..."));
    d.steps = {
        ReadIR(40975, 7).then(serialFromIdentity),
        // Too few serial characters there: the second source replaces them.
        ReadHR(24832, 7)
            .onlyIf([](const Pass &p) { return p.flag && p.count < kSerialLength; })
            .then([](Pass &p, const Reply &r) { p.text = SerialFromSecondSource(r); }),
        Run(showSerial),
        ReadHR(singlePhase ? 24840 : 44032, 8).then(showModelName),
        ReadIR(1072, 8).then(showLifetimeEnergy),
        ReadHR(33597, 1).paint({RawField(0, &F::Label_Modify_Rating).paintBlue()}),
    };
    // Either source gives at most kSerialSourceBytes characters.
    d.painted = {{{&F::Label_CS_ReadSN}, [] { return CharacterRuns(kSerialSourceBytes); }},
                 {{&F::Label_CS_ReadMN}, [] { return CharacterRuns(kSerialLength); }},
                 {{&F::Label_TotalWh_2}, [] {
                      QStringList texts;
                      for (const int scale : PossibleScales(ScaleOf::Energy))
                          texts << TextsAtPairEnds([scale](quint32 v) { return EnergyText(v, scale); });
                      texts.removeDuplicates();
                      return texts;
                  }}};
    return d;
}

// HR 822 is the inputs per tracker, 0 meaning one like 1.
void takeTrackers(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const int perTracker = r.word(0) == 0 ? 1 : r.word(0);
    w.MppCount = w.StringNumTotal / perTracker;
    vcl::setCaption(w.Label_StringNumSet, QString::number(w.MppCount));
    vcl::setFontColor(w.Label_StringNumSet, vcl::clBlue);
}

ReaderDesc makeStringConnection()
{
    ReaderDesc d = DescribeReader("ReadStringConnection", &F::Group_StringNumSet, QStringLiteral("Conn T..."));
    d.steps = {
        // The count of DC strings; the next register is the phase count.
        ReadIR(40986, 1).then([](Pass &p, const Reply &r) { p.w.StringNumTotal = r.word(0); }),
        ReadHR(822, 1).then(takeTrackers),
    };
    // A word's count of strings over at least one input per tracker.
    d.painted = {{{&F::Label_StringNumSet}, [] { return TextsAtWordEnds([](quint16 v) { return QString::number(v); }); }}};
    return d;
}

} // namespace

const ReaderDesc &SerialPanelReader(int singlePhase)
{
    static const ReaderDesc threePhase = makeSerialPanel(false);
    static const ReaderDesc single = makeSerialPanel(true);
    return singlePhase == 1 ? single : threePhase;
}

PV_READER(StringConnection, makeStringConnection)

int ReadSerialPanel(TForm_Main &w, Modbus &link, quint8 stop, int singlePhase)
{
    return RunReader(SerialPanelReader(singlePhase), w, link, stop);
}

void ConnectSerialPanelControls(TForm_Main &w)
{
    vcl::onClick(w.Radio_CS_SN3P, &w, [] { SnPanelSinglePhase = 0; });
    vcl::onClick(w.Radio_CS_SN1P, &w, [] { SnPanelSinglePhase = 1; });
}

} // namespace readers

// ---- the MPP mode block's picture

namespace {

constexpr int kInputs = 12;
constexpr int kInputLabelTag = 100; // input n's label has the tag 100 + n
constexpr int kRowPitch = 20;

void rebuildTrackerChoices(TForm_Main &w)
{
    const int total = w.StringNumTotal;
    QComboBox *box = w.Combo_StringNumSet;
    vcl::setTag(box, total);
    box->clear();
    for (int d = 1; d <= total; ++d)
        if (total % d == 0)
            box->addItem(QString::number(d));
    // Nothing chosen until the user picks a number.
    vcl::setItemIndex(box, -1);
    for (QLabel *l : w.Group_StringNumSet->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        const int tag = vcl::tag(l);
        if (tag > kInputLabelTag)
            vcl::setVisible(l, tag <= total + kInputLabelTag);
    }
}

void drawTrackers(TForm_Main &w)
{
    const int total = w.StringNumTotal;
    // More trackers than inputs (the counts came from different replies):
    // every input is a tracker of its own.
    const int group = std::max(1, total / w.MppCount);
    std::array<bool, kInputs + 1> joined{};
    for (int n = 1; n <= kInputs; ++n)
        joined[size_t(n)] = n % group != 0 && n < total;

    VclImage *image = w.Image_StringNumSet;
    QImage &canvas = image->canvas();
    QPainter p(&canvas);
    p.fillRect(canvas.rect(), Qt::white);
    p.setPen(QPen(Qt::black, 2));
    // The block has a line for twelve inputs at most.
    for (int n = 1; n <= std::min(total, kInputs); ++n) {
        const int y = kRowPitch * (n - 1) + 10;
        p.drawLine(10, y, 40, y);
        if (joined[size_t(n)])
            p.drawLine(40, y, 40, y + kRowPitch);
    }
    p.end();
    image->update();
}

} // namespace

int TForm_Main::RefreshStringNumSet()
{
    if (vcl::tag(Combo_StringNumSet) != StringNumTotal)
        rebuildTrackerChoices(*this);
    if (MppCount == MppCountDrawn || MppCount == 0)
        return 0;
    drawTrackers(*this);
    MppCountDrawn = MppCount;
    return 0;
}

void TForm_Main::Button3Click()
{
    RefreshStringNumSet();
}

} // namespace pv
