#pragma once
// The link over RS-485 on a scripted pseudo-terminal peer, with the window
// fake for what it shows; time runs on the fixture's clock.

#include "unit/link/linktestkit.h"

#include "link/modbus.h"

#include <gtest/gtest.h>

namespace linktest {

template <class TestClock>
class PtyLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(peer.path().isEmpty());
        peer.start();
        link.SetView(&view);
        ASSERT_EQ(link.OpenCom(peer.path()), 0u);
        link.ConnMode = pv::Modbus::ModeSerial;
    }
    void TearDown() override { link.Comm.Close(); }

    TestClock clk;
    pv::ScopedClock scoped{clk};
    PtyPeer peer;
    FakeLinkView view;
    pv::Modbus link;
};

} // namespace linktest
