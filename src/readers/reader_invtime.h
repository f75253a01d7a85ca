#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The inverter's clock and installation date, and the energy it logged for
// each of the last 32 days and 24 months (reader_invtime.cpp). Each history
// entry is labelled with its date counted back from the inverter's clock.
namespace pv::readers {

int ReadInvTime(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDailyEnergyPanel(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMonthlyEnergyPanel(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &InvTimeReader();
const ReaderDesc &DailyEnergyPanelReader();
const ReaderDesc &MonthlyEnergyPanelReader();

} // namespace pv::readers
