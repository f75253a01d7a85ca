// The readers against the simulated inverters on the pseudo-terminal: the
// identity block's exact texts, scale factors that change the AC and DC
// texts within the same pass, the window's page echo, and the cycle-level
// choice of the AC readers.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "readers/readers.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;

namespace {

// Puts two inverters on one simulated bus and opens the window's link to it. A test picks its
// partner with talkTo, then calls a single reader or a whole pass, and checks the labels or the
// requests in the journal.
class ReadersSim : public ::testing::Test {
protected:
    // These are the simulator's device indexes and follow the order of the addDevice calls. They
    // are not the Modbus IDs, which are one higher.
    static constexpr int kSinglePhase = 0, kThreePhase = 1;

    void SetUp() override
    {
        sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
        sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2, 19200 baud
        QString error;
        pty = readertest::StartBus(sim, &error);
        // A fatal failure here ends the set-up and keeps the test body from running without a
        // port.
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        // Scales are given up front because several tests call a reader directly, without the
        // identity block that would read them from the inverter.
        readertest::SetStartScales(w);
        ASSERT_EQ(w.ModbusLink.OpenCom(pty), 0u);
        w.ModbusLink.ConnMode = Modbus::ModeSerial;
        w.ModbusLink.NoConCount = 0;
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    void talkTo(int device)
    {
        // ID and baud change together, as the two inverters listen at different rates. SetBaud
        // takes a selector, not a rate: 1 goes with 9600 and 2 with 19200.
        w.ModbusLink.SlaveId = quint8(device == kSinglePhase ? 1 : 2);
        w.ModbusLink.SetBaud(device == kSinglePhase ? 1 : 2);
    }
    // One pass of the installed readers, as the cycle makes it.
    int pass() { return readertest::RunPass(w); }
    QString text(const QLabel *l) const { return vcl::caption(l); }
    // The registers asked for since the journal index, as (function, register).
    QList<std::pair<int, int>> asked(int since) const
    {
        QList<std::pair<int, int>> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
            // Only requests that reached the simulator count, and the decoding below reads up to
            // byte 5, so shorter frames are skipped.
            if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6)
                continue;
            // Unsigned bytes matter here: with a signed char a byte of 0x80 or more would turn
            // negative and spoil the shifts.
            const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
            // The frame carries the address high byte first and counted from zero, so 0x04 0x1F is
            // 1055 and stands for register 1056.
            const int reg = (b[2] << 8 | b[3]) + 1;
            // Byte 1 is the function code. A write of 16 to register 800 is listed as {6, -16},
            // which keeps a page apart from a register number; page 0 comes out as plain 0.
            out.push_back({b[1], b[1] == 6 && reg == 800 ? -(b[4] << 8 | b[5]) : reg}); // a page select as -page
        }
        return out;
    }

    // Declaration order matters: each clock object refers to the member before it, and the window
    // comes last so that it is destroyed while the simulator and the clock still exist.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    QString pty;
    TForm_Main w;
};

TEST_F(ReadersSim, IdentityBlockOfBothInverters)
{
    readertest::ShowOnlyBlocks(w, {w.Group_Version});
    talkTo(kSinglePhase);
    // The reader is called on its own here, so each text below comes from this one call and not
    // from other blocks.
    ASSERT_EQ(ReadVersion(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_InvProtocol), "Korvo");
    EXPECT_EQ(text(w.Label_Display_Rev), "V1.50");
    EXPECT_EQ(text(w.Label_COMM_Date), "Y23W12");
    EXPECT_EQ(text(w.Label_DSP_Rev), "V2.07");
    EXPECT_EQ(text(w.Label_Redundant_Rev), "V2.03");
    // The single-phase inverter leaves just the dot in this label, while the three-phase one below
    // fills it with a version.
    EXPECT_EQ(text(w.Label_ARC_Rev), ".");
    EXPECT_EQ(text(w.Label_KorvoSN), "S5K1P2308A0017");
    EXPECT_EQ(text(w.Label_ModelName), "SPX5000-1P");
    EXPECT_EQ(text(w.Label_Sub1G_Date), "Y23W32");
    EXPECT_EQ(w.PhaseCount, 1);
    EXPECT_EQ(w.StringNumTotal, 2);
    EXPECT_EQ(w.PowerSigned, 0);
    // The panel lists the scales now in force, which later texts depend on. Power and energy
    // differ between the inverters, 1 here and 10 below.
    EXPECT_EQ(w.StatusBar->panelText(6), "Idc:100 ; P:1 ; E:1 ; Iac:100 ; V:10 ; EL:1");
    EXPECT_EQ(w.StatusBar->panelText(7), "Type:0x1203");
    EXPECT_EQ(w.StatusBar->panelText(2), "Version...");

    // The second inverter is read into the same window, so these checks also prove that texts,
    // phase count and scales of the first one are replaced.
    talkTo(kThreePhase);
    ASSERT_EQ(ReadVersion(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_Display_Rev), "V2.21");
    EXPECT_EQ(text(w.Label_ARC_Rev), "V1.05");
    EXPECT_EQ(text(w.Label_ARC_Date), "Y23W34");
    EXPECT_EQ(text(w.Label_SCM_Rev), "V1.02");
    EXPECT_EQ(text(w.Label_KorvoSN), "T20K3P2311B004");
    EXPECT_EQ(text(w.Label_ModelName), "TPX20K-3P");
    EXPECT_FALSE(vcl::visible(w.Label_Sub1G_Date)); // no Wi-Fi module
    EXPECT_EQ(w.PhaseCount, 3);
    EXPECT_EQ(w.PowerSigned, 1);
    EXPECT_EQ(w.StatusBar->panelText(6), "Idc:100 ; P:10 ; E:10 ; Iac:100 ; V:10 ; EL:10");
}

