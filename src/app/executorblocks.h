#pragma once
#include "link/modbus.h"

#include <cstdint>

namespace pv {

class TForm_Main;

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
// first..last at the moment its row is tested.
struct ExecBlock {
    uint32_t first;
    uint32_t last;
    ExecBlockFn run;
};

// Clears the slot's code and the copy's, so every later test of the chain
// fails; the chain still runs on to its end.
void ClearSlotCode(Modbus &link, ExecSlot &cmd);
// Back to the selected inverter after a loop over the found ones.
void RestoreSlave(Modbus &link, uint8_t saved);

} // namespace pv
