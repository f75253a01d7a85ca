// The service, maintenance and protocol sequences of the executor: constant
// voltage, time slots, energy and default resets, the power-limit preset,
// the flags, the Wi-Fi bit, the lifetime energy, the dry-contact and fan
// tests, the shadow-MPPT windows and the protocol switch. Steps as data for
// the step runner.

#include "app/mainwindow.h"
#include "app/steprunner.h"

namespace pv::steps {

namespace {

constexpr quint16 kWifiEnabledBit = 0x0040;
constexpr quint16 kFanDutyForced = 0x8000;
constexpr quint32 kRelay1Mode = 52738;
constexpr quint16 kRelayModePowerProduction = 2;
constexpr quint32 kProtocolRegister = 802;

// Two characters of a model name in one register, the first in the high byte.
constexpr quint16 charPair(const char *text, int k)
{
    return quint16(quint8(text[2 * k]) << 8 | quint8(text[2 * k + 1]));
}
constexpr const char kPresetModel[] = "P3.0_473";

std::optional<quint16> wifiToggled(Run &run)
{
    return quint16(run.words[0] ^ kWifiEnabledBit);
}

std::optional<quint16> fanDutyForced(Run &run)
{
    return quint16(run.window.FanDutyCache + kFanDutyForced);
}

// The mode relay 1 had before the test; a second "ON" keeps the first one,
// which is the mode to go back to.
void saveRelay1Mode(Run &run)
{
    std::optional<quint16> &saved = run.window.DryContactSavedMode[run.link.SlaveId];
    if (!saved)
        saved = run.words[0];
}

std::optional<quint16> savedRelay1Mode(Run &run)
{
    const std::optional<quint16> saved = run.window.DryContactSavedMode[run.link.SlaveId];
    if (!saved)
        run.line(QStringLiteral("no relay 1 mode saved by the test, HR %1 left as it is").arg(kRelay1Mode));
    return saved;
}

void relay1ModeRestored(Run &run)
{
    run.window.DryContactSavedMode[run.link.SlaveId].reset();
}

const Step kConstVoltOnSteps[] = {Hr(824, 0), Hr(825, 0x0400)};

const Step kTimeSlotSteps[] = {HrAtSlot(0, From::Value), HrAtSlot(1, From::Aux)};

const Step kClearEnergySteps[] = {CoilOn(24628), Wait(500), CoilOn(24629)};

const Step kReturnToDefaultCloudSteps[] = {
    CoilOn(24628), Wait(500), CoilOn(24629), Wait(500), CoilOn(24624), Wait(500),
    CoilOn(24597), Wait(500), CoilOn(24643), Wait(500),
    Hr(60416, 0x0200), Hr(60416, 0x0400),
    // The cloud registers open with the guard word at index 0xFF00.
    Hr(60566, 0xFF00), Hr(60567, From::SaveGuard),
    Repeat(20, 2), Hr(60566, From::Index), Hr(60567, 0),
};

const Step kPowerLimit2500Steps[] = {
    Hr(33595, 2500), Wait(200),
    Hr(44032, charPair(kPresetModel, 0)), Wait(200),
    Hr(44033, charPair(kPresetModel, 1)), Wait(200),
    Hr(44034, charPair(kPresetModel, 2)), Wait(200),
    Hr(44035, charPair(kPresetModel, 3)), Wait(200),
    Hr(44036, 0), Hr(44037, 0), Hr(44038, 0), Hr(44039, 0),
};

const Step kSetAllFlagsSteps[] = {
    CoilOn(24592), Wait(200), CoilOn(24593), Wait(200), CoilOn(24594), Wait(200),
    CoilOn(24596), Wait(500), Hr(24665, From::SaveGuard), SayIfAllTaken("OK"),
};

const Step kWifiToggleSteps[] = {ReadHr(60417), HrHook(60417, &wifiToggled)};

const Step kLifetimeEnergySteps[] = {Hr(44224, From::Low32), Hr(44225, From::High32)};

// The relay's mode comes from the inverter, never from its label: without a
// valid read the test does not start.
const Step kDryContactOnSteps[] = {
    ReadHr(kRelay1Mode).failEnds().andThen(&saveRelay1Mode),
    Hr(kRelay1Mode, kRelayModePowerProduction).failEnds(),
    Hr(52742, 1).failEnds(),
};

const Step kDryContactOffSteps[] = {
    HrHook(kRelay1Mode, &savedRelay1Mode).failEnds().andThen(&relay1ModeRestored),
    Hr(52742, 0).failEnds(),
};

const Step kReturnToDefaultSteps[] = {CoilOn(24597).failEnds(), CoilOn(24645).failEnds()};

const Step kFanTestOnSteps[] = {Hr(824, 32).failEnds(), Wait(200), HrHook(807, &fanDutyForced).failEnds()};

const Step kFanTestOffSteps[] = {Hr(807, 0).failEnds(), Wait(200), Hr(824, 0).failEnds()};

constexpr std::array<Step, 3> shadowWindow(quint32 first)
{
    return {Hr(first, From::Value).failEnds(), Wait(200), Hr(first + 1, From::Aux).failEnds()};
}
constexpr auto kShadow1Steps = shadowWindow(48432);
constexpr auto kShadow2Steps = shadowWindow(48436);
constexpr auto kShadow3Steps = shadowWindow(48440);

// 0: the maker's own register map; 5: SunSpec.
constexpr std::array<Step, 4> protocolSwitch(quint16 protocol)
{
    return {
        Hr(kProtocolRegister, protocol).failEnds().only(Mode::Single),
        EachFound(1).only(Mode::Broadcast),
        Hr(kProtocolRegister, protocol).failEnds(),
        Say("Check Protocol Please"),
    };
}
constexpr auto kToOwnProtocolSteps = protocolSwitch(0);
constexpr auto kToSunSpecSteps =
    JoinSteps(std::array{Ask("Are you sure to change protocol?", "Warning")}, protocolSwitch(5));

} // namespace

const Sequence kConstVoltOn{"Constant voltage on", kConstVoltOnSteps};
const Sequence kTimeSlot{"Time slot", kTimeSlotSteps};
const Sequence kClearEnergy{"Clear energy and runtime", kClearEnergySteps};
const Sequence kReturnToDefaultCloud{"Return to default", kReturnToDefaultCloudSteps};
const Sequence kPowerLimit2500{"Power limit 2.5K", kPowerLimit2500Steps};
const Sequence kSetAllFlags{"Set all flags", kSetAllFlagsSteps};
const Sequence kWifiToggle{"Wi-Fi on/off", kWifiToggleSteps};
const Sequence kLifetimeEnergy{"Lifetime energy", kLifetimeEnergySteps};
const Sequence kDryContactOn{"Dry-contact test on", kDryContactOnSteps};
const Sequence kDryContactOff{"Dry-contact test off", kDryContactOffSteps};
const Sequence kReturnToDefault{"Return to default", kReturnToDefaultSteps};
const Sequence kFanTestOn{"Fan test on", kFanTestOnSteps};
const Sequence kFanTestOff{"Fan test off", kFanTestOffSteps};
const Sequence kShadowMppt1{"Shadow MPPT slot 1", kShadow1Steps};
const Sequence kShadowMppt2{"Shadow MPPT slot 2", kShadow2Steps};
const Sequence kShadowMppt3{"Shadow MPPT slot 3", kShadow3Steps};
const Sequence kToSunSpec{"Protocol to SunSpec", kToSunSpecSteps};
const Sequence kToOwnProtocol{"Protocol back", kToOwnProtocolSteps};

} // namespace pv::steps
