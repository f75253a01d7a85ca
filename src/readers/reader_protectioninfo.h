#pragma once
#include "readers/readerengine.h"

#include <QString>

// The protection-function readers besides the trip settings: insulation
// monitoring, ground (residual) current, DC injection, the disconnection on
// loss of communication and the dry-contact modes
// (reader_protectioninfo.cpp).
namespace pv::readers {

int ReadInsulation(TForm_Main &w, Modbus &link, quint8 stop);
int ReadGroundCurrent(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDcInjection(TForm_Main &w, Modbus &link, quint8 stop);
int ReadCommProtection(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDryContact(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &InsulationReader();
const ReaderDesc &GroundCurrentReader();
const ReaderDesc &DcInjectionReader();
const ReaderDesc &CommProtectionReader();
const ReaderDesc &DryContactReader();

// The name of a dry-contact mode code (bits above bit 3 ignored); empty for
// a code the contact does not have. Contact 1 has the rapid shut-down mode
// (8), contact 2 does not.
QString DryContactModeName(int contact, quint16 word);

} // namespace pv::readers
