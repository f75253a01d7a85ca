// Code 944: one string's enable bit toggled in HR 48944..48947, the busy
// dialog up until the wiring view has drawn the new state.

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "app/steprunner.h"

namespace pv {

namespace {

constexpr quint32 kFirstEnableRegister = 48944;

// The block ends without a change to draw: nothing keeps the dialog up.
int giveUp(TForm_Main *window, ExecSlot &cmd, int result)
{
    window->CloseStringSwitchWait();
    if (result == 0)
        ClearSlotCode(window->ModbusLink, cmd);
    return result;
}

} // namespace

namespace steps {

namespace {

// The other fifteen strings' bits go back as the inverter holds them.
std::optional<quint16> toggledWord(Run &run)
{
    return quint16(run.words[0] ^ (1u << (qint16(run.cmd.value) % 16)));
}

void switched(Run &run)
{
    run.tally = 1;
}

bool wasSwitched(Run &run)
{
    return run.tally == 1;
}

const Step kStringSwitchSteps[] = {
    ReadHrAtSlot().failEnds().saysNotRead("%1 %2 not read (%3)"),
    HrAtSlot(0, From::Hook, &toggledWord).failEnds().andThen(&switched),
    Wait(200).onlyWhen(&wasSwitched),
};

} // namespace

const Sequence kStringSwitch{"String switch", kStringSwitchSteps};

} // namespace steps

int ExecStringSwitch(TForm_Main *window, ExecSlot &cmd)
{
    if (Form_wait)
        Form_wait->show();
    window->StringSwitchWaiting = true;
    const int n = qint16(cmd.value);
    if (n < 0 || n >= TForm_Main::kStrings) {
        ReportCommandLine(window, QStringLiteral("String switch: no string %1").arg(n));
        return giveUp(window, cmd, 0);
    }
    cmd.reg = kFirstEnableRegister + quint32(n / 16);
    int switchedStrings = 0;
    const int result = steps::RunSequence(window, cmd, steps::kStringSwitch, &switchedStrings);
    if (switchedStrings == 0)
        window->CloseStringSwitchWait();
    return result;
}

} // namespace pv
