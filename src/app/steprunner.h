#pragma once
#include "app/executorblocks.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <span>
#include <type_traits>

// Fixed command sequences as data, and the one runner that performs them.
//
// A sequence is a list of steps: a register or coil write, a plain wait, a
// read whose words later steps use (read-modify-write), a Yes/No question, a
// message, and two kinds of group that run the steps after them again: once
// per found inverter at its own ID and rate, or a number of times with an
// index. Each executor code that is such a sequence is one row of the
// after-lock table (executor.cpp) pointing at its Sequence.
//
// What the runner guarantees, so no sequence has to:
// - every write goes through ReportWriteResult: a write the inverter did not
//   take is one line in the event log and the status bar, and the run
//   remembers it (a Say step with onlyIfAllAccepted stays silent then);
// - a word is taken only from an accepted reply that carries every word
//   asked for; a read that brings none skips the rest of its group (the
//   rest of the sequence outside a group) with one line, so nothing that
//   depends on it is written;
// - a write marked mustBeTaken() that the inverter did not take ends the
//   run there with "partly written, not saved", so no guard word follows a
//   partial write;
// - a step marked failEnds() ends the executor with 1 at a transport
//   failure (the cycle ends); every other step is sent whatever the
//   inverter answered;
// - waits go through the clock seam;
// - the selected inverter's ID and rate are restored on every exit once a
//   walk has moved them;
// - the slot's code is cleared at the end, except when a step ended the
//   cycle.
//
// Adding a sequence: write its steps with the builders below (values from
// the slot, constants, or a hook where a value needs the window or a read),
// give it a Sequence, and add the row to the after-lock table in the order
// the codes are tested.
namespace pv::steps {

enum class Op : quint8 {
    WriteHr,   // HR reg := value, function 6
    WriteCoil, // coil reg := value (0xFF00 on, 0 off), function 5
    Wait,      // a plain sleep of ms
    Read,      // count words from reg with function 3 or 4 into Run::words
    Ask,       // Yes/No box: any answer but Yes ends the sequence, nothing more
    Say,       // a message box
    Tell,      // one line in the event log and the status bar
    EachFound, // the next `group` steps once per found inverter, in list order
    Repeat,    // the next `group` steps `count` times, Run::index 0, 1, ...
    Check,     // Step::check decides: false skips the rest (it says why)
};

// Which of the top panel's "Single"/"Broadcast" the step runs under.
enum class Mode : quint8 { Always, Single, Broadcast };

// Where a write's value comes from.
enum class From : quint8 {
    Const,     // Step::value
    Value,     // CmdValue
    Aux,       // CmdAux
    Low32,     // CmdValue32 (signed) remainder by 65536
    High32,    // CmdValue32 (signed) quotient by 65536
    SaveGuard, // the installation's SaveGuardWord
    SerialGuard, // the installation's SerialGuardWord
    Index,     // the Repeat group's index
    Hook,      // Step::hook; nullopt writes nothing (the hook says why)
};

struct Run;
// A value that needs the window or what the run read.
using ValueHook = std::optional<quint16> (*)(Run &run);
// After a valid read or an accepted write.
using ThenHook = void (*)(Run &run);
// A check of a Check step or of onlyWhen(): true lets the step run.
using CheckHook = bool (*)(Run &run);

struct Step {
    Op op = Op::Wait;
    quint32 reg = 0;
    bool slotReg = false; // reg is an offset to CmdRegister (writes and reads)
    From from = From::Const;
    quint16 value = 0;
    int ms = 0;
    int function = 3;   // Read
    quint16 count = 0;  // Read: words; Repeat: times
    quint8 into = 0;    // Read: the first of Run::words it fills (the rest are kept)
    int group = 0;      // EachFound, Repeat: the steps that follow it
    Mode mode = Mode::Always;
    bool fail1 = false;
    bool onlyIfAllAccepted = false; // Say
    // A write the inverter did not take ends the sequence (nothing after it
    // is sent) with the line "partly written, not saved".
    bool stopIfRefused = false;
    // Ask, Say; Read: its own line for a read without its words ("%1" the
    // space, "%2" the register, "%3" why), said in place of the runner's and
    // at a transport failure of a failEnds() read too.
    const char *text = "";
    const char *caption = "";       // Ask
    ValueHook hook = nullptr;
    ThenHook then = nullptr;
    CheckHook check = nullptr;    // Check; and onlyWhen(): the step runs only when true
    ThenHook otherwise = nullptr; // Read: a read without its words calls it and goes on

private:
    // A copy of the step with one field changed, so a table row reads as
    // its builder followed by what sets it apart. Defined before its callers:
    // clang evaluates them in constant expressions only so.
    template <class T>
    constexpr Step with(T Step::*field, std::type_identity_t<T> v) const
    {
        Step s = *this;
        s.*field = v;
        return s;
    }

public:
    // A transport failure of this request ends the executor with 1.
    constexpr Step failEnds() const { return with(&Step::fail1, true); }
    constexpr Step only(Mode m) const { return with(&Step::mode, m); }
    constexpr Step andThen(ThenHook h) const { return with(&Step::then, h); }
    // A read that brings no words calls h instead of skipping the rest.
    constexpr Step orElse(ThenHook h) const { return with(&Step::otherwise, h); }
    constexpr Step onlyWhen(CheckHook h) const { return with(&Step::check, h); }
    // The write must be taken for anything after it to be sent.
    constexpr Step mustBeTaken() const { return with(&Step::stopIfRefused, true); }
    // A read that brings no words says line (see text).
    constexpr Step saysNotRead(const char *line) const { return with(&Step::text, line); }

};

// ---- builders
constexpr Step Hr(quint32 reg, quint16 value)
{
    return {.op = Op::WriteHr, .reg = reg, .value = value};
}
constexpr Step Hr(quint32 reg, From from)
{
    return {.op = Op::WriteHr, .reg = reg, .from = from};
}
constexpr Step HrHook(quint32 reg, ValueHook hook)
{
    return {.op = Op::WriteHr, .reg = reg, .from = From::Hook, .hook = hook};
}
// HR CmdRegister + offset.
constexpr Step HrAtSlot(quint32 offset, From from, ValueHook hook = nullptr)
{
    return {.op = Op::WriteHr, .reg = offset, .slotReg = true, .from = from, .hook = hook};
}
constexpr Step CoilOn(quint32 coil)
{
    return {.op = Op::WriteCoil, .reg = coil, .value = 0xFF00};
}
constexpr Step CoilOff(quint32 coil)
{
    return {.op = Op::WriteCoil, .reg = coil, .value = 0};
}
constexpr Step Wait(int ms)
{
    return {.op = Op::Wait, .ms = ms};
}
constexpr Step ReadHr(quint32 reg, quint16 count = 1)
{
    return {.op = Op::Read, .reg = reg, .function = 3, .count = count};
}
// One word into Run::words[into], so that a later step can use the words
// of several reads.
constexpr Step ReadHrInto(quint32 reg, quint8 into)
{
    return {.op = Op::Read, .reg = reg, .function = 3, .count = 1, .into = into};
}
// Words from HR CmdRegister + offset.
constexpr Step ReadHrAtSlot(quint32 offset = 0, quint16 count = 1)
{
    return {.op = Op::Read, .reg = offset, .slotReg = true, .function = 3, .count = count};
}
constexpr Step ReadIr(quint32 reg, quint16 count)
{
    return {.op = Op::Read, .reg = reg, .function = 4, .count = count};
}
constexpr Step Ask(const char *text, const char *caption)
{
    return {.op = Op::Ask, .text = text, .caption = caption};
}
constexpr Step Say(const char *text)
{
    return {.op = Op::Say, .text = text};
}
constexpr Step Tell(const char *text)
{
    return {.op = Op::Tell, .text = text};
}
// "OK" only when every write of the run so far was taken.
constexpr Step SayIfAllTaken(const char *text)
{
    return {.op = Op::Say, .onlyIfAllAccepted = true, .text = text};
}
// A decision of a hook (no request): false skips the rest of its group.
constexpr Step Check(CheckHook hook)
{
    return {.op = Op::Check, .check = hook};
}
constexpr Step EachFound(int group)
{
    return {.op = Op::EachFound, .group = group};
}
constexpr Step Repeat(quint16 times, int group)
{
    return {.op = Op::Repeat, .count = times, .group = group};
}

// The steps of the parts one after the other, for a sequence built of pieces.
template <size_t... N>
constexpr std::array<Step, (N + ...)> JoinSteps(const std::array<Step, N> &...parts)
{
    std::array<Step, (N + ...)> out{};
    size_t i = 0;
    auto put = [&](const auto &part) {
        for (const Step &s : part)
            out[i++] = s;
    };
    (put(parts), ...);
    return out;
}

struct Sequence {
    const char *name; // in the event-log lines: "Return to default"
    std::span<const Step> steps;
};

// The state of one run, for hooks.
struct Run {
    static constexpr int kMaxWords = 16;
    TForm_Main &window;
    Modbus &link;
    const ExecSlot &cmd;
    const Sequence &sequence;
    std::array<quint16, kMaxWords> words{}; // the valid reads, from each read's `into` on
    int index = 0;
    bool allAccepted = true;
    // What a walk's hooks tally: the inverters seen, and whether one failed.
    int tally = 0;
    bool failed = false;
    // One line in the event log and the status bar: "ID n: <name>: text".
    void line(const QString &text) const;
};

// Runs the sequence on the pending command: 1 when a failEnds() step met a
// transport failure (the code stays set), else 0 with the code cleared.
// tally: what the run's hooks tallied (Run::tally), for a caller that acts
// on it.
int RunSequence(TForm_Main *window, ExecSlot &cmd, const Sequence &sequence, int *tally = nullptr);

// The sequences of the service, maintenance and protocol codes
// (executor_service.cpp) and of the grid-support codes 166, 595, 648 and
// 3648 (executor_gridsupport.cpp).
extern const Sequence kConstVoltOn;     // 10
extern const Sequence kTimeSlot;        // 36
extern const Sequence kClearEnergy;     // 40
extern const Sequence kReturnToDefaultCloud; // 41
extern const Sequence kPowerLimit2500;  // 42
extern const Sequence kSetAllFlags;     // 2459
extern const Sequence kWifiToggle;      // 6417
extern const Sequence kGridUnlock;      // 166
extern const Sequence kLifetimeEnergy;  // 300
extern const Sequence kDryContactOn;    // 417
extern const Sequence kDryContactOff;   // 418
extern const Sequence kMaxPowerEach;    // 595
extern const Sequence kReturnToDefault; // 645
extern const Sequence kFanTestOn;       // 8071
extern const Sequence kFanTestOff;      // 8070
extern const Sequence kToSunSpec;       // 800
extern const Sequence kToOwnProtocol;   // 801
extern const Sequence kShadowMppt1;     // 8432
extern const Sequence kShadowMppt2;     // 8436
extern const Sequence kShadowMppt3;     // 8440
extern const Sequence kQofUReference;   // 4868
extern const Sequence kAntiIslanding;   // 648
extern const Sequence kIslandingMode;   // 3648
// The device-setting codes (executor_devicesettings.cpp).
extern const Sequence kCommProtect;     // 5412
extern const Sequence kFanNoiseLevel;   // 5426
extern const Sequence kFanNoiseSwitch;  // 5427
extern const Sequence kApparentPower;   // 4858
extern const Sequence kEnergize;        // 8160
extern const Sequence kEnableDc12;      // 1931
extern const Sequence kBoxInitSetting;  // 2780
extern const Sequence kBoxCommTest;     // 2781
extern const Sequence kBoxRelayTest;    // 2782
extern const Sequence kBatteryReset;    // 3597
extern const Sequence kHybridModelType; // 5659
extern const Sequence kAcCouplingTestMode; // 67501
extern const Sequence kAcCouplingRelease;  // 67502
// The strings of one DC input, a byte of HR 48931..48936 (executor_ivcurve.cpp).
extern const Sequence kIvStringCount;   // 8931
// One string's enable bit toggled in the register CmdRegister names, the
// tally 1 once the inverter took the new word (executor_stringswitch.cpp).
extern const Sequence kStringSwitch;    // 944

// Code 4120: the Q(U) curve point, by the display variant and the register
// (executor_reactive.cpp); the sequence it runs, nullptr when it writes
// nothing.
int ExecQofUPoint(TForm_Main *window, ExecSlot &cmd);
// Code 6500: a protection setting of the selected inverter; on a mask
// register one bit of the word read just before, else the value itself
// (executor_gridsupport.cpp).
int ExecProtectSetting(TForm_Main *window, ExecSlot &cmd);
// The word with the bits of mask replaced by those of bits.
constexpr quint16 ReplaceBits(quint16 word, quint16 mask, quint16 bits)
{
    return quint16((word & ~mask) | (bits & mask));
}
const Sequence *QofUPointSequence(int variant, quint32 reg);

} // namespace pv::steps
