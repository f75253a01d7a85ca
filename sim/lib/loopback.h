#pragma once
#include <QString>

namespace pvsim {

// A listening TCP socket on 127.0.0.1 (port 0 picks a free one). Returns the
// descriptor and stores the bound port, or -1 with an error text.
// address picks another loopback address (127.x.y.z); anything else fails.
int listenOnLoopback(int port, int backlog, bool nonBlocking, int *boundPort, QString *error,
                     const QString &address = QStringLiteral("127.0.0.1"));

} // namespace pvsim
