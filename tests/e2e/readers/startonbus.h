#pragma once
// The set-up of a one-pass reader test: the simulator's bus on its
// pseudo-terminal, the window's link on it and the blocks on the page.

#include "e2e/readers/showblocks.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace readertest {

// StartBus, then OpenOnBus, then only these blocks on the page; a failure
// says which step failed.
inline ::testing::AssertionResult StartOnBus(pvsim::Simulator &sim, pv::TForm_Main &w, quint8 slaveId, int baudIndex,
                                             std::initializer_list<pv::VclPanel *> blocks)
{
    QString error;
    const QString pty = StartBus(sim, &error);
    if (pty.isEmpty())
        return ::testing::AssertionFailure() << "no pseudo-terminal: " << qPrintable(error);
    if (!OpenOnBus(w, pty, slaveId, baudIndex))
        return ::testing::AssertionFailure() << "the link did not open " << qPrintable(pty);
    ShowOnlyBlocks(w, blocks);
    return ::testing::AssertionSuccess();
}

} // namespace readertest
