// Setting blocks against a Modbus slave that nobody here wrote (pymodbus on
// a socat pseudo-terminal pair, 9600 baud): every value typed in lands in
// the slave's own store register by register, scaled and signed, and the
// next pass reads it back in the block's texts. The Q(P) curve tables under
// both sign conventions, and the fault ride-through block.

#include "e2e/readers/frtlegs.h"
#include "e2e/readers/reactivelegs.h"
#include "peers/app/peerconsole.h"

#include "app/mainwindow.h"
#include "platform/scripteddialogs.h"

#include <gtest/gtest.h>

using namespace pv;
using namespace reactivetest;

namespace {

class SettingsPeer : public peertest::OnPymodbusSlave {
protected:
    void TearDown() override
    {
        EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
        EXPECT_EQ(w.ModbusLink.NoRxCount, 0);
        EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
        OnPymodbusSlave::TearDown();
    }
    void roundTrip(const WindowState &s, const std::vector<Leg> &legs)
    {
        RoundTrip(w, s, legs, [this](int reg) { return peer.hr(reg); });
    }

    ScriptedDialogs &dialogs = console.dialogs;
};

TEST_F(SettingsPeer, CurveTablesRoundTripThroughPymodbus)
{
    ShowReactiveBlocks(w);
    for (int convention : {0, 1}) {
        SCOPED_TRACE(convention);
        roundTrip({convention, 0, 0}, CurveLegs(convention));
    }
}

TEST_F(SettingsPeer, FaultRideThroughRoundTripsThroughPymodbus)
{
    readertest::ShowOnlyBlocks(w, {w.Group_LVFR});
    roundTrip({}, FrtLegs());
}

} // namespace
