// The OEM monitor page against the simulated OEM model on the
// pseudo-terminal: the shipped values, then the edge cases of its texts as
// one table, each case a pass after the registers changed.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "support/simfault.h"
#include "e2e/readers/startonbus.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/reader_monitor.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;

namespace {

using F = ui::TForm_Main;
using Label = QLabel *F::*;

// One run of consecutive registers: values[k] is written to reg + k. So {IR, 53254, {59, 0}} sets
// 53254 to 59 and 53255 to 0.
struct Regs {
    pvsim::Space space;
    int reg;
    std::vector<quint16> values;
};

// A case names only what it changes and what it looks at. Registers it leaves out of set still
// hold what the shipped file or an earlier case put there.
struct Case {
    const char *name;
    std::vector<Regs> set;
    // Pointers to members, resolved against the fixture's window with w.*label, each paired with
    // the exact caption expected after the pass.
    std::vector<std::pair<Label, const char *>> shown;
    std::vector<Label> kept = {}; // painted "kept" before the pass
    // Spoils one read of 3332 and narrows the page to the set-point block. Nothing widens the page
    // again, so a case with this flag belongs at the end of the table.
    bool badFrequencyRead = false;
};

class MonitorSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev = sim.addDevice(SimDevice("inverter-oem.txt"));
        ASSERT_TRUE(readertest::StartOnBus(sim, w, 1, 1, {w.Group_VesmoraMM, w.Group_VMR_ThermalEvent,
                                                          w.Group_VMR_OpvEvent, w.Group_VMR_VinEvent,
                                                          w.Group_VMR_OpvloEvent, w.Group_VMR_SetPoint,
                                                          w.Group_VMR_Energy}));
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // Runs one case: registers first, then the "kept" marks and the fault, then a single pass,
    // then the captions. The marks must go on before the pass, since they show whether it wrote to
    // those labels.
    void check(const Case &c)
    {
        SCOPED_TRACE(c.name);
        for (const Regs &r : c.set)
            for (size_t k = 0; k < r.values.size(); ++k)
                sim.setValue(dev, r.space, r.reg + int(k), r.values[k]);
        for (Label l : c.kept)
            vcl::setCaption(w.*l, QStringLiteral("kept"));
        // Function 4 reads the input registers, so this hits the same 3332 that the frequency
        // cases write through IR. The fault serves one read only.
        if (c.badFrequencyRead) {
            sim.addFault(testsupport::SpoilOnce(pvsim::FaultKind::Exception, 4, 3332));
            readertest::ShowOnlyBlocks(w, {w.Group_VMR_SetPoint});
        }
        // An exception reply must not fail the pass, so 0 is expected of the refused read too. A
        // failed assertion here leaves check only; the caller's loop goes on with the next case.
        ASSERT_EQ(readertest::RunPass(w), 0);
        for (const auto &[label, text] : c.shown)
            EXPECT_EQ(vcl::caption(w.*label).toStdString(), text) << (w.*label)->objectName().toStdString();
        for (Label l : c.kept)
            EXPECT_EQ(vcl::caption(w.*l), "kept") << qPrintable((w.*l)->objectName());
    }

    // Members are destroyed in reverse order, so the window goes first, while the clock it runs on
    // and the simulator still exist. Keep w last.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    int dev = -1;
    TForm_Main w;
};

constexpr auto IR = pvsim::Space::Input;
constexpr auto HR = pvsim::Space::Holding;

