// Device-setting sequences of the executor: the communication-loss mode with
// the set point it resets, the fan noise level and its on/off bit, the
// maximum apparent power with its two enable coils around it, and the
// enter-service "Energize" command. Steps as data for the step runner.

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

} // namespace

const Sequence kCommProtect{"Communication-loss mode", kCommProtectSteps};
const Sequence kFanNoiseLevel{"Fan noise level", kFanNoiseLevelSteps};
const Sequence kFanNoiseSwitch{"Fan noise on/off", kFanNoiseSwitchSteps};
const Sequence kApparentPower{"Maximum apparent power", kApparentPowerSteps};
const Sequence kEnergize{"Enter service: Energize", kEnergizeSteps};

} // namespace pv::steps
