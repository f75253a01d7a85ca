// The AC side: the three output phases (from the output block, or one phase
// each through the paged window), the totals, the stand-alone and
// split-phase outputs and the internal energy meter; and the captions of the
// output voltage rows.

#include "readers/readers.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QLabel>

#include <algorithm>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint32_t kLineToLineCoil = 24649;
// Start of the block ReadOutput reads whole. The phase 1 reader also reads its first 11 words, to
// get the totals in the paged modes.
constexpr uint32_t kOutputBlock = 49152;

// The labels of one phase. The table below fills them by position, so changing the order of the
// members means changing each row as well.
struct AcPhaseLabels {
    LabelRef vGrid, i, p, f, vGridRed, fRed, vOut, vOutRed;
};
// Indexed by phase minus 1: row 0 holds the R labels, row 1 the S labels, row 2 the T labels.
constexpr AcPhaseLabels kPhase[3] = {
    {&F::Label_VacR_Grid, &F::Label_IacR, &F::Label_PacR, &F::Label_FacR, &F::Label_VacR_GridRed, &F::Label_FacR_Red,
     &F::Label_VacR_Out, &F::Label_VacR_OutRed},
    {&F::Label_VacS_Grid, &F::Label_IacS, &F::Label_PacS, &F::Label_FacS, &F::Label_VacS_GridRed, &F::Label_FacS_Red,
     &F::Label_VacS_Out, &F::Label_VacS_OutRed},
    {&F::Label_VacT_Grid, &F::Label_IacT, &F::Label_PacT, &F::Label_FacT, &F::Label_VacT_GridRed, &F::Label_FacT_Red,
     &F::Label_VacT_Out, &F::Label_VacT_OutRed},
};

// Works on the reply to ReadOutput's first step, so the new mode is in place when outputTotals
// looks at it in the same run.
void takeLineToLine(Pass &p, const Reply &r)
{
    const int mode = r.singleCoilOn() ? 1 : 0;
    p.w.ShowAcMode = mode;
    p.w.ApplyAcVoltageCaptions(mode);
}

// The voltage columns' caption for an AC mode (-1 before one is known);
// empty for a mode that leaves it.
QString acVoltageCaption(int mode)
{
    // Modes without a case, such as 3, give an empty string, which ApplyAcVoltageCaptions takes as
    // "change nothing".
    switch (mode) {
    case -1:
        return QStringLiteral("Voltage");
    case 0:
    case 2:
        return QStringLiteral("Voltage(L-N)");
    case 1:
        return QStringLiteral("Voltage(L-L)");
    default:
        return QString();
    }
}

const LabelRef kVoltageCaptions[] = {&F::Label19, &F::Label153, &F::Label54};

// The output block's three phase currents (words 2, 6 and 10), summed
// unsigned: whichever reader shows the output total shows this one value.
constexpr uint16_t kOutputCurrentWords = 11;

PaintedTexts totalOutputCurrentTexts()
{
    // The 3 is the number of words summed in showTotalOutputCurrent; the two have to agree.
    return {{&F::Label_TotalOutputCurrent}, [] { return TotalCurrentTexts(3, ScaleOf::Iac); }};
}

void showTotalOutputCurrent(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    // Summed in 32 bits, since three full words reach 3 * 65535 = 196605, more than 16 bits hold.
    // Word 10 is the highest one used, hence the minimum of 11 words.
    const qint32 sum = qint32(r.word(2)) + r.word(6) + r.word(10);
    vcl::setCaption(w.Label_TotalOutputCurrent, TotalCurrentText(sum, w.IacScale, w.PowerSigned == 1));
}

void outputTotals(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    // Words 27, 28 and 29 are the last three of the 30-word block, so the block cannot be read
    // shorter. They go to the same labels that words 1, 5 and 9 were painted to.
    if (w.ShowAcMode == 1) {
        // Line-to-line voltages replace the phase voltages.
        for (int k = 0; k < 3; ++k)
            vcl::setCaption(w.*kPhase[k].vGrid, FieldText(VoltageField(27 + k, kPhase[k].vGrid), w, r));
    }
    showTotalOutputCurrent(p, r);
}

