// The executor: the pending command's blocks, tested one after another on a
// copy of the slot taken at entry. Blocks of codes not handled here are
// dropped at the end of the chain.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QRadioButton>

namespace pv {

namespace {

constexpr uint32_t kStringsPerMpptRegister = 822;
constexpr uint32_t kMpptParallelCoil = 24693;
constexpr uint16_t kCoilOn = 0xFF00;

bool broadcastTicked(TForm_Main *window)
{
    return window->Radio_CmdBroadcast->isChecked();
}

// Code 5: one coil; a value of 1 means on. Broadcast turns it into code 25.
int execCoil(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    if (cmd.value == 1)
        cmd.value = kCoilOn;
    if (broadcastTicked(window)) {
        cmd.code = 25;
    } else {
        ReportWriteResult(window, cmd.reg, cmd.value, 5, link.Request(cmd.reg, cmd.value, 5));
        ClearSlotCode(link, cmd);
    }
    clock().sleepMs(500);
    return 0;
}

// Code 6: one register. Register 822 (strings per MPPT) also clears the
// parallel-MPPT coil. Broadcast turns it into code 26.
int execRegister(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    if (broadcastTicked(window)) {
        cmd.code = 26;
        return 0;
    }
    ReportWriteResult(window, cmd.reg, cmd.value, 6, link.Request(cmd.reg, cmd.value, 6));
    if (cmd.reg == kStringsPerMpptRegister) {
        clock().sleepMs(250);
        link.Request(kMpptParallelCoil, 0, 5);
        clock().sleepMs(250);
    }
    ClearSlotCode(link, cmd);
    return 0;
}

// Codes 25 and 26: the write to every found inverter at its own rate.
int execBroadcast(TForm_Main *window, ExecSlot &cmd)
{
    Modbus &link = window->ModbusLink;
    const int fc = cmd.code == 25 ? 5 : 6;
    const uint8_t saved = link.SlaveId;
    const pv::FoundList &found = window->FoundList;
    const int count = qBound(0, int(found.count), pv::FoundList::kMaxEntries);
    for (int i = 0; i < count; ++i) {
        link.SlaveId = uint8_t(found.ids[size_t(i)] & 0xFF);
        link.SetBaud(found.bauds[size_t(i)]);
        ReportWriteResult(window, cmd.reg, cmd.value, fc, link.Request(cmd.reg, cmd.value, fc));
        if (fc == 6 && cmd.reg == kStringsPerMpptRegister)
            link.Request(kMpptParallelCoil, 0, 5);
    }
    RestoreSlave(link, saved);
    ClearSlotCode(link, cmd);
    return 0;
}

// The chain in the order the codes are tested. The rows before the write
// lock run even while writes are locked, and each ends the executor.
const ExecBlock kBeforeWriteLock[] = {
    {600, 600, &ExecRescan},
    {400, 400, &ExecSyncClocks},
    {3584, 3584, &ExecSyncMeterClock},
    {1250, 1250, &ExecTempDiffCheck},
};

// The codes that pass the write lock (their blocks come first in the chain).
bool passesWriteLock(uint32_t code)
{
    return code == 600 || code == 400 || code == 3584 || code == 1250;
}

const ExecBlock kAfterWriteLock[] = {
    {5, 5, &execCoil},
    {6, 6, &execRegister},
    {5020, 5030, &ExecGatewayRequest},
    {25, 26, &execBroadcast},
    {161, 161, &ExecCountryWrite},
    {162, 162, &ExecCountryRefresh},
};

// Runs the rows in order; each tests the code as the rows before left it.
int runRows(TForm_Main *window, ExecSlot &cmd, const ExecBlock *rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const ExecBlock &row = rows[i];
        if (row.run && cmd.code >= row.first && cmd.code <= row.last && row.run(window, cmd) != 0)
            return 1;
    }
    return 0;
}

} // namespace

void ClearSlotCode(Modbus &link, ExecSlot &cmd)
{
    std::lock_guard<std::mutex> lock(link.GatewayLock);
    link.CmdCode = 0;
    cmd.code = 0;
}

void RestoreSlave(Modbus &link, uint8_t saved)
{
    link.SlaveId = saved;
    // Slave 255 (Wi-Fi, bridge) has no serial rate of its own: keep the rate.
    if (saved >= 1 && saved <= 254)
        link.SetBaud(link.InvExist[saved]);
}

int TForm_Main::ExecuteCommand(TForm_Main *window)
{
    Modbus &link = window->ModbusLink;
    ExecSlot cmd;
    {
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        cmd = ExecSlot{link.CmdRegister, link.CmdValue, link.CmdAux, link.CmdCode, link.CmdValue32};
    }

    for (const ExecBlock &row : kBeforeWriteLock)
        if (row.run && cmd.code >= row.first && cmd.code <= row.last)
            return row.run(window, cmd) != 0 ? 1 : 0;

    // A locked write is refused before any later block; the pass drops it.
    if (!passesWriteLock(cmd.code) && window->LayoutEditMode == 0 && window->WritePermission == 1) {
        if (RefuseGatewayRequest(window, cmd))
            return 0;
        dialogs().showMessage(QStringLiteral("Lock: Permission denied"));
        return 0;
    }

    if (runRows(window, cmd, kAfterWriteLock, std::size(kAfterWriteLock)) != 0)
        return 1;

    // The end of the chain: a code without a block is dropped here.
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
