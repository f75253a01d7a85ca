#pragma once
#include "readers/readerengine.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// The external power meter on the inverters' RS-485 line (reader_powermeter.cpp):
// its own slave ID at its own rate, read between two inverter readers.
namespace pv::readers {

// Reads the meter at whatever slave ID and rate the link holds.
int ReadPowerMeterInfo(TForm_Main &w, Modbus &link, quint8 stop);
const ReaderDesc &PowerMeterReader();

// The meter talks at 19200 baud (baud index 2).
inline constexpr int kPowerMeterBaudIndex = 2;
// The block is on the page once it is taller than a collapsed block (40).
inline constexpr int kPowerMeterShownHeight = 100;

// The meter's slave ID from the text of its ID box: a whole decimal number
// from 1 to 254, else 0 (no meter to address: neither the broadcast address
// nor the low byte of a larger number).
int PowerMeterId(const QString &text);

// Runs talk with the link at the meter's ID and rate, and puts the
// inverter's ID and rate back afterwards, whatever talk gave; its result.
int AtPowerMeter(Modbus &link, int meterId, const std::function<int()> &talk);

// The cycle's call of the meter reader: while the block is on the page,
// the link switches to the meter's ID and rate around the reader and back to
// the inverter afterwards, also when the reader ends the cycle. The reader
// argument is a seam for tests.
using PowerMeterReaderFn = int (*)(TForm_Main &, Modbus &, quint8);
int PollPowerMeter(TForm_Main &w, Modbus &link, quint8 stop, PowerMeterReaderFn reader);
int PollPowerMeter(TForm_Main &w, Modbus &link, quint8 stop);

} // namespace pv::readers
