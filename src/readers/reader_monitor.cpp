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
#include <span>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Sets the label columns, the loop and the length of the read in makeEvents. PV_COL spells out 16
// labels by hand and must be changed with it: a larger number here would leave array entries
// without a label.
constexpr int kMonitorRecords = 16;

// The label is a member pointer resolved against the pass's own window, which lets the tables
// below be constants that know no window.
void show(Pass &p, LabelRef label, const QString &text)
{
    vcl::setCaption(p.w.*label, text);
}

// "V" and the two bytes' tens and units: 0x0117 V01.23, 0xFF00 V255.00.
QString monitorVersionText(quint16 word)
{
    // The tens are not cut to one digit: 0xFF is 255, which gives 25 and 5, hence three digits
    // before the point.
    const int high = word >> 8, low = word & 0xFF;
    return QStringLiteral("V%1%2.%3%4").arg(high / 10).arg(high % 10).arg(low / 10).arg(low % 10);
}

// Hours and minutes of a signed count of seconds: 5時間7分.
QString runningTime(qint32 seconds)
{
    // Leftover seconds are dropped: 18420 gives 5 and 7, and so does 18479. Division truncates
    // toward zero, so -90 seconds gives 0 hours and -1 minutes.
    return QStringLiteral("%1時間%2分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// Tenths of a word taken in hundredths: 1239 gives 12.3, not 12.4.
QString hundredthsAsTenths(quint16 word)
{
    // The integer division drops the last digit before the conversion, so the formatter has
    // nothing left to round up: 1239 becomes 123 and then 12.3.
    return FormatFloat1(float(word / 10));
}

// The labels a reply's words give each their text: a text is the word's
// format, and an empty one keeps what is shown.
struct WordText {
    LabelRef label;
    // Index into the reply, not a register address.
    int word;
    // A plain function pointer, so that showWords and declareWords use the same function and the
    // listed texts are those really shown.
    QString (*format)(quint16);
};

// The caller must have read enough words for the highest index in the rows. Rows are independent:
// one with an empty text is passed over and the rest are still shown.
void showWords(Pass &p, const Reply &r, std::span<const WordText> rows)
{
    for (const WordText &row : rows)
        if (QString text = row.format(r.word(row.word)); !text.isEmpty())
            show(p, row.label, text);
}

// Each row's label measured with its format at every word.
void declareWords(ReaderDesc &d, std::span<const WordText> rows)
{
    // The format pointer is copied into the lambda, which outlives the loop. All words are tried
    // because some formats are lookup tables: recoveryTime has its longest text at word 4, which a
    // sample of end values could miss.
    for (const WordText &row : rows)
        d.painted.push_back({{row.label}, [format = row.format] { return TextsOfEveryWord(format); }});
}

// Whole minutes first, then split: 7384 seconds are 123 minutes, shown as 2 Hour 3 Min. The count
// is taken as signed, so 0xFFFFFFFF is -1 second and shows as 0 Hour 0 Min.
QString outputTimeText(quint32 seconds)
{
    const qint32 minutes = qint32(seconds) / 60;
    return QStringLiteral("%1 Hour %2 Min.").arg(minutes / 60).arg(minutes % 60);
}

// The start date's bytes as shown: the pair's second word, then its first.
QString startDateText(quint32 pair)
{
    return FormatTimestamp4(quint8(pair >> 24), quint8(pair >> 16), quint8(pair >> 8), quint8(pair), 1);
}

// FormatFloat1 expects tenths, so the word goes in undivided: 2305 shows as 230.5.
QString wholeTenths(quint16 word)
{
    return FormatFloat1(float(word));
}

// Takes the raw word, as the text lists need, and reads it as two's complement: 0xFFF6 gives -10.
QString signedNumber(quint16 word)
{
    return QString::number(qint16(word));
}

void showSummaryTime(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_OutputTime, outputTimeText(r.pair(0)));
}

void showStartDate(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_StartTime, startDateText(r.pair(0)));
}

// The DC label gets the highest of words 0 to 3, compared as unsigned numbers; word 4 goes to the
// AC label as it is.
void showMaxima(Pass &p, const Reply &r)
{
    const quint16 dc = std::max({r.word(0), r.word(1), r.word(2), r.word(3)});
    show(p, &F::Label_VMR_VdcMax, wholeTenths(dc));
    show(p, &F::Label_VMR_VacMax, wholeTenths(r.word(4)));
}

// The comparison must be signed: as an unsigned word, -10 (0xFFF6) would beat 25. The cast back to
// an unsigned word loses nothing and lets signedNumber serve here and in the text list.
void showTemperature(Pass &p, const Reply &r)
{
    const qint16 t = std::max({r.signedWord(0), r.signedWord(1), r.signedWord(2), r.signedWord(3)});
    show(p, &F::Label_VMR_TempMax, signedNumber(quint16(t)));
}

