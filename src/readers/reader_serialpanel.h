#pragma once
#include "readers/readerengine.h"

#include <QString>

// The serial-number block and the MPP mode block (reader_serialpanel.cpp).
// The MPP mode block's drawing is TForm_Main::RefreshStringNumSet, which the
// cycle runs right after ReadStringConnection.
namespace pv {

// 1 while the serial-number block reads the single-phase layout, 0 for the
// three-phase one; the block's "1P" and "3P" buttons set it.
extern int SnPanelSinglePhase;

} // namespace pv

namespace pv::readers {

// What the inverter holds as serial number, model name, lifetime energy and
// rating; singlePhase 1 reads the model name of the single-phase layout.
int ReadSerialPanel(TForm_Main &w, Modbus &link, quint8 stop, int singlePhase);
// The input count and the number of MPP trackers in use.
int ReadStringConnection(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &SerialPanelReader(int singlePhase);
const ReaderDesc &StringConnectionReader();

// Connects the block's layout buttons to SnPanelSinglePhase.
void ConnectSerialPanelControls(TForm_Main &w);

} // namespace pv::readers
