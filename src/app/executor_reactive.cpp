// The reactive-power sequences of the executor: the Q(U) curve point (4120),
// whose partner points the VDE variants derive, and the Q(U) reference
// (4868). Steps as data for the step runner; the derivations are hooks.
//
// A derived value that cannot be worked out (a zero divisor) or that does
// not fit a register is refused with a message before anything is written.

#include "app/mainwindow.h"
#include "app/steprunner.h"
#include "common/convert.h"
#include "platform/dialogs.h"

#include <cmath>

namespace pv::steps {

namespace {

constexpr quint32 kQofUQ2 = 48688, kQofUQ3 = 48689;
constexpr quint32 kKvarUp = 33626, kKvarLow = 33627;
constexpr quint32 kUacMin = 33628, kUacMax = 33629, kUacLow = 33630, kUacUp = 33631;
constexpr int kPaceMs = 200;
constexpr int kReferencePaceMs = 300;

qint16 typed(const Run &run)
{
    return qint16(run.cmd.value);
}

void refuseCurve(quint32 reg, const QString &why)
{
    dialogs().showMessage(QStringLiteral("HR%1: not written (%2)").arg(reg).arg(why));
}

std::optional<quint16> fitted(quint32 reg, double x)
{
    const double t = std::trunc(x);
    if (!std::isfinite(x) || t < 0 || t > 65535) {
        refuseCurve(reg, QStringLiteral("%1 is out of range").arg(FormatGeneral(x)));
        return std::nullopt;
    }
    return quint16(t);
}

// Variant 2: the voltage written is the typed one moved along the Q(U)
// line through the reference q. words: [0] q, [1] the side's Q, [2] the
// side's limit voltage.
std::optional<quint16> vdeVoltage(Run &run, bool upper)
{
    const quint32 reg = upper ? kUacUp : kUacLow;
    const double v = typed(run);
    const double q = qint16(run.words[0]);
    const double sideQ = qint16(run.words[1]);
    const double limit = run.words[2];
    if (sideQ == 0 || v == limit) {
        refuseCurve(reg, QStringLiteral("division by zero"));
        return std::nullopt;
    }
    const double x = upper ? (v * 0.1 + q / (sideQ / ((v - limit) * 0.1))) * 10
                           : (v * 0.1 + q / (-sideQ / ((limit - v) * 0.1))) * 10;
    const std::optional<quint16> word = fitted(reg, x);
    if (!word)
        return std::nullopt;
    dialogs().showMessage(upper ? QStringLiteral("HR%1:%2").arg(reg).arg(qint64(std::trunc(x)))
                                : QStringLiteral("HR%1:%2").arg(reg).arg(FormatGeneral(x)));
    (upper ? run.window.QofUUmax : run.window.QofUUmin) = int(typed(run));
    return word;
}
std::optional<quint16> vdeLowerVoltage(Run &run)
{
    return vdeVoltage(run, false);
}
std::optional<quint16> vdeUpperVoltage(Run &run)
{
    return vdeVoltage(run, true);
}

// Variant 3: the lower Q mirrors the upper one.
std::optional<quint16> negated(Run &run)
{
    return quint16(-int(typed(run)));
}

// Variant 3: the minimum voltage mirrors the maximum about the upper
// voltage read first (words[0]).
std::optional<qint64> mirroredMinimum(const Run &run)
{
    const qint64 m = 2 * qint64(run.words[0]) - typed(run);
    return m >= 0 && m <= 65535 ? std::optional<qint64>(m) : std::nullopt;
}
std::optional<quint16> maximumIfMirrorFits(Run &run)
{
    if (!mirroredMinimum(run)) {
        refuseCurve(kUacMax, QStringLiteral("the mirrored minimum %1 is out of range")
                            .arg(2 * qint64(run.words[0]) - typed(run)));
        return std::nullopt;
    }
    return run.cmd.value;
}
std::optional<quint16> mirroredMinimumWord(Run &run)
{
    const std::optional<qint64> m = mirroredMinimum(run);
    return m ? std::optional<quint16>(quint16(*m)) : std::nullopt;
}

const Step kLowerVoltageVdeSteps[] = {
    ReadHrInto(kQofUQ2, 0),
    ReadHrInto(kKvarUp, 1),
    ReadHrInto(kUacMin, 2),
    HrHook(kUacLow, &vdeLowerVoltage),
};
const Step kUpperVoltageVdeSteps[] = {
    ReadHrInto(kQofUQ2, 0),
    ReadHrInto(kKvarLow, 1),
    ReadHrInto(kUacMax, 2),
    HrHook(kUacUp, &vdeUpperVoltage),
};
const Step kLowerQSymmetricSteps[] = {
    Hr(kKvarLow, From::Value),
    Wait(kPaceMs),
    HrHook(kKvarUp, &negated),
};
const Step kUpperVoltageSymmetricSteps[] = {
    Hr(kUacUp, From::Value),
    Wait(kPaceMs),
    Hr(kUacLow, From::Value),
};
// The upper voltage is read before anything is written, so a failed read
// leaves the curve as it was; the requests keep their pacing.
const Step kMaximumSymmetricSteps[] = {
    ReadHrInto(kUacUp, 0),
    Wait(kPaceMs),
    HrHook(kUacMax, &maximumIfMirrorFits),
    Wait(kPaceMs),
    HrHook(kUacMin, &mirroredMinimumWord),
};
const Step kPlainPointSteps[] = {
    HrAtSlot(0, From::Value),
};

const Sequence kLowerVoltageVde{"Q(U) point", kLowerVoltageVdeSteps};
const Sequence kUpperVoltageVde{"Q(U) point", kUpperVoltageVdeSteps};
const Sequence kLowerQSymmetric{"Q(U) point", kLowerQSymmetricSteps};
const Sequence kUpperVoltageSymmetric{"Q(U) point", kUpperVoltageSymmetricSteps};
const Sequence kMaximumSymmetric{"Q(U) point", kMaximumSymmetricSteps};
const Sequence kPlainPoint{"Q(U) point", kPlainPointSteps};

const Step kQofUReferenceSteps[] = {
    Hr(kQofUQ2, From::Value).failEnds(),
    Wait(kReferencePaceMs),
    Hr(kQofUQ3, From::Value).failEnds(),
};

} // namespace

const Sequence kQofUReference{"Q(U) reference", kQofUReferenceSteps};

const Sequence *QofUPointSequence(int variant, quint32 reg)
{
    if (variant == kVdeWithQref) {
        if (reg == kUacLow)
            return &kLowerVoltageVde;
        if (reg == kUacUp)
            return &kUpperVoltageVde;
        return nullptr;
    }
    if (variant == kVde) {
        switch (reg) {
        case kKvarLow:
            return &kLowerQSymmetric;
        case kUacUp:
            return &kUpperVoltageSymmetric;
        case kUacMax:
            return &kMaximumSymmetric;
        default:
            return nullptr;
        }
    }
    return &kPlainPoint;
}

int ExecQofUPoint(TForm_Main *window, ExecSlot &cmd)
{
    // Its transport failures show in the link counters; it never ends the cycle.
    if (const Sequence *s = QofUPointSequence(window->ReactivePowerMode, cmd.reg))
        RunSequence(window, cmd, *s);
    ClearSlotCode(window->ModbusLink, cmd);
    return 0;
}

} // namespace pv::steps