ReaderDesc makeOutputReader()
{
    ReaderDesc d = DescribeReader("ReadOutput", {&F::Group_GetAC1, &F::Group_GetAC2, &F::Group_GetAC3},
                                  QStringLiteral("Output..."));
    // The total power and current labels sit in a block of their own, outside the three phase
    // blocks.
    d.alsoPaints = {&F::Group_TotalPower};
    Step block = ReadIR(kOutputBlock, 30).endOnBadReply();
    block.paint({PowerField(0, &F::Label_TotalOutputPower, "W")});
    for (int k = 0; k < 3; ++k) {
        const AcPhaseLabels &l = kPhase[k];
        // Each phase takes four words after the total in word 0, so b is 1, 5 and 9. The currents
        // then fall on words 2, 6 and 10, the ones showTotalOutputCurrent adds up.
        const int b = 1 + 4 * k;
        block.paint({VoltageField(b, l.vGrid), AcCurrentField(b + 1, l.i), PowerField(b + 2, l.p),
                     FrequencyField(b + 3, l.f)});
    }
    block.then(outputTotals);
    // The coil has to come first: its reply decides which voltages outputTotals shows from the
    // block.
    d.steps = {ReadCoils(kLineToLineCoil, 1).then(takeLineToLine), block};
    d.painted = {totalOutputCurrentTexts(),
                 {{std::begin(kVoltageCaptions), std::end(kVoltageCaptions)}, [] {
                      QStringList texts;
                      // Modes -1 to 2 give four texts, of which modes 0 and 2 share one, so three
                      // remain once duplicates are removed.
                      for (int mode = -1; mode <= 2; ++mode)
                          texts << acVoltageCaption(mode);
                      texts.removeDuplicates();
                      return texts;
                  }}};
    return d;
}

// Describes the reader for phase 1, 2 or 3. The phase indexes the tables without a check here;
// AcPhaseReader passes only these three values.
ReaderDesc makeAcPhaseReader(int phase)
{
    static const char *const names[3] = {"ReadAcPhase1", "ReadAcPhase2", "ReadAcPhase3"};
    static const BlockRef blocks[3] = {&F::Group_GetAC1, &F::Group_GetAC2, &F::Group_GetAC3};
    const int k = phase - 1;
    const AcPhaseLabels &l = kPhase[k];
    ReaderDesc d = DescribeReader(names[k], blocks[k], QStringLiteral("AC_%1...").arg(phase));
    // Page k, so 0 to 2, holds the grid values of the phase, and page 16 + k, so 16 to 18, its
    // output voltages.
    Step grid = ReadPage(uint16_t(k), kPageWindowFirst, 8)
                    .paint({VoltageField(1, l.vGrid), AcCurrentField(2, l.i), PowerField(3, l.p),
                            FrequencyField(4, l.f), VoltageField(6, l.vGridRed), FrequencyField(7, l.fRed)});
    Step out = ReadPage(uint16_t(16 + k), kPageWindowFirst, 7).paint({VoltageField(1, l.vOut), VoltageField(6, l.vOutRed)});
    // Phase 1 goes without this mark because its total step still follows.
    if (phase != 1)
        out.endOnBadReply();
    d.steps = {grid, out};
    // Only phase 1 carries the total step. It runs in both paged modes, so the totals are read
    // once per pass in either.
    if (phase == 1) {
        d.alsoPaints = {&F::Group_TotalPower};
        // The total block's output current too: no other reader of this
        // mode paints it.
        d.steps.push_back(ReadIR(kOutputBlock, kOutputCurrentWords)
                              .onlyIf([](const Pass &p) { return AnyVisible(p.w, {&F::Group_TotalPower}); })
                              .paint({PowerField(0, &F::Label_TotalOutputPower)})
                              .then(showTotalOutputCurrent));
        d.painted = {totalOutputCurrentTexts()};
    }
    return d;
}

