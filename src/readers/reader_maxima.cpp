// The maximum-value record: the highest voltage, current and power of each
// DC input, the highest voltage, current, power and frequency of each AC
// phase, and the time each of them occurred. No label changes colour.

#include "readers/reader_maxima.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "forms/vcl.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Coil 1: three-phase three-wire, so the per-phase voltages are shown as
// line-to-line values.
constexpr uint32_t kThreeWireCoil = 24649;
// The square root of 3 to six digits: a phase voltage word of 2300 becomes about 3983.7, and
// FormatScaled applies the voltage scale after that.
constexpr float kLineToLine = 1.73205f;

// Labels of one DC input, in the order of its three consecutive words in the reply.
struct MaxInputLabels {
    LabelRef v, i, p;
};
// Indexed by input number less one, so input 7 stands at index 6. maxInputFields takes a run of
// six rows from here, which ties the row order to the register order.
constexpr MaxInputLabels kMaxInput[12] = {
    {&F::Label_MaxVdc1, &F::Label_MaxIdc1, &F::Label_MaxPdc1},
    {&F::Label_MaxVdc2, &F::Label_MaxIdc2, &F::Label_MaxPdc2},
    {&F::Label_MaxVdc3, &F::Label_MaxIdc3, &F::Label_MaxPdc3},
    {&F::Label_MaxVdc4, &F::Label_MaxIdc4, &F::Label_MaxPdc4},
    {&F::Label_MaxVdc5, &F::Label_MaxIdc5, &F::Label_MaxPdc5},
    {&F::Label_MaxVdc6, &F::Label_MaxIdc6, &F::Label_MaxPdc6},
    {&F::Label_MaxVdc7, &F::Label_MaxIdc7, &F::Label_MaxPdc7},
    {&F::Label_MaxVdc8, &F::Label_MaxIdc8, &F::Label_MaxPdc8},
    {&F::Label_MaxVdc9, &F::Label_MaxIdc9, &F::Label_MaxPdc9},
    {&F::Label_MaxVdc10, &F::Label_MaxIdc10, &F::Label_MaxPdc10},
    {&F::Label_MaxVdc11, &F::Label_MaxIdc11, &F::Label_MaxPdc11},
    {&F::Label_MaxVdc12, &F::Label_MaxIdc12, &F::Label_MaxPdc12},
};

// Labels of one AC phase, again in register order; a phase takes four words, the fourth being its
// frequency.
struct MaxPhaseLabels {
    LabelRef v, i, p, f;
};
// Indexed from 0: phase 1 is row 0 and its words start at 0, phase 3 is row 2 and its words start
// at 8.
constexpr MaxPhaseLabels kMaxPhase[3] = {
    {&F::Label_MaxVac1, &F::Label_MaxIac1, &F::Label_MaxPac1, &F::Label_MaxFac1},
    {&F::Label_MaxVac2, &F::Label_MaxIac2, &F::Label_MaxPac2, &F::Label_MaxFac2},
    {&F::Label_MaxVac3, &F::Label_MaxIac3, &F::Label_MaxPac3, &F::Label_MaxFac3},
};

