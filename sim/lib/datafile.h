#pragma once
#include "lib/registers.h"

#include <QString>

// Reads a device description (register map, windows, clocks, identity) from
// the text format documented at the top of sim/data/inverter-1p.txt and in
// sim/README.md.
namespace pvsim {

// Loads path into devSpec; on failure returns false with "file:line: reason".
bool loadDeviceFile(const QString &path, DeviceSpec *devSpec, QString *error);
// Parses text as if read from a file in baseDir (for include lines).
bool parseDeviceText(const QString &text, const QString &fileName, const QString &baseDir,
                     DeviceSpec *devSpec, QString *error);

// The folder of the shipped data files (sim/data in the source tree).
QString defaultDataDir();

} // namespace pvsim
