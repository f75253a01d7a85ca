#pragma once
#include "readers/readerengine.h"

// The PV-array wiring view (reader_wiring.cpp): the string states and
// counts; TForm_Main::RefreshPvArrayWiring draws them, and the cycle calls it
// right after ReadPvArrayWiring.
namespace pv::readers {

int ReadPvArrayWiring(TForm_Main &w, Modbus &link, quint8 stop);
const ReaderDesc &PvArrayWiringReader();

// Draws the two switch pictures and connects every switch picture's click.
void ConnectPvArrayWiring(TForm_Main &w);

} // namespace pv::readers
