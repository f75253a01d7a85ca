// Output energy and operating times of today and of the inverter's life,
// the four main temperature sensors with their maxima, and the eight NTC
// sensors with their maxima and when each maximum occurred.

#include "readers/reader_energy.h"

#include "app/mainwindow.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "readers/reader_maxima.h"

#include <QLabel>

#include <iterator>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// The word is taken as signed, so that 0xFFF6 reads as -10 and not 65526. The fixed scale of 1
// makes it whole degrees, independent of the scales the form holds.
Field temperature(int word, LabelRef label)
{
    return Field{label, word, Value::Signed, Text::Int, ScaleOf::Fixed, 1, kCelsius};
}

// Gives the labels consecutive words from firstWord on, so their order must be the register order.
// Eight labels with firstWord 8 take words 8 to 15.
std::vector<Field> temperatures(std::initializer_list<LabelRef> labels, int firstWord = 0)
{
    std::vector<Field> out;
    int word = firstWord;
    for (LabelRef l : labels)
        out.push_back(temperature(word++, l));
    return out;
}

ReaderDesc makeTemperature1Reader()
{
    ReaderDesc d = DescribeReader("ReadTemperature1", &F::Group_Temper1, QStringLiteral("Temper1..."));
    d.steps = {
        ReadIR(1080, 4).paint(temperatures({&F::Label_Temperature11, &F::Label_Temperature12,
                                            &F::Label_Temperature13, &F::Label_Temperature14})),
        ReadIR(1152, 4).paint(
            temperatures({&F::Label_MaxTemp11, &F::Label_MaxTemp12, &F::Label_MaxTemp13, &F::Label_MaxTemp14})),
    };
    return d;
}

constexpr LabelRef kNtcOccur[8] = {
    &F::Label_MaxTempNTCOccur1, &F::Label_MaxTempNTCOccur2, &F::Label_MaxTempNTCOccur3, &F::Label_MaxTempNTCOccur4,
    &F::Label_MaxTempNTCOccur5, &F::Label_MaxTempNTCOccur6, &F::Label_MaxTempNTCOccur7, &F::Label_MaxTempNTCOccur8,
};

// Times of the maxima, a pair of words per sensor, low word first.
void showOccurTimes(Pass &p, const Reply &r)
{
    // Sensor k takes words 2k and 2k + 1; the last one, k = 7, ends at word 15 of the 16 read.
    for (int k = 0; k < 8; ++k)
        vcl::setCaption(p.w.*kNtcOccur[k], RecordTimeText(r.word(2 * k), r.word(2 * k + 1)));
}

// The first reply holds two groups: words 0 to 7 are the present temperatures and words 8 to 15
// the maxima, which is why the second list starts at 8. The times of the maxima need a read of
// their own, so they can be a moment newer than the maxima beside them.
ReaderDesc makeTemperatureNtcReader()
{
    ReaderDesc d = DescribeReader("ReadTemperatureNtc", &F::Group_Temper2, QStringLiteral("Temp NTC..."));
    d.steps = {
        ReadIR(1232, 16)
            .paint(temperatures({&F::Label_TemperatureNTC1, &F::Label_TemperatureNTC2, &F::Label_TemperatureNTC3,
                                 &F::Label_TemperatureNTC4, &F::Label_TemperatureNTC5, &F::Label_TemperatureNTC6,
                                 &F::Label_TemperatureNTC7, &F::Label_TemperatureNTC8}))
            .paint(temperatures({&F::Label_TemperatureMaxNTC1, &F::Label_TemperatureMaxNTC2,
                                 &F::Label_TemperatureMaxNTC3, &F::Label_TemperatureMaxNTC4,
                                 &F::Label_TemperatureMaxNTC5, &F::Label_TemperatureMaxNTC6,
                                 &F::Label_TemperatureMaxNTC7, &F::Label_TemperatureMaxNTC8},
                                8)),
        ReadIR(1216, 16).then(showOccurTimes),
    };
    d.painted = {{{std::begin(kNtcOccur), std::end(kNtcOccur)}, [] { return TextsAtPairEnds(RecordTimeOf); }}};
    return d;
}

// The reply is four 32-bit values, at words 0, 2, 4 and 6. Energies use the form's EnergyScale as
// it stands when the reply is shown. Run times are taken as signed, so 0xFFFFFFFF shows as
// "0:0:-1".
void showEnergy(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    vcl::setCaption(w.Label_TodayWh, EnergyText(r.pair(0), w.EnergyScale));
    vcl::setCaption(w.Label_Runtime, RuntimeText(qint32(r.pair(2))));
    vcl::setCaption(w.Label_TotalWh, EnergyText(r.pair(4), w.EnergyScale));
    vcl::setCaption(w.Label_TotalRuntime, RuntimeText(qint32(r.pair(6))));
}

ReaderDesc makeOutputEnergyReader()
{
    ReaderDesc d = DescribeReader("ReadOutputEnergy", &F::Group_OutputPower, QStringLiteral("OutP..."));
    d.steps = {
        ReadIR(1072, 8).then(showEnergy),
        // Only the lifetime energy turns blue, after every exchange that
        // ran, a bad reply included.
        Run([](Pass &p) { vcl::setFontColor(p.w.Label_TotalWh, vcl::clBlue); }),
    };
    // The energy texts depend on a scale known only at run time, so they are gathered for each
    // possible scale. Zero gives "0.000 KWh" at all of them, hence the removal of duplicates. The
    // run times repeat the signed conversion of showEnergy, without which large counts would be
    // declared differently from how they are shown.
    d.painted = {
        {{&F::Label_TodayWh, &F::Label_TotalWh},
         [] {
             QStringList texts;
             for (const int scale : PossibleScales(ScaleOf::Energy))
                 texts << TextsAtPairEnds([scale](quint32 v) { return EnergyText(v, scale); });
             texts.removeDuplicates();
             return texts;
         }},
        {{&F::Label_Runtime, &F::Label_TotalRuntime},
         [] { return TextsAtPairEnds([](quint32 v) { return RuntimeText(qint32(v)); }); }},
    };
    return d;
}

} // namespace

QString EnergyText(quint32 value, int energyScale)
{
    const qint64 milli = qint64(value) * energyScale;
    // The sign is split off before dividing, since -5 / 1000 is 0 and would lose the minus; this
    // way -5 thousandths give "-0.005". The remainder is padded to three digits, so 1005 gives
    // "1.005" and not "1.5".
    const quint64 magnitude = milli < 0 ? quint64(-milli) : quint64(milli);
    return QStringLiteral("%1%2.%3 KWh")
        .arg(milli < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

QString RuntimeText(qint64 seconds)
{
    // The remainder after whole hours supplies both minutes and seconds: 90061 leaves 61 and gives
    // "25:1:1". For -3725 it is -125, which gives "-1:-2:-5".
    const qint64 rest = seconds % 3600;
    return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(rest / 60).arg(rest % 60);
}

PV_READER(Temperature1, makeTemperature1Reader)
PV_READER(TemperatureNtc, makeTemperatureNtcReader)
PV_READER(OutputEnergy, makeOutputEnergyReader)

} // namespace pv::readers
