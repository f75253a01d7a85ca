#pragma once
#include <QtGlobal>

#include <optional>

// Holding registers of the inverter that take commands rather than values:
// what a write leaves in them. Device::write asks here before it stores a
// value as it came.
namespace pvsim {

// The store-settings register: the guard word makes the inverter store its
// settings, and the register reads 0 again afterwards.
constexpr int kStoreRegister = 24665;
// The guard words it knows, as the console's shipped settings file holds
// them: the save word also makes the serial registers (HR 24832 x7, in the
// layout the inverter keeps, marked by 0xA5 in the first low byte or low
// byte first) the identity block's serial number (IR 40975 x7); the serial
// word does the same with the key serial number (high byte first).
struct GuardWords {
    quint16 save = 0;
    quint16 serial = 0;
};
const GuardWords &guardWords();
constexpr int kSerialRegister = 24832;
constexpr int kSerialRegisters = 7;
constexpr int kSerialMarker = 0xA5;
constexpr int kIdentitySerial = 40975;

// The string-current calibration: HR 48930 sets the measured current of the
// string HR 48929 selects (0 to 47, IR 53776 on) to the reference.
constexpr int kStringChannel = 48929;
constexpr int kStringValue = 48930;
constexpr int kFirstStringCurrent = 53776;
constexpr int kStringCurrents = 48;

// Bit-command words (grid lock, enter service, fan reverse cleaning, PV dark
// current, the external trip inputs' flags): bit 15 set sets the bits given,
// bit 15 clear clears them. A word with a time field takes 0x8000 plus a time
// into that field instead. The lock-state word HR 25411 releases: 0x8000
// plus bits clears those bits, any other value is stored as it came.
// nullopt: reg is no command word.
std::optional<quint16> commandWordResult(int reg, quint16 written, quint16 held);

// The debug and ride-through record behind its page select: pages 3100 to
// 3110 are the ride-through pages; 9999 written to the select clears them.
constexpr int kRecordSelect = 832;
constexpr int kRecordClear = 9999;
constexpr int kRideThroughFirstPage = 3100;
constexpr int kRideThroughLastPage = 3110;

// Power-line carrier codes of HR 33605 and the logger's 60860: 1 and 2 are
// the 250K items of the console's lists, 3 to 5 the faster carriers.
constexpr int kCarrierLowest = 1;
constexpr int kCarrierHighest = 5;

} // namespace pvsim