TEST_F(ReadersSim, ScaleWordChangesTheAcAndDcTextsOfTheSamePass)
{
    // The version block is needed: the scale word is read with the identity, ahead of the DC and
    // AC readers in the pass.
    readertest::ShowOnlyBlocks(w, {w.Group_Version, w.Group_GetDC1, w.Group_GetAC1, w.Group_TotalPower});
    talkTo(kThreePhase);
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(text(w.Label_Vdc1), "612.0 V");
    EXPECT_EQ(text(w.Label_Idc1), "7.12 A");
    EXPECT_EQ(text(w.Label_Pdc1), "4360 W");
    EXPECT_EQ(text(w.Label_TotalInputPower), "16400 W");
    EXPECT_EQ(text(w.Label_TotalOutputPower), "16320W");
    EXPECT_EQ(text(w.Label_VacR_Grid), "230.5 V");
    EXPECT_EQ(text(w.Label_IacR), "23.64 A");

    // Voltage x100, DC current x10, AC current x10, power x100.
    sim.setValue(kThreePhase, pvsim::Space::Input, 40995, 0x1000 | 0x0004 | 0x0800 | 0x0020);
    ASSERT_EQ(pass(), 0);
    // The measured words haven't changed, only their scale. Raw 6120 is 612.0 at 10 and 61.20 at
    // 100, and raw 712 is 7.12 at 100 and 71.2 at 10. Power is multiplied instead of divided, so
    // 436 gives 4360 at 10 and 43600 at 100.
    EXPECT_EQ(text(w.Label_Vdc1), "61.20 V");
    EXPECT_EQ(text(w.Label_Idc1), "71.2 A");
    EXPECT_EQ(text(w.Label_Pdc1), "43600 W");
    EXPECT_EQ(text(w.Label_VacR_Grid), "23.05 V");
    EXPECT_EQ(text(w.Label_IacR), "236.4 A");
    EXPECT_EQ(text(w.Label_TotalOutputPower), "163200W");
}

