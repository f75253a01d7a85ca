// The external three-phase power meter: serial number, firmware, the three
// outputs, its clock and the gain constants of its phases. The meter is a
// slave of its own on the inverters' line, so the cycle addresses it at its
// own ID and rate for this one reader.

#include "readers/reader_powermeter.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/modbus.h"

#include <QLabel>

#include <array>

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

constexpr int kMeterSerialBytes = 14;

// One output: voltage, current, a sign-and-magnitude power pair, power
// factor and frequency, six words from `first`.
struct OutputLabels {
    LabelRef volt, curr, power, pf, freq;
};

std::vector<Field> outputFields(int first, const OutputLabels &o)
{
    return {
        FixedScaleField(first + 0, o.volt, Value::Word, 10, " V"),
        FixedScaleField(first + 1, o.curr, Value::Word, 100, " A"),
        Field{o.power, first + 2, Value::SignMagnitude, Text::Int, ScaleOf::Fixed, 1, " W"},
        // Always signed, whatever the inverter's sign flag says.
        FixedScaleField(first + 4, o.pf, Value::Signed, 10000, ""),
        FixedScaleField(first + 5, o.freq, Value::Word, 100, " Hz"),
    };
}

// One phase's gain block: six plain words, then six 32-bit pairs.
using GainLabels = std::array<LabelRef, 12>;

std::vector<Field> gainFields(const GainLabels &g)
{
    std::vector<Field> out;
    for (int k = 0; k < 6; ++k)
        out.push_back(RawField(k, g[size_t(k)]));
    for (int k = 0; k < 6; ++k)
        out.push_back(Field{g[size_t(6 + k)], 6 + 2 * k, Value::Pair, Text::Int});
    return out;
}

const GainLabels kGainA = {&UI::Label_GainVconstA,  &UI::Label_GainIconstA,  &UI::Label_GainWconstA,
                           &UI::Label_GainVAconstA, &UI::Label_GainWTconstA, &UI::Label_GainPFconstA,
                           &UI::Label_GainVconst2A, &UI::Label_GainIconst2A, &UI::Label_GainWconst2A,
                           &UI::Label_GainVAconst2A, &UI::Label_GainWTconst2A, &UI::Label_GainPFconst2A};
const GainLabels kGainB = {&UI::Label_GainVconstB,  &UI::Label_GainIconstB,  &UI::Label_GainWconstB,
                           &UI::Label_GainVAconstB, &UI::Label_GainWTconstB, &UI::Label_GainPFconstB,
                           &UI::Label_GainVconst2B, &UI::Label_GainIconst2B, &UI::Label_GainWconst2B,
                           &UI::Label_GainVAconst2B, &UI::Label_GainWTconst2B, &UI::Label_GainPFconst2B};
const GainLabels kGainC = {&UI::Label_GainVconstC,  &UI::Label_GainIconstC,  &UI::Label_GainWconstC,
                           &UI::Label_GainVAconstC, &UI::Label_GainWTconstC, &UI::Label_GainPFconstC,
                           &UI::Label_GainVconst2C, &UI::Label_GainIconst2C, &UI::Label_GainWconst2C,
                           &UI::Label_GainVAconst2C, &UI::Label_GainWTconst2C, &UI::Label_GainPFconst2C};

// The serial number up to its first zero byte, serial characters only.
void showMeterSerial(Pass &p, const Reply &r)
{
    vcl::setCaption(p.w.Label_PowerMeter_SN, SerialCharsText(r, kMeterSerialBytes));
}

QStringList clockTexts(QString (*format)(int, int, int))
{
    QStringList texts;
    for (const quint16 a : WordEnds())
        for (const quint16 b : WordEnds())
            for (const quint16 c : WordEnds())
                texts << format(a, b, c);
    texts.removeDuplicates();
    return texts;
}

void showClock(Pass &p, const Reply &r)
{
    vcl::setCaption(p.w.Label_P3_Date, FormatCalendarDate(r.word(0), r.word(1), r.word(2)));
    vcl::setCaption(p.w.Label_P3_Time, FormatClockTime(r.word(3), r.word(4), r.word(5)));
}

