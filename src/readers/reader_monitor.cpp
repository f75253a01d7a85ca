// The OEM monitor page. Every text is in one fixed number format ("."
// whatever the locale) and carries no unit unless said; no font colour is
// set. The start date is the page's one 32-bit value stored high word first.

#include "readers/reader_monitor.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "readers/reader_derating.h"

#include <QLabel>

#include <algorithm>
#include <array>
#include <optional>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr int kMonitorRecords = 16;

void show(Pass &p, LabelRef label, const QString &text)
{
    vcl::setCaption(p.w.*label, text);
}

// "V" and the two bytes' tens and units: 0x0117 V01.23, 0xFF00 V255.00.
QString monitorVersionText(quint16 word)
{
    const int high = word >> 8, low = word & 0xFF;
    return QStringLiteral("V%1%2.%3%4").arg(high / 10).arg(high % 10).arg(low / 10).arg(low % 10);
}

// Hours and minutes of a signed count of seconds: 5時間7分.
QString runningTime(qint32 seconds)
{
    return QStringLiteral("%1時間%2分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// Tenths of a word taken in hundredths: 1239 gives 12.3, not 12.4.
QString hundredthsAsTenths(quint16 word)
{
    return FormatFloat1(float(word / 10));
}

void showSummaryTime(Pass &p, const Reply &r)
{
    const qint32 minutes = qint32(r.pair(0)) / 60;
    show(p, &F::Label_VMR_OutputTime, QStringLiteral("%1 Hour %2 Min.").arg(minutes / 60).arg(minutes % 60));
}

void showStartDate(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_StartTime, FormatTimestamp4(r.highByte(1), r.lowByte(1), r.highByte(0), r.lowByte(0), 1));
}

void showMaxima(Pass &p, const Reply &r)
{
    const quint16 dc = std::max({r.word(0), r.word(1), r.word(2), r.word(3)});
    show(p, &F::Label_VMR_VdcMax, FormatFloat1(float(dc)));
    show(p, &F::Label_VMR_VacMax, FormatFloat1(float(r.word(4))));
}

void showTemperature(Pass &p, const Reply &r)
{
    const qint16 t = std::max({r.signedWord(0), r.signedWord(1), r.signedWord(2), r.signedWord(3)});
    show(p, &F::Label_VMR_TempMax, QString::number(t));
}

void showVersions(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_DspMCU, monitorVersionText(r.word(0)));
    show(p, &F::Label_VMR_RedMCU, monitorVersionText(r.word(1)));
    show(p, &F::Label_VMR_CommMCU, monitorVersionText(r.word(4)));
}

ReaderDesc makeSummary()
{
    ReaderDesc d = DescribeReader("ReadMonitorSummary", &F::Group_VesmoraMM, QStringLiteral("Monitor..."));
    d.steps = {
        ReadIR(53254, 2).then(showSummaryTime), ReadIR(55808, 2).then(showStartDate),
        ReadIR(1114, 5).then(showMaxima),       ReadIR(1152, 4).then(showTemperature),
        ReadIR(1040, 6).then(showVersions),
    };
    return d;
}

// ---- event tables

struct EventKind {
    const char *name;
    const char *progress;
    BlockRef block;
    std::array<LabelRef, kMonitorRecords> start;
    std::array<LabelRef, kMonitorRecords> duration;
};

#define PV_COL(P)                                                                                                     \
    {                                                                                                                 \
        &F::P##00, &F::P##01, &F::P##02, &F::P##03, &F::P##04, &F::P##05, &F::P##06, &F::P##07, &F::P##08,           \
            &F::P##09, &F::P##10, &F::P##11, &F::P##12, &F::P##13, &F::P##14, &F::P##15                               \
    }
const EventKind kEventKinds[4] = {
    {"ReadThermalEvents", "OTP...", &F::Group_VMR_ThermalEvent, PV_COL(Group_VMR_ThmST), PV_COL(Group_VMR_ThmDT)},
    {"ReadOvpEvents", "OVP...", &F::Group_VMR_OpvEvent, PV_COL(Label_VMR_OpvST), PV_COL(Label_VMR_OpvDT)},
    {"ReadVinEvents", "Vin P...", &F::Group_VMR_VinEvent, PV_COL(Label_VMR_VinST), PV_COL(Label_VMR_VinDT)},
    {"ReadOvpLowEvents", "OVP Low...", &F::Group_VMR_OpvloEvent, PV_COL(Label_VMR_OpvloST), PV_COL(Label_VMR_OpvloDT)},
};
#undef PV_COL

