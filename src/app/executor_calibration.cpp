// The calibration codes of the executor: the channel choices, the two-point
// gain calibration of the DC inputs, AC outputs and bus halves (one low-point
// and one high-point procedure over the table of quantities, the AC voltage
// pair their one variant), repair mode, the string-current value, the save
// and the string-current gain check of every found inverter. Steps as data
// for the step runner; the hooks find their row by the code being run.

#include "app/calibration.h"

#include "app/mainwindow.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "platform/dialogs.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace pv::steps {

namespace {

constexpr quint32 kChannelSelect = 33536;
constexpr quint32 kWindowSelect = 800;
constexpr quint32 kFirstAdc = 1068;
constexpr quint32 kFirstGain = 33537; // slope, raw word, gain of each quantity
constexpr int kSecondVoltageSet = 3;  // its gains follow the power's
constexpr int kSecondVoltageOffset = 16;
constexpr quint32 kRepairCoil = 24609;
constexpr quint32 kStringChannel = 48929;
constexpr quint32 kStringValue = 48930;
constexpr quint32 kStoreRegister = 24665;
constexpr quint32 kGainCheckSelect = 48928;
constexpr quint32 kGainCheckWords = 53760;
constexpr int kGainCheckChannels = 12;
constexpr int kStrings = 20;
constexpr int kOneFixed = 4096; // 1.0 with 12 fractional bits

enum class Target : quint8 { Input, Output, Bus };

// One calibrated quantity: its codes, where its channel comes from, and
// which of the three gain triples (voltage, current, power) it sets.
struct PointRow {
    quint32 lowCode, highCode;
    Target target;
    int quantity; // 0 voltage, 1 current, 2 power
};

constexpr PointRow kPoints[] = {
    {1001, 1005, Target::Input, 0},  {1002, 1006, Target::Input, 1},  {1003, 1007, Target::Input, 2},
    {1011, 1015, Target::Output, 0}, {1012, 1016, Target::Output, 1}, {1013, 1017, Target::Output, 2},
    {1021, 1025, Target::Bus, 0},
};

constexpr quint32 slopeReg(int quantity)
{
    return kFirstGain + 3 * quint32(quantity);
}
constexpr quint32 rawReg(int quantity)
{
    return slopeReg(quantity) + 1;
}
constexpr quint32 gainReg(int quantity)
{
    return slopeReg(quantity) + 2;
}

// Run::words: what the ADC read brought from 0 on; what the checks computed
// for the writes from kOut on.
constexpr int kOut = 8;

const PointRow &rowOf(const Run &run)
{
    for (const PointRow &r : kPoints)
        if (run.cmd.code == r.lowCode || run.cmd.code == r.highCode)
            return r;
    return kPoints[0]; // only the table's codes reach these sequences
}

// The low point of one quantity as the record keeps it.
struct Record {
    int32_t *meter;
    int32_t *adc;
    int32_t *meter2 = nullptr; // the AC voltage's second set
    int32_t *adc2 = nullptr;
};

Record recordOf(Run &run, const PointRow &row)
{
    Modbus &link = run.link;
    OwnCalibRecords(link);
    switch (row.target) {
    case Target::Input: {
        DcCalibPoint &p = link.CalibInput[size_t(qBound(0, link.CalibInputIndex, 11))];
        int32_t DcCalibPoint::*const meters[] = {&DcCalibPoint::MeterLowV, &DcCalibPoint::MeterLowI,
                                                 &DcCalibPoint::MeterLowP};
        int32_t DcCalibPoint::*const adcs[] = {&DcCalibPoint::AdcLowV, &DcCalibPoint::AdcLowI, &DcCalibPoint::AdcLowP};
        return {&(p.*meters[row.quantity]), &(p.*adcs[row.quantity])};
    }
    case Target::Output: {
        AcCalibPoint &p = link.CalibOutput[size_t(qBound(0, link.CalibOutputIndex, 2))];
        if (row.quantity == 0)
            return {&p.MeterLowV, &p.AdcLowV, &p.MeterLowV2, &p.AdcLowV2};
        return row.quantity == 1 ? Record{&p.MeterLowI, &p.AdcLowI} : Record{&p.MeterLowP, &p.AdcLowP};
    }
    case Target::Bus: {
        BusCalibPoint &p = link.CalibBus[size_t(qBound(0, link.CalibBusIndex, 1))];
        return {&p.MeterLow, &p.AdcLow};
    }
    }
    return {nullptr, nullptr};
}

int channelOf(const Modbus &link, Target target)
{
    switch (target) {
    case Target::Input:
        return link.CalibInputIndex + 48;
    case Target::Output:
        return link.CalibOutputIndex;
    case Target::Bus:
        return link.CalibBusIndex + 64;
    }
    return 0;
}

std::optional<quint16> channelCode(Run &run)
{
    return quint16(channelOf(run.link, rowOf(run).target));
}

std::optional<quint16> secondSetCode(Run &run)
{
    return quint16(channelOf(run.link, Target::Output) + kSecondVoltageOffset);
}

qint32 meterOf(const Run &run)
{
    return qint16(run.cmd.value);
}

void refuseCalibration(const QString &text)
{
    dialogs().showMessage(text);
}

// Gains are unsigned fixed point; slopes may fall (two's complement).
bool fitsGain(qint64 gain)
{
    if (gain >= 0 && gain <= 0xFFFF)
        return true;
    refuseCalibration(QStringLiteral("Gain %1 does not fit its register: nothing sent").arg(gain));
    return false;
}

bool fitsSlope(qint64 slope)
{
    if (slope >= -32768 && slope <= 32767)
        return true;
    refuseCalibration(QStringLiteral("Slope %1 does not fit its register: nothing sent").arg(slope));
    return false;
}

// ---- low point

// words[0] (and words[3] for the AC voltage) is the raw ADC word; the gain
// is the reference over it in fixed point.
bool lowPointReady(Run &run)
{
    const bool pair = rowOf(run).target == Target::Output && rowOf(run).quantity == 0;
    const quint16 raw = run.words[0], raw2 = pair ? run.words[3] : quint16(1);
    if (raw == 0 || raw2 == 0) {
        refuseCalibration(QStringLiteral("Error - No ADC"));
        return false;
    }
    const qint64 gain = qint64(meterOf(run)) * kOneFixed / raw;
    const qint64 gain2 = qint64(meterOf(run)) * kOneFixed / raw2;
    if (!fitsGain(gain) || (pair && !fitsGain(gain2)))
        return false;
    run.words[kOut] = raw;
    run.words[kOut + 1] = quint16(gain);
    run.words[kOut + 2] = pair ? raw2 : 0;
    run.words[kOut + 3] = pair ? quint16(gain2) : 0;
    return true;
}

// Once every write of the point was taken: the record holds what the
// inverter now has.
void recordLowPoint(Run &run)
{
    const Record r = recordOf(run, rowOf(run));
    *r.meter = meterOf(run);
    *r.adc = run.words[kOut];
    if (r.meter2) {
        *r.meter2 = meterOf(run);
        *r.adc2 = run.words[kOut + 2];
    }
}

template <int K>
std::optional<quint16> computed(Run &run)
{
    return run.words[kOut + K];
}

// ---- high point

// Before anything is sent: a low point of this channel below the reference.
bool highPointAllowed(Run &run)
{
    const Record r = recordOf(run, rowOf(run));
    if (*r.adc == 0 || (r.adc2 && *r.adc2 == 0)) {
        refuseCalibration(QStringLiteral("Error - No low point of this channel"));
        return false;
    }
    if (meterOf(run) < *r.meter) {
        refuseCalibration(QStringLiteral("Error - High < Low"));
        return false;
    }
    return true;
}

std::optional<qint64> slopeOver(qint32 meter, qint32 lowMeter, quint16 raw, qint32 lowRaw)
{
    if (raw == 0) {
        refuseCalibration(QStringLiteral("Error - No ADC"));
        return std::nullopt;
    }
    if (raw == lowRaw) {
        refuseCalibration(QStringLiteral("Error - High ADC = Low ADC: nothing sent"));
        return std::nullopt;
    }
    const qint64 slope = (qint64(meter) - lowMeter) * kOneFixed / (qint64(raw) - lowRaw);
    if (!fitsSlope(slope))
        return std::nullopt;
    return slope;
}

bool highPointReady(Run &run)
{
    const Record r = recordOf(run, rowOf(run));
    const std::optional<qint64> slope = slopeOver(meterOf(run), *r.meter, run.words[0], *r.adc);
    if (!slope)
        return false;
    run.words[kOut] = quint16(*slope);
    if (r.adc2) {
        const std::optional<qint64> slope2 = slopeOver(meterOf(run), *r.meter2, run.words[3], *r.adc2);
        if (!slope2)
            return false;
        run.words[kOut + 1] = quint16(*slope2);
    }
    return true;
}

// ---- the procedures

// Every point selects its channel, lets the inverter settle and reads the
// quantity's raw word; what it writes is the table's.
constexpr std::array<Step, 4> selectAndRead(int quantity, quint16 words)
{
    return {HrHook(kChannelSelect, &channelCode).failEnds().mustBeTaken(),
            HrHook(kWindowSelect, &channelCode).failEnds().mustBeTaken(), Wait(500),
            ReadIr(kFirstAdc + quint32(quantity), words).failEnds()};
}

constexpr Step taken(quint32 reg, ValueHook hook)
{
    return HrHook(reg, hook).failEnds().mustBeTaken();
}

constexpr auto lowPoint(int quantity)
{
    return JoinSteps(selectAndRead(quantity, 1),
                     std::array<Step, 3>{Check(&lowPointReady), taken(rawReg(quantity), &computed<0>),
                                         taken(gainReg(quantity), &computed<1>).andThen(&recordLowPoint)});
}

constexpr auto highPoint(int quantity)
{
    return JoinSteps(std::array<Step, 1>{Check(&highPointAllowed)}, selectAndRead(quantity, 1),
                     std::array<Step, 2>{Check(&highPointReady), taken(slopeReg(quantity), &computed<0>)});
}

// The AC voltage reads both voltage words; the first set's gain also goes
// into the second set's own channel (code + 16), selected without the
// window select and without a wait.
constexpr auto kAcVoltLowSteps = JoinSteps(
    selectAndRead(0, 4),
    std::array<Step, 8>{Check(&lowPointReady), taken(rawReg(0), &computed<0>), taken(gainReg(0), &computed<1>),
                        taken(rawReg(kSecondVoltageSet), &computed<2>), taken(gainReg(kSecondVoltageSet), &computed<3>),
                        taken(kChannelSelect, &secondSetCode), taken(rawReg(kSecondVoltageSet), &computed<0>),
                        taken(gainReg(kSecondVoltageSet), &computed<1>).andThen(&recordLowPoint)});

constexpr auto kAcVoltHighSteps = JoinSteps(
    std::array<Step, 1>{Check(&highPointAllowed)}, selectAndRead(0, 4),
    std::array<Step, 5>{Check(&highPointReady), taken(slopeReg(0), &computed<0>),
                        taken(slopeReg(kSecondVoltageSet), &computed<1>), taken(kChannelSelect, &secondSetCode),
                        taken(slopeReg(kSecondVoltageSet), &computed<0>)});

constexpr auto kLowVolt = lowPoint(0);
constexpr auto kLowCurr = lowPoint(1);
constexpr auto kLowPower = lowPoint(2);
constexpr auto kHighVolt = highPoint(0);
constexpr auto kHighCurr = highPoint(1);
constexpr auto kHighPower = highPoint(2);

// ---- repair mode, string current, save

const Step kRepairOnSteps[] = {CoilOn(kRepairCoil).failEnds().mustBeTaken(), Wait(500),
                               Hr(kStringValue, 0).failEnds()};

const Step kRepairOffSteps[] = {CoilOff(kRepairCoil).failEnds().mustBeTaken(), Wait(500),
                                Hr(kStoreRegister, From::SaveGuard).failEnds().mustBeTaken(), Say("Done")};

bool stringInRange(Run &run)
{
    const int n = qint16(run.cmd.value);
    if (n >= 1 && n <= kStrings)
        return true;
    refuseCalibration(QStringLiteral("String %1 is not one of 1 to %2: nothing sent").arg(n).arg(kStrings));
    return false;
}

std::optional<quint16> stringChannel(Run &run)
{
    return quint16(run.cmd.value - 1);
}

const Step kStringCurrentSteps[] = {Check(&stringInRange), HrHook(kStringChannel, &stringChannel).failEnds().mustBeTaken(),
                                    Hr(kStringValue, From::Aux).failEnds()};

const Step kSaveSteps[] = {Hr(kStoreRegister, From::SaveGuard).failEnds().mustBeTaken(), Say("Save")};

// ---- string-current gain check

struct GainWords {
    quint16 h, b, l;
};
constexpr GainWords kExpectedA{4540, 228, 4556};
constexpr GainWords kExpectedB{5010, 135, 5010};

QString stringName(int channel)
{
    return QStringLiteral("PV%1_%2").arg(channel / 2 + 1).arg(channel % 2 == 0 ? QStringLiteral("A") : QStringLiteral("B"));
}

void gainLine(Run &run, const QString &line)
{
    MemoAddLine(run.window.List_ScGain, line);
}

bool startGainCheck(Run &run)
{
    LogView(run.window.List_ScGain).clear();
    vcl::setCaption(run.window.Label_ResultScGain, QStringLiteral("Test"));
    vcl::setFontColor(run.window.Label_ResultScGain, vcl::clBlue);
    run.tally = 0;
    run.failed = false;
    return true;
}

bool announceInverter(Run &run)
{
    gainLine(run, QStringLiteral("Inverter ID: %1").arg(run.link.SlaveId));
    return true;
}

void compareGains(Run &run)
{
    const GainWords &want = run.index % 2 == 0 ? kExpectedA : kExpectedB;
    const struct {
        const char *name;
        quint16 expected;
    } words[] = {{"_H", want.h}, {"_B", want.b}, {"_L", want.l}};
    for (int k = 0; k < 3; ++k) {
        const bool pass = run.words[size_t(k)] == words[k].expected;
        run.failed = run.failed || !pass;
        gainLine(run, stringName(run.index) + QLatin1String(words[k].name) +
                          (pass ? QStringLiteral(": Pass") : QStringLiteral(": Fail")));
    }
}

// A channel that could not be checked is no pass.
void noGainReply(Run &run)
{
    run.failed = true;
    gainLine(run, stringName(run.index) + QStringLiteral(": No reply"));
}

bool countInverter(Run &run)
{
    ++run.tally;
    return true;
}

bool showVerdict(Run &run)
{
    const bool pass = !run.failed && run.tally > 0;
    vcl::setCaption(run.window.Label_ResultScGain, pass ? QStringLiteral("Pass") : QStringLiteral("Fail"));
    vcl::setFontColor(run.window.Label_ResultScGain, pass ? vcl::clBlue : vcl::clRed);
    return true;
}

const Step kGainCheckSteps[] = {
    Check(&startGainCheck),
    EachFound(6),
    Check(&announceInverter),
    Repeat(kGainCheckChannels, 3),
    Hr(kGainCheckSelect, From::Index).failEnds(),
    Wait(500),
    ReadIr(kGainCheckWords, 3).failEnds().andThen(&compareGains).orElse(&noGainReply),
    Check(&countInverter),
    Check(&showVerdict),
    Say("Done"),
};

} // namespace

