#pragma once
#include "lib/faults.h"

#include <QByteArray>

#include <vector>

namespace pvsim {

// A bootloader's reply (FF FF, address, aux, L, code, data, CRC) spoilt by
// the faults that hit it, as a Modbus reply would be: exception makes it the
// bootloader's refusal (the code with 0x80, no data); wrongfc puts `code`
// (or the code with bit 0 flipped) in the code byte; wrongslave another
// address (`code`, or the address + 1). The CRC is made afresh, so the fault
// is the only thing wrong. Other kinds act as on any reply; a frame of
// another form is left as it is.
QByteArray spoilBootReply(QByteArray frame, const std::vector<Fault> &hit);

} // namespace pvsim