TEST_F(ReadersSim, PageEchoDecidesTheWindowReply)
{
    readertest::ShowOnlyBlocks(w, {w.Group_GetVbus, w.Group_GetTotalBus, w.Group_ADC});
    talkTo(kSinglePhase);
    // Page 65 of this inverter answers with another page's echo.
    sim.setValue(kSinglePhase, pvsim::Space::Holding, 800, 65);
    sim.setValue(kSinglePhase, pvsim::Space::Input, 1056, 0x0040);
    // A text no reader would write shows whether the label was touched.
    vcl::setCaption(w.Label_NBus, QStringLiteral("old"));
    // A wrong echo discards that window only: the call still returns 0, and the P-bus label is
    // painted.
    ASSERT_EQ(ReadBusVoltage(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_PBus), "385.0 V");
    EXPECT_EQ(text(w.Label_NBus), "old");
    // The page is selected again because the reader has moved it since. In 0x1241 the low byte is
    // 0x41, or 65, so this echo is accepted.
    sim.setValue(kSinglePhase, pvsim::Space::Holding, 800, 65);
    sim.setValue(kSinglePhase, pvsim::Space::Input, 1056, 0x1241); // the high byte plays no part
    ASSERT_EQ(ReadBusVoltage(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_NBus), "384.0 V");

    // The ADC reader switches its coil on once, then reads the raw counts;
    // the total bus, read after it, has the last word on the P-bus count.
    const int mark = sim.journalSize();
    // The mark taken before this call stays in use for both counts below.
    ASSERT_EQ(ReadAdc(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(sim.value(kSinglePhase, pvsim::Space::Coil, 24609), 1);
    EXPECT_EQ(text(w.Label_Input1AdcVolt), "2876");
    EXPECT_EQ(text(w.Label_PbusAdcVolt), "2011");
    ASSERT_EQ(ReadTotalBus(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_TotalBus), "769.0 V");
    EXPECT_EQ(text(w.Label_PbusAdcVolt), "3999");
    int coilWrites = 0;
    for (const auto &a : asked(mark))
        coilWrites += a == std::pair<int, int>{5, 24609};
    EXPECT_EQ(coilWrites, 1);
    // The second read must find the coil already on. The count restarts from the same mark, so a
    // total of 1 means that this call added no write.
    ASSERT_EQ(ReadAdc(w, w.ModbusLink, 0), 0);
    coilWrites = 0;
    for (const auto &a : asked(mark))
        coilWrites += a == std::pair<int, int>{5, 24609};
    EXPECT_EQ(coilWrites, 1);
}

TEST_F(ReadersSim, DisplayModeChoosesTheAcReaders)
{
    readertest::ShowOnlyBlocks(w, {w.Group_GetAC1, w.Group_GetAC2, w.Group_GetAC3});
    talkTo(kThreePhase);
    using Asks = QList<std::pair<int, int>>;
    struct Case {
        int mode;
        Asks expected;
    };
    // Each phase takes two windows, and each window is a page select followed by a read of
    // register 1056. The pages are n and n + 16, so phase index 2 uses 2 and 18.
    const Asks phases = {{6, -0}, {4, 1056}, {6, -16}, {4, 1056}, {6, -1}, {4, 1056},
                         {6, -17}, {4, 1056}, {6, -2}, {4, 1056}, {6, -18}, {4, 1056}};
    const Asks phaseR = {{6, -0}, {4, 1056}, {6, -16}, {4, 1056}};
    // The output reader uses no pages: it reads a coil with function 1 and then input registers
    // with function 4.
    const Asks output = {{1, 24649}, {4, 49152}};
    // Modes 0 and 1 share the output reader, and mode 7 must ask for nothing at all.
    for (const Case &c : {Case{2, phases}, Case{3, phaseR}, Case{1, output}, Case{0, output}, Case{7, {}}}) {
        w.ShowAcMode = c.mode;
        const int mark = sim.journalSize();
        ASSERT_EQ(pass(), 0);
        // The lists are compared in order, so a page select that comes after its read would fail.
        EXPECT_EQ(asked(mark), c.expected) << c.mode;
    }
    // The last pass, in mode 7, read nothing, so these texts are left from the output reader's
    // passes before it.
    EXPECT_EQ(text(w.Label_VacS_Out), "231.1 V");
    EXPECT_EQ(text(w.Label19), "Voltage(L-N)"); // the output reader's coil is off
}

TEST_F(ReadersSim, BadReplyKeepsTheTextsAndALostLineEndsTheCycle)
{
    readertest::ShowOnlyBlocks(w, {w.Group_GetDC1});
    talkTo(kSinglePhase);
    // A damaged reply and a lost line are told apart by the return value: 0 lets the cycle go on,
    // 1 ends it. In both cases the label keeps its old text.
    pvsim::Fault f(pvsim::FaultKind::BadCrc);
    f.reg = 45056;
    sim.addFault(f);
    vcl::setCaption(w.Label_Vdc1, QStringLiteral("old"));
    EXPECT_EQ(ReadInput1to6(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_Vdc1), "old");
    sim.clearFaults();
    EXPECT_EQ(ReadInput1to6(w, w.ModbusLink, 0), 0);
    EXPECT_EQ(text(w.Label_Vdc1), "352.4 V");
    EXPECT_EQ(text(w.Label_TotalInputCurrent), "14.57A");

    sim.closePty();
    // The good read has just painted the label, so the marker is put back before the line is lost.
    vcl::setCaption(w.Label_Vdc1, QStringLiteral("old"));
    EXPECT_EQ(ReadInput1to6(w, w.ModbusLink, 0), 1);
    EXPECT_EQ(text(w.Label_Vdc1), "old");
}

// An exception reply holds no value: the labels of the refused read go
// stale in that pass, the other reads' labels stay current, and the next
// answer paints them again.
TEST_F(ReadersSim, ARefusedReadMarksItsOwnLabelsStale)
{
    readertest::ShowOnlyBlocks(w, {w.Group_GetDC1, w.Group_GetAC1});
    talkTo(kSinglePhase);
    ASSERT_EQ(pass(), 0);
    // The labels are split by the read that fills them: the fault hits the DC read, and the AC
    // labels serve as the control group.
    const QList<QLabel *> dc = {w.Label_Vdc1, w.Label_Idc1, w.Label_Pdc1};
    const QList<QLabel *> ac = {w.Label_VacR_Grid, w.Label_IacR};
    QStringList acTexts;
    // Starting from blue is a precondition, since otherwise the later red or blue would prove
    // nothing.
    for (QLabel *l : dc + ac)
        ASSERT_EQ(vcl::fontColor(l), vcl::clBlue) << qPrintable(l->objectName());
    for (QLabel *l : ac)
        acTexts << text(l);

    // In Modbus, 4 reports a device failure and 2 an illegal address; both must mark the labels
    // the same way.
    for (const int code : {4, 2}) {
        SCOPED_TRACE(code);
        pvsim::Fault refused(pvsim::FaultKind::Exception);
        refused.function = 4;
        // Function and register together limit the refusal to the DC read, so the AC reads in the
        // same pass are still answered.
        refused.reg = 45056;
        refused.code = code;
        sim.addFault(refused);
        ASSERT_EQ(pass(), 0);
        for (QLabel *l : dc) {
            EXPECT_EQ(text(l), "??") << qPrintable(l->objectName());
            EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
        }
        for (int i = 0; i < ac.size(); ++i) {
            EXPECT_EQ(text(ac[i]), acTexts[i]) << qPrintable(ac[i]->objectName());
            EXPECT_EQ(vcl::fontColor(ac[i]), vcl::clBlue) << qPrintable(ac[i]->objectName());
        }
        // Without the fault one pass must restore text and colour, which also gives the next code
        // a current starting point.
        sim.clearFaults();
        ASSERT_EQ(pass(), 0);
        EXPECT_EQ(text(w.Label_Vdc1), "352.4 V");
        for (QLabel *l : dc)
            EXPECT_EQ(vcl::fontColor(l), vcl::clBlue) << qPrintable(l->objectName());
    }
}

// Energy, runtimes, temperatures and string currents in one pass, the
// energy scale coming from the identity read at the start of that pass.
TEST_F(ReadersSim, EnergyTemperaturesAndStringCurrentsOfBothInverters)
{
    readertest::ShowOnlyBlocks(w, {w.Group_Version, w.Group_OutputPower, w.Group_Temper1, w.Group_Temper2,
                                   w.Group_StringCurr});
    // The degree sign is built from its code point, so the comparison doesn't depend on the source
    // file's encoding.
    const QString deg = QString(QChar(0x00B0)) + u'C';
    talkTo(kSinglePhase);
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(text(w.Label_TodayWh), "18.450 KWh");
    EXPECT_EQ(text(w.Label_Runtime), "8:18:0");
    EXPECT_EQ(text(w.Label_TotalWh), "23456.789 KWh");
    EXPECT_EQ(text(w.Label_TotalRuntime), "8760:0:0");
    EXPECT_EQ(text(w.Label_Temperature11), "45 " + deg);
    EXPECT_EQ(text(w.Label_MaxTemp11), "61 " + deg);
    EXPECT_EQ(text(w.Label_TemperatureNTC1), "44 " + deg);
    EXPECT_EQ(text(w.Label_TemperatureMaxNTC1), "58 " + deg);
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur1), "2024/03/10 09:30:00");
    // An entry without a recorded time gives an empty text, not a zero date.
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur5), "");
    EXPECT_EQ(text(w.Label_StringCurr1), "8.37 A");
    EXPECT_EQ(text(w.Label_StringCurr3), "-0.03 A");

    talkTo(kThreePhase);
    // The energy scale goes from 1 to 10 with the change of inverter, so a factor left from the
    // previous pass would put these energies out by ten.
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(text(w.Label_TodayWh), "61.200 KWh");
    EXPECT_EQ(text(w.Label_TotalWh), "45678.900 KWh");
    // Runtimes are hours, minutes and seconds without leading zeros: 40,000,000 seconds are 11111
    // hours, 6 minutes and 40 seconds.
    EXPECT_EQ(text(w.Label_TotalRuntime), "11111:6:40");
    EXPECT_EQ(text(w.Label_TemperatureMaxNTC8), "0 " + deg);
    EXPECT_EQ(text(w.Label_StringCurr1), "3.56 A");
    EXPECT_EQ(text(w.Label_StringCurr3), "3.45 A");
}

} // namespace
