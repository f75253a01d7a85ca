#pragma once
#include "readers/readerengine.h"

// The readers of the Japanese pages (reader_japan.cpp): the user settings of
// the current and the older single-phase firmware and of the three-phase
// models, the Japan Set pages, versions, the arrival inspection's LED test,
// the re-paralleling frequency, the protection mask and the anti-islanding
// gains.
namespace pv::readers {

// mode: the profile's JapanUserSettingMode, which picks the frequency coding.
int ReadJapanUserSetting(TForm_Main &w, Modbus &link, int mode, quint8 stop);
int ReadJapanUserSettingOld(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanUserSet3P(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanSet(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanSet3P(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanVersion(TForm_Main &w, Modbus &link, quint8 stop);
int ReadShipmentTest(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanPopf(TForm_Main &w, Modbus &link, quint8 stop);
int ReadJapanProtectMask(TForm_Main &w, Modbus &link, quint8 stop);
int ReadAntiIslandingSetting(TForm_Main &w, Modbus &link, quint8 stop);

// extended: the frequency rows coded as variant E's lists.
const ReaderDesc &JapanUserSettingReader(bool extended);
// Whether the mode (or, for a value that names no variant, the variant
// still in force) codes the frequency rows as the extended lists.
bool JapanExtendedCoding(const TForm_Main &w, int mode);
const ReaderDesc &JapanUserSettingOldReader();
const ReaderDesc &JapanUserSet3PReader();
const ReaderDesc &JapanSetReader();
const ReaderDesc &JapanSet3PReader();
const ReaderDesc &JapanVersionReader();
const ReaderDesc &ShipmentTestReader();
const ReaderDesc &JapanPopfReader();
const ReaderDesc &JapanProtectMaskReader();
const ReaderDesc &AntiIslandingSettingReader();

} // namespace pv::readers