ReaderDesc makeStandAloneReader()
{
    struct Out {
        LabelRef v, i, p, f;
    };
    const Out outs[3] = {
        {&F::Label_UW_voltage, &F::Label_UW_current, &F::Label_UW_Power, &F::Label_UW_frequency},
        {&F::Label_UO_voltage, &F::Label_UO_current, &F::Label_UO_power, &F::Label_UO_frequency},
        {&F::Label_WO_voltage, &F::Label_WO_current, &F::Label_WO_power, &F::Label_WO_frequency},
    };
    ReaderDesc d = DescribeReader("ReadStandAlone", &F::Group_StandAlone3P, QStringLiteral("SA..."));
    Step s = ReadIR(49167, 16);
    for (int k = 0; k < 3; ++k) {
        // The groups start at words 0, 4 and 8, so words 0 to 11 of the 16 are painted.
        const int b = 4 * k;
        // Current and power are signed whatever the sign flag says.
        s.paint({VoltageField(b, outs[k].v),
                 Field{outs[k].i, b + 1, Value::Signed, Text::Scaled, ScaleOf::Iac, 1, " A"},
                 Field{outs[k].p, b + 2, Value::Signed, Text::TimesScale, ScaleOf::Power, 1, " W"},
                 FrequencyField(b + 3, outs[k].f)});
    }
    d.steps = {s};
    return d;
}

QString voltageDifference(int diff)
{
    // Used both for painting and for the list of possible texts, so the two cannot drift apart.
    return FormatFloat1(float(diff)) + QStringLiteral(" V");
}

ReaderDesc makeLnStReader()
{
    ReaderDesc d = DescribeReader("ReadLnSt", &F::Group_LN_ST, QStringLiteral("LN&&ST..."));
    d.steps = {ReadIR(3328, 6)
                   .paint({VoltageField(1, &F::Label_OutL1_N), VoltageField(5, &F::Label_Out_ST)})
                   .then([](Pass &p, const Reply &r) {
                       // Both words become int before the subtraction, so the result may be
                       // negative: 100 and 230 give -130.
                       vcl::setCaption(p.w.Label_OutL2_N, voltageDifference(int(r.word(0)) - int(r.word(1))));
                   })};
    // The difference of two words runs from one word's negative end to its positive one.
    d.painted = {{{&F::Label_OutL2_N}, [] {
                      QStringList texts;
                      for (const quint16 v : WordEnds())
                          texts << voltageDifference(v) << voltageDifference(-int(v));
                      texts.removeDuplicates();
                      return texts;
                  }}};
    return d;
}

QString meterVolts(int sum)
{
    return FormatScaled(float(sum), 10) + QStringLiteral(" V");
}

QString meterWatts(qint32 sum)
{
    return QString::number(sum) + QStringLiteral(" W");
}

QString meterEnergy(qint32 sum)
{
    return FormatScaled(float(sum), 10) + QStringLiteral(" kWh");
}

