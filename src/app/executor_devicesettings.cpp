// Device-setting sequences of the executor: the communication-loss mode with
// the set point it resets, the fan noise level and its on/off bit, the
// maximum apparent power with its two enable coils around it, the
// enter-service "Energize" command, DC inputs 1 and 2, the battery box tests
// and reset, the hybrid model type and the AC-coupling flags. Steps as data
// for the step runner; a transport failure of any request ends the cycle.

#include "app/mainwindow.h"
#include "app/steprunner.h"

#include <QRadioButton>

namespace pv::steps {

namespace {

constexpr quint32 kModeRegister = 25412;
constexpr quint32 kCommProtectSetP = 25422;
constexpr quint32 kCommProtectSetQ = 25423;
constexpr quint16 kFullP = 100;
constexpr quint16 kSubModeP = 1;
constexpr quint32 kFanNoise = 25426;
constexpr quint16 kFanNoiseOn = 0x8000;
constexpr int kFanNoiseStep = 20; // percent per item
constexpr quint32 kApparentPowerChoice = 24858;
constexpr quint32 kApparentPowerCoilA = 24593;
constexpr quint32 kApparentPowerCoilB = 24594;
constexpr quint16 kApparentPowerCodes[] = {1241, 1242, 1243};
constexpr quint32 kEnterService = 48160;

bool continuesWithSetPoints(const Run &run)
{
    return run.cmd.value == 2 || run.cmd.value == 3;
}

// Continuing with P leaves Q at 0; continuing with Q gives P its full 100 %.
std::optional<quint16> qSetPointReset(Run &run)
{
    return continuesWithSetPoints(run) && run.cmd.aux == kSubModeP ? std::optional<quint16>(0) : std::nullopt;
}

std::optional<quint16> pSetPointReset(Run &run)
{
    return continuesWithSetPoints(run) && run.cmd.aux != kSubModeP ? std::optional<quint16>(kFullP) : std::nullopt;
}

// The level in percent in the low bits, the on/off state of the radio in bit 15.
std::optional<quint16> fanNoiseLevel(Run &run)
{
    const int level = qint16(run.cmd.value) * kFanNoiseStep;
    return quint16(level + (run.window.Radio_FanNoiseCtrl_ON->isChecked() ? kFanNoiseOn : 0));
}

std::optional<quint16> fanNoiseSwitched(Run &run)
{
    const quint16 word = run.words[0];
    return run.cmd.value == 1 ? quint16(word | kFanNoiseOn) : quint16(word & ~kFanNoiseOn);
}

// An item outside the table writes no rating; the coils still go off and on.
std::optional<quint16> apparentPowerCode(Run &run)
{
    const int item = qint16(run.cmd.value);
    if (item < 0 || item >= int(std::size(kApparentPowerCodes)))
        return std::nullopt;
    return kApparentPowerCodes[item];
}

const Step kCommProtectSteps[] = {
    Hr(kModeRegister, From::Value).failEnds(),
    Wait(500),
    HrHook(kCommProtectSetQ, &qSetPointReset).failEnds(),
    HrHook(kCommProtectSetP, &pSetPointReset).failEnds(),
};

const Step kFanNoiseLevelSteps[] = {HrHook(kFanNoise, &fanNoiseLevel).failEnds()};

// The bit is changed in the word the inverter holds: without a valid read
// nothing is written.
const Step kFanNoiseSwitchSteps[] = {
    ReadHr(kFanNoise).failEnds(),
    HrHook(kFanNoise, &fanNoiseSwitched).failEnds(),
};

const Step kApparentPowerSteps[] = {
    CoilOff(kApparentPowerCoilA).failEnds(), Wait(200),
    CoilOff(kApparentPowerCoilB).failEnds(), Wait(500),
    HrHook(kApparentPowerChoice, &apparentPowerCode).failEnds(), Wait(500),
    CoilOn(kApparentPowerCoilA).failEnds(), Wait(200),
    CoilOn(kApparentPowerCoilB).failEnds(),
};

const Step kEnergizeSteps[] = {
    Hr(kEnterService, 2).failEnds(),
    Wait(500),
    Hr(kEnterService, 0x8001).failEnds(),
};

// DC inputs 1 and 2 of the K46P: their string layout, then stored.
const Step kEnableDc12Steps[] = {
    Hr(48931, 0x0909).failEnds(), Hr(48932, 0).failEnds(), Hr(48933, 0).failEnds(),
    Wait(2000),
    Hr(24665, From::SaveGuard).failEnds(),
};

// The battery extension unit's test registers.
const Step kBoxInitSteps[] = {
    Hr(32785, 1).failEnds(), Wait(200), Hr(32789, 1).failEnds(), Wait(200),
    Hr(32790, 1).failEnds(), Wait(200), Hr(32782, 1).failEnds(), Wait(200),
    Hr(32781, 0).failEnds(), Wait(200), Hr(32788, 0).failEnds(), Wait(200),
    Hr(32793, 0).failEnds(), Wait(200),
};
const Step kBoxCommTestSteps[] = {
    Hr(32781, 1).failEnds(), Wait(200), Hr(32782, 1).failEnds(), Wait(200),
    Hr(32793, 1).failEnds(), Wait(200), Hr(32788, 0).failEnds(),
};
const Step kBoxRelayTestSteps[] = {
    Hr(32781, 0).failEnds(), Wait(200), Hr(32782, 1).failEnds(), Wait(200),
    Hr(32793, 0).failEnds(), Wait(200), Hr(32788, 1).failEnds(),
};

// The battery settings back to their defaults.
const Step kBatteryResetSteps[] = {
    Hr(33597, 0).failEnds(),     Hr(25617, 0).failEnds(), Hr(25619, 0).failEnds(), Hr(25620, 1).failEnds(),
    Hr(25621, 30000).failEnds(), Hr(48496, 0).failEnds(), Hr(48497, 0).failEnds(), Hr(48498, 0).failEnds(),
    Hr(48499, 0).failEnds(),     Hr(25627, 0).failEnds(), Hr(25367, 1).failEnds(), Hr(25368, 1).failEnds(),
    Hr(25369, 1).failEnds(),     Hr(25372, 0).failEnds(), Hr(25374, 0).failEnds(),
};

// The three words of each hybrid model type, by the model box's item.
struct HybridModel {
    quint16 rating, variant, code;
};
constexpr HybridModel kHybridModels[] = {
    {0, 0, 0},         {30210, 0, 0}, {45220, 0, 0}, {55403, 0, 0}, {55403, 1, 30010},
    {55403, 1, 60020}, {0, 0, 0},     {30210, 0, 0}, {45220, 0, 0},
};

// An item outside the table writes nothing.
template <quint16 HybridModel::*Word>
std::optional<quint16> hybridModelWord(Run &run)
{
    const int item = qint16(run.cmd.value);
    if (item < 0 || item >= int(std::size(kHybridModels)))
        return std::nullopt;
    return kHybridModels[item].*Word;
}

const Step kHybridModelSteps[] = {
    HrHook(33597, &hybridModelWord<&HybridModel::rating>).failEnds(),
    HrHook(25659, &hybridModelWord<&HybridModel::variant>).failEnds(),
    HrHook(24896, &hybridModelWord<&HybridModel::code>).failEnds(),
};

// One bit of the AC-coupling word the inverter holds: set for 1, cleared
// for 0, any other value writes the word back as read.
template <quint16 Bit>
std::optional<quint16> acCouplingFlag(Run &run)
{
    const quint16 word = run.words[0];
    if (run.cmd.value == 1)
        return quint16(word | Bit);
    if (run.cmd.value == 0)
        return quint16(word & ~Bit);
    return word;
}

constexpr quint32 kAcCouplingWord = 25675;
const Step kAcCouplingTestModeSteps[] = {
    ReadHr(kAcCouplingWord).failEnds(),
    HrHook(kAcCouplingWord, &acCouplingFlag<0x0800>).failEnds(),
};
const Step kAcCouplingReleaseSteps[] = {
    ReadHr(kAcCouplingWord).failEnds(),
    HrHook(kAcCouplingWord, &acCouplingFlag<0x8000>).failEnds(),
};

} // namespace

const Sequence kEnableDc12{"DC1/2 enable", kEnableDc12Steps};
const Sequence kBoxInitSetting{"Battery box init setting", kBoxInitSteps};
const Sequence kBoxCommTest{"Battery box communication test", kBoxCommTestSteps};
const Sequence kBoxRelayTest{"Battery box relay test", kBoxRelayTestSteps};
const Sequence kBatteryReset{"Battery reset", kBatteryResetSteps};
const Sequence kHybridModelType{"Hybrid model type", kHybridModelSteps};
const Sequence kAcCouplingTestMode{"AC-coupling test mode", kAcCouplingTestModeSteps};
const Sequence kAcCouplingRelease{"AC-coupling permanent-fault release", kAcCouplingReleaseSteps};
const Sequence kCommProtect{"Communication-loss mode", kCommProtectSteps};
const Sequence kFanNoiseLevel{"Fan noise level", kFanNoiseLevelSteps};
const Sequence kFanNoiseSwitch{"Fan noise on/off", kFanNoiseSwitchSteps};
const Sequence kApparentPower{"Maximum apparent power", kApparentPowerSteps};
const Sequence kEnergize{"Enter service: Energize", kEnergizeSteps};

} // namespace pv::steps
