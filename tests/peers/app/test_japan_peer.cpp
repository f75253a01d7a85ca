// The protection mask against a slave that nobody here wrote: a pymodbus
// RTU slave on a socat pseudo-terminal pair holds HR 33648 = 0x1005; the
// mask reader shows its bits, and the active-islanding OFF radio reads the
// word from that slave and writes it back with the one bit cleared.

#include "e2e/readers/showblocks.h"
#include "peers/app/peerconsole.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "readers/reader_japan.h"
#include "support/useractions.h"

#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

using JapanPeer = peertest::OnPymodbusSlave;

TEST_F(JapanPeer, TheMaskRadioClearsItsBitOnAPymodbusSlave)
{
    ASSERT_TRUE(peer.set("hr", 33648, {0x1005, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0002, 1}));
    readertest::ShowOnlyBlocks(w, {w.Group_JapanProtectSet});
    ASSERT_EQ(readers::ReadJapanProtectMask(w, w.ModbusLink, 0), 0);
    EXPECT_TRUE(w.Radio_JapanAntiActiveON->isChecked());
    EXPECT_TRUE(w.Radio_JapanInherentON->isChecked());
    EXPECT_TRUE(w.Radio_BrenloBatteryStandyON->isChecked());
    EXPECT_TRUE(w.Radio_JapanFlicker1_SWON->isChecked());

    usertest::Press(w.Radio_JapanAntiActiveOFF);
    ASSERT_EQ(w.ModbusLink.PendingCode(), 6500u);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(peer.hr(33648), 0x1004);
    EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));
}

} // namespace
