#pragma once
#include "app/steprunner.h"

#include <QString>

// The calibration and identity codes of the executor
// (executor_calibration.cpp, executor_identity.cpp) and what their handlers
// share with them.
namespace pv {

// Codes 1000, 1010 and 1020: the DC input, AC output or bus half the later
// points work on.
int ExecCalibChannel(TForm_Main *window, ExecSlot &cmd);
// Clears the calibration records when they were taken on another inverter.
void OwnCalibRecords(Modbus &link);

// Why an identity text cannot be written (empty when it can): printable
// ASCII, not empty, at most maxChars characters (exactly, with exact).
QString IdentityTextProblem(const QString &text, int maxChars, bool exact = false);
// The characters an identity register takes: the serial number in its three
// layouts, the model name, the key serial number.
constexpr int kSerialMarkedChars = 13;
constexpr int kSerialChars = 14;
constexpr int kModelNameChars = 16;
constexpr int kKeySerialChars = 13;

namespace steps {
extern const Sequence kCalibLowVolt;    // 1001, 1021
extern const Sequence kCalibLowCurr;    // 1002, 1012
extern const Sequence kCalibLowPower;   // 1003, 1013
extern const Sequence kCalibHighVolt;   // 1005, 1025
extern const Sequence kCalibHighCurr;   // 1006, 1016
extern const Sequence kCalibHighPower;  // 1007, 1017
extern const Sequence kCalibAcVoltLow;  // 1011
extern const Sequence kCalibAcVoltHigh; // 1015
extern const Sequence kRepairOn;        // 1030
extern const Sequence kRepairOff;       // 1031
extern const Sequence kStringCurrent;   // 1050
extern const Sequence kCalibSave;       // 4665
extern const Sequence kGainCheck;       // 928
extern const Sequence kWriteSerial;     // 24832
extern const Sequence kWriteModelName;  // 44032
extern const Sequence kWriteKeySerial;  // 311
} // namespace steps

} // namespace pv
