#pragma once
// Test tooling, not shipped: the window with its clock, program folder and
// dialogs, for a test against a peer on the serial bus.

#include "e2e/readers/showblocks.h"
#include "peers/link/pymodbuspeer.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "link/rs232.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"

#include <gtest/gtest.h>

namespace peertest {

struct Console {
    linktest::HybridClock clk{pv::Tcomm::kPollMs};
    pv::ScopedClock scopedClock{clk};
    ProgramFolder folder;
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    pv::TForm_Main w;
};

// The window's link open at 9600 baud to a pymodbus RTU slave (at ID 1
// unless slaveUnit says otherwise) on a socat pair; skipped when the peer's tools are missing.
class OnPymodbusSlave : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pymodbuspeer::HaveTools())
            GTEST_SKIP() << "python3-pymodbus or socat missing";
        ASSERT_TRUE(pair.start());
        ASSERT_TRUE(peer.start({QStringLiteral("rtu"), pair.theirs(), slaveUnit})) << qPrintable(peer.errors());
        ASSERT_TRUE(readertest::OpenOnBus(w, pair.ours(), 1, 1));
    }
    void TearDown() override { w.ModbusLink.Comm.Close(); }

    // The slave's ID; the window's link still addresses ID 1.
    QString slaveUnit = QStringLiteral("1");
    pymodbuspeer::PtyPair pair;
    pymodbuspeer::Peer peer;
    Console console;
    pv::TForm_Main &w = console.w;
};

} // namespace peertest
