// The IV-curve codes against a Modbus slave that nobody here wrote: a
// pymodbus RTU slave on a socat pseudo-terminal pair, its store preset as an
// inverter with its strings' points. The sweep's frames bring back the
// store's points for every string, and the string-count edits leave in the
// store the word the inverter must hold.

#include "e2e/readers/showblocks.h"
#include "peers/app/peerconsole.h"
#include "peers/link/pymodbuspeer.h"
#include "support/useractions.h"

#include "forms/charts.h"
#include "forms/vcl.h"

#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

using IvCurvePeer = peertest::OnPymodbusSlave;

} // namespace

TEST_F(IvCurvePeer, SweepReadsTheSlavesPointsForEveryString)
{
    std::vector<int> points;
    for (int j = 0; j < 50; ++j)
        points.push_back(900 - 7 * j);
    ASSERT_TRUE(peer.set("hr", 39938, {8000}));      // 800.0 V
    ASSERT_TRUE(peer.set("hr", 48931, {0x0201, 0})); // DC1 1 string, DC2 2
    ASSERT_TRUE(peer.set("hr", 39941, points));

    // The store keeps the start's 1 as the status word; once it holds it,
    // the "inverter" finishes while the console polls.
    QTimer finish;
    finish.setInterval(100);
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (peer.hr(39936) == 1 && peer.set("hr", 39936, {0x10}))
            finish.stop();
    });
    finish.start();
    w.ModbusLink.CmdCode = 9936;
    ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_Status), "16");

    EXPECT_EQ(w.IvCurve.stringCount, 3);
    EXPECT_DOUBLE_EQ(w.IvCurve.vmax, 800.0);
    EXPECT_TRUE(w.Btn_IVCurve_CSV->isEnabled());
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        QLineSeries *iv = charts::series(w.Chart_IV_Curve, n);
        ASSERT_EQ(iv->count(), 100);
        // The slave's store holds one window's points for every window.
        for (int p = 0; p < 100; ++p)
            EXPECT_NEAR(iv->at(p).y(), points[size_t(p % 50)] * 0.01, 1e-9) << p;
        EXPECT_NEAR(iv->at(0).x(), 250.0, 1e-9);
        EXPECT_NEAR(iv->at(99).x(), 800.0, 1e-9);
    }
    EXPECT_EQ(charts::series(w.Chart_IV_Curve, 4)->count(), 0);
    EXPECT_EQ(peer.hr(39940), 250) << "the last window: string 3, points 50 on";
    EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
    EXPECT_EQ(w.ModbusLink.NoRxCount, 0);
}

TEST_F(IvCurvePeer, StringCountEditsLeaveTheWordInTheSlave)
{
    const struct {
        QLineEdit *TForm_Main::*edit;
        int held, expected;
    } cases[] = {
        {&TForm_Main::Edit_IVCurve_DC4, 0x0305, 1797},
        {&TForm_Main::Edit_IVCurve_DC3, 0x0305, 775},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(peer.set("hr", 48932, {c.held}));
        usertest::TypeEnter(w.*c.edit, QStringLiteral("7"));
        ASSERT_EQ(w.ModbusLink.PendingCode(), 8931u);
        ASSERT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(peer.hr(48932), c.expected);
    }
    EXPECT_TRUE(console.dialogs.texts().isEmpty()) << qPrintable(console.dialogs.texts().join(u'|'));
}
