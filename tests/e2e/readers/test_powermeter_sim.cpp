// The power meter and an inverter on one simulated RS-485 line at different
// rates: each pass reads the meter at its own ID and 19200 baud between the
// inverter's readers, which go on at the inverter's ID and rate.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "e2e/readers/showblocks.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "readers/readers.h"

#include <QDateTime>
#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;

namespace {

// One request on the line as the simulator heard it.
struct Heard {
    // The register is kept as its number, one above the address on the wire, so that it compares
    // directly with the numbers in the tables here.
    int slave, fc, reg, baud;
    bool operator==(const Heard &) const = default;
};
// GoogleTest prints a failed comparison through this operator, for instance {id 252 fc3 3072
// @19200}, where it would otherwise dump raw bytes.
std::ostream &operator<<(std::ostream &os, const Heard &h)
{
    return os << "{id " << h.slave << " fc" << h.fc << " " << h.reg << " @" << h.baud << "}";
}

// The meter's requests in one pass, in order. Comparing a whole pass with this list also rules out
// a repeated request, because a retry would make the pass longer than eight.
const std::vector<Heard> kMeterRequests = {
    {252, 3, 3072, 19200}, {252, 4, 258, 19200},  {252, 4, 512, 19200},  {252, 4, 576, 19200},
    {252, 3, 3586, 19200}, {252, 4, 1056, 19200}, {252, 4, 1120, 19200}, {252, 4, 1184, 19200},
};

class PowerMeterSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        inverter = sim.addDevice(SimDevice("inverter-1p.txt")); // ID 1, 9600 baud
        meter = sim.addDevice(SimDevice("power-meter.txt"));   // ID 252, 19200 baud
        // A fixed UTC start makes the date and time labels predictable. From 08:04:09 there are 51
        // seconds before the minute changes, which leaves room for the passes.
        sim.setDeviceClock(meter, quint32(QDateTime(QDate(2024, 5, 7), QTime(8, 4, 9), Qt::UTC).toSecsSinceEpoch()));
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        readertest::SetStartScales(w);
        Modbus &link = w.ModbusLink;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.NoConCount = 0;
        // The value is the same rate index that SetBaud takes below, so the inverter's entry and
        // the open line agree on 9600.
        link.InvExist[1] = 1; // found at 9600
        link.SlaveId = 1;
        link.SetBaud(1);
        InstallPollReaders(w);
        // Before and after the meter in the cycle's order.
        readertest::ShowOnlyBlocks(w, {w.Group_Version, w.Group_PowerMeterInfo, w.Group_AustraliaSet});
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    int pass() { return readertest::RunPass(w); }
    // Takes the journal from a mark, the journalSize read before a pass, and keeps only what the
    // simulator received, so replies drop out.
    std::vector<Heard> heard(int since) const
    {
        std::vector<Heard> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
            // A request needs six bytes before its checksum: slave, function, two of address and
            // two of count or value. Shorter entries are skipped before their bytes are read.
            if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6)
                continue;
            // Read as unsigned, since a plain char may be signed and ID 252 would then come out as
            // -4.
            const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
            // The address travels high byte first and counts from zero: 0x0B 0xFF is 3071, which
            // is register 3072.
            out.push_back({b[0], b[1], (b[2] << 8 | b[3]) + 1, e.baud});
        }
        return out;
    }
    // The requests of a pass in runs of one slave at one rate.
    static std::vector<std::pair<int, int>> runs(const std::vector<Heard> &h)
    {
        // A new pair starts when the slave or the rate changes. A meter request sent at the wrong
        // rate would therefore show up as an extra run.
        std::vector<std::pair<int, int>> out;
        for (const Heard &x : h)
            if (out.empty() || out.back() != std::pair<int, int>{x.slave, x.baud})
                out.push_back({x.slave, x.baud});
        return out;
    }
    static std::vector<Heard> toSlave(const std::vector<Heard> &h, int slave)
    {
        std::vector<Heard> out;
        for (const Heard &x : h)
            if (x.slave == slave)
                out.push_back(x);
        return out;
    }
    // The device is the simulator's handle, not a slave ID. Its ID is looked up at the time of the
    // call, so the count still holds after setDeviceId.
    int repliesFrom(int device, int since) const
    {
        int n = 0;
        for (const pvsim::JournalEntry &e : sim.journalSince(since))
            n += e.kind == pvsim::JournalEntry::Sent && e.bytes.size() > 0 && quint8(e.bytes[0]) == sim.deviceId(device);
        return n;
    }
    static QString text(const QLabel *l) { return vcl::caption(l); }

    // The window is declared last and so destroyed first, before the clock and the simulator it
    // works with.
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    int inverter = -1, meter = -1;
    QString pty;
    TForm_Main w;
};

