#pragma once
#include <QString>

// The fixed endpoints of the TCP transports. Tests point them at loopback
// through the environment; without it the inverter family's values hold:
//   PVCONSOLE_WIFI_HOSTS   the Wi-Fi access point's two addresses, "a:b"
//   PVCONSOLE_WIFI_PORT    its port (5001)
//   PVCONSOLE_BRIDGE_PORT  the Bluetooth bridge's local port (5020)
//   PVCONSOLE_PLC_PORT     the data logger's Modbus TCP port (502)
//   PVCONSOLE_GATEWAY_PORT the port the Modbus TCP gateway listens on (502)
namespace pv {

// The address the link starts with and the one it alternates to.
QString wifiFirstHost();  // 192.168.50.1
QString wifiSecondHost(); // 192.168.60.1
QString wifiPort();
QString bridgeHost(); // 127.0.0.1
QString bridgePort();
QString plcPort();
QString gatewayPort();

} // namespace pv
