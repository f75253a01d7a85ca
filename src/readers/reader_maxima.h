#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The inverter's record of its highest values and when they occurred
// (reader_maxima.cpp). The readers only show the record; none resets it.
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

int ReadMaxInput1to6(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxInput7to12(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxOutput(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxOutputOccurTime(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxInputOccurTime1to6(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxInputOccurTime7to12(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &MaxInput1to6Reader();
const ReaderDesc &MaxInput7to12Reader();
const ReaderDesc &MaxOutputReader();
const ReaderDesc &MaxOutputOccurTimeReader();
const ReaderDesc &MaxInputOccurTime1to6Reader();
const ReaderDesc &MaxInputOccurTime7to12Reader();

// An inverter time as a label shows it: the two words of a pair, low word
// first, as seconds since 1970; a pair of zeros or of 0xFFFF is empty.
QString RecordTimeText(quint16 low, quint16 high);
// The same of the pair as one 32-bit value, low word in its low half.
QString RecordTimeOf(quint32 pair);

} // namespace pv::readers
