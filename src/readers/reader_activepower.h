#pragma once
#include "readers/readerengine.h"

// The active-power and grid-support readers: power limit and ramps, P(U),
// P(f), FSM, ROCOF, ripple control, fault ride-through, islanding,
// anti-islanding, the Japanese active-power control and remote-control mode
// (reader_activepower.cpp).
namespace pv::readers {

int ReadActivePower(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPofU(TForm_Main &w, Modbus &link, quint8 stop);
int ReadPfCtrl(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFsm(TForm_Main &w, Modbus &link, quint8 stop);
int ReadRocof(TForm_Main &w, Modbus &link, quint8 stop);
int ReadRippleControl(TForm_Main &w, Modbus &link, quint8 stop);
int ReadFrt(TForm_Main &w, Modbus &link, quint8 stop);
int ReadIslanding(TForm_Main &w, Modbus &link, quint8 stop);
int ReadIslanding2(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAntiIsland(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanActivePower(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanRemoteCtrl(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &ActivePowerReader();
const ReaderDesc &PofUReader();
const ReaderDesc &PfCtrlReader();
const ReaderDesc &FsmReader();
const ReaderDesc &RocofReader();
const ReaderDesc &RippleControlReader();
const ReaderDesc &FrtReader();
const ReaderDesc &IslandingReader();
const ReaderDesc &Islanding2Reader();
const ReaderDesc &AntiIslandReader();
const ReaderDesc &JapanActivePowerReader();
const ReaderDesc &JapanRemoteCtrlReader();

} // namespace pv::readers