// In register order: voltage, current, power time of each input.
const std::vector<LabelRef> kInputTimes1to6 = {
    &F::Label_MaxOccurTime_Vdc1, &F::Label_MaxOccurTime_Idc1, &F::Label_MaxOccurTime_Pdc1,
    &F::Label_MaxOccurTime_Vdc2, &F::Label_MaxOccurTime_Idc2, &F::Label_MaxOccurTime_Pdc2,
    &F::Label_MaxOccurTime_Vdc3, &F::Label_MaxOccurTime_Idc3, &F::Label_MaxOccurTime_Pdc3,
    &F::Label_MaxOccurTime_Vdc4, &F::Label_MaxOccurTime_Idc4, &F::Label_MaxOccurTime_Pdc4,
    &F::Label_MaxOccurTime_Vdc5, &F::Label_MaxOccurTime_Idc5, &F::Label_MaxOccurTime_Pdc5,
    &F::Label_MaxOccurTime_Vdc6, &F::Label_MaxOccurTime_Idc6, &F::Label_MaxOccurTime_Pdc6,
};
// Same order as the table before it. The number of labels also sets the length of the read in
// makeTimesReader, so a label added or dropped here moves the register range as well as the
// display.
const std::vector<LabelRef> kInputTimes7to12 = {
    &F::Label_MaxOccurTime_Vdc7,  &F::Label_MaxOccurTime_Idc7,  &F::Label_MaxOccurTime_Pdc7,
    &F::Label_MaxOccurTime_Vdc8,  &F::Label_MaxOccurTime_Idc8,  &F::Label_MaxOccurTime_Pdc8,
    &F::Label_MaxOccurTime_Vdc9,  &F::Label_MaxOccurTime_Idc9,  &F::Label_MaxOccurTime_Pdc9,
    &F::Label_MaxOccurTime_Vdc10, &F::Label_MaxOccurTime_Idc10, &F::Label_MaxOccurTime_Pdc10,
    &F::Label_MaxOccurTime_Vdc11, &F::Label_MaxOccurTime_Idc11, &F::Label_MaxOccurTime_Pdc11,
    &F::Label_MaxOccurTime_Vdc12, &F::Label_MaxOccurTime_Idc12, &F::Label_MaxOccurTime_Pdc12,
};
// Voltage, current, power, frequency time of each phase, then the highest
// and the lowest grid frequency of the control processor.
const std::vector<LabelRef> kOutputTimes = {
    &F::Label_MaxOccurTime1_Vac,      &F::Label_MaxOccurTime1_Iac, &F::Label_MaxOccurTime1_Pac,
    &F::Label_MaxOccurTime1_Fac,      &F::Label_MaxOccurTime2_Vac, &F::Label_MaxOccurTime2_Iac,
    &F::Label_MaxOccurTime2_Pac,      &F::Label_MaxOccurTime2_Fac, &F::Label_MaxOccurTime3_Vac,
    &F::Label_MaxOccurTime3_Iac,      &F::Label_MaxOccurTime3_Pac, &F::Label_MaxOccurTime3_Fac,
    &F::Label_MaxOccurTimeDSP_MaxFac, &F::Label_MaxOccurTimeDSP_MinFac,
};

// The record keeps the highest power as a plain magnitude, whatever the
// sign flag says.
Field unsignedPowerField(int word, LabelRef label)
{
    return Field{label, word, Value::Word, Text::TimesScale, ScaleOf::Power, 1, " W"};
}

// Fields for the six inputs from `first`, three words apiece. With first = 7, k = 2 picks
// kMaxInput[8], input 9, and words 6, 7 and 8 of the reply. `first` must lie in 1 to 7, or the
// index leaves the twelve rows.
std::vector<Field> maxInputFields(int first)
{
    std::vector<Field> out;
    for (int k = 0; k < 6; ++k) {
        const MaxInputLabels &l = kMaxInput[first - 1 + k];
        out.push_back(VoltageField(3 * k, l.v));
        out.push_back(DcCurrentField(3 * k + 1, l.i));
        out.push_back(unsignedPowerField(3 * k + 2, l.p));
    }
    return out;
}

// The 18 words are the six inputs of maxInputFields at three words each; the two numbers have to
// change together. `first` must be the input whose voltage stands at `reg`, since nothing in the
// reply names the input.
ReaderDesc makeMaxInputReader(const char *name, BlockRef gate, const char *progress, uint32_t reg, int first)
{
    ReaderDesc d = DescribeReader(name, gate, QString::fromLatin1(progress));
    d.steps = {ReadIR(reg, 18).paint(maxInputFields(first))};
    return d;
}

// Used both to show a voltage and to list the texts its label can take, so the two cannot drift
// apart. The factor is applied to the raw word, before the scale.
QString maxVoltageText(quint16 word, bool threeWire, int scale)
{
    float v = float(word);
    if (threeWire)
        v *= kLineToLine; // kept in single precision, as the inverter's own figure
    return FormatScaled(v, scale) + QStringLiteral(" V");
}

