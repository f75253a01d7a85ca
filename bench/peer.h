#pragma once
// A master that nobody here wrote, beside the console in the same run: it
// sends the requests the simulator journalled from the console, in the same
// order, with the same fixed waits as plain sleeps, so the console's time
// less the peer's is the console's own cost. Serial and Modbus TCP go
// through libmodbus; RTU frames over TCP (Wi-Fi, the bridge), which
// libmodbus does not speak, through a bare socket.

#include "bench/benchkit.h"

#include <QList>
#include <QString>

namespace benchkit {

struct PeerRun {
    double wallMs = 0;
    double cpuMs = 0;  // the calling thread
    int answered = 0;  // replies of the journalled reply's length
    bool ran = false;  // false: the peer could not start (a line on stderr)
};

// Each replay sleeps the cycle's 10 ms after the exchanges whose indices
// passEnds holds (where a pass's readers ended).

// RTU on the serial line at baud: the 30 ms gap before each write, and
// for the data logger 100 ms after it; an exception reply is held to its
// second poll, as the console's read is.
PeerRun ReplayRtu(const QString &device, int baud, const QList<Exchange> &exchanges, bool logger = false,
                  const QList<int> &passEnds = {});

// Modbus TCP on 127.0.0.1:port: the MBAP frames' unit and PDU, 200 ms after
// each exchange.
PeerRun ReplayTcp(int port, const QList<Exchange> &exchanges, const QList<int> &passEnds = {});

// RTU frames over TCP on 127.0.0.1:port, afterMs after each exchange.
PeerRun ReplayRtuOverTcp(int port, const QList<Exchange> &exchanges, double afterMs,
                         const QList<int> &passEnds = {});

} // namespace benchkit
