#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The OEM monitor page (reader_monitor.cpp): its summary, four derating
// event tables, the protection set points and the energy panel.
namespace pv::readers {

int ReadMonitorSummary(TForm_Main &w, Modbus &link, quint8 stop);
int ReadThermalEvents(TForm_Main &w, Modbus &link, quint8 stop);
int ReadOvpEvents(TForm_Main &w, Modbus &link, quint8 stop);
int ReadVinEvents(TForm_Main &w, Modbus &link, quint8 stop);
int ReadOvpLowEvents(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMonitorSetPoint(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMonitorEnergy(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &MonitorSummaryReader();
// n = 1 thermal, 2 over-voltage, 3 input voltage, 4 low over-voltage.
const ReaderDesc &MonitorEventsReader(int n);
const ReaderDesc &MonitorSetPointReader();
const ReaderDesc &MonitorEnergyReader();

// The set-point panel's grid-frequency class of IR 3332 (0.01 Hz): 60 or 50,
// 0 for none.
int GridFrequencyClass(quint16 centiHertz);

} // namespace pv::readers
