// The energy-history clone on the simulated bus: inverter A's days, months,
// counters and serial read and written into B, the order on the wire, and
// what a missing page, a short reply and a refused page write leave behind.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "support/simfault.h"
#include "unit/link/linktestkit.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "support/wiretrace.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pv;
using pvsim::Space;

namespace {

constexpr quint16 kCloneGuard = 0x55AA;
constexpr int kA = 1, kB = 2;

class EnergyClone : public ::testing::Test {
protected:
    void SetUp() override
    {
        devs[0] = sim.addDevice(SimDevice("inverter-1p.txt", kA, 38400));
        devs[1] = sim.addDevice(SimDevice("inverter-1p.txt", kB, 38400));
        for (int k = 0; k < 4; ++k)
            sim.setValue(devs[0], Space::Input, 1076 + k, quint16(0x1100 + k));
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(200);
        sim.start();
        Modbus &link = w.ModbusLink;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.InvExist[kA] = link.InvExist[kB] = 3;
        link.SetBaud(3);
        InstallSettings s;
        s.saveGuardWord = kCloneGuard;
        install = std::make_unique<ScopedInstallSettings>(s);
    }
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // What a click does: the handler queues, the executor runs.
    int run(QPushButton *button, int slave)
    {
        w.ModbusLink.SlaveId = quint8(slave);
        button->setEnabled(true);
        button->click();
        EXPECT_FALSE(w.Btn_ReadEnergy->isEnabled());
        return TForm_Main::ExecuteCommand(&w);
    }
    QStringList wire()
    {
        QStringList out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6)
                out << wiretest::FrameLine(e.bytes);
        return out;
    }
    quint16 value(int dev, Space space, int reg) const { return sim.value(devs[dev], space, reg).value_or(0xDEAD); }
    QStringList historyOf(int dev)
    {
        QStringList h;
        auto windows = [&](int select, int window, int words, int pages) {
            for (int p = 0; p < pages; ++p) {
                sim.setValue(devs[dev], Space::Holding, select, quint16(p * words / 2));
                for (int j = 0; j < words; ++j)
                    h << QString::number(value(dev, Space::Input, window + j));
            }
            sim.setValue(devs[dev], Space::Holding, select, 0);
        };
        windows(809, 2048, 64, 12);
        windows(810, 2112, 48, 5);
        for (int k = 0; k < 4; ++k)
            h << QString::number(value(dev, Space::Input, 1076 + k));
        for (int k = 0; k < 7; ++k)
            h << QString::number(value(dev, Space::Holding, 24832 + k));
        return h;
    }