// Two steps linked by the pass's flag: the coil reply sets it, and the voltage texts read it.
// Current, power and frequency do not depend on the wiring and are plain fields.
ReaderDesc makeMaxOutputReader()
{
    ReaderDesc d = DescribeReader("ReadMaxOutput", &F::Group_MaxOutputValue, QStringLiteral("Max out..."));
    Step values = ReadIR(49215, 12);
    // The voltages need a callback because their text depends on the flag and on the window's
    // voltage scale at the time of the reply.
    values.then([](Pass &p, const Reply &r) {
        for (int k = 0; k < 3; ++k)
            vcl::setCaption(p.w.*kMaxPhase[k].v, maxVoltageText(r.word(4 * k), p.flag, p.w.VoltageScale));
    });
    // Added to the same step, so one reply of 12 words serves both the callback and these fields.
    // For phase 2, k = 1 gives current in word 5, power in 6 and frequency in 7.
    for (int k = 0; k < 3; ++k) {
        const MaxPhaseLabels &l = kMaxPhase[k];
        values.paint({AcCurrentField(4 * k + 1, l.i), PowerField(4 * k + 2, l.p), FrequencyField(4 * k + 3, l.f)});
    }
    // The coil has to be read first; with the order reversed, the voltages would be formatted
    // before the flag is known.
    d.steps = {
        // A bad reply leaves the flag clear: the voltages come without the factor.
        ReadCoils(kThreeWireCoil, 1).then([](Pass &p, const Reply &r) { p.flag = r.singleCoilOn(); }),
        values,
    };
    // The list is made without a window or a reply at hand, so it goes through all possible
    // voltage scales, with and without the factor, instead of asking for the current ones.
    d.painted = {{{&F::Label_MaxVac1, &F::Label_MaxVac2, &F::Label_MaxVac3}, [] {
                      QStringList texts;
                      for (const int scale : PossibleScales(ScaleOf::Voltage))
                          for (const bool threeWire : {false, true})
                              texts << TextsAtWordEnds([=](quint16 v) { return maxVoltageText(v, threeWire, scale); });
                      // A word of 0, for one, gives the same text with and without the factor.
                      texts.removeDuplicates();
                      return texts;
                  }}};
    return d;
}

// Time k of the reply (words 2k and 2k + 1) into the k-th label.
ReaderDesc makeTimesReader(const char *name, BlockRef gate, const char *progress, uint32_t reg,
                           const std::vector<LabelRef> &labels)
{
    ReaderDesc d = DescribeReader(name, gate, QString::fromLatin1(progress));
    // Two words per label: 18 labels make a read of 36 words, the 14 output times one of 28. The
    // callback keeps its own copy of the labels, as it is stored in the step and runs long after
    // this function has returned.
    d.steps = {ReadIR(reg, uint16_t(2 * labels.size())).then([labels](Pass &p, const Reply &r) {
        for (size_t k = 0; k < labels.size(); ++k)
            vcl::setCaption(p.w.*labels[k], RecordTimeText(r.word(int(2 * k)), r.word(int(2 * k + 1))));
    })};
    d.painted = {{labels, [] { return TextsAtPairEnds(RecordTimeOf); }}};
    return d;
}

} // namespace

// The bytes go in as the low word's upper and lower byte, then the high word's: low 0x1234 and
// high 0x5678 are passed as 0x12, 0x34, 0x56, 0x78.
QString RecordTimeText(quint16 low, quint16 high)
{
    return FormatTimestamp4(quint8(low >> 8), quint8(low), quint8(high >> 8), quint8(high), 0);
}

// Splits the value back into the two words a reply would hold, 0x56781234 into low 0x1234 and high
// 0x5678, so that makeTimesReader can list its possible texts through the same formatter.
QString RecordTimeOf(quint32 pair)
{
    return RecordTimeText(quint16(pair), quint16(pair >> 16));
}

// The last argument is the input the block starts with, and it must match the register. Inputs 1
// to 6 fill 45075 to 45092 while inputs 7 to 12 start at 45111, so the two blocks are not
// adjacent. The time blocks are: 36 words from 45312 end at 45347, and the next read starts at
// 45348.
PV_READER(MaxInput1to6, makeMaxInputReader, "ReadMaxInput1to6", &F::Group_MaxInputValue, "Max in...", 45075, 1)
PV_READER(MaxInput7to12, makeMaxInputReader, "ReadMaxInput7to12", &F::Group_MaxInputValue2, "Max in2...", 45111, 7)
PV_READER(MaxOutput, makeMaxOutputReader)
PV_READER(MaxOutputOccurTime, makeTimesReader, "ReadMaxOutputOccurTime", &F::Group_MaxOutputOccurTime, "Max Occ...",
          49280, kOutputTimes)
PV_READER(MaxInputOccurTime1to6, makeTimesReader, "ReadMaxInputOccurTime1to6", &F::Group_MaxInputOccurTime1,
          "Max Occ1...", 45312, kInputTimes1to6)
PV_READER(MaxInputOccurTime7to12, makeTimesReader, "ReadMaxInputOccurTime7to12", &F::Group_MaxInputOccurTime2,
          "Max Occ2...", 45348, kInputTimes7to12)

} // namespace pv::readers
