#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

#include <array>

// The readers of the service pages: ride-through check, repowering limits,
// relay counters, comm protection, the K340 preset, the data logger's rates
// and enter service (reader_service.cpp); the fans (reader_fans.cpp); the
// service switches, gains and counters (reader_switches.cpp); dark current,
// EPO, derating type and shadow MPPT (reader_features.cpp); the
// communication-loss settings (reader_commloss.cpp); the derating flags and
// error-code counters (reader_deratingflags.cpp).
namespace pv {
class Modbus;
class TForm_Main;
} // namespace pv

namespace pv::readers {

// The red (0x0000FA) of a failed fan or an active derating kind.
inline constexpr quint32 kAlarmRed = 250;

int ReadRideThrough(TForm_Main &w, Modbus &link, quint8 stop);
int ReadRepoweringMode(TForm_Main &w, Modbus &link, quint8 stop);
int ReadInvRelayTimes(TForm_Main &w, Modbus &link, quint8 stop);
int ReadVde4110RescueMode(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxApparentPower(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPlcSetting(TForm_Main &w, Modbus &link, quint8 stop);
int ReadEnterService(TForm_Main &w, Modbus &link, quint8 stop);

int ReadFanFail(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFanCleanMode(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFanTest(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFanNoiseCtrl(TForm_Main &w, Modbus &link, quint8 stop);

int ReadCalibrateAll(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFactory(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAcTerminal(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMpptSwitch(TForm_Main &w, Modbus &link, quint8 stop);
int ReadVipGain(TForm_Main &w, Modbus &link, quint8 stop);
int ReadArcTest(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDcSwitchState(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDcRelayAccTimes(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAntiPid(TForm_Main &w, Modbus &link, quint8 stop);

int ReadDarkCurrent(TForm_Main &w, Modbus &link, quint8 stop);
int ReadEpo(TForm_Main &w, Modbus &link, quint8 stop);
int ReadDeratingType(TForm_Main &w, Modbus &link, quint8 stop);
int ReadShadowMppt(TForm_Main &w, Modbus &link, quint8 stop);

int ReadVde4110RescueSettings(TForm_Main &w, Modbus &link, quint8 stop);

int ReadDeratingFlags(TForm_Main &w, Modbus &link, quint8 stop);
int ReadErrorCodeCounters(TForm_Main &w, Modbus &link, quint8 stop);

// A shadow-MPPT window word as its slot's time label shows it: start and
// end as hh:mm joined by " ~ ", empty for a slot that is off.
QString ShadowMpptTimeText(quint16 window);

// The descriptions behind them.
const ReaderDesc &RideThroughReader();
const ReaderDesc &RepoweringModeReader();
const ReaderDesc &InvRelayTimesReader();
const ReaderDesc &Vde4110RescueModeReader();
const ReaderDesc &MaxApparentPowerReader();
const ReaderDesc &PlcSettingReader();
const ReaderDesc &EnterServiceReader();
const ReaderDesc &FanFailReader();
const ReaderDesc &FanCleanModeReader();
const ReaderDesc &FanTestReader();
const ReaderDesc &FanNoiseCtrlReader();
const ReaderDesc &CalibrateAllReader();
const ReaderDesc &FactoryReader();
const ReaderDesc &AcTerminalReader();
const ReaderDesc &MpptSwitchReader();
const ReaderDesc &VipGainReader();
const ReaderDesc &ArcTestReader();
const ReaderDesc &DcSwitchStateReader();
const ReaderDesc &DcRelayAccTimesReader();
const ReaderDesc &AntiPidReader();
const ReaderDesc &DarkCurrentReader();
const ReaderDesc &EpoReader();
const ReaderDesc &DeratingTypeReader();
const ReaderDesc &ShadowMpptReader();
const ReaderDesc &Vde4110RescueSettingsReader();
const ReaderDesc &DeratingFlagsReader();
const ReaderDesc &ErrorCodeCountersReader();

// Five relay cycle counters in one input-register block from reg on (DC
// relays P1, N1, P2, N2, then the AC relay), each two words, low first. A
// count is never negative, so each shows the whole 32 bits unsigned.
inline constexpr int kRelayCounters = 5;
ReaderDesc RelayCounterReader(const char *name, BlockRef gate, const QString &progress, int reg,
                              const std::array<LabelRef, kRelayCounters> &labels);

// Every reader of this header.
std::vector<const ReaderDesc *> ServicePageReaders();

} // namespace pv::readers
