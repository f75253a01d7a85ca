#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The older series' readers (reader_legacy.cpp): identification, the two
// solar inputs and the first solar output, each value one service frame.
namespace pv::readers {

int ReadLegacyInfo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLegacyDc1(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLegacyDc2(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLegacyAc1(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &LegacyInfoReader();
const ReaderDesc &LegacyDc1Reader();
const ReaderDesc &LegacyDc2Reader();
const ReaderDesc &LegacyAc1Reader();

} // namespace pv::readers
