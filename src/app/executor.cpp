// The executor: the pending command's blocks, tested one after another on a
// copy of the slot taken at entry. Blocks of codes not handled here are
// dropped at the end of the chain.

#include "app/mainwindow.h"

#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QRadioButton>

namespace pv {

namespace {

constexpr uint32_t kStringsPerMpptRegister = 822;
constexpr uint32_t kMpptParallelCoil = 24693;
constexpr uint16_t kCoilOn = 0xFF00;

struct SlotCopy {
    uint32_t reg = 0;
    uint16_t value = 0;
    uint16_t aux = 0;
    uint32_t code = 0;
    uint32_t value32 = 0;
};

void clearSlotCode(Modbus &link, SlotCopy &cmd)
{
    std::lock_guard<std::mutex> lock(link.GatewayLock);
    link.CmdCode = 0;
    cmd.code = 0;
}

// Codes whose blocks come before the write lock in the chain; they pass it.
bool beforeWriteLock(uint32_t code)
{
    return code == 600 || code == 400 || code == 3584 || code == 1250;
}

void restoreSlave(Modbus &link, uint8_t saved)
{
    link.SlaveId = saved;
    // Slave 255 (Wi-Fi, bridge) has no serial rate of its own: keep the rate.
    if (saved >= 1 && saved <= 254)
        link.SetBaud(link.InvExist[saved]);
}

} // namespace

int TForm_Main::ExecuteCommand(TForm_Main *window)
{
    Modbus &link = window->ModbusLink;
    SlotCopy cmd;
    {
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        cmd = SlotCopy{link.CmdRegister, link.CmdValue, link.CmdAux, link.CmdCode, link.CmdValue32};
    }
    const bool broadcast = window->Radio_CmdBroadcast->isChecked();

    if (!beforeWriteLock(cmd.code) && window->LayoutEditMode == 0 && window->WritePermission == 1) {
        dialogs().showMessage(QStringLiteral("Lock: Permission denied"));
        return 0;
    }

    if (cmd.code == 5) {
        if (cmd.value == 1)
            cmd.value = kCoilOn;
        if (broadcast) {
            cmd.code = 25;
        } else {
            link.Request(cmd.reg, cmd.value, 5);
            clearSlotCode(link, cmd);
        }
        clock().sleepMs(500);
    }

    if (cmd.code == 6) {
        if (broadcast) {
            cmd.code = 26;
        } else {
            link.Request(cmd.reg, cmd.value, 6);
            if (cmd.reg == kStringsPerMpptRegister) {
                clock().sleepMs(250);
                link.Request(kMpptParallelCoil, 0, 5);
                clock().sleepMs(250);
            }
            clearSlotCode(link, cmd);
        }
    }

    if (cmd.code == 25 || cmd.code == 26) {
        const int fc = cmd.code == 25 ? 5 : 6;
        const uint8_t saved = link.SlaveId;
        const pv::FoundList &found = window->FoundList;
        const int count = qBound(0, int(found.count), pv::FoundList::kMaxEntries);
        for (int i = 0; i < count; ++i) {
            link.SlaveId = uint8_t(found.ids[size_t(i)] & 0xFF);
            link.SetBaud(found.bauds[size_t(i)]);
            link.Request(cmd.reg, cmd.value, fc);
            if (fc == 6 && cmd.reg == kStringsPerMpptRegister)
                link.Request(kMpptParallelCoil, 0, 5);
        }
        restoreSlave(link, saved);
        clearSlotCode(link, cmd);
    }

    // The end of the chain: a code without a block is dropped here.
    clearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