    pvsim::Simulator sim;
    // Shared with the simulator: every reply of the thousand writes comes
    // within its wait however busy the machine; its hook at every wait is
    // where a test pulls the plug mid-transfer.
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    std::array<int, 2> devs{};
    QString pty;
    std::unique_ptr<ScopedInstallSettings> install;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

TEST_F(EnergyClone, ReadFromOneAndWriteIntoAnotherCopiesTheWholeHistory)
{
    ASSERT_NE(historyOf(0), historyOf(1));
    ASSERT_EQ(run(w.Btn_ReadEnergy, kA), 0);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
    EXPECT_TRUE(w.Btn_WriteEnergy->isEnabled());
    EXPECT_TRUE(w.Btn_ReadEnergy->isEnabled());
    const QString log = w.List_Event->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Day0: %1").arg(value(0, Space::Input, 2048))));
    EXPECT_TRUE(log.contains(QStringLiteral("Month119: ")));

    QStringList selects;
    for (const QString &l : wire())
        if (l.startsWith("1 HR 809 := "))
            selects << l.mid(12);
    QStringList expected;
    for (int d = 0; d <= 352; d += 32)
        expected << QString::number(d);
    expected << "0";
    EXPECT_EQ(selects, expected);

    sim.clearJournal();
    ASSERT_EQ(run(w.Btn_WriteEnergy, kB), 0);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
    EXPECT_EQ(historyOf(1), historyOf(0));
    EXPECT_EQ(value(1, Space::Holding, 809), 0);
    EXPECT_EQ(value(1, Space::Holding, 810), 0);

    // The order of the transfer: day pages inside 4112/4113, then the
    // counters, the serial and the store, then the month pages.
    QStringList marks;
    for (const QString &l : wire()) {
        if (l.startsWith("2 HR 24665 := ") || l.startsWith("2 HR 809 := ") || l.startsWith("2 HR 810 := ")
            || l == "2 HR 44224 := 4352" || l.startsWith("2 HR 24832 := "))
            marks << l.mid(5);
    }
    QStringList want{"24665 := 4112"};
    for (int d = 0; d <= 352; d += 32)
        want << QStringLiteral("809 := %1").arg(d);
    want << "24665 := 4113" << "44224 := 4352" << marks.filter("24832").value(0)
         << QStringLiteral("24665 := %1").arg(kCloneGuard) << "24665 := 4114";
    for (int m = 0; m <= 96; m += 24)
        want << QStringLiteral("810 := %1").arg(m);
    want << "24665 := 4115" << "809 := 0" << "810 := 0";
    EXPECT_EQ(marks, want);
    EXPECT_EQ(wire().filter(QRegularExpression("^2 HR (20[4-9]\\d|21[0-5]\\d) := ")).size(), 732 + 240);
}

struct ReadFault {
    const char *name;
    pvsim::Fault fault;
    const char *message;
};

using testsupport::SpoilOnce;

TEST_F(EnergyClone, AReadWithAMissingOrShortReplyKeepsNothingAndWriteStaysOff)
{
    const ReadFault cases[] = {
        {"silent window", SpoilOnce(pvsim::FaultKind::NoReply, 4, 2048), "Energy Clone: Day 0 not read"},
        {"short counters", SpoilOnce(pvsim::FaultKind::ShortReply, 4, 1076), "Energy Clone: Counters not read"},
        {"refused month", SpoilOnce(pvsim::FaultKind::Exception, 4, 2112), "Energy Clone: Month 0 not read"},
    };
    for (const ReadFault &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        sim.clearFaults();
        sim.addFault(c.fault);
        EXPECT_EQ(run(w.Btn_ReadEnergy, kA), 0);
        EXPECT_EQ(dialogs.texts(), QStringList{c.message});
        EXPECT_FALSE(w.ModbusLink.CloneHeld);
        EXPECT_FALSE(w.Btn_WriteEnergy->isEnabled());
        EXPECT_TRUE(w.Btn_ReadEnergy->isEnabled());
        EXPECT_EQ(w.ModbusLink.DayEnergyBuf[0], 0);
    }
    // Without a held read a write sends nothing.
    sim.clearJournal();
    dialogs.clear();
    EXPECT_EQ(run(w.Btn_WriteEnergy, kB), 0);
    EXPECT_TRUE(wire().isEmpty());
    EXPECT_EQ(dialogs.texts(), QStringList{"Energy Clone: no complete read to write"});
}

TEST_F(EnergyClone, ARefusedPageWriteStopsClosesTheTransferAndStoresNothing)
{
    ASSERT_EQ(run(w.Btn_ReadEnergy, kA), 0);
    pvsim::Fault refuse = SpoilOnce(pvsim::FaultKind::Exception, 6, 2050);
    refuse.device = devs[1];
    sim.addFault(refuse);
    sim.clearJournal();
    EXPECT_EQ(run(w.Btn_WriteEnergy, kB), 0);
    EXPECT_EQ(dialogs.texts(), QStringList{"Energy Clone: Day 1 not written"});
    const QStringList sent = wire();
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent.at(sent.size() - 3), "2 HR 24665 := 4113");
    EXPECT_EQ(sent.filter(QStringLiteral("24665 := %1").arg(kCloneGuard)).size(), 0);
    EXPECT_EQ(sent.filter("24665 := 4114").size(), 0);
    EXPECT_TRUE(w.Btn_WriteEnergy->isEnabled());
    EXPECT_EQ(value(1, Space::Holding, 809), 0);
}

// The adapter pulled mid-write ends the cycle without a crash; after the
// port is opened again both buttons work and the held read goes in whole.
TEST_F(EnergyClone, APortUnpluggedMidWriteEndsTheCycleAndTheButtonsWorkAfterReopening)
{
    ASSERT_EQ(run(w.Btn_ReadEnergy, kA), 0);
    int seen = sim.journalSize(), pageWrites = 0;
    bool pulled = false;
    clk.eachWait = [&] {
        if (pulled)
            return;
        const QList<pvsim::JournalEntry> fresh = sim.journalSince(seen);
        for (const pvsim::JournalEntry &e : fresh)
            pageWrites += e.kind == pvsim::JournalEntry::Write && e.reg >= 2048 && e.reg < 2112;
        seen += int(fresh.size());
        if (pageWrites >= 300) {
            pulled = true;
            sim.closePty();
        }
    };
    EXPECT_EQ(run(w.Btn_WriteEnergy, kB), 1) << "the link failed: the cycle ends";
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts().at(0).startsWith("Energy Clone: Day ")) << qPrintable(dialogs.texts().at(0));
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u) << "not run again after a reconnect";
    EXPECT_TRUE(w.Btn_ReadEnergy->isEnabled());
    EXPECT_TRUE(w.Btn_WriteEnergy->isEnabled());
    EXPECT_NE(historyOf(1), historyOf(0));

    w.ModbusLink.Comm.Close();
    QString error;
    const QString again = sim.openPty(QString(), &error);
    ASSERT_FALSE(again.isEmpty()) << qPrintable(error);
    ASSERT_EQ(w.ModbusLink.OpenCom(again), 0u);
    w.ModbusLink.SetBaud(3);
    dialogs.clear();
    ASSERT_EQ(run(w.Btn_WriteEnergy, kB), 0);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
    EXPECT_EQ(historyOf(1), historyOf(0));
    ASSERT_EQ(run(w.Btn_ReadEnergy, kB), 0);
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
}

} // namespace
