#pragma once
#include "readers/readerengine.h"

// The reactive-power readers: the mode with fixed cos phi and Q, night-time
// reactive power, Q by night, Q(U), cos phi(U), the Q(P) curve and its 24/7
// twin, the extended cos phi(P) curve, cos phi(P) control and voltage
// suppression (reader_reactive.cpp).
namespace pv::readers {

int ReadReactivePower(TForm_Main &w, Modbus &link, quint8 stop);
int ReadNightTimeReactive(TForm_Main &w, Modbus &link, quint8 stop);
int ReadQbyNight(TForm_Main &w, Modbus &link, quint8 stop);
int ReadQofU(TForm_Main &w, Modbus &link, quint8 stop);
int ReadCosphiOfU(TForm_Main &w, Modbus &link, quint8 stop);
int ReadQofP(TForm_Main &w, Modbus &link, quint8 stop);
int ReadQofP247(TForm_Main &w, Modbus &link, quint8 stop);
int ReadExtendCosphiP(TForm_Main &w, Modbus &link, quint8 stop);
int ReadCosPCtrl(TForm_Main &w, Modbus &link, quint8 stop);
int ReadVoltageSuppression(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &ReactivePowerReader();
const ReaderDesc &NightTimeReactiveReader();
const ReaderDesc &QbyNightReader();
const ReaderDesc &QofUReader();
const ReaderDesc &CosphiOfUReader();
const ReaderDesc &QofPReader();
const ReaderDesc &QofP247Reader();
const ReaderDesc &ExtendCosphiPReader();
const ReaderDesc &CosPCtrlReader();
const ReaderDesc &VoltageSuppressionReader();

// The text of a reactive-power mode word (HR 33616); empty above 15.
QString ReactiveModeText(quint16 mode);

} // namespace pv::readers
