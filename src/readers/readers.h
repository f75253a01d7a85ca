#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

#include <vector>

// The poll-group readers, named after their register groups as the
// communication cycle knows them. Each takes the window, the protocol object
// and the stop flag, and returns 0 (the cycle goes on) or 1 (it ends).
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

// Identity and versions (reader_identity.cpp): also sets the scale factors,
// the sign flag and the phase and string counts for the rest of the pass.
int ReadVersion(TForm_Main &w, Modbus &link, quint8 stop);

// The paged measurement window (reader_paged.cpp).
int ReadAdc(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBusVoltage(TForm_Main &w, Modbus &link, quint8 stop);
int ReadTotalBus(TForm_Main &w, Modbus &link, quint8 stop);

// AC outputs (reader_ac.cpp).
int ReadOutput(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAcPhase1(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAcPhase2(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAcPhase3(TForm_Main &w, Modbus &link, quint8 stop);
int ReadStandAlone(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLnSt(TForm_Main &w, Modbus &link, quint8 stop);
int ReadInternalMeter(TForm_Main &w, Modbus &link, quint8 stop);

// DC inputs (reader_dc.cpp); ReadInput7to12 completes the total current
// that ReadInput1to6 starts, so the cycle calls them back to back.
int ReadInput1to6(TForm_Main &w, Modbus &link, quint8 stop);
int ReadInput7to12(TForm_Main &w, Modbus &link, quint8 stop);
// The string count of each input, for the IV-curve block.
int ReadIvCurveInfo(TForm_Main &w, Modbus &link, quint8 stop);

// The total-power block (reader_totals.cpp), after the input and output
// readers in the pass.
int ReadTotalPower(TForm_Main &w, Modbus &link, quint8 stop);
// "Ind " or "Cap " for a reactive value of that sign (0 counts positive),
// swapped when the profile's sign convention is not 0.
QString ReactiveSignText(const TForm_Main &w, bool negative);

// The descriptions behind them, for the frame tests and the form check.
const ReaderDesc &VersionReader();
const ReaderDesc &AdcReader();
const ReaderDesc &BusVoltageReader();
const ReaderDesc &TotalBusReader();
const ReaderDesc &OutputReader();
const ReaderDesc &AcPhaseReader(int phase); // 1, 2, 3
const ReaderDesc &StandAloneReader();
const ReaderDesc &LnStReader();
const ReaderDesc &InternalMeterReader();
const ReaderDesc &Input1to6Reader();
const ReaderDesc &Input7to12Reader();
const ReaderDesc &TotalPowerReader();
const ReaderDesc &IvCurveInfoReader();
// Every described reader.
std::vector<const ReaderDesc *> AllReaders();

// Fills w.PollReaders with the readers in the cycle's fixed order, with the
// cycle-level conditions (the AC display mode) at their places.
void InstallPollReaders(TForm_Main &w);

} // namespace pv::readers
