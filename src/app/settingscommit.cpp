// The two ends of a setting's road that touch the window: the command goes
// into the pending slot with its label red, and a write that the inverter
// did not take (or a command nothing performs) is said in the event log and
// the status bar.

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "app/settings.h"

#include "forms/vcl.h"

namespace pv {

namespace settings {

void Commit(TForm_Main &window, const Outcome &outcome)
{
    Modbus &link = window.ModbusLink;
    {
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        if (outcome.cmd.reg)
            link.CmdRegister = *outcome.cmd.reg;
        if (outcome.cmd.value)
            link.CmdValue = *outcome.cmd.value;
        if (outcome.cmd.aux)
            link.CmdAux = *outcome.cmd.aux;
        if (outcome.cmd.value32)
            link.CmdValue32 = *outcome.cmd.value32;
        link.CmdCode = outcome.cmd.code;
    }
    if (outcome.relay1AllMask)
        window.Relay1AllMask = *outcome.relay1AllMask;
    // Red until the block's reader shows the value the inverter holds.
    window.MarkPendingLabel(outcome.label.isEmpty() ? nullptr : window.findChild<QWidget *>(outcome.label));
}

} // namespace settings

QString ReplyProblem(const Modbus &link, int functionCode, uint32_t requestResult)
{
    if (requestResult != 0)
        return QStringLiteral("link failure");
    if (link.SlaveId == 0)
        return QStringLiteral("no inverter selected");
    if (link.ReplyOk == 1 && link.RxFrame[1] == (functionCode | 0x80))
        return QStringLiteral("refused, exception %1")
            .arg(QString::number(link.RxFrame[2], 16).rightJustified(2, u'0').toUpper());
    return QStringLiteral("no valid reply");
}

void TForm_Main::MarkPendingLabel(QWidget *label)
{
    // A label marked again before its command ran keeps the colour it had
    // before the first mark.
    const bool remarked = label && label == PendingLabel && vcl::fontColor(label) == vcl::clRed;
    PendingLabel = label;
    if (!label)
        return;
    if (!remarked)
        PendingLabelColour = vcl::fontColor(label);
    vcl::setFontColor(label, vcl::clRed);
}

bool ReportWriteResult(TForm_Main *window, uint32_t reg, uint16_t value, int functionCode, uint32_t requestResult)
{
    const Modbus &link = window->ModbusLink;
    if (requestResult == 0 && link.Accepted(functionCode))
        return true;
    const QString why = ReplyProblem(link, functionCode, requestResult);
    const QString target = functionCode == 5
                               ? QStringLiteral("coil %1 := %2").arg(reg).arg(value == 0 ? "OFF" : "ON")
                               : QStringLiteral("HR %1 := %2").arg(reg).arg(value);
    ReportCommandLine(window, QStringLiteral("ID %1: write %2 failed (%3)").arg(link.SlaveId).arg(target, why));
    return false;
}

void ReportCommandLine(TForm_Main *window, const QString &line)
{
    window->logLine(LinkLog::Event, line);
    window->setStatusPanel(TForm_Main::MessagePanel, line);
}

} // namespace pv
