// The total-power block: the input and output totals (read here only while
// the first input or output block, whose readers fill the same labels, is
// not shown), and the total reactive power and power factor with their
// inductive or capacitive sign. It sets no font colour.

#include "readers/readers.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"

#include <QLabel>

#include <cstdlib>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint32_t kInputTotal = 45056;
constexpr uint32_t kOutputTotal = 49152;
constexpr uint32_t kReactiveTotal = 49248;

bool hidden(const Pass &p, BlockRef block)
{
    return !vcl::visible(p.w.*block);
}

QString reactiveSumText(int q, int scale)
{
    return QString::number(qint32(scale) * std::abs(q));
}

QString powerFactorText(int pf)
{
    return FormatFloat2(float(std::abs(pf)));
}

void reactiveAndPowerFactor(Pass &p, const Reply &r)
{
    TForm_Main &w = p.w;
    const int q = r.signedWord(0);
    const int pf = r.signedWord(1);
    vcl::setCaption(w.Label_Q_Polarity, ReactiveSignText(w, q < 0));
    vcl::setCaption(w.Label_Q_Sum, reactiveSumText(q, w.PowerScale));
    vcl::setCaption(w.Label_PF_Polarity, ReactiveSignText(w, pf < 0));
    vcl::setCaption(w.Label_PowerFactor, powerFactorText(pf));
}

ReaderDesc makeTotalPowerReader()
{
    ReaderDesc d = DescribeReader("ReadTotalPower", &F::Group_TotalPower, QStringLiteral("Total Pow..."));
    const Condition inputHidden = [](const Pass &p) { return hidden(p, &F::Group_GetDC1); };
    const Condition outputHidden = [](const Pass &p) { return hidden(p, &F::Group_GetAC1); };
    d.steps = {
        ReadIR(kInputTotal, 1).onlyIf(inputHidden).paint({PowerField(0, &F::Label_TotalInputPower)}),
        Run([](Pass &p) { vcl::setCaption(p.w.Label_TotalInputCurrent, QString()); })
            .onlyIf(inputHidden)
            .showsConsoleState(),
        ReadIR(kOutputTotal, 1).onlyIf(outputHidden).paint({PowerField(0, &F::Label_TotalOutputPower)}),
        Run([](Pass &p) { vcl::setCaption(p.w.Label_TotalOutputCurrent, QString()); })
            .onlyIf(outputHidden)
            .showsConsoleState(),
        ReadIR(kReactiveTotal, 2).then(reactiveAndPowerFactor),
    };
    // Both words signed, shown as magnitudes.
    d.painted = {
        {{&F::Label_Q_Polarity, &F::Label_PF_Polarity},
         [](const TForm_Main &w) { return QStringList{ReactiveSignText(w, false), ReactiveSignText(w, true)}; }},
        {{&F::Label_Q_Sum},
         [] {
             QStringList texts;
             for (const int scale : PossibleScales(ScaleOf::Power))
                 texts << TextsAtWordEnds([scale](quint16 v) { return reactiveSumText(qint16(v), scale); });
             texts.removeDuplicates();
             return texts;
         }},
        {{&F::Label_PowerFactor}, [] { return TextsAtWordEnds([](quint16 v) { return powerFactorText(qint16(v)); }); }},
    };
    return d;
}

} // namespace

QString ReactiveSignText(const TForm_Main &w, bool negative)
{
    // Inductive counts positive unless the profile swaps the convention.
    const bool inductive = (w.ReactiveSignConvention == 0) != negative;
    return inductive ? QStringLiteral("Ind ") : QStringLiteral("Cap ");
}

PV_READER(TotalPower, makeTotalPowerReader)

} // namespace pv::readers
