// Code 944: one string's enable bit toggled in HR 48944..48947, the busy
// dialog up until the wiring view has drawn the new state.

#include "app/executorblocks.h"
#include "app/formwait.h"
#include "app/mainwindow.h"

#include "platform/clock.h"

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

int ExecStringSwitch(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    if (Form_wait)
        Form_wait->show();
    window->StringSwitchWaiting = true;
    const int n = qint16(cmd.value);
    if (n < 0 || n >= TForm_Main::kStrings) {
        ReportCommandLine(window, QStringLiteral("String switch: no string %1").arg(n));
        return giveUp(window, cmd, 0);
    }
    const quint32 reg = kFirstEnableRegister + quint32(n / 16);
    const quint16 mask = quint16(1u << (n % 16));
    // The other fifteen strings' bits go back as the inverter holds them, so
    // only a whole reply gives the word.
    if (const uint32_t r = link.Request(reg, 1, 3); r != 0 || !link.Accepted(3)) {
        ReportCommandLine(window, QStringLiteral("ID %1: String switch: HR %2 not read (%3)")
                                      .arg(link.SlaveId)
                                      .arg(reg)
                                      .arg(ReplyProblem(link, 3, r)));
        return giveUp(window, cmd, r != 0 ? 1 : 0);
    }
    const quint16 word = quint16(link.ReplyWord(0) ^ mask);
    const uint32_t r = link.Request(reg, word, 6);
    if (!ReportWriteResult(window, reg, word, 6, r))
        return giveUp(window, cmd, r != 0 ? 1 : 0);
    clock().sleepMs(200);
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
