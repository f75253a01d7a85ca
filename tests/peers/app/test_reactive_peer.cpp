// The Q(P) curve tables against a Modbus slave that nobody here wrote
// (pymodbus on a socat pseudo-terminal pair, 9600 baud): every point typed
// in lands in the slave's own store register by register, scaled and
// signed under both sign conventions, and the next pass reads it back in the
// curve's texts.

#include "e2e/readers/reactivelegs.h"
#include "peers/link/pymodbuspeer.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "platform/scripteddialogs.h"

#include <gtest/gtest.h>

using namespace pv;
using namespace reactivetest;

namespace {

TEST(ReactivePeer, CurveTablesRoundTripThroughPymodbus)
{
    if (!pymodbuspeer::HaveTools())
        GTEST_SKIP() << "python3-pymodbus or socat missing";
    pymodbuspeer::PtyPair pair;
    ASSERT_TRUE(pair.start());
    pymodbuspeer::Peer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("rtu"), pair.theirs(), QStringLiteral("1")})) << qPrintable(peer.errors());

    RoundTripClock clk;
    ScopedClock scopedClock{clk};
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
    ASSERT_TRUE(readertest::OpenOnBus(w, pair.ours(), 1, 1));
    ShowReactiveBlocks(w);
    for (int convention : {0, 1}) {
        SCOPED_TRACE(convention);
        RoundTrip(w, {convention, 0, 0}, CurveLegs(convention), [&](int reg) { return peer.hr(reg); });
    }
    EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
    EXPECT_EQ(w.ModbusLink.NoRxCount, 0);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    w.ModbusLink.Comm.Close();
}

} // namespace
