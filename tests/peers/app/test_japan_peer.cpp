// The protection mask against a slave that nobody here wrote: a pymodbus
// RTU slave on a socat pseudo-terminal pair holds HR 33648 = 0x1005; the
// mask reader shows its bits, and the active-islanding OFF radio reads the
// word from that slave and writes it back with the one bit cleared.

#include "e2e/readers/showblocks.h"
#include "peers/app/peerconsole.h"
#include "peers/link/pymodbuspeer.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "link/rs232.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"
#include "readers/reader_japan.h"
#include "support/useractions.h"

#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

TEST(JapanPeer, TheMaskRadioClearsItsBitOnAPymodbusSlave)
{
    if (!pymodbuspeer::HaveTools())
        GTEST_SKIP() << "python3-pymodbus or socat missing";
    pymodbuspeer::PtyPair pair;
    pymodbuspeer::Peer peer;
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(peer.start({QStringLiteral("rtu"), pair.theirs(), QStringLiteral("1")})) << qPrintable(peer.errors());
    ASSERT_TRUE(peer.set("hr", 33648, {0x1005, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0002, 1}));

    peertest::Console console;
    TForm_Main &w = console.w;
    ASSERT_TRUE(readertest::OpenOnBus(w, pair.ours(), 1, 1));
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
    w.ModbusLink.Comm.Close();
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));
}

} // namespace
