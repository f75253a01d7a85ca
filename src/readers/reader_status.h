#pragma once
#include "readers/readerengine.h"

#include <QString>

// The operating status block and the switch readers (reader_status.cpp).
namespace pv::readers {

// Remote on/off, operating state, countdown, constant voltage, maximum
// power and the lock indication; keeps TForm_Main::RemoteOn.
int ReadStatus(TForm_Main &w, Modbus &link, quint8 stop);
int ReadNightMode(TForm_Main &w, Modbus &link, quint8 stop);
int ReadRapidShutdown(TForm_Main &w, Modbus &link, quint8 stop);
int ReadWifiFunction(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &StatusReader();
const ReaderDesc &NightModeReader();
const ReaderDesc &RapidShutdownReader();
const ReaderDesc &WifiFunctionReader();

// The state text of an operating-state code in the table that the profile's
// inverter state chooses (0 or 1; empty for any other), then "(code)".
QString OperatingStateText(int inverterState, int code);
// Watts with a thousands comma above 1000: 1000, 1,001, 25,000.
QString MaxPowerText(qint32 watts);

} // namespace pv::readers
