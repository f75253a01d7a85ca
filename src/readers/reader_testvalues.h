#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The service engineer's readers (reader_testvalues.cpp): the active
// warnings by name, and the inverter's raw test values on the test page
// selected through the last two decimal digits of HR 33595, the register
// that also holds the maximum-power setting.
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

int ReadWarnings(TForm_Main &w, Modbus &link, quint8 stop);
int ReadTestValue(TForm_Main &w, Modbus &link, quint8 stop);
int ReadTestValuePage6(TForm_Main &w, Modbus &link, quint8 stop);
int ReadTestValueSpecify(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &WarningsReader();
const ReaderDesc &TestValueReader();
const ReaderDesc &TestValuePage6Reader();
const ReaderDesc &TestValueSpecifyReader();

// The value of HR 33595 that selects test page `page` (0 to 99) when the
// register holds `present`: the hundreds part less one, then the page as
// the last two digits (5000 and page 6 give 4906). Below 100 there is no
// hundred to give up, and the page alone is written.
quint16 TestPageSelect(quint16 present, int page);

} // namespace pv::readers
