// The DC inputs: voltage, current and power of up to twelve inputs, the
// total input power and the total input current, which the two readers sum
// between them within one pass.

#include "readers/readers.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

struct DcInputLabels {
    BlockRef block;
    LabelRef v, i, p;
};
constexpr DcInputLabels kInput[12] = {
    {&F::Group_GetDC1, &F::Label_Vdc1, &F::Label_Idc1, &F::Label_Pdc1},
    {&F::Group_GetDC2, &F::Label_Vdc2, &F::Label_Idc2, &F::Label_Pdc2},
    {&F::Group_GetDC3, &F::Label_Vdc3, &F::Label_Idc3, &F::Label_Pdc3},
    {&F::Group_GetDC4, &F::Label_Vdc4, &F::Label_Idc4, &F::Label_Pdc4},
    {&F::Group_GetDC5, &F::Label_Vdc5, &F::Label_Idc5, &F::Label_Pdc5},
    {&F::Group_GetDC6, &F::Label_Vdc6, &F::Label_Idc6, &F::Label_Pdc6},
    {&F::Group_GetDC7, &F::Label_Vdc7, &F::Label_Idc7, &F::Label_Pdc7},
    {&F::Group_GetDC8, &F::Label_Vdc8, &F::Label_Idc8, &F::Label_Pdc8},
    {&F::Group_GetDC9, &F::Label_Vdc9, &F::Label_Idc9, &F::Label_Pdc9},
    {&F::Group_GetDC10, &F::Label_Vdc10, &F::Label_Idc10, &F::Label_Pdc10},
    {&F::Group_GetDC11, &F::Label_Vdc11, &F::Label_Idc11, &F::Label_Pdc11},
    {&F::Group_GetDC12, &F::Label_Vdc12, &F::Label_Idc12, &F::Label_Pdc12},
};

// Inputs first..first+5; word of input first is firstWord.
std::vector<BlockRef> blocksOf(int first)
{
    std::vector<BlockRef> out;
    for (int n = first; n < first + 6; ++n)
        out.push_back(kInput[n - 1].block);
    return out;
}

std::vector<Field> dcInputFields(int first, int firstWord)
{
    std::vector<Field> out;
    for (int n = first; n < first + 6; ++n) {
        const DcInputLabels &l = kInput[n - 1];
        const int w = firstWord + 3 * (n - first);
        out.push_back(VoltageField(w, l.v));
        out.push_back(DcCurrentField(w + 1, l.i));
        out.push_back(PowerField(w + 2, l.p));
    }
    return out;
}

// Adds the six raw current words (unsigned, as received) to the sum.
void addCurrents(TForm_Main &w, const Reply &r, int firstWord)
{
    for (int k = 0; k < 6; ++k)
        w.InputCurrentSum += r.word(firstWord + 3 * k + 1);
}

// Both readers' twelve inputs make the one total.
PaintedTexts totalInputCurrentTexts()
{
    return {{&F::Label_TotalInputCurrent}, [] { return TotalCurrentTexts(12, ScaleOf::Idc); }};
}

void showTotalCurrent(TForm_Main &w)
{
    vcl::setCaption(w.Label_TotalInputCurrent, TotalCurrentText(qint32(w.InputCurrentSum), w.IdcScale, w.PowerSigned == 1));
}

ReaderDesc makeInput1to6Reader()
{
    ReaderDesc d = DescribeReader("ReadInput1to6", blocksOf(1), QStringLiteral("Input..."));
    d.alsoPaints = {&F::Group_TotalPower};
    d.steps = {
        Run([](Pass &p) { p.w.InputCurrentSum = 0; }),
        ReadIR(45056, 19)
            .endOnBadReply()
            .paint({PowerField(0, &F::Label_TotalInputPower)})
            .paint(dcInputFields(1, 1))
            .then([](Pass &p, const Reply &r) {
                addCurrents(p.w, r, 1);
                // Inputs 7 to 12 on the page: their reader completes the total.
                if (!AnyVisible(p.w, blocksOf(7)))
                    showTotalCurrent(p.w);
            }),
    };
    d.painted = {totalInputCurrentTexts()};
    return d;
}

ReaderDesc makeInput7to12Reader()
{
    ReaderDesc d = DescribeReader("ReadInput7to12", blocksOf(7), QStringLiteral("I7~12..."));
    d.alsoPaints = {&F::Group_TotalPower};
    d.steps = {
        // Without a block of inputs 1 to 6 the other reader did not start
        // the sum in this pass.
        Run([](Pass &p) {
            if (!AnyVisible(p.w, blocksOf(1)))
                p.w.InputCurrentSum = 0;
        }),
        ReadIR(45093, 18).endOnBadReply().paint(dcInputFields(7, 0)).then([](Pass &p, const Reply &r) {
            addCurrents(p.w, r, 0);
            showTotalCurrent(p.w);
        }),
    };
    d.painted = {totalInputCurrentTexts()};
    return d;
}

constexpr LabelRef kStringCountLabels[12] = {
    &F::Label_IVCurve_DC1, &F::Label_IVCurve_DC2,  &F::Label_IVCurve_DC3,  &F::Label_IVCurve_DC4,
    &F::Label_IVCurve_DC5, &F::Label_IVCurve_DC6,  &F::Label_IVCurve_DC7,  &F::Label_IVCurve_DC8,
    &F::Label_IVCurve_DC9, &F::Label_IVCurve_DC10, &F::Label_IVCurve_DC11, &F::Label_IVCurve_DC12,
};

// The strings on each input, a byte each: input 1 in the low byte of the
// first word, input 2 in its high byte, and so on.
ReaderDesc makeIvCurveInfoReader()
{
    ReaderDesc d = DescribeReader("ReadIvCurveInfo", &F::Group_IV_Curve, QStringLiteral("IV Cur..."));
    Step counts = ReadHR(48931, 6).endOnBadReply();
    for (int n = 1; n <= 12; ++n) {
        Field f = RawField((n - 1) / 2, kStringCountLabels[n - 1]);
        f.value = n % 2 == 1 ? Value::LowByte : Value::HighByte;
        counts.paint({f.paintBlue()});
    }
    counts.then([](Pass &p, const Reply &r) {
        int total = 0;
        for (int i = 0; i < 12; ++i)
            total += r.byte(i);
        vcl::setCaption(p.w.Label_IVCurve_Strings, QString::number(total));
    });
    d.steps = {counts};
    // The sum of twelve bytes.
    d.painted = {{{&F::Label_IVCurve_Strings}, [] { return QStringList{QString::number(0), QString::number(12 * 0xFF)}; }}};
    return d;
}

} // namespace

PV_READER(IvCurveInfo, makeIvCurveInfoReader)
PV_READER(Input1to6, makeInput1to6Reader)
PV_READER(Input7to12, makeInput7to12Reader)

} // namespace pv::readers
