#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The battery panels of hybrid and battery inverters (reader_batteryinfo.cpp):
// the general battery values, the hybrid battery with its DC/DC converter
// and extension unit, and the read-back of the battery box's test panel.
namespace pv::readers {

int ReadBatteryInfo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadHybridBatteryInfo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBatteryModuleTest(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &BatteryInfoReader();
const ReaderDesc &HybridBatteryInfoReader();
const ReaderDesc &BatteryModuleTestReader();

// The test panel's state from the communication-test, set-up and relay-test
// words; empty for a combination that names no state.
QString BatteryTestStateText(quint16 commTest, quint16 setUp, quint16 relayTest);

} // namespace pv::readers