ReaderDesc makeInternalMeterReader()
{
    ReaderDesc d = DescribeReader("ReadInternalMeter",
                                  {&F::Group_InternalMeterPhaseU, &F::Group_InternalMeterPhaseW,
                                   &F::Group_InternalMeterPhaseUW},
                                  QStringLiteral("Meter..."));
    // In these helpers w is a word index, not the window.
    auto volts = [](int w, LabelRef l) { return FixedScaleField(w, l, Value::Word, 10, " V"); };
    auto amps = [](int w, LabelRef l) { return FixedScaleField(w, l, Value::Word, 100, " A"); };
    auto hertz = [](int w, LabelRef l) { return FixedScaleField(w, l, Value::Word, 100, " Hz"); };
    auto watts = [](int w, LabelRef l) { return Field{l, w, Value::SignMagnitude, Text::Int, ScaleOf::Fixed, 1, " W"}; };
    auto energy = [](int w, LabelRef l) { return FixedScaleField(w, l, Value::SignedPair, 10, " kWh"); };
    // The last pair starts at word 18 and fills words 18 and 19, so all 20 words are needed. Words
    // 1 and 5 are each painted twice, for phase U and for the combined block.
    d.steps = {ReadIR(26176, 20)
                   .paint({volts(0, &F::Label_IMU_Vac), amps(1, &F::Label_IMU_Iac), amps(1, &F::Label_IMUW_Iac),
                           watts(2, &F::Label_IMU_Pac), hertz(5, &F::Label_IMU_Fac), hertz(5, &F::Label_IMUW_Fac),
                           energy(12, &F::Label_IMU_WacIn), energy(14, &F::Label_IMU_WacOut),
                           volts(6, &F::Label_IMW_Vac), amps(7, &F::Label_IMW_Iac), watts(8, &F::Label_IMW_Pac),
                           hertz(11, &F::Label_IMW_Fac), energy(16, &F::Label_IMW_WacIn),
                           energy(18, &F::Label_IMW_WacOut)})
                   .then([](Pass &p, const Reply &r) {
                       TForm_Main &w = p.w;
                       // Adds as unsigned, where overflow wraps instead of being undefined, then
                       // reads the result as signed: 0xFFFFFFFF, which is -1, plus 3 gives 2.
                       auto add32 = [](quint32 a, quint32 b) { return qint32(a + b); };
                       vcl::setCaption(w.Label_IMUW_Vac, meterVolts(int(r.word(0)) + int(r.word(6))));
                       vcl::setCaption(w.Label_IMUW_Pac,
                                       meterWatts(add32(quint32(r.signMagnitude(2)), quint32(r.signMagnitude(8)))));
                       vcl::setCaption(w.Label_IMUW_WacIn, meterEnergy(add32(r.pair(12), r.pair(16))));
                       vcl::setCaption(w.Label_IMUW_WacOut, meterEnergy(add32(r.pair(14), r.pair(18))));
                   })};
    // The two phases' sums: two words, two signed magnitudes, two pairs
    // (whose sum wraps over the whole 32-bit range).
    d.painted = {
        {{&F::Label_IMUW_Vac}, [] { return QStringList{meterVolts(0), meterVolts(2 * 0xFFFF)}; }},
        {{&F::Label_IMUW_Pac}, [] { return QStringList{meterWatts(0), meterWatts(2 * 0x7FFF), meterWatts(-2 * 0x7FFF)}; }},
        {{&F::Label_IMUW_WacIn, &F::Label_IMUW_WacOut},
         [] { return TextsAtPairEnds([](quint32 v) { return meterEnergy(qint32(v)); }); }},
    };
    return d;
}

} // namespace

PV_READER(Output, makeOutputReader)

const ReaderDesc &AcPhaseReader(int phase)
{
    // Built together on the first call and kept until the program ends, so the references and
    // addresses handed out stay valid.
    static const ReaderDesc d[3] = {makeAcPhaseReader(1), makeAcPhaseReader(2), makeAcPhaseReader(3)};
    // A phase out of range falls to the nearest one: 0 gives phase 1, and 7 gives phase 3.
    return d[std::clamp(phase, 1, 3) - 1];
}

PV_READER(StandAlone, makeStandAloneReader)
PV_READER(LnSt, makeLnStReader)
PV_READER(InternalMeter, makeInternalMeterReader)

PV_READER_CALL(AcPhase1, AcPhaseReader, 1)
PV_READER_CALL(AcPhase2, AcPhaseReader, 2)
PV_READER_CALL(AcPhase3, AcPhaseReader, 3)

} // namespace pv::readers

namespace pv {

void TForm_Main::ApplyAcVoltageCaptions(int mode)
{
    const QString caption = readers::acVoltageCaption(mode);
    // For a mode without a caption, such as 3, this leaves early, so the visibility of the labels
    // below stays as it was too.
    if (caption.isEmpty())
        return;
    for (const readers::LabelRef l : readers::kVoltageCaptions)
        vcl::setCaption(this->*l, caption);
    // Only mode 2 shows these 21 labels, seven for each phase. ReadOutput applies mode 0 or 1 and
    // so hides them.
    const bool engineer = mode == 2;
    for (QLabel *l : {Label_VacR_Out, Label_VacR_GridRed, Label_VacR_OutRed, Label_FacR_Red, Label45, Label46, Label227,
                      Label_VacS_Out, Label_VacS_GridRed, Label_VacS_OutRed, Label_FacS_Red, Label157, Label158, Label241,
                      Label_VacT_Out, Label_VacT_GridRed, Label_VacT_OutRed, Label_FacT_Red, Label64, Label65, Label244})
        vcl::setVisible(l, engineer);
}

} // namespace pv
