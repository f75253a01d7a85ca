#pragma once
#include "link/modbus.h"
#include "tools/servicefiles.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace pv {

class TForm_Main;
namespace steps {
struct Sequence;
}

// The pending command as the executor took it at entry: every block of the
// chain works on this copy, so a handler that queues a command while a
// block runs changes nothing of the command being performed.
struct ExecSlot {
    uint32_t reg = 0;
    uint16_t value = 0;
    uint16_t aux = 0;
    uint32_t code = 0;
    uint32_t value32 = 0;
};

// A block of the chain: 0 lets the chain go on, anything else ends the cycle.
using ExecBlockFn = int (*)(TForm_Main *window, ExecSlot &cmd);

// One row of the chain: the block runs when the copy's code lies in
// first..last at the moment its row is tested. A fixed sequence has no
// function of its own: the step runner performs its steps (steprunner.h).
struct ExecBlock {
    uint32_t first;
    uint32_t last;
    ExecBlockFn run;
    const steps::Sequence *sequence = nullptr;
};

// Clears the slot's code and the copy's, so every later test of the chain
// fails; the chain still runs on to its end.
void ClearSlotCode(Modbus &link, ExecSlot &cmd);
// Back to the selected inverter after a loop over the found ones.
void RestoreSlave(Modbus &link, uint8_t saved);
// The found inverters a walk visits (the count kept within the table).
int FoundCount(const FoundList &found);
// Makes found entry i the current slave: its ID, and on a serial link its rate.
void SelectFound(Modbus &link, const FoundList &found, int i);
// Holds the selected inverter while a block walks the found ones: it goes
// back to its ID and rate when the guard goes, however the block ends.
class SelectedInverterGuard {
public:
    explicit SelectedInverterGuard(Modbus &link) : m_link(link), m_saved(link.SlaveId) {}
    ~SelectedInverterGuard()
    {
        if (m_moved)
            RestoreSlave(m_link, m_saved);
    }
    SelectedInverterGuard(const SelectedInverterGuard &) = delete;
    SelectedInverterGuard &operator=(const SelectedInverterGuard &) = delete;
    void select(const FoundList &found, int i)
    {
        m_moved = true;
        SelectFound(m_link, found, i);
    }
    // Wi-Fi and the bridge: one inverter, at the one address they answer for.
    bool oneDevice() const { return m_link.OneDeviceTransport(); }

private:
    Modbus &m_link;
    uint8_t m_saved;
    bool m_moved = false;
};

// The one walk over the found inverters: each() once per entry, in list
// order, at the entry's own ID and rate; false from each() ends the walk
// there. The guard brings the selected inverter back. Behind Wi-Fi and the
// bridge stands one inverter: each(0) once, at the address they answer
// for, whatever IDs the list holds.
template <class Each>
void ForEachFound(const FoundList &found, SelectedInverterGuard &selected, Each each)
{
    if (selected.oneDevice()) {
        each(0);
        return;
    }
    for (int i = 0; i < FoundCount(found); ++i) {
        selected.select(found, i);
        if (!each(i))
            return;
    }
}

// What a file transfer addresses: on Wi-Fi and the bridge the connected
// inverter once; on a bus every found inverter (every), or the selected one
// when it is in the found list. The guard brings the selected one back.
TransferContext MakeTransferContext(TForm_Main *window, SelectedInverterGuard &selected, bool every);
// An import: the busy dialog and the open dialog, then import with the file
// chosen; the selected inverter comes back however it ends, a cancelled
// dialog shows nothing.
int RunFileImport(TForm_Main *window, ExecSlot &cmd, bool every,
                  TransferResult (*import)(TransferContext &, const QString &));
// "Done" (or what the transfer said of itself) after a complete transfer,
// "COMM Error" after a link failure; a stopped one has said why already.
void ShowTransferEnd(TransferResult result, const QString &said = QString());

// Codes 420 and 421: the settings export and import with a register model
// table; 422 and 423: the gain table; 440: the on-site repair record
// (executor_settingsexport.cpp ... executor_onsiterepair.cpp).
int ExecSettingsExport(TForm_Main *window, ExecSlot &cmd);
int ExecSettingsImport(TForm_Main *window, ExecSlot &cmd);
int ExecGainExport(TForm_Main *window, ExecSlot &cmd);
int ExecGainImport(TForm_Main *window, ExecSlot &cmd);
int ExecOnSiteRepair(TForm_Main *window, ExecSlot &cmd);

