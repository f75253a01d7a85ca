// The paged measurement window (HR 800 selects the page shown in IR 1056 to
// IR 1071): the ADC counts, the bus voltages and the total bus.

#include "readers/readers.h"

#include "app/mainwindow.h"

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Read, and if need be written, by makeAdcReader ahead of its page reads.
constexpr uint32_t kAdcEnableCoil = 24609;
constexpr uint32_t kRawCounts = 1068; // w12 of the window, no page echo

// Raw-count labels of one input, in the order of words w12 to w14 of its page.
struct InputAdcLabels {
    LabelRef volt, curr, power;
};
// Indexed by input number less one; row 0 goes with page 48.
constexpr InputAdcLabels kInputAdc[12] = {
    {&F::Label_Input1AdcVolt, &F::Label_Input1AdcCurr, &F::Label_Input1AdcPower},
    {&F::Label_Input2AdcVolt, &F::Label_Input2AdcCurr, &F::Label_Input2AdcPower},
    {&F::Label_Input3AdcVolt, &F::Label_Input3AdcCurr, &F::Label_Input3AdcPower},
    {&F::Label_Input4AdcVolt, &F::Label_Input4AdcCurr, &F::Label_Input4AdcPower},
    {&F::Label_Input5AdcVolt, &F::Label_Input5AdcCurr, &F::Label_Input5AdcPower},
    {&F::Label_Input6AdcVolt, &F::Label_Input6AdcCurr, &F::Label_Input6AdcPower},
    {&F::Label_Input7AdcVolt, &F::Label_Input7AdcCurr, &F::Label_Input7AdcPower},
    {&F::Label_Input8AdcVolt, &F::Label_Input8AdcCurr, &F::Label_Input8AdcPower},
    {&F::Label_Input9AdcVolt, &F::Label_Input9AdcCurr, &F::Label_Input9AdcPower},
    {&F::Label_Input10AdcVolt, &F::Label_Input10AdcCurr, &F::Label_Input10AdcPower},
    {&F::Label_Input11AdcVolt, &F::Label_Input11AdcCurr, &F::Label_Input11AdcPower},
    {&F::Label_Input12AdcVolt, &F::Label_Input12AdcCurr, &F::Label_Input12AdcPower},
};

// A chain of single page reads. Since all pages appear in the same registers, only the page number
// tells the replies apart, and a wrong one would put valid counts under the wrong label.
ReaderDesc makeAdcReader()
{
    ReaderDesc d = DescribeReader("ReadAdc", &F::Group_ADC, QStringLiteral("ADC..."));
    // The two coil steps must stay ahead of the page reads. The flag is the inverse of the coil,
    // "has to be switched on", so a pass that got no valid coil reply leaves it clear and writes
    // nothing.
    d.steps = {
        // The counts show only while the enable coil is on; switch it on
        // when a valid read says it is off.
        ReadCoils(kAdcEnableCoil, 1).then([](Pass &p, const Reply &r) { p.flag = !r.singleCoilOn(); }),
        WriteCoil(kAdcEnableCoil, true).onlyIf([](const Pass &p) { return p.flag; }),
        // Words 0..3 of these reads are w12..w15 of the window.
        ReadPage(0, kRawCounts, 4).paint({RawField(0, &F::Label_Output1AdcVolt), RawField(1, &F::Label_Output1AdcCurr),
                                          RawField(2, &F::Label_Output1AdcPower), RawField(3, &F::Label_Output1AdcVRed)}),
        ReadPage(1, kRawCounts, 4).paint({RawField(0, &F::Label_Output2AdcVolt), RawField(1, &F::Label_Output2AdcCurr),
                                          RawField(2, &F::Label_Output2AdcPower), RawField(3, &F::Label_Output2AdcVRed)}),
        ReadPage(2, kRawCounts, 4).paint({RawField(0, &F::Label_Output3AdcVolt), RawField(1, &F::Label_Output3AdcCurr),
                                          RawField(2, &F::Label_Output3AdcPower), RawField(3, &F::Label_Output3AdcVRed)}),
        ReadPage(16, kRawCounts, 4).paint({RawField(0, &F::Label_Output1AdcVout), RawField(3, &F::Label_Output1AdcVoutRed)}),
        ReadPage(17, kRawCounts, 4).paint({RawField(0, &F::Label_Output2AdcVout), RawField(3, &F::Label_Output2AdcVoutRed)}),
        ReadPage(18, kRawCounts, 4).paint({RawField(0, &F::Label_Output3AdcVout), RawField(3, &F::Label_Output3AdcVoutRed)}),
    };
    // Input n is on page 47 + n: input 1 on 48, input 12 on 59. These reads take three words, as
    // an input has no fourth count.
    for (int n = 1; n <= 12; ++n) {
        const InputAdcLabels &l = kInputAdc[n - 1];
        d.steps.push_back(ReadPage(uint16_t(47 + n), kRawCounts, 3)
                              .paint({RawField(0, l.volt), RawField(1, l.curr), RawField(2, l.power)}));
    }
    // The two bus halves have one count each, on pages 64 and 65.
    d.steps.push_back(ReadPage(64, kRawCounts, 1).paint({RawField(0, &F::Label_PbusAdcVolt)}));
    d.steps.push_back(ReadPage(65, kRawCounts, 1).paint({RawField(0, &F::Label_NbusAdcVolt)}));
    return d;
}

// The same pages 64 and 65 as the bus counts of makeAdcReader, but read from the start of the
// window; the voltage is word 1, and word 0 is not painted.
ReaderDesc makeBusVoltageReader()
{
    ReaderDesc d = DescribeReader("ReadBusVoltage", &F::Group_GetVbus, QStringLiteral("BUS..."));
    d.steps = {
        ReadPage(64, kPageWindowFirst, 2).paint({VoltageField(1, &F::Label_PBus)}),
        ReadPage(65, kPageWindowFirst, 2).paint({VoltageField(1, &F::Label_NBus)}),
    };
    return d;
}

// One read of page 66 serves two labels in different blocks. makeAdcReader fills the P-bus count
// label from page 64, so that label shows the value of whichever reader ran last.
ReaderDesc makeTotalBusReader()
{
    ReaderDesc d = DescribeReader("ReadTotalBus", &F::Group_GetTotalBus, QStringLiteral("Total BUS..."));
    // The raw count goes to the ADC block's P-bus label.
    d.alsoPaints = {&F::Group_ADC};
    // Starting at the window's first register, word 12 is IR 1056 + 12 = 1068, the place
    // kRawCounts names; the read must therefore cover at least 13 words.
    d.steps = {
        ReadPage(66, kPageWindowFirst, 14).paint({VoltageField(1, &F::Label_TotalBus), RawField(12, &F::Label_PbusAdcVolt)}),
    };
    return d;
}

} // namespace

PV_READER(Adc, makeAdcReader)
PV_READER(BusVoltage, makeBusVoltageReader)
PV_READER(TotalBus, makeTotalBusReader)

} // namespace pv::readers
