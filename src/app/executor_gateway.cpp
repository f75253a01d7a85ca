// Codes 5020 to 5030: a gateway client's request, performed over the current
// transport at the unit the client named (gatewayTargetAddress), its answer
// handed back to the client.

#include "app/executorblocks.h"
#include "app/mainwindow.h"

#include "link/gateway.h"

namespace pv {

int ExecGatewayRequest(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    // The function comes from the table of relayed functions, never from
    // arithmetic on the code: only those functions ever go out.
    const RelayedFunction *relayed = relayedByCode(cmd.code);
    if (!relayed) {
        ClearSlotCode(link, cmd);
        return 0;
    }
    const bool serialBus = link.ConnMode == Modbus::ModeSerial || link.ConnMode == Modbus::ModeLogger;
    const int target = gatewayTargetAddress(window->ModbusGateway.UnitOf(cmd.value32), serialBus, link.SlaveId);
    if (target < 0) {
        window->ModbusGateway.Refused(cmd.value32, GatewayFault::NoPath);
        cmd.code = 0;
        return 0;
    }
    // The result is not tested: a transport failure is the client's 0B,
    // and the cycle goes on. The polled inverter's address comes back
    // before anything else is sent.
    const uint8_t polled = link.SlaveId;
    link.SlaveId = uint8_t(target);
    link.Request(cmd.reg, cmd.value, relayed->function);
    link.SlaveId = polled;
    window->ModbusGateway.Served(cmd.value32, relayed->function);
    cmd.code = 0;
    return 0;
}

bool RefuseGatewayRequest(TForm_Main *window, ExecSlot &cmd)
{
    if (cmd.code < kGatewayFirstCode || cmd.code > kGatewayLastCode)
        return false;
    // The client learns it from its exception; the engineer from the log,
    // without a box in the middle of the work.
    window->logLine(LinkLog::Event, QStringLiteral("TCP_Lock: Permission denied"));
    window->ModbusGateway.Refused(cmd.value32, GatewayFault::WriteLocked);
    cmd.code = 0;
    return true;
}

} // namespace pv