TEST_F(PowerMeterSim, EachPassReadsTheMeterAtItsRateBetweenTheInverterReaders)
{
    // The second pass shows that the line came back from the meter in a state from which the whole
    // round works again.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const int mark = sim.journalSize();
        ASSERT_EQ(pass(), 0);
        const std::vector<Heard> h = heard(mark);
        EXPECT_EQ(runs(h), (std::vector<std::pair<int, int>>{{1, 9600}, {252, 19200}, {1, 9600}}));
        EXPECT_EQ(toSlave(h, 252), kMeterRequests);
        EXPECT_EQ(repliesFrom(meter, mark), 8);
        EXPECT_EQ(w.ModbusLink.SlaveId, 1);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
    }

    struct Case {
        QLabel *label;
        const char *shown;
    };
    // The large gains tell word order and sign: 131073 is 2 * 65536 + 1, and 4294967295 is both
    // words full, which read as signed would be -1.
    const Case cases[] = {
        {w.Label_PowerMeter_SN, "PM3P2405C00123"},
        {w.Label_PowerMeter_FW_Version, "V2.03"},
        {w.Label_PowerMeter_FW_Date, "Y24W18"},
        {w.Label_PM_Volt1, "230.1 V"},
        {w.Label_PM_Curr1, "5.12 A"},
        {w.Label_PM_Power1, "1178 W"},
        {w.Label_PM_PF1, "0.9990"},
        {w.Label_PM_Power2, "-1150 W"},
        {w.Label_PM_PF2, "-0.0100"},
        {w.Label_PM_Freq2, "49.98 Hz"},
        {w.Label_PM_Power3, "0 W"},
        {w.Label_PM_Freq3, "50.02 Hz"},
        {w.Label_P3_Date, "2024/05/07"},
        {w.Label_GainVconstA, "1200"},
        {w.Label_GainVconst2A, "131073"},
        {w.Label_GainPFconst2A, "4294967295"},
        {w.Label_GainVconst2B, "65536"},
        {w.Label_GainPFconstC, "1752"},
        {w.Label_GainPFconst2C, "7"},
        // The inverter's own blocks around it.
        {w.Label_KorvoSN, "S5K1P2308A0017"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.label), c.shown) << qPrintable(c.label->objectName());
    // The meter's clock runs on; the pass took a few seconds at most.
    EXPECT_TRUE(text(w.Label_P3_Time).startsWith("08:04:")) << qPrintable(text(w.Label_P3_Time));
}

TEST_F(PowerMeterSim, SilentMeterCostsOneRequestEachAndThePassGoesOn)
{
    pvsim::Fault silent(pvsim::FaultKind::NoReply);
    // Limited to the meter, so the inverter on the same line goes on answering.
    silent.device = meter;
    sim.addFault(silent);
    // Old texts on three meter labels show that silence paints nothing. Label_DRM is the
    // counter-check: it must change, because its reader runs after the meter's.
    for (QLabel *l : {w.Label_PowerMeter_SN, w.Label_PM_Volt1, w.Label_GainPFconst2C, w.Label_DRM})
        vcl::setCaption(l, QStringLiteral("old"));

    const int mark = sim.journalSize();
    ASSERT_EQ(pass(), 0);
    const std::vector<Heard> h = heard(mark);
    // The same eight requests as with an answering meter: silence brings neither a retry nor an
    // early end to the meter's reads.
    EXPECT_EQ(toSlave(h, 252), kMeterRequests);
    EXPECT_EQ(repliesFrom(meter, mark), 0);
    EXPECT_EQ(runs(h), (std::vector<std::pair<int, int>>{{1, 9600}, {252, 19200}, {1, 9600}}));
    EXPECT_EQ(text(w.Label_PowerMeter_SN), "old");
    EXPECT_EQ(text(w.Label_PM_Volt1), "old");
    EXPECT_EQ(text(w.Label_GainPFconst2C), "old");
    EXPECT_NE(text(w.Label_DRM), "old"); // the inverter after the meter answered
    EXPECT_EQ(w.ModbusLink.SlaveId, 1);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
}

TEST_F(PowerMeterSim, CorruptReplyLeavesOnlyItsOwnLabels)
{
    pvsim::Fault bad(pvsim::FaultKind::BadCrc);
    bad.device = meter;
    bad.function = 4;
    bad.reg = 512;
    // One reply only, the one to the read at 512. The first two labels below depend on it, while
    // Label_PM_Volt3 is filled by another read and must change.
    bad.count = 1;
    sim.addFault(bad);
    for (QLabel *l : {w.Label_PM_Volt1, w.Label_PM_Power2, w.Label_PM_Volt3})
        vcl::setCaption(l, QStringLiteral("old"));
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(text(w.Label_PM_Volt1), "old");
    EXPECT_EQ(text(w.Label_PM_Power2), "old");
    EXPECT_EQ(text(w.Label_PM_Volt3), "230.5 V");
    EXPECT_EQ(text(w.Label_PowerMeter_FW_Version), "V2.03");
}

TEST_F(PowerMeterSim, IdBoxChoosesTheMeterAndABadIdAsksNobody)
{
    // With only the meter's block shown, whatever is heard in a pass is meant for the meter, so an
    // empty list means nobody was asked.
    readertest::ShowOnlyBlocks(w, {w.Group_PowerMeterInfo});
    // 508 is 256 + 252: cut to one byte it would become the meter's own ID and get an answer, so
    // the range must be checked before the number is narrowed.
    for (const char *bad : {"0", "508", "abc", ""}) {
        SCOPED_TRACE(bad);
        vcl::setText(w.Combo_PowerMeter_ID, QString::fromLatin1(bad));
        const int mark = sim.journalSize();
        ASSERT_EQ(pass(), 0);
        EXPECT_TRUE(heard(mark).empty());
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
    }

    // The meter and the box move to 253 together, which shows that the ID comes from the box and
    // not from a fixed 252.
    sim.setDeviceId(meter, 253);
    vcl::setText(w.Combo_PowerMeter_ID, QStringLiteral("253"));
    const int mark = sim.journalSize();
    ASSERT_EQ(pass(), 0);
    const std::vector<Heard> h = heard(mark);
    // Must stop the test on a mismatch, because front() on an empty vector is undefined. The whole
    // list can't be compared here, as kMeterRequests carries ID 252.
    ASSERT_EQ(h.size(), kMeterRequests.size());
    EXPECT_EQ(h.front(), (Heard{253, 3, 3072, 19200}));
    EXPECT_EQ(repliesFrom(meter, mark), 8);
    EXPECT_EQ(text(w.Label_PowerMeter_SN), "PM3P2405C00123");
}

} // namespace
