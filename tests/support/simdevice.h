#pragma once
#include "lib/datafile.h"

#include <QString>
#include <gtest/gtest.h>

// A device from the simulator's shipped data files ("inverter-1p.txt", ...),
// moved to another slave ID and baud rate when they are not 0.
inline pvsim::DeviceSpec SimDevice(const QString &file, int id = 0, int baud = 0)
{
    pvsim::DeviceSpec devSpec;
    QString error;
    EXPECT_TRUE(pvsim::loadDeviceFile(pvsim::defaultDataDir() + u'/' + file, &devSpec, &error)) << qPrintable(error);
    if (id != 0)
        devSpec.id = id;
    if (baud != 0)
        devSpec.baud = baud;
    return devSpec;
}
