// The event logs and the protection counters against the simulated
// single-phase inverter on the pseudo-terminal: one pass of the installed
// readers pages through HR 801 and HR 24240 and paints what the inverter's
// pages hold; the counter select ends at LVRT.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/reader_errorcounts.h"
#include "readers/readers.h"

#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;

namespace {

// Runs one pass over the event lists and protection counters and checks both the painted labels
// and the select registers the readers leave behind. The link must be open and the blocks shown
// before the pass, and the counter state behind ErrorCountMonitor is cleared at both ends because
// it lives outside the window.
TEST(EventsSim, OnePassOfTheEventLogsAndCounters)
{
    pvsim::Simulator sim;
    // The clock is tied to the simulator and put in force before the window is built, so the
    // window works on it from the start.
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
    // Cleared here as well as at the end, so that counts left by another test cannot reach this
    // window.
    ErrorCountMonitor() = {};
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, 1, 1, {w.Group_ErrorEvent, w.Group_ExtendedErrorEvent,
                                                      w.Group_JapanErrorList, w.Group_ErrorCount,
                                                      w.Group_ErrorCountMoveON}));
    EXPECT_EQ(readertest::RunPass(w), 0);

    using vcl::text;
    // Ten events make a page: label 0 opens page 0, label 10 page 1 and label 20 page 2, where the
    // select is left.
    EXPECT_EQ(text(w.Label_Event0), "F05-Temperature High");
    EXPECT_EQ(text(w.Label_EventTime0), "2024/03/10 09:30:00");
    EXPECT_EQ(text(w.Label_Event1), "SF05-Temperature High");
    EXPECT_EQ(text(w.Label_Event4), "");
    EXPECT_EQ(text(w.Label_EventTime4), "");
    EXPECT_EQ(text(w.Label_Event10), "E01- AC Freq High");
    EXPECT_EQ(text(w.Label_Event20), "") << "page 2 holds nothing";
    EXPECT_EQ(text(w.Label_EventExtend00), "F16-Vdc Sensor Fault");
    EXPECT_EQ(text(w.Label_EventTimeExtend00), "2024/03/09 16:00:00");
    EXPECT_EQ(text(w.Label_Japan_E00), QString::fromUtf8("00 G_F05- 高温異常"));
    EXPECT_EQ(text(w.Label_Japan_E05), "05 0");
    EXPECT_EQ(sim.value(0, pvsim::Space::Holding, 801), 2) << "the event select stays at the last page";

    // The index label keeps the select value found at the start, 0, although the readers then step
    // the register on to 4.
    EXPECT_EQ(text(w.Label_ErrorCountIndex), "0: OOCP") << "the select as the inverter started";
    EXPECT_EQ(text(w.Label_ErrorCount_Total), "3");
    EXPECT_EQ(text(w.Label_ErrorCount_Date0), "2024/03/10");
    EXPECT_EQ(text(w.Label_ErrorCount1), "2");
    EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_OOCP), "3");
    EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_VacDIP), "1");
    EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_LVRT), "0");
    // Only the form of the time is checked, not its value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(text(w.Label_ErrorCount_LatestTime_OOCP))
                    .hasMatch())
        << qPrintable(text(w.Label_ErrorCount_LatestTime_OOCP));
    // A name turns red once its total is above zero: VacDIP has 1, LVRT has 0.
    EXPECT_EQ(vcl::fontColor(w.Label_ErrorCount_Name_VacDIP), vcl::clRed);
    EXPECT_EQ(vcl::fontColor(w.Label_ErrorCount_Name_LVRT), vcl::clBlack);
    EXPECT_EQ(sim.value(0, pvsim::Space::Holding, 24240), 4);

    // The window's end of the pseudo-terminal is closed before the simulator stops serving it.
    w.ModbusLink.Comm.Close();
    sim.stop();
    ErrorCountMonitor() = {};
}

} // namespace