ReaderDesc makeEvents(int n)
{
    const EventKind &k = kEventKinds[n - 1];
    ReaderDesc d = DescribeReader(k.name, k.block, QString::fromLatin1(k.progress));
    d.steps = {
        ReadIR(DeratingRecordArea(n), kMonitorRecords * kDeratingRecordWords)
            .endOnBadReply()
            .then([&k](Pass &p, const Reply &r) {
                // Record by record, the start before the duration.
                for (int row = 0; row < kMonitorRecords; ++row) {
                    show(p, k.start[size_t(row)], DeratingRecordStart(r, row));
                    show(p, k.duration[size_t(row)], FormatSecondsHMS(DeratingRecordSeconds(r, row)));
                }
            }),
    };
    d.painted = {{{k.start.begin(), k.start.end()}, [] { return TextsAtPairEnds(DeratingStartText); }},
                 {{k.duration.begin(), k.duration.end()}, [] { return TextsAtWordEnds(FormatSecondsHMS); }}};
    return d;
}

// ---- set points

// A trip time: 0.5 s steps from 0.5 s.
QString tripTime(quint16 word)
{
    return FormatFloatN(float(word * 0.5 + 0.5), 1) + QStringLiteral(" 秒");
}

QString recoveryTime(quint16 word)
{
    static const char *const kTexts[] = {"10 秒", "60 秒", "150 秒", "300 秒", "0xAA55(Set)"};
    return word < std::size(kTexts) ? QString::fromUtf8(kTexts[word]) : QStringLiteral("??");
}

// Constant power-factor suppression: 1..21 0.80..1.00, 22..41 -0.99..-0.80;
// nullopt for a word beyond the table.
std::optional<QString> powerFactorSuppression(quint16 word)
{
    if (word == 0)
        return QStringLiteral("OFF");
    if (word <= 21)
        return FormatFloatN(float(0.8 + 0.01 * (word - 1)), 2);
    if (word <= 41)
        return FormatFloatN(float(-(1.2 - 0.01 * (word - 1))), 2);
    return std::nullopt;
}

void showSetPoints(Pass &p, const Reply &r)
{
    const int fclass = GridFrequencyClass(p.word);
    show(p, &F::Label_VMR_SysOVR, QStringLiteral("%1 V").arg(r.word(0) + 110));
    show(p, &F::Label_VMR_SysUVR, QStringLiteral("%1 V").arg(r.word(1) + 80));
    show(p, &F::Label_VMR_OVRUVRTime, tripTime(r.word(2)));
    if (fclass == 60) {
        show(p, &F::Label_VMR_SysOFR, FormatGeneral(60.6 + 0.1 * r.word(3)) + QStringLiteral(" Hz"));
        show(p, &F::Label_VMR_SysUFR, FormatGeneral(58.2 + 0.1 * r.word(4)) + QStringLiteral(" Hz"));
    } else if (fclass == 50) {
        show(p, &F::Label_VMR_SysOFR, FormatGeneral(50.5 + 0.1 * r.word(10)) + QStringLiteral(" Hz"));
        show(p, &F::Label_VMR_SysUFR, FormatGeneral(48.5 + 0.1 * r.word(11)) + QStringLiteral(" Hz"));
    }
    show(p, &F::Label_VMR_OFRUFRTime, tripTime(r.word(5)));
    show(p, &F::Label_VMR_RecoveryTime, recoveryTime(r.word(6)));
    show(p, &F::Label_VMR_SysVoltDerate2,
         r.word(7) == 0 ? QStringLiteral("OFF") : FormatGeneral(106.5 + 0.5 * r.word(7)));
    if (r.word(8) <= 1)
        show(p, &F::Label_VMR_SingleOP, r.word(8) == 0 ? QStringLiteral("OFF") : QStringLiteral("ON"));
    if (r.word(9) <= 1)
        show(p, &F::Label_VMR_OutputDerate, r.word(9) == 0 ? QStringLiteral("0 %") : QStringLiteral("50 %"));
    if (const auto pf = powerFactorSuppression(r.word(14)))
        show(p, &F::Label_VMR_PowDerate, *pf);
    show(p, &F::Label_VMR_SysVoltDerate1, r.word(15) == 0 ? QStringLiteral("OFF") : QString::number(r.word(15)));
    show(p, &F::Label_VMR_PhaseNoEffect, FormatFloatN(float(0.85 + 0.01 * r.word(16)), 2));
}

