// The step runner: performs a fixed command sequence on the pending command
// (see steprunner.h for what it guarantees).

#include "app/steprunner.h"

#include "app/mainwindow.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/installsettings.h"

#include <QRadioButton>

namespace pv::steps {

namespace {

// How a group of steps ended.
enum class Flow {
    Next,     // every step ran
    SkipRest, // a read brought no word: the rest of this group is skipped
    Stop,     // the question was not answered Yes: nothing more
    EndCycle, // a failEnds() step met a transport failure
};

// A step's own check makes only that step drop out, and the group goes on. Op::Check is left out
// here because runSteps evaluates it itself, where a failed check ends the group instead.
bool runsNow(const Step &s, Run &run)
{
    const TForm_Main &w = run.window;
    if (s.op != Op::Check && s.check && !s.check(run))
        return false;
    switch (s.mode) {
    case Mode::Always:
        return true;
    case Mode::Single:
        return !w.Radio_CmdBroadcast->isChecked();
    case Mode::Broadcast:
        return w.Radio_CmdBroadcast->isChecked();
    }
    return true;
}

// An empty result means there is nothing to write: write() then sends no request and the group
// continues. Of the listed sources only a hook, absent or returning nothing, gives one.
std::optional<quint16> valueOf(const Step &s, Run &run)
{
    const qint32 v32 = qint32(run.cmd.value32);
    switch (s.from) {
    case From::Const:
        return s.value;
    case From::Value:
        return run.cmd.value;
    case From::Aux:
        return run.cmd.aux;
    // Low32 and High32 split one number over two registers: 70000 gives 4464 here and 1 from
    // High32, as 65536 + 4464 = 70000.
    case From::Low32:
        return quint16(v32 % 65536);
    case From::High32:
        return quint16(v32 / 65536);
    case From::SaveGuard:
        return InstallSettings::get().saveGuardWord;
    case From::SerialGuard:
        return InstallSettings::get().serialGuardWord;
    case From::Index:
        return quint16(run.index);
    case From::Hook:
        return s.hook ? s.hook(run) : std::nullopt;
    }
    return std::nullopt;
}

QString spaceName(int function)
{
    return function == 4 ? QStringLiteral("IR") : QStringLiteral("HR");
}

Flow write(const Step &s, Run &run)
{
    // With slotReg set, the step's register is an offset from the command's: command register 100
    // and step register 2 address 102.
    const quint32 reg = s.slotReg ? run.cmd.reg + s.reg : s.reg;
    const std::optional<quint16> value = valueOf(s, run);
    if (!value)
        return Flow::Next;
    const int fc = s.op == Op::WriteCoil ? 5 : 6;
    const uint32_t result = run.link.Request(reg, *value, fc);
    if (ReportWriteResult(&run.window, reg, *value, fc, result)) {
        if (s.then)
            s.then(run);
    } else {
        // Nothing in this runner sets this back to true, so one failed write silences each later
        // Say marked onlyIfAllAccepted.
        run.allAccepted = false;
        if (s.stopIfRefused) {
            run.line(QStringLiteral("partly written, not saved"));
            // A nonzero result is a transport failure, and with fail1 it outranks the stop. A
            // refusal by the inverter comes with result 0, so it ends in Stop.
            return result != 0 && s.fail1 ? Flow::EndCycle : Flow::Stop;
        }
    }
    return result != 0 && s.fail1 ? Flow::EndCycle : Flow::Next;
}

Flow read(const Step &s, Run &run)
{
    // The start is clamped first and the count to the room left after it, so the copy below stays
    // inside run.words. A start at the last word leaves a count of 1.
    const int into = qBound(0, int(s.into), Run::kMaxWords - 1);
    const int count = qBound(1, int(s.count), Run::kMaxWords - into);
    const quint32 reg = s.slotReg ? run.cmd.reg + s.reg : s.reg;
    const uint32_t result = run.link.Request(reg, quint16(count), s.function);
    const Modbus &link = run.link;
    // Each register takes two bytes, so a read of 2 words needs a reply carrying 4.
    const bool read = result == 0 && link.Accepted(s.function) &&
                      replyCarries(link.RxFrame.data(), link.RxLen, 2 * count);
    const bool ownLine = *s.text != '\0';
    if (!read && ownLine)
        run.line(QString::fromUtf8(s.text).arg(spaceName(s.function)).arg(reg).arg(ReplyProblem(link, s.function, result)));
    // This comes before the otherwise hook, which therefore does not run when a fail1 step meets a
    // transport failure.
    if (result != 0 && s.fail1)
        return Flow::EndCycle;
    if (!read) {
        // The hook stands in for the missing words, so the steps that follow still run.
        if (s.otherwise) {
            s.otherwise(run);
            return Flow::Next;
        }
        if (!ownLine)
            run.line(QStringLiteral("%1 %2 not read (%3), nothing that needs it written")
                         .arg(spaceName(s.function))
                         .arg(reg)
                         .arg(ReplyProblem(link, s.function, result)));
        return Flow::SkipRest;
    }
    // The words are stored before the then hook runs, so it can use them. A failed read leaves the
    // earlier contents in place.
    for (int k = 0; k < count; ++k)
        run.words[size_t(into + k)] = link.ReplyWord(k);
    if (s.then)
        s.then(run);
    return Flow::Next;
}

Flow runSteps(Run &run, SelectedInverterGuard &selected, std::span<const Step> steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        // The group is cut to the steps that remain: at index 3 of 5 steps, a group of 4 becomes
        // 1.
        const size_t group = std::min(size_t(qMax(0, s.group)), steps.size() - i - 1);
        const std::span<const Step> inner = steps.subspan(i + 1, group);
        // The jump over the inner steps must come before runsNow, or a loop that is skipped would
        // have its body run once as ordinary steps.
        if (s.op == Op::EachFound || s.op == Op::Repeat)
            i += group;
        if (!runsNow(s, run))
            continue;

        Flow flow = Flow::Next;
        switch (s.op) {
        case Op::WriteHr:
        case Op::WriteCoil:
            flow = write(s, run);
            break;
        case Op::Wait:
            clock().sleepMs(s.ms);
            break;
        case Op::Read:
            flow = read(s, run);
            break;
        case Op::Ask:
            if (dialogs().messageBox(QString::fromUtf8(s.text), QString::fromUtf8(s.caption), MessageIcon::Warning,
                                     MessageButtons::YesNo) != DialogResult::Yes)
                flow = Flow::Stop;
            break;
        case Op::Say:
            if (!s.onlyIfAllAccepted || run.allAccepted)
                dialogs().showMessage(QString::fromUtf8(s.text));
            break;
        case Op::Check:
            if (s.check && !s.check(run))
                flow = Flow::SkipRest;
            break;
        case Op::Tell:
            run.line(QString::fromUtf8(s.text));
            break;
        case Op::EachFound:
            ForEachFound(run.window.FoundList, selected, [&](int) {
                const Flow f = runSteps(run, selected, inner);
                // SkipRest is not passed on, so a failed read or check on one inverter does not
                // keep the next from its turn.
                if (f == Flow::EndCycle || f == Flow::Stop)
                    flow = f;
                return flow == Flow::Next;
            });
            break;
        case Op::Repeat:
            for (int k = 0; k < s.count; ++k) {
                run.index = k;
                const Flow f = runSteps(run, selected, inner);
                // Unlike EachFound, SkipRest also leaves here, ending the remaining rounds and the
                // group that holds the Repeat.
                if (f != Flow::Next)
                    return f;
            }
            break;
        }
        if (flow != Flow::Next)
            return flow;
    }
    return Flow::Next;
}

} // namespace

void Run::line(const QString &text) const
{
    ReportCommandLine(&window,
                      QStringLiteral("ID %1: %2: %3").arg(link.SlaveId).arg(QString::fromUtf8(sequence.name), text));
}

// Returns 1 only for EndCycle, and then the command's code stays in its slot. Skipped and stopped
// sequences count as done: the code is cleared and 0 returned. The tally is handed out in either
// case, if asked for.
int RunSequence(TForm_Main *window, ExecSlot &cmd, const Sequence &sequence, int *tally)
{
    Modbus &link = window->ModbusLink;
    Flow flow;
    {
        SelectedInverterGuard selected(link);
        Run run{*window, link, cmd, sequence};
        flow = runSteps(run, selected, sequence.steps);
        if (tally)
            *tally = run.tally;
    }
    if (flow == Flow::EndCycle)
        return 1;
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv::steps