// Words 2, 3 and 5 of the six-word reply are not shown.
const WordText kVersions[] = {{&F::Label_VMR_DspMCU, 0, monitorVersionText},
                              {&F::Label_VMR_RedMCU, 1, monitorVersionText},
                              {&F::Label_VMR_CommMCU, 4, monitorVersionText}};

// Five reads that do not depend on one another; no step leaves a flag or word for a later one. A
// label set by a callback instead of a WordText table needs its own entry in d.painted, made with
// the same format function.
ReaderDesc makeSummary()
{
    ReaderDesc d = DescribeReader("ReadMonitorSummary", &F::Group_VesmoraMM, QStringLiteral("Monitor..."));
    d.steps = {
        ReadIR(53254, 2).then(showSummaryTime), ReadIR(55808, 2).then(showStartDate),
        ReadIR(1114, 5).then(showMaxima),       ReadIR(1152, 4).then(showTemperature),
        ReadIR(1040, 6).then([](Pass &p, const Reply &r) { showWords(p, r, kVersions); }),
    };
    declareWords(d, kVersions);
    d.painted.push_back({{&F::Label_VMR_OutputTime}, [] { return TextsAtPairEnds(outputTimeText); }});
    d.painted.push_back({{&F::Label_VMR_StartTime}, [] { return TextsAtPairEnds(startDateText); }});
    d.painted.push_back({{&F::Label_VMR_VdcMax, &F::Label_VMR_VacMax}, [] { return TextsAtWordEnds(wholeTenths); }});
    d.painted.push_back({{&F::Label_VMR_TempMax}, [] { return TextsAtWordEnds(signedNumber); }});
    return d;
}

// ---- event tables

struct EventKind {
    const char *name;
    const char *progress;
    BlockRef block;
    // Indexed by record number: entry 0 shows record 0, start and duration side by side.
    std::array<LabelRef, kMonitorRecords> start;
    std::array<LabelRef, kMonitorRecords> duration;
};

// Pastes the two-digit suffixes 00 to 15 onto a label prefix, so the form's labels must be named
// with the leading zero.
#define PV_COL(P)                                                                                                     \
    {                                                                                                                 \
        &F::P##00, &F::P##01, &F::P##02, &F::P##03, &F::P##04, &F::P##05, &F::P##06, &F::P##07, &F::P##08,           \
            &F::P##09, &F::P##10, &F::P##11, &F::P##12, &F::P##13, &F::P##14, &F::P##15                               \
    }
// Row n - 1 belongs to table n of MonitorEventsReader and DeratingRecordArea, so the row order is
// fixed by that numbering. The Group_ names in the first row are labels like the others.
const EventKind kEventKinds[4] = {
    {"ReadThermalEvents", "OTP...", &F::Group_VMR_ThermalEvent, PV_COL(Group_VMR_ThmST), PV_COL(Group_VMR_ThmDT)},
    {"ReadOvpEvents", "OVP...", &F::Group_VMR_OpvEvent, PV_COL(Label_VMR_OpvST), PV_COL(Label_VMR_OpvDT)},
    {"ReadVinEvents", "Vin P...", &F::Group_VMR_VinEvent, PV_COL(Label_VMR_VinST), PV_COL(Label_VMR_VinDT)},
    {"ReadOvpLowEvents", "OVP Low...", &F::Group_VMR_OpvloEvent, PV_COL(Label_VMR_OpvloST), PV_COL(Label_VMR_OpvloDT)},
};
#undef PV_COL

// n picks both the labels and the register area, which keeps them together. One read brings all 16
// records.
ReaderDesc makeEvents(int n)
{
    // The callback below keeps this reference, which works because the table is static and lives
    // as long as the program.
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
    // Starts are listed as 32-bit pairs, durations as single words, matching what the callback
    // formats.
    d.painted = {{{k.start.begin(), k.start.end()}, [] { return TextsAtPairEnds(DeratingStartText); }},
                 {{k.duration.begin(), k.duration.end()}, [] { return TextsAtWordEnds(FormatSecondsHMS); }}};
    return d;
}

// ---- set points

// A trip time: 0.5 s steps from 0.5 s.
QString tripTime(quint16 word)
{
    // Word 0 is already half a second; word 3 gives 2.0.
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
    // 0 is apart from the table, so the steps count from word - 1: word 21 gives 0.8 + 0.20 =
    // 1.00.
    if (word == 0)
        return QStringLiteral("OFF");
    if (word <= 21)
        return FormatFloatN(float(0.8 + 0.01 * (word - 1)), 2);
    // The negative half runs back toward -0.80: word 22 gives -(1.2 - 0.21) = -0.99, word 41 gives
    // -(1.2 - 0.40) = -0.80.
    if (word <= 41)
        return FormatFloatN(float(-(1.2 - 0.01 * (word - 1))), 2);
    return std::nullopt;
}

