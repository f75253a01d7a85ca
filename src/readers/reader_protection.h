#pragma once
#include "readers/readerengine.h"

#include <QString>

// The grid-protection readers: voltage stages, frequency stages and the
// AU/NZ block (reader_protection.cpp).
namespace pv::readers {

int ReadUacProtection(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFreqProtection(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAustraliaSet(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &UacProtectionReader();
const ReaderDesc &FreqProtectionReader();
const ReaderDesc &AustraliaSetReader();

// The country names that get the default slow stages: eight characters or
// more, "Cu" first and 'r' eighth.
bool SlowStageCountry(const QString &countryShown);

// A frequency trip time as held (60000 + seconds from 601 s on) to
// hundredths of a second.

} // namespace pv::readers
