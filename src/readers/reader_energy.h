#pragma once
#include "readers/readerengine.h"

#include <QString>
#include <QtGlobal>

// Output energy, operating times and temperatures (reader_energy.cpp): the
// three readers right after the identity reader in the pass.
namespace pv::readers {

int ReadTemperature1(TForm_Main &w, Modbus &link, quint8 stop);
int ReadTemperatureNtc(TForm_Main &w, Modbus &link, quint8 stop);
int ReadOutputEnergy(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &Temperature1Reader();
const ReaderDesc &TemperatureNtcReader();
const ReaderDesc &OutputEnergyReader();

// value x energy scale in thousandths: 123456 at scale 10 gives
// "1234.560 KWh". Formed in 64 bits and printed digit by digit, so a large
// lifetime total neither wraps nor loses its last digits.
QString EnergyText(quint32 value, int energyScale);
// A count of seconds as hours:minutes:seconds without leading zeros and
// without wrapping hours into days: 3725 gives "1:2:5". A negative count
// keeps its sign in each part, as truncating division gives it; the width
// takes a signed or an unsigned 32-bit count whole.
QString RuntimeText(qint64 seconds);

} // namespace pv::readers