// One volt per step from 110: word 5 shows 115 V.
QString overVoltage(quint16 word)
{
    return QStringLiteral("%1 V").arg(word + 110);
}

QString underVoltage(quint16 word)
{
    return QStringLiteral("%1 V").arg(word + 80);
}

// Steps of 0.1 Hz above the base: with 60.6, word 3 gives 60.9 Hz.
QString hertzFrom(double base, quint16 word)
{
    return FormatGeneral(base + 0.1 * word) + QStringLiteral(" Hz");
}

QString overFrequency60(quint16 word)
{
    return hertzFrom(60.6, word);
}

QString underFrequency60(quint16 word)
{
    return hertzFrom(58.2, word);
}

QString overFrequency50(quint16 word)
{
    return hertzFrom(50.5, word);
}

QString underFrequency50(quint16 word)
{
    return hertzFrom(48.5, word);
}

// 0 means off, so the lowest voltage is that of word 1, 107; word 4 gives 108.5.
QString voltDerate2(quint16 word)
{
    return word == 0 ? QStringLiteral("OFF") : FormatGeneral(106.5 + 0.5 * word);
}

// Words above 1 give an empty text, and showWords then leaves the label alone; outputDerate does
// the same.
QString singleOutput(quint16 word)
{
    return word == 0 ? QStringLiteral("OFF") : word == 1 ? QStringLiteral("ON") : QString();
}

QString outputDerate(quint16 word)
{
    return word == 0 ? QStringLiteral("0 %") : word == 1 ? QStringLiteral("50 %") : QString();
}

// Turns "beyond the table" into the empty text that WordText uses for keeping the label.
QString powerDerate(quint16 word)
{
    return powerFactorSuppression(word).value_or(QString());
}

QString voltDerate1(quint16 word)
{
    return word == 0 ? QStringLiteral("OFF") : QString::number(word);
}

// Hundredths above 0.85: word 10 gives 0.95.
QString phaseNoEffect(quint16 word)
{
    return FormatFloatN(float(0.85 + 0.01 * word), 2);
}

// Words 3, 4, 10 and 11 are left out because they hold the trip frequencies, shown from the two
// tables below. The highest index, 16, is the last of the 17 words read.
const WordText kSetPoints[] = {
    {&F::Label_VMR_SysOVR, 0, overVoltage},          {&F::Label_VMR_SysUVR, 1, underVoltage},
    {&F::Label_VMR_OVRUVRTime, 2, tripTime},         {&F::Label_VMR_OFRUFRTime, 5, tripTime},
    {&F::Label_VMR_RecoveryTime, 6, recoveryTime},   {&F::Label_VMR_SysVoltDerate2, 7, voltDerate2},
    {&F::Label_VMR_SingleOP, 8, singleOutput},       {&F::Label_VMR_OutputDerate, 9, outputDerate},
    {&F::Label_VMR_PowDerate, 14, powerDerate},      {&F::Label_VMR_SysVoltDerate1, 15, voltDerate1},
    {&F::Label_VMR_PhaseNoEffect, 16, phaseNoEffect},
};
// The trip frequencies of each grid frequency class.
const WordText kFrequencies60[] = {{&F::Label_VMR_SysOFR, 3, overFrequency60}, {&F::Label_VMR_SysUFR, 4, underFrequency60}};
// Writes the same two labels as the 60 Hz table from other words, so only one of the two may be
// applied in a pass.
const WordText kFrequencies50[] = {{&F::Label_VMR_SysOFR, 10, overFrequency50}, {&F::Label_VMR_SysUFR, 11, underFrequency50}};

void showSetPoints(Pass &p, const Reply &r)
{
    // The word comes from the step before. With class 0 neither table is applied: the two
    // frequency labels keep their text while the other set points are still shown.
    const int fclass = GridFrequencyClass(p.word);
    if (fclass == 60)
        showWords(p, r, kFrequencies60);
    else if (fclass == 50)
        showWords(p, r, kFrequencies50);
    showWords(p, r, kSetPoints);
}

