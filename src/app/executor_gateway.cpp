// Codes 5020 to 5030: a gateway client's request, performed on the current
// slave over the current transport, its answer handed back to the client.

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
    // The result is not tested: a transport failure is the client's 0B,
    // and the cycle goes on.
    link.Request(cmd.reg, cmd.value, relayed->function);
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
    window->ModbusGateway.Refused(cmd.value32);
    cmd.code = 0;
    return true;
}

} // namespace pv