ReaderDesc makePowerMeter()
{
    ReaderDesc d = DescribeReader("ReadPowerMeterInfo", &UI::Group_PowerMeterInfo, QStringLiteral("Meter..."));
    d.steps.push_back(ReadHR(3072, 7).then(&showMeterSerial));
    d.steps.push_back(ReadIR(258, 2).paint(
        {RevisionField(0, &UI::Label_PowerMeter_FW_Version), DateField(1, &UI::Label_PowerMeter_FW_Date)}));
    std::vector<Field> outputs12 = outputFields(0, {&UI::Label_PM_Volt1, &UI::Label_PM_Curr1, &UI::Label_PM_Power1,
                                                    &UI::Label_PM_PF1, &UI::Label_PM_Freq1});
    const std::vector<Field> output2 = outputFields(
        6, {&UI::Label_PM_Volt2, &UI::Label_PM_Curr2, &UI::Label_PM_Power2, &UI::Label_PM_PF2, &UI::Label_PM_Freq2});
    outputs12.insert(outputs12.end(), output2.begin(), output2.end());
    d.steps.push_back(ReadIR(512, 12).paint(outputs12));
    d.steps.push_back(ReadIR(576, 6).paint(outputFields(
        0, {&UI::Label_PM_Volt3, &UI::Label_PM_Curr3, &UI::Label_PM_Power3, &UI::Label_PM_PF3, &UI::Label_PM_Freq3})));
    d.steps.push_back(ReadHR(3586, 6).then(&showClock));
    d.steps.push_back(ReadIR(1056, 18).paint(gainFields(kGainA)));
    d.steps.push_back(ReadIR(1120, 18).paint(gainFields(kGainB)));
    d.steps.push_back(ReadIR(1184, 18).paint(gainFields(kGainC)));
    d.painted = {{{&UI::Label_PowerMeter_SN}, [] { return SerialRuns(kMeterSerialBytes); }},
                 // The meter's clock words as they stand, whatever they hold.
                 {{&UI::Label_P3_Date}, [] { return clockTexts(FormatCalendarDate); }},
                 {{&UI::Label_P3_Time}, [] { return clockTexts(FormatClockTime); }}};
    return d;
}

// Back to the inverter: the rate the ID tables hold for it, or, for an ID
// they do not cover (0 before a selection, 255 on Wi-Fi and the bridge), the
// rate that was in force before the switch.
void restoreInverter(Modbus &link, uint8_t savedId, int savedRate)
{
    RestoreSlave(link, savedId);
    if ((savedId < 1 || savedId > 254) && savedRate > 0) {
        link.Comm.SetRate(savedRate);
        link.View().setStatusPanel(1, QString::number(link.Comm.Baud));
    }
}

} // namespace

const ReaderDesc &PowerMeterReader()
{
    static const ReaderDesc d = makePowerMeter();
    return d;
}

PV_READER_CALL(PowerMeterInfo, PowerMeterReader)

int PowerMeterId(const QString &text)
{
    bool ok = false;
    const int id = text.trimmed().toInt(&ok, 10);
    return ok && id >= 1 && id <= 254 ? id : 0;
}

int AtPowerMeter(Modbus &link, int meterId, const std::function<int()> &talk)
{
    const uint8_t savedId = link.SlaveId;
    const int savedRate = link.Comm.Baud;
    link.SetBaud(kPowerMeterBaudIndex);
    link.SlaveId = uint8_t(meterId);
    const int result = talk();
    // Also when talking ended the cycle: a restarted cycle, Auto ID or the
    // upgrade that keep the port open must find the inverter addressed.
    restoreInverter(link, savedId, savedRate);
    return result;
}

int PollPowerMeter(TForm_Main &w, Modbus &link, quint8 stop, PowerMeterReaderFn reader)
{
    if (vcl::height(w.Group_PowerMeterInfo) <= kPowerMeterShownHeight)
        return 0;
    const int meterId = PowerMeterId(vcl::text(w.Combo_PowerMeter_ID));
    if (meterId == 0)
        return stop == 1 ? 1 : 0; // skipped, but a stop still ends the pass here
    return AtPowerMeter(link, meterId, [&] { return reader(w, link, stop); });
}

int PollPowerMeter(TForm_Main &w, Modbus &link, quint8 stop)
{
    return PollPowerMeter(w, link, stop, ReadPowerMeterInfo);
}

} // namespace pv::readers
