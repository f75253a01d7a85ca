#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The string currents (reader_strings.cpp): the two string-current panels
// and the measured column of the string-current calibration panel.
namespace pv::readers {

int ReadStringCurrent1to24(TForm_Main &w, Modbus &link, quint8 stop);
int ReadStringCurrent25to48(TForm_Main &w, Modbus &link, quint8 stop);
int ReadStringCurrentCal(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &StringCurrent1to24Reader();
const ReaderDesc &StringCurrent25to48Reader();
const ReaderDesc &StringCurrentCalReader();

} // namespace pv::readers
