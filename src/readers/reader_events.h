#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The inverter's event log (reader_events.cpp): 30 entries of event code and
// time, shown through a window of ten entries that the event page select
// register HR 801 chooses. The main log and the Japanese list read the same
// pages 0 to 2 and differ in their texts; the extended log has pages 1000
// to 1002.
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

int ReadEventLog(TForm_Main &w, Modbus &link, quint8 stop);
int ReadExtendedEventLog(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanEventLog(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &EventLogReader();
const ReaderDesc &ExtendedEventLogReader();
const ReaderDesc &JapanEventLogReader();

} // namespace pv::readers
