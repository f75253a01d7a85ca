#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The protection error counters (reader_errorcounts.cpp): one of 24 counters
// at a time is visible behind the counter select HR 24240. One reader shows
// the counter selected with its seven records; the monitor selects OOCP,
// VacDIP and LVRT in turn and marks a rise in red for 20 passes. The
// monitor leaves the select at LVRT, so the cycle calls it right after the
// first reader.
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

int ReadErrorCount(TForm_Main &w, Modbus &link, quint8 stop);
int ReadErrorCountMonitor(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &ErrorCountReader();
const ReaderDesc &ErrorCountMonitorReader();

// The name "0: OOCP" .. "23: Reserved5" of a counter index; any other index
// as a plain number.
QString ErrorCounterName(int index);

// What the monitor keeps between passes, once for the whole program (not per
// inverter): the highest total seen of OOCP, VacDIP and LVRT, and the passes
// left in which each name stays red. Both start at 0.
struct ErrorCountMonitorState {
    qint32 lastTotal[3] = {0, 0, 0};
    qint32 highlight[3] = {0, 0, 0};
};
ErrorCountMonitorState &ErrorCountMonitor();

} // namespace pv::readers
