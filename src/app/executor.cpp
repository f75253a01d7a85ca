// The executor: the pending command's blocks, tested one after another on a
// copy of the slot taken at entry. A code that no block took is reported and
// dropped at the end of the chain.

#include "app/mainwindow.h"
#include "app/executorblocks.h"
#include "app/calibration.h"
#include "app/steprunner.h"

#include "forms/vcl.h"
#include "platform/clock.h"
#include "platform/dialogs.h"

#include <QPointer>
#include <QRadioButton>

#include <utility>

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
    {
        SelectedInverterGuard selected(link);
        ForEachFound(window->FoundList, selected, [&](int) {
            ReportWriteResult(window, cmd.reg, cmd.value, fc, link.Request(cmd.reg, cmd.value, fc));
            if (fc == 6 && cmd.reg == kStringsPerMpptRegister)
                link.Request(kMpptParallelCoil, 0, 5);
            return true;
        });
    }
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

using namespace steps;

const ExecBlock kAfterWriteLock[] = {
    {5, 5, &execCoil},
    {6, 6, &execRegister},
    {5020, 5030, &ExecGatewayRequest},
    {4120, 4120, &ExecQofUPoint},
    {10, 10, nullptr, &kConstVoltOn},
    {25, 26, &execBroadcast},
    {36, 36, nullptr, &kTimeSlot},
    {40, 40, nullptr, &kClearEnergy},
    {41, 41, nullptr, &kReturnToDefaultCloud},
    {42, 42, nullptr, &kPowerLimit2500},
    {2459, 2459, nullptr, &kSetAllFlags},
    {6417, 6417, nullptr, &kWifiToggle},
    {161, 161, &ExecCountryWrite},
    {162, 162, &ExecCountryRefresh},
    {166, 166, nullptr, &kGridUnlock},
    {300, 300, nullptr, &kLifetimeEnergy},
    {311, 311, nullptr, &kWriteKeySerial},
    {417, 417, nullptr, &kDryContactOn},
    {418, 418, nullptr, &kDryContactOff},
    {595, 595, nullptr, &kMaxPowerEach},
    {645, 645, nullptr, &kReturnToDefault},
    {648, 648, nullptr, &kAntiIslanding},
    {6500, 6500, &ExecProtectSetting},
    {8071, 8071, nullptr, &kFanTestOn},
    {8070, 8070, nullptr, &kFanTestOff},
    {800, 800, nullptr, &kToSunSpec},
    {801, 801, nullptr, &kToOwnProtocol},
    {4608, 4608, &ExecPowerMeterHistory},
    {4097, 4097, &ExecPowerMeterHistory},
    {5121, 5121, &ExecPowerMeterHistory},
    {4868, 4868, nullptr, &kQofUReference},
    {5412, 5412, nullptr, &kCommProtect},
    {8432, 8432, nullptr, &kShadowMppt1},
    {8436, 8436, nullptr, &kShadowMppt2},
    {8440, 8440, nullptr, &kShadowMppt3},
    {928, 928, nullptr, &kGainCheck},
    {944, 944, &ExecStringSwitch},
    {1000, 1000, &ExecCalibChannel},
    {1001, 1001, nullptr, &kCalibLowVolt},
    {1002, 1002, nullptr, &kCalibLowCurr},
    {1003, 1003, nullptr, &kCalibLowPower},
    {1005, 1005, nullptr, &kCalibHighVolt},
    {1006, 1006, nullptr, &kCalibHighCurr},
    {1007, 1007, nullptr, &kCalibHighPower},
    {1010, 1010, &ExecCalibChannel},
    {1011, 1011, nullptr, &kCalibAcVoltLow},
    {1012, 1012, nullptr, &kCalibLowCurr},
    {1013, 1013, nullptr, &kCalibLowPower},
    {1015, 1015, nullptr, &kCalibAcVoltHigh},
    {1016, 1016, nullptr, &kCalibHighCurr},
    {1017, 1017, nullptr, &kCalibHighPower},
    {1020, 1020, &ExecCalibChannel},
    {1021, 1021, nullptr, &kCalibLowVolt},
    {1025, 1025, nullptr, &kCalibHighVolt},
    {1030, 1030, nullptr, &kRepairOn},
    {1031, 1031, nullptr, &kRepairOff},
    {1050, 1050, nullptr, &kStringCurrent},
    {5426, 5426, nullptr, &kFanNoiseLevel},
    {5427, 5427, nullptr, &kFanNoiseSwitch},
    {3648, 3648, nullptr, &kIslandingMode},
    {4665, 4665, nullptr, &kCalibSave},
    {4858, 4858, nullptr, &kApparentPower},
    {8160, 8160, nullptr, &kEnergize},
    {8931, 8931, &ExecIvStringCount},
    {9936, 9936, &ExecIvSweep},
    {808, 808, &ExecServiceWorkbook},
    {1931, 1931, nullptr, &kEnableDc12},
    {2780, 2780, nullptr, &kBoxInitSetting},
    {2781, 2781, nullptr, &kBoxCommTest},
    {2782, 2782, nullptr, &kBoxRelayTest},
    {3597, 3597, nullptr, &kBatteryReset},
    {5659, 5659, nullptr, &kHybridModelType},
    {420, 420, &ExecSettingsExport},
    {421, 421, &ExecSettingsImport},
    {422, 422, &ExecGainExport},
    {423, 423, &ExecGainImport},
    {440, 440, &ExecOnSiteRepair},
    {67501, 67501, nullptr, &kAcCouplingTestMode},
    {67502, 67502, nullptr, &kAcCouplingRelease},
    {24832, 24832, nullptr, &kWriteSerial},
    {44032, 44032, nullptr, &kWriteModelName},
    {410, 411, &ExecEnergyClone},
};

// Runs the rows in order; each tests the code as the rows before left it.
int runRows(TForm_Main *window, ExecSlot &cmd, const ExecBlock *rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const ExecBlock &row = rows[i];
        if (cmd.code < row.first || cmd.code > row.last)
            continue;
        const int result = row.sequence ? RunSequence(window, cmd, *row.sequence)
                           : row.run    ? row.run(window, cmd)
                                        : 0;
        if (result != 0)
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

int FoundCount(const FoundList &found)
{
    return qBound(0, int(found.count), FoundList::kMaxEntries);
}

void SelectFound(Modbus &link, const FoundList &found, int i)
{
    link.SlaveId = uint8_t(found.ids[size_t(i)] & 0xFF);
    // Slave IDs and rates belong to the bus; the socket links keep theirs.
    if (link.ConnMode == Modbus::ModeSerial || link.ConnMode == Modbus::ModeLogger)
        link.SetBaud(found.bauds[size_t(i)]);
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
    // The label painted red for this command; a handler that queues while a
    // block runs marks its own.
    const QPointer<QWidget> marked = std::exchange(window->PendingLabel, nullptr);
    const quint32 markedColour = window->PendingLabelColour;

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

    // The end of the chain: a code without a block is dropped here, and the
    // user learns that nothing was done.
    if (cmd.code != 0) {
        ReportCommandLine(window, QStringLiteral("Command %1 is not available").arg(cmd.code));
        if (marked && vcl::fontColor(marked) == vcl::clRed)
            vcl::setFontColor(marked, markedColour);
    }
    ClearSlotCode(link, cmd);
    return 0;
}

} // namespace pv