ReaderDesc makeSetPoint()
{
    ReaderDesc d = DescribeReader("ReadMonitorSetPoint", &F::Group_VMR_SetPoint, QStringLiteral("SetPoint..."));
    d.steps = {
        // The pass's word stays 0 (no class) without a valid frequency.
        ReadIR(3332, 1).then([](Pass &p, const Reply &r) { p.word = r.word(0); }),
        ReadHR(25344, 17).endOnBadReply().then(showSetPoints),
    };
    // Both frequency tables are declared although a pass shows at most one, because the class is
    // known only once the grid frequency has been read.
    for (std::span<const WordText> rows : {std::span<const WordText>(kSetPoints), std::span<const WordText>(kFrequencies60),
                                           std::span<const WordText>(kFrequencies50)})
        declareWords(d, rows);
    return d;
}

// ---- energy

#define PV_DC(what) {&F::Label_VMR_##what##1, &F::Label_VMR_##what##2, &F::Label_VMR_##what##3, &F::Label_VMR_##what##4}
// PV_DC here builds the four label names of one quantity; further down the same name is defined
// anew for the three rows of one input.
const LabelRef kVdc[4] = PV_DC(Vdc);
const LabelRef kIdc[4] = PV_DC(Idc);
const LabelRef kPdc[4] = PV_DC(Pdc);
#undef PV_DC

QString wordNumber(quint16 word)
{
    return QString::number(word);
}

// Input n takes three consecutive words: n = 2 reads voltage, current and power from words 6, 7
// and 8.
#define PV_DC(n) {kVdc[n], 3 * n, wholeTenths}, {kIdc[n], 3 * n + 1, hundredthsAsTenths}, {kPdc[n], 3 * n + 2, wordNumber}
const WordText kDc[] = {PV_DC(0), PV_DC(1), PV_DC(2), PV_DC(3)};
#undef PV_DC
// Word 1 of the five-word reply is not shown.
const WordText kAc[] = {{&F::Label_VMR_Vac, 0, wholeTenths},
                        {&F::Label_VMR_Iac, 2, hundredthsAsTenths},
                        {&F::Label_VMR_Pac, 3, wordNumber},
                        {&F::Label_VMR_Fac, 4, hundredthsAsTenths}};

// Rounded to tenths in single precision.
QString todayText(quint32 hundredths)
{
    return FormatFloatN(float(double(float(hundredths)) * 0.01 + 0.05), 1);
}

// Whole kilowatt-hours: always ".0".
QString totalText(quint32 hundredths)
{
    // The cast cuts off the fraction after 0.05 is added, so 12399 gives 124.04 and shows 124.0,
    // while 12390 gives 123.95 and shows 123.0.
    return FormatFloatN(float(qint64(double(hundredths) * 0.01 + 0.05)), 1);
}

// Gives runningTime the 32-bit unsigned parameter the pair lists call for; values from 0x80000000
// up turn negative.
QString runningTimeOf(quint32 seconds)
{
    return runningTime(qint32(seconds));
}

// pair() counts in words: pair(0) is words 0 and 1, the energy, and pair(2) is words 2 and 3, the
// time.
void showToday(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_EnergyToday, todayText(r.pair(0)));
    show(p, &F::Label_VMR_TimeToday, runningTimeOf(r.pair(2)));
}

void showTotal(Pass &p, const Reply &r)
{
    show(p, &F::Label_VMR_EnergyAcc, totalText(r.pair(0)));
    show(p, &F::Label_VMR_TimeAcc, runningTimeOf(r.pair(2)));
}

// The 12 words of the first read are four inputs at three words each. Today's four words end at
// 1075 and the totals follow at 1076.
ReaderDesc makeEnergy()
{
    ReaderDesc d = DescribeReader("ReadMonitorEnergy", &F::Group_VMR_Energy, QStringLiteral("Energy..."));
    d.steps = {ReadIR(3360, 12).then([](Pass &p, const Reply &r) { showWords(p, r, kDc); }),
               ReadIR(3328, 5).then([](Pass &p, const Reply &r) { showWords(p, r, kAc); }),
               ReadIR(1072, 4).then(showToday), ReadIR(1076, 4).then(showTotal)};
    declareWords(d, kDc);
    declareWords(d, kAc);
    d.painted.push_back({{&F::Label_VMR_EnergyToday}, [] { return TextsAtPairEnds(todayText); }});
    d.painted.push_back({{&F::Label_VMR_EnergyAcc}, [] { return TextsAtPairEnds(totalText); }});
    d.painted.push_back({{&F::Label_VMR_TimeToday, &F::Label_VMR_TimeAcc}, [] { return TextsAtPairEnds(runningTimeOf); }});
    return d;
}

} // namespace

// In hundredths of a hertz, with the limits themselves left out: 5998 gives 60 and 5499 gives 50,
// but 4500, 5500 and 6500 give 0.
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
    // All four descriptors are built on the first call, whichever table is asked for, and live
    // until the program ends, so the returned reference stays valid. n must be 1 to 4.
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
