// Grid-support sequences of the executor: the grid unlock (166), the
// maximum power scaled for each found inverter (595), the islanding modes
// held in the protection mask word (3648: bits 0-2; 648: bits 0-1) and the
// Japanese protection settings (6500: one bit of a mask word, or a plain
// setting). Steps as data for the step runner.

#include "app/mainwindow.h"
#include "app/settings.h"
#include "app/steprunner.h"
#include "common/valuehelpers.h"

namespace pv::steps {

namespace {

constexpr quint32 kUnlockRegister = 25411;
constexpr quint16 kUnlockWord = 0x0021;
constexpr quint32 kUnlockCommit = 48384;
// IR 40988 x8: word 0 the phase word, word 7 the scale-factor word.
constexpr quint32 kIdentityTail = 40988;
constexpr int kPhaseWord = 0;
constexpr int kScaleWord = 7;

// The watts the handler parsed (CmdValue32), in this inverter's own power
// unit; nothing for an inverter whose words cannot hold them. Its factors
// stay here: the window's remain the selected inverter's.
std::optional<quint16> maxPowerForThisInverter(Run &run)
{
    const ScaleFactors f = DecodeScaleFactors(run.words[kScaleWord], run.words[kPhaseWord]);
    QString why;
    const std::optional<quint16> units = settings::PowerWord(qint64(run.cmd.value32), f.powerScale, &why);
    if (!units)
        run.line(QStringLiteral("%1 in this inverter's %2 W steps: nothing written").arg(why).arg(f.powerScale));
    return units;
}

const Step kGridUnlockSteps[] = {
    Hr(kUnlockRegister, kUnlockWord).only(Mode::Single),
    Wait(200).only(Mode::Single),
    Hr(kUnlockCommit, 1).only(Mode::Single),
    EachFound(1).only(Mode::Broadcast),
    Hr(kUnlockRegister, kUnlockWord),
    EachFound(1).only(Mode::Broadcast),
    Hr(kUnlockCommit, 1),
};

// An inverter whose identity is not read is skipped (with its line).
const Step kMaxPowerEachSteps[] = {
    EachFound(2),
    ReadIr(kIdentityTail, 8),
    HrAtSlot(0, From::Hook, &maxPowerForThisInverter),
};

// The protection mask word keeps every other function's bit: the chosen
// mode replaces only its own bits of the word just read.
constexpr quint32 kProtectMask = 33648;
std::optional<quint16> islandingModeBits(Run &run)
{
    return ReplaceBits(run.words[0], 0x0007, run.cmd.value);
}
std::optional<quint16> antiIslandingBits(Run &run)
{
    return ReplaceBits(run.words[0], 0x0003, run.cmd.value);
}
// A mask radio's bit (in aux) as the value says, in the word just read.
std::optional<quint16> maskRadioBit(Run &run)
{
    return ReplaceBits(run.words[0], run.cmd.aux, run.cmd.value);
}

const Step kIslandingModeSteps[] = {
    ReadHr(kProtectMask).failEnds(),
    HrHook(kProtectMask, &islandingModeBits).failEnds(),
};
const Step kAntiIslandingSteps[] = {
    ReadHr(kProtectMask).failEnds(),
    HrHook(kProtectMask, &antiIslandingBits).failEnds(),
};

// The word was read from the selected inverter, so no walk: with
// "Broadcast" nothing is written and the user is told why.
constexpr const char *kSelectedOnly = "protection settings go to the selected inverter only: nothing written";
const Step kProtectMaskBitSteps[] = {
    Tell(kSelectedOnly).only(Mode::Broadcast),
    ReadHrAtSlot(0).only(Mode::Single),
    HrAtSlot(0, From::Hook, &maskRadioBit).only(Mode::Single),
    Wait(500).only(Mode::Single),
};
const Step kProtectWordSteps[] = {
    Tell(kSelectedOnly).only(Mode::Broadcast),
    HrAtSlot(0, From::Value).only(Mode::Single),
    Wait(500).only(Mode::Single),
};
const Sequence kProtectMaskBit{"Protection mask", kProtectMaskBitSteps};
const Sequence kProtectWord{"Protection setting", kProtectWordSteps};

bool isMaskRegister(quint32 reg)
{
    return reg == kProtectMask || reg == 33658;
}

} // namespace

int ExecProtectSetting(TForm_Main *window, ExecSlot &cmd)
{
    return RunSequence(window, cmd, isMaskRegister(cmd.reg) ? kProtectMaskBit : kProtectWord);
}

const Sequence kIslandingMode{"Islanding mode", kIslandingModeSteps};
const Sequence kAntiIslanding{"Anti-islanding mode", kAntiIslandingSteps};
const Sequence kGridUnlock{"Grid unlock", kGridUnlockSteps};
const Sequence kMaxPowerEach{"Maximum power", kMaxPowerEachSteps};

} // namespace pv::steps
