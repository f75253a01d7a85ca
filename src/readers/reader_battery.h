#pragma once
#include "readers/readerengine.h"

#include <QString>
#include <QtGlobal>

// The units a hybrid inverter can carry besides its own power stage
// (reader_battery.cpp): the battery path's DC/DC converters, the EV unit,
// two battery modules, the battery pack and the two DC battery boxes. They
// only display.
namespace pv::readers {

int ReadBatteryDcDcVersion(TForm_Main &w, Modbus &link, quint8 stop);
int ReadEvVersion(TForm_Main &w, Modbus &link, quint8 stop);
int ReadEvInfo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBatteryModule1(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBatteryModule2(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBatteryPackInfo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMasterDcb(TForm_Main &w, Modbus &link, quint8 stop);
int ReadSlaveDcb(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &BatteryDcDcVersionReader();
const ReaderDesc &EvVersionReader();
const ReaderDesc &EvInfoReader();
const ReaderDesc &BatteryModuleReader(int module); // 1, 2
const ReaderDesc &BatteryPackInfoReader();
const ReaderDesc &MasterDcbReader();
const ReaderDesc &SlaveDcbReader();

} // namespace pv::readers
