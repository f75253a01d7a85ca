// The older series' readers. Each value is one service frame (class, item)
// whose reply counts only when acknowledged by the addressed inverter with
// every byte it announces; the data bytes are the Reply, numbers two bytes
// high first. Characters of 0x80 and above show as Latin-1. No font colour
// is set.

#include "readers/reader_legacy.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QLabel>

#include <array>
#include <utility>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint8_t kInfo = 0;
constexpr uint8_t kActual = 16;

// The data bytes from first on as characters.
Decode tailCharsInto(LabelRef label, int first)
{
    return [label, first](Pass &p, const Reply &r) {
        const int count = r.bytes() - first;
        vcl::setCaption(p.w.*label, count > 0 ? ByteText(r.tail(first), count) : QString());
    };
}

// Day / month / 20 and the year's two digits.
QString dateText(int day, int month, int year)
{
    return QStringLiteral("%1/%2/20%3%4").arg(day).arg(month).arg(year / 10).arg(year % 10);
}

QString timeText(int hour, int minute, int second)
{
    return QStringLiteral("%1:%2:%3").arg(hour).arg(minute).arg(second);
}

void showDate(Pass &p, const Reply &r)
{
    if (r.bytes() < 4)
        return;
    vcl::setCaption(p.w.Label_TelvoriaDate, dateText(r.byte(2), r.byte(1), r.byte(3)));
}

void showTime(Pass &p, const Reply &r)
{
    if (r.bytes() < 3)
        return;
    vcl::setCaption(p.w.Label_TelvoriaTime, timeText(r.byte(0), r.byte(1), r.byte(2)));
}

// A text of three bytes at each byte's ends.
QStringList textsAtByteEnds(QString (*format)(int, int, int))
{
    QStringList texts;
    for (const int a : {0, 0xFF})
        for (const int b : {0, 0xFF})
            for (const int c : {0, 0xFF})
                texts << format(a, b, c);
    texts.removeDuplicates();
    return texts;
}

// A number needs its two bytes.
Step number(uint8_t item, Field field)
{
    return Legacy(kActual, item).then([field](Pass &p, const Reply &r) {
        if (r.bytes() >= 2)
            vcl::setCaption(p.w.*field.label, FieldText(field, p.w, r));
    });
}

Field wholeField(LabelRef label)
{
    return RawField(0, label);
}

Field tenthsField(LabelRef label)
{
    Field f = RawField(0, label);
    f.text = Text::Float1;
    return f;
}

ReaderDesc makeInfo()
{
    ReaderDesc d = DescribeReader("ReadLegacyInfo", &F::Group_TelvoriaTest, QStringLiteral("Telvoria..."));
    d.steps = {
        // The type skips its first two data bytes.
        Legacy(kInfo, 0).then(tailCharsInto(&F::Label_TelvoriaType, 2)),
        Legacy(kInfo, 1).then(tailCharsInto(&F::Label_TelvoriaSN, 0)),
        Legacy(kInfo, 9).then(tailCharsInto(&F::Label_TelvoriaSAP, 0)),
        Legacy(kInfo, 32).then(showDate),
        Legacy(kInfo, 33).then(showTime),
    };
    // The type, serial and part number are as long as the inverter sends
    // them, up to the 253 data bytes a one-byte length allows: their labels
    // show a longer one cut, and whole as the tooltip.
    d.painted = {{{&F::Label_TelvoriaType, &F::Label_TelvoriaSN, &F::Label_TelvoriaSAP},
                  [] { return QStringList{QString(253, u'W')}; }},
                 {{&F::Label_TelvoriaDate}, [] { return textsAtByteEnds(dateText); }},
                 {{&F::Label_TelvoriaTime}, [] { return textsAtByteEnds(timeText); }}};
    return d;
}

// The actual values of one block in the order of their frames: voltage,
// current (tenths), power, then insulation or frequency.
struct ActualBlock {
    const char *name;
    BlockRef gate;
    const char *progress;
    std::array<std::pair<uint8_t, LabelRef>, 4> values;
};

const ActualBlock kDc1 = {"ReadLegacyDc1", &F::Group_TelvoriaDc1, "Dc1...",
                          {{{2, &F::Label_TelvoriaVdcActual1}, {1, &F::Label_TelvoriaIdcActual1},
                            {3, &F::Label_TelvoriaPdcActual1}, {12, &F::Label_TelvoriaIsoActual1}}}};
const ActualBlock kDc2 = {"ReadLegacyDc2", &F::Group_TelvoriaDc2, "Dc2...",
                          {{{5, &F::Label_TelvoriaVdcActual2}, {4, &F::Label_TelvoriaIdcActual2},
                            {6, &F::Label_TelvoriaPdcActual2}, {13, &F::Label_TelvoriaIsoActual2}}}};
const ActualBlock kAc1 = {"ReadLegacyAc1", &F::Group_TelvoriaAc1, "Ac1...",
                          {{{7, &F::Label_TelvoriaVacActual1}, {8, &F::Label_TelvoriaIacActual1},
                            {9, &F::Label_TelvoriaPacActual1}, {10, &F::Label_TelvoriaFacActual1}}}};

ReaderDesc makeActual(const ActualBlock &b)
{
    ReaderDesc d = DescribeReader(b.name, b.gate, QString::fromLatin1(b.progress));
    const auto &[v, i, p, last] = b.values;
    const std::pair<uint8_t, Field> values[] = {{v.first, wholeField(v.second)},
                                                {i.first, tenthsField(i.second)},
                                                {p.first, wholeField(p.second)},
                                                {last.first, wholeField(last.second)}};
    for (const auto &[item, field] : values) {
        d.steps.push_back(number(item, field));
        d.painted.push_back(HookField(field));
    }
    return d;
}

} // namespace

PV_READER(LegacyInfo, makeInfo)
PV_READER(LegacyDc1, makeActual, kDc1)
PV_READER(LegacyDc2, makeActual, kDc2)
PV_READER(LegacyAc1, makeActual, kAc1)

} // namespace pv::readers
