#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Finding the power-line data loggers: on the network a Modbus TCP read of
// their serial-number registers at each address of a range, on the serial
// bus the same registers at slave IDs 240 to 249 and five rates. The scan
// dialog (app/formplc.cpp) runs them; these are its frames and rules.
namespace pv {

// Seven holding registers from 60863 (wire 0xEDBE): the serial number.
inline constexpr uint32_t kLoggerSerialRegister = 60863;
inline constexpr int kLoggerSerialWords = 7;
// The logger's serial baud index (1 9600 ... 5 115200).
inline constexpr uint32_t kLoggerBaudRegister = 60858;
inline constexpr int kFirstLoggerId = 240;
inline constexpr int kLastLoggerId = 249;
// A network reply with fewer serial characters is no logger.
inline constexpr int kLoggerSerialMinLength = 13;

// The four numbers of a dotted IPv4 address (each 0..255, digits only), or
// nothing.
std::optional<std::array<int, 4>> ParseIpv4(const QString &text);

// The 12-byte request: MBAP (transaction 1, protocol 0, length 6), unit 1,
// function 3, 0xEDBE, 7 registers.
int BuildLoggerScanRequest(uint8_t *frame);
// The characters '0'..'Z' of count bytes from bytes, in order.
QString LoggerSerialChars(const uint8_t *bytes, int count);
// The rate of a logger baud index ("9600" ... "115200"), empty for others.
QString LoggerRateText(int index);

} // namespace pv