TEST_F(MonitorSim, ThePageShowsItsValuesAndTheEdgeCasesOfItsTexts)
{
    // The order matters, as changes add up: the shipped values come first, on untouched registers,
    // and the refused read last. In the running time the low word comes first, so {59, 0} is 59
    // seconds and shows 0 minutes. The voltage word 0x8000 is 32768 tenths, 3276.8. Power factor
    // codes 1 to 21 climb from 0.80 to 1.00 in steps of 0.01, 22 to 41 go from -0.99 to -0.80, 0
    // is OFF, and 42 leaves the label as it was.
    const Case cases[] = {
        {"the shipped values",
         {},
         {{&F::Label_VMR_OutputTime, "1 Hour 2 Min."}, {&F::Label_VMR_StartTime, "2024/03/10"},
          {&F::Label_VMR_VdcMax, "389.0"}, {&F::Label_VMR_VacMax, "253.1"}, {&F::Label_VMR_TempMax, "-5"},
          {&F::Label_VMR_DspMCU, "V02.10"}, {&F::Label_VMR_RedMCU, "V255.00"}, {&F::Label_VMR_CommMCU, "V01.23"},
          {&F::Group_VMR_ThmST00, "2024/03/10 09:29:59"}, {&F::Group_VMR_ThmDT00, "01:02:05"},
          {&F::Group_VMR_ThmDT01, "00:00:59"}, {&F::Group_VMR_ThmST02, ""}, {&F::Group_VMR_ThmDT02, ""},
          {&F::Label_VMR_OpvST00, "2024/03/01 00:00:00"}, {&F::Label_VMR_OpvDT00, "00:10:00"},
          {&F::Label_VMR_VinST00, ""}, {&F::Label_VMR_VinDT15, ""},
          {&F::Label_VMR_OpvloST00, "2024/02/01 00:00:00"}, {&F::Label_VMR_OpvloDT00, "18:12:15"},
          {&F::Label_VMR_Vdc1, "360.5"}, {&F::Label_VMR_Idc1, "12.3"}, {&F::Label_VMR_Pdc1, "4467"},
          {&F::Label_VMR_Idc4, "10.5"}, {&F::Label_VMR_Vac, "230.1"}, {&F::Label_VMR_Iac, "19.4"},
          {&F::Label_VMR_Pac, "4464"}, {&F::Label_VMR_Fac, "59.9"}, {&F::Label_VMR_EnergyToday, "12.4"},
          {&F::Label_VMR_TimeToday, "23時間46分"}, {&F::Label_VMR_EnergyAcc, "1234.0"},
          {&F::Label_VMR_TimeAcc, "2500時間0分"},
          {&F::Label_VMR_SysOVR, "115 V"}, {&F::Label_VMR_SysUVR, "83 V"}, {&F::Label_VMR_OVRUVRTime, "2.0 秒"},
          {&F::Label_VMR_SysOFR, "61 Hz"}, {&F::Label_VMR_SysUFR, "58.7 Hz"}, {&F::Label_VMR_OFRUFRTime, "0.5 秒"},
          {&F::Label_VMR_RecoveryTime, "0xAA55(Set)"}, {&F::Label_VMR_SysVoltDerate2, "108"},
          {&F::Label_VMR_SingleOP, "ON"}, {&F::Label_VMR_OutputDerate, "50 %"}, {&F::Label_VMR_PowDerate, "-0.90"},
          {&F::Label_VMR_SysVoltDerate1, "2"}, {&F::Label_VMR_PhaseNoEffect, "0.95"}}},
        {"59 seconds of running", {{IR, 53254, {59, 0}}}, {{&F::Label_VMR_OutputTime, "0 Hour 0 Min."}}},
        {"a DC voltage word of 32768 and more counts unsigned", {{IR, 1114, {3605, 0x8000}}},
         {{&F::Label_VMR_VdcMax, "3276.8"}}},
        {"50 Hz class", {{IR, 3332, {5000}}, {HR, 25354, {0, 5}}},
         {{&F::Label_VMR_SysOFR, "50.5 Hz"}, {&F::Label_VMR_SysUFR, "49 Hz"}}},
        {"60 Hz class, word 3 = 0", {{IR, 3332, {6000}}, {HR, 25347, {0}}}, {{&F::Label_VMR_SysOFR, "60.6 Hz"}}},
        {"5500 Hz is no class", {{IR, 3332, {5500}}}, {}, {&F::Label_VMR_SysOFR, &F::Label_VMR_SysUFR}},
        {"6500 Hz is no class", {{IR, 3332, {6500}}}, {}, {&F::Label_VMR_SysOFR, &F::Label_VMR_SysUFR}},
        {"power factor 0.80", {{HR, 25358, {1}}}, {{&F::Label_VMR_PowDerate, "0.80"}}},
        {"power factor 1.00", {{HR, 25358, {21}}}, {{&F::Label_VMR_PowDerate, "1.00"}}},
        {"power factor -0.99", {{HR, 25358, {22}}}, {{&F::Label_VMR_PowDerate, "-0.99"}}},
        {"power factor -0.80", {{HR, 25358, {41}}}, {{&F::Label_VMR_PowDerate, "-0.80"}}},
        {"power factor beyond the table", {{HR, 25358, {42}}, {HR, 25352, {2, 2}}}, {},
         {&F::Label_VMR_PowDerate, &F::Label_VMR_SingleOP, &F::Label_VMR_OutputDerate}},
        {"switches off", {{HR, 25351, {0, 0, 0}}, {HR, 25358, {0, 0}}},
         {{&F::Label_VMR_SysVoltDerate2, "OFF"}, {&F::Label_VMR_SingleOP, "OFF"},
          {&F::Label_VMR_OutputDerate, "0 %"}, {&F::Label_VMR_PowDerate, "OFF"},
          {&F::Label_VMR_SysVoltDerate1, "OFF"}}},
        {"voltage-rise suppression 2 at its first step", {{HR, 25351, {1}}}, {{&F::Label_VMR_SysVoltDerate2, "107"}}},
        {"a recovery time beyond the table", {{HR, 25350, {9}}}, {{&F::Label_VMR_RecoveryTime, "??"}}},
        {"the frequency read refused", {}, {{&F::Label_VMR_SysOVR, "115 V"}},
         {&F::Label_VMR_SysOFR, &F::Label_VMR_SysUFR}, true},
    };
    for (const Case &c : cases)
        check(c);
}

// Needs no simulator or window, as the class comes from the register's word alone.
TEST(MonitorFrequencyClass, Bounds)
{
    // Both ranges leave out their ends: 4501 to 5499 is class 50 and 5501 to 6499 is class 60. The
    // shared end 5500 belongs to neither, and whatever lies outside gives 0.
    const std::pair<quint16, int> table[] = {{4500, 0}, {4501, 50}, {5499, 50}, {5500, 0},
                                             {5501, 60}, {6499, 60}, {6500, 0}, {0, 0}};
    for (const auto &[f, cls] : table)
        EXPECT_EQ(readers::GridFrequencyClass(f), cls) << f;
}

} // namespace