ReaderDesc makeSetPoint()
{
    ReaderDesc d = DescribeReader("ReadMonitorSetPoint", &F::Group_VMR_SetPoint, QStringLiteral("SetPoint..."));
    d.steps = {
        // The pass's word stays 0 (no class) without a valid frequency.
        ReadIR(3332, 1).then([](Pass &p, const Reply &r) { p.word = r.word(0); }),
        ReadHR(25344, 17).endOnBadReply().then(showSetPoints),
    };
    return d;
}

// ---- energy

#define PV_DC(what) {&F::Label_VMR_##what##1, &F::Label_VMR_##what##2, &F::Label_VMR_##what##3, &F::Label_VMR_##what##4}
const LabelRef kVdc[4] = PV_DC(Vdc);
const LabelRef kIdc[4] = PV_DC(Idc);
const LabelRef kPdc[4] = PV_DC(Pdc);
#undef PV_DC

void showDc(Pass &p, const Reply &r)
{
    for (int n = 0; n < 4; ++n) {
        show(p, kVdc[n], FormatFloat1(float(r.word(3 * n))));
        show(p, kIdc[n], hundredthsAsTenths(r.word(3 * n + 1)));
        show(p, kPdc[n], QString::number(r.word(3 * n + 2)));
    }
}

void showAc(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_Vac, FormatFloat1(float(r.word(0))));
    show(p, &F::Label_VMR_Iac, hundredthsAsTenths(r.word(2)));
    show(p, &F::Label_VMR_Pac, QString::number(r.word(3)));
    show(p, &F::Label_VMR_Fac, hundredthsAsTenths(r.word(4)));
}

void showToday(Pass &p, const Reply &r)
{
    // Rounded to tenths in single precision.
    const float kwh = float(double(float(r.pair(0))) * 0.01 + 0.05);
    show(p, &F::Label_VMR_EnergyToday, FormatFloatN(kwh, 1));
    show(p, &F::Label_VMR_TimeToday, runningTime(qint32(r.pair(2))));
}

void showTotal(Pass &p, const Reply &r)
{
    // Whole kilowatt-hours: always ".0".
    const qint64 kwh = qint64(double(r.pair(0)) * 0.01 + 0.05);
    show(p, &F::Label_VMR_EnergyAcc, FormatFloatN(float(kwh), 1));
    show(p, &F::Label_VMR_TimeAcc, runningTime(qint32(r.pair(2))));
}

ReaderDesc makeEnergy()
{
    ReaderDesc d = DescribeReader("ReadMonitorEnergy", &F::Group_VMR_Energy, QStringLiteral("Energy..."));
    d.steps = {ReadIR(3360, 12).then(showDc), ReadIR(3328, 5).then(showAc), ReadIR(1072, 4).then(showToday),
               ReadIR(1076, 4).then(showTotal)};
    return d;
}

} // namespace

int GridFrequencyClass(quint16 f)
{
    if (f >= 5501 && f <= 6499)
        return 60;
    if (f >= 4501 && f <= 5499)
        return 50;
    return 0;
}

PV_READER(MonitorSummary, makeSummary)

const ReaderDesc &MonitorEventsReader(int n)
{
    static const ReaderDesc d[4] = {makeEvents(1), makeEvents(2), makeEvents(3), makeEvents(4)};
    return d[n - 1];
}

PV_READER(MonitorSetPoint, makeSetPoint)
PV_READER(MonitorEnergy, makeEnergy)

PV_READER_CALL(ThermalEvents, MonitorEventsReader, 1)
PV_READER_CALL(OvpEvents, MonitorEventsReader, 2)
PV_READER_CALL(VinEvents, MonitorEventsReader, 3)
PV_READER_CALL(OvpLowEvents, MonitorEventsReader, 4)

} // namespace pv::readers
