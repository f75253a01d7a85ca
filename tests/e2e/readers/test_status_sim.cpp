// The serial-number, MPP mode, status and switch blocks against the
// simulated single-phase inverter on the pseudo-terminal: one pass of the
// installed readers in each serial-number layout, with the identity block
// first so its energy scale reaches the lifetime energy.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/reader_serialpanel.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// Runs the installed readers twice over one window and one simulated single-phase inverter, once
// for each serial-number radio button. Each pass is preceded by a click and a fresh journal mark,
// so the journal shows which model name registers that choice made the readers fetch. Two
// registers change between the passes, so the second also shows that labels and radio buttons
// follow the inverter.
TEST(StatusSim, OnePassOfTheServiceAndStatusBlocks)
{
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
    TForm_Main w;
    ASSERT_TRUE(readertest::StartOnBus(sim, w, 1, 1, {w.Group_Version, w.Group_CS_WriteSN, w.Group_StringNumSet,
                                                      w.Group_Status, w.Group_NightMode, w.Group_RapidShutdown,
                                                      w.Group_WifiFunction}));
    auto pass = [&w] { return readertest::RunPass(w); };
    using vcl::text;
    // Reads of the model name registers since the journal index.
    auto modelReads = [&sim](int since, int reg) {
        // Counts only reads that start exactly at reg; one that starts lower and runs across it is
        // not counted. The request carries the register less one, high byte first: for 44032 the
        // bytes are 0xAB 0xFF, which is 44031, plus 1. The size test stands before the byte tests
        // so that a short entry is never indexed.
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
            const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
            n += e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6 && b[1] == 3
                 && (b[2] << 8 | b[3]) + 1 == reg;
        }
        return n;
    };

    w.Radio_CS_SN3P->click();
    int mark = sim.journalSize();
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(modelReads(mark, 44032), 2) << "the identity block's and the panel's";
    EXPECT_EQ(modelReads(mark, 24840), 0);
    EXPECT_EQ(text(w.Label_CS_ReadSN), "S5K1P2308A0017");
    EXPECT_EQ(text(w.Label_CS_ReadMN), "SPX5000-1P");
    EXPECT_EQ(text(w.Label_TotalWh_2), "23456.789 KWh") << "every digit, as the energy block shows it";
    EXPECT_EQ(text(w.Label_Modify_Rating), "5000");

    EXPECT_EQ(w.RemoteOn, 1);
    EXPECT_EQ(text(w.Label_InvStatus), "On Grid(2)");
    EXPECT_EQ(text(w.Label_ReclosureT), "0 s");
    EXPECT_EQ(text(w.Label_ConstVolt), "230.0V");
    EXPECT_EQ(text(w.Label_MaxPower), "5,000 W");
    EXPECT_EQ(text(w.Label_WarningOccur), "");
    EXPECT_TRUE(w.Radio_NightModeOFF->isChecked());
    EXPECT_TRUE(w.Radio_RapidShutdownOFF->isChecked());
    EXPECT_EQ(text(w.Label_WifiCountdown), "0 sec");
    EXPECT_EQ(text(w.Label_WifiEnabled), "ON");

    // Two strings, then HR 822 = 0: one input a tracker.
    EXPECT_EQ(w.StringNumTotal, 2);
    EXPECT_EQ(text(w.Label_StringNumSet), "2");
    EXPECT_EQ(w.Combo_StringNumSet->count(), 2);
    EXPECT_EQ(w.MppCountDrawn, 2);

    // The 0 is the simulator's device index, not the slave ID, which is 1. The first pass showed
    // no warning and rapid shutdown OFF, so "Lock" and ON below can only come from the second.
    sim.setValue(0, pvsim::Space::Holding, 48384, 1);
    sim.setValue(0, pvsim::Space::Holding, 48173, 8);
    w.Radio_CS_SN1P->click();
    // Taken anew, or the two reads of 44032 in the first pass would make the count below 3.
    mark = sim.journalSize();
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(modelReads(mark, 24840), 1);
    EXPECT_EQ(modelReads(mark, 44032), 1) << "the identity block's only";
    EXPECT_EQ(text(w.Label_CS_ReadMN), "SPX5000-1P");
    EXPECT_EQ(text(w.Label_WarningOccur), "Lock");
    EXPECT_TRUE(w.Radio_RapidShutdownON->isChecked());

    w.ModbusLink.Comm.Close();
    sim.stop();
}

} // namespace