// Code 600: rescan and rebuild the tree; 400: every found inverter's clock;
// 3584: the power meter's clock; 1250: the temperature-difference check
// with its report (executor_tree.cpp). Each ends the executor.
int ExecRescan(TForm_Main *window, ExecSlot &cmd);
int ExecSyncClocks(TForm_Main *window, ExecSlot &cmd);
int ExecSyncMeterClock(TForm_Main *window, ExecSlot &cmd);
int ExecTempDiffCheck(TForm_Main *window, ExecSlot &cmd);

// Codes 5020 to 5030: a gateway client's request, performed and answered
// (executor_gateway.cpp). Under the write lock a gateway request is answered
// with an exception instead of a message box: true when cmd was one.
int ExecGatewayRequest(TForm_Main *window, ExecSlot &cmd);
bool RefuseGatewayRequest(TForm_Main *window, ExecSlot &cmd);

// Codes 161 and 162: the country write and the reload of the logic-country
// list (executor_country.cpp).
int ExecCountryWrite(TForm_Main *window, ExecSlot &cmd);
int ExecCountryRefresh(TForm_Main *window, ExecSlot &cmd);
// Why the last exchange brought no accepted reply to a request of
// functionCode: "link failure", "refused, exception 02", "no valid reply".
QString ReplyProblem(const Modbus &link, int functionCode, uint32_t requestResult);
// After a write for a pending command: true when the inverter took it;
// otherwise one line in the event log and the status bar says which write
// failed and why (settingscommit.cpp). The value's label stays red.
bool ReportWriteResult(TForm_Main *window, uint32_t reg, uint16_t value, int functionCode, uint32_t requestResult);
// A line the user must see of a command: the event log and the status bar.
void ReportCommandLine(TForm_Main *window, const QString &line);
// A save that failed, as "<what> <file>: <reason>" (what: "Unable to write
// to" unless given; reason: the system's text) in the event log and the
// status bar, and in a message box (savefailure.cpp). The form taking a
// line sink serves the tools that report through a TransferContext.
void ReportSaveFailure(TForm_Main *window, const QString &file, const QString &reason,
                       const QString &what = QString());
void ReportSaveFailure(const std::function<void(const QString &)> &eventLine, const QString &file,
                       const QString &reason, const QString &what = QString());

// Code 9936: the IV-curve sweep of every string, drawn and kept as the
// window's measurement when it completes; 8931: the strings of one DC input,
// written only for HR 48931..48936, half 1 or 2 and a count of 0..255
// (executor_ivcurve.cpp).
int ExecIvSweep(TForm_Main *window, ExecSlot &cmd);
int ExecIvStringCount(TForm_Main *window, ExecSlot &cmd);

// Codes 4608, 4097 and 5121: the power meter's quarter-hour, day and month
// histories, PacIn then PacOut, each into its file in the data-log folder,
// at the meter's ID and rate (executor_powermeter.cpp).
int ExecPowerMeterHistory(TForm_Main *window, ExecSlot &cmd);

// Code 944: string CmdValue (0..63) switched on or off by its bit in HR
// 48944..48947, read and written back; the busy dialog stays up for the
// wiring view's next drawing (executor_stringswitch.cpp).
int ExecStringSwitch(TForm_Main *window, ExecSlot &cmd);

// Codes 410 and 411: the energy-history clone's read of the current
// inverter into the link's buffers and their write into the current one
// (executor_energyclone.cpp); 1 on a transport failure.
int ExecEnergyClone(TForm_Main *window, ExecSlot &cmd);
// Code 808: the service workbook of every found inverter, saved in DataLog
// (executor_workbook.cpp). The busy dialog goes down and the selected
// inverter's ID and rate come back however it ends.
int ExecServiceWorkbook(TForm_Main *window, ExecSlot &cmd);
// The serial number as the repair workbook's name carries it: only
// 0-9, A-Z, a-z and '-', at most 32 of them, "unknown" when none is left.
QString RepairWorkbookSerial(const QString &caption);

} // namespace pv
