#pragma once
#include <QString>

// The line-based command channel of invsim (stdin or a loopback socket):
// one command per line, one reply line starting "ok" or "error". `help`
// lists the commands; sim/README.md describes them.
namespace pvsim {

class Simulator;

struct CommandResult {
    QString reply; // one or more lines, without a final line break
    bool quit = false;
};

CommandResult runCommand(Simulator &sim, const QString &line);

} // namespace pvsim
