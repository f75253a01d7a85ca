#pragma once
#include "readers/readerengine.h"

#include <QtGlobal>

// The settings of hybrid (PV plus battery) inverters and of their outputs
// (reader_hybrid.cpp): the KTN hybrid system settings and debug window, the
// AC-coupling test, the subsidy limit, battery control with its time slots,
// the three load outputs, the multi-function relay, the external trip
// inputs, the P9Y model's settings and the frequency record.
namespace pv::readers {

int ReadHybridSystemSet(TForm_Main &w, Modbus &link, quint8 stop);
int ReadHybridDebugMode(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAcCouplingTest(TForm_Main &w, Modbus &link, quint8 stop);
int ReadSubsidy(TForm_Main &w, Modbus &link, quint8 stop);
int ReadBatteryControl(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLoad1(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLoad2(TForm_Main &w, Modbus &link, quint8 stop);
int ReadLoad3(TForm_Main &w, Modbus &link, quint8 stop);
// relayIndex: the item of Combo_SelectRelay (0 relay 1, 1 relay 2, -1 none).
int ReadMultiRelay(TForm_Main &w, Modbus &link, int relayIndex, quint8 stop);
int ReadRprOvgr(TForm_Main &w, Modbus &link, quint8 stop);
int ReadEuSetting(TForm_Main &w, Modbus &link, quint8 stop);
int ReadMaxMinFreqRecord(TForm_Main &w, Modbus &link, quint8 stop);

const ReaderDesc &HybridSystemSetReader();
const ReaderDesc &HybridDebugModeReader();
const ReaderDesc &AcCouplingTestReader();
const ReaderDesc &SubsidyReader();
const ReaderDesc &BatteryControlReader();
const ReaderDesc &LoadReader(int load); // 1, 2, 3
const ReaderDesc &MultiRelayReader(int relayIndex);
const ReaderDesc &RprOvgrReader();
const ReaderDesc &EuSettingReader();
const ReaderDesc &MaxMinFreqRecordReader();

// Every reader of the file, for the checks that walk all readers (the relay
// reader once: the three choices share their fields).
std::vector<const ReaderDesc *> HybridReaders();

} // namespace pv::readers