const Sequence kCalibLowVolt{"Calibration low point", kLowVolt};
const Sequence kCalibLowCurr{"Calibration low point", kLowCurr};
const Sequence kCalibLowPower{"Calibration low point", kLowPower};
const Sequence kCalibHighVolt{"Calibration high point", kHighVolt};
const Sequence kCalibHighCurr{"Calibration high point", kHighCurr};
const Sequence kCalibHighPower{"Calibration high point", kHighPower};
const Sequence kCalibAcVoltLow{"Calibration low point", kAcVoltLowSteps};
const Sequence kCalibAcVoltHigh{"Calibration high point", kAcVoltHighSteps};
const Sequence kRepairOn{"Repair mode on", kRepairOnSteps};
const Sequence kRepairOff{"Repair mode off", kRepairOffSteps};
const Sequence kStringCurrent{"String current calibration", kStringCurrentSteps};
const Sequence kCalibSave{"Save", kSaveSteps};
const Sequence kGainCheck{"String current gain check", kGainCheckSteps};

} // namespace pv::steps

namespace pv {

// The records are the selected inverter's: another inverter starts empty.
void OwnCalibRecords(Modbus &link)
{
    if (link.CalibRecordsOf == link.SlaveId)
        return;
    link.CalibInput = {};
    link.CalibOutput = {};
    link.CalibBus = {};
    link.CalibRecordsOf = link.SlaveId;
}

// Codes 1000, 1010, 1020: the channel later points work on. No request.
int ExecCalibChannel(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const int index = qint16(cmd.value);
    struct Choice {
        quint32 code;
        int32_t Modbus::*member;
        int count, offset;
    };
    static constexpr Choice kChoices[] = {
        {1000, &Modbus::CalibInputIndex, 12, 48},
        {1010, &Modbus::CalibOutputIndex, 3, 0},
        {1020, &Modbus::CalibBusIndex, 2, 64},
    };
    for (const Choice &c : kChoices) {
        if (cmd.code != c.code)
            continue;
        if (index < 0 || index >= c.count) {
            ReportCommandLine(window, QStringLiteral("Calibration channel %1 does not exist").arg(index));
            break;
        }
        link.*c.member = index;
        link.CalibChannel = index + c.offset;
        OwnCalibRecords(link);
    }
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
