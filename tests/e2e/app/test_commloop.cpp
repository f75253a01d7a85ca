// The communication cycle end to end on the pseudo-terminal against the
// simulated installation: readers in order, the pending command at the end
// of its pass, the plain writes with their waits, the broadcast, the write
// lock, the Wi-Fi keep-alive, a lost line and restarts from inside a pass.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"

#include "forms/widgets.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// The clock shared with the simulator, with the plain sleeps recorded: the
// 500 ms and 250 ms waits of the writes cost nothing.
class CycleClock : public testsupport::SimFakeClock {
public:
    using SimFakeClock::SimFakeClock;
    // Noted before the wait is passed on, so the list keeps the order of the calls.
    void sleepMs(int ms) override
    {
        sleeps.push_back(ms);
        SimFakeClock::sleepMs(ms);
    }
    // In milliseconds. A test that checks the waits of one command clears the list first.
    std::vector<int> sleeps;
};

// What a request on the wire asks: slave, function, 1-based register.
struct Asked {
    // For a write, value is the word written; for a read the same two bytes hold the number of
    // registers. baud is the line rate the simulator noted with the request.
    int slave, function, reg, value, baud;
    bool operator==(const Asked &) const = default;
};
// Lets a failed comparison print the requests in readable form.
std::ostream &operator<<(std::ostream &os, const Asked &a)
{
    return os << "{id " << a.slave << " fc " << a.function << " reg " << a.reg << " value " << a.value << " @"
              << a.baud << "}";
}

// Sets up three simulated inverters, a pseudo-terminal and the Wi-Fi and bridge endpoints around
// one main window. A test replaces the window's PollReaders with block() and step() entries, runs
// the cycle or a single command, and compares the simulator's journal with the exact requests it
// expects.
class CommLoopSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Slaves 1, 2 and 3 each answer at a rate of their own, 9600, 19200 and 38400, so a
        // request sent at the wrong rate shows in the journal.
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        sim.addDevice(SimDevice("inverter-1p.txt", 2, 19200));
        sim.addDevice(SimDevice("inverter-1p.txt", 3, 38400));
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        wifiPort = sim.listenWifi(0, 0);
        ASSERT_GT(wifiPort, 0);
        bridgePort = sim.listenBridge(0, 0);
        ASSERT_GT(bridgePort, 0);
        bridgePortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
        sim.setResponseLatencyUs(1000);
        sim.start();
        ASSERT_TRUE(home.isValid());
        // The window is a member and was built before SetUp, so the port variables set here can
        // serve only what is read after that, such as at an opening.
        wifiPortEnv = std::make_unique<ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        // The path is handed over with its closing slash and lies in the temporary folder, which
        // goes away with the fixture.
        w.ModbusLink.PrepareUserCmdLog(home.path() + u'/');
        w.ModbusLink.NoConCount = 0;
    }
    // The links close before the simulator stops, also after a test that left the port open on
    // purpose.
    void TearDown() override
    {
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // Opens the port directly, without the opening click and its checks, and leaves slave 1
    // selected at 9600. A failed assertion in here returns from this helper only; the calling test
    // goes on.
    void openSerial()
    {
        Modbus &link = w.ModbusLink;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = 1;
        link.InvExist[1] = 1;
        link.InvExist[2] = 2;
        link.InvExist[3] = 3;
        link.SetBaud(1);
    }

    // A block reader by the reader contract: one read of reg while visible.
    TForm_Main::PollReader block(uint32_t reg, const bool *visible)
    {
        // Holds the pointer, not the flag's value, so the flag must outlive the reader and may
        // change between passes. The result is 1 on a stop or a failed read, otherwise 0.
        return [reg, visible](Modbus &link, quint8 stop) -> int {
            if (stop == 1)
                return 1;
            // A pending command makes the block give way without a read, so the command reaches
            // the wire before the blocks that follow it.
            if (link.CmdCode != 0 || !*visible)
                return 0;
            return link.Request(reg, 1, 3) != 0 ? 1 : 0;
        };
    }
    // Runs script(pass) at its place in every pass; passes counted from 0.
    TForm_Main::PollReader step(std::function<void(int pass)> script)
    {
        // Unlike a block, a step does not look at CmdCode: its script also runs while a command is
        // pending, but not on a stop.
        return [script](Modbus &, quint8 stop) -> int {
            if (stop == 1)
                return 1;
            script(PollRoundCounter);
            return 0;
        };
    }

    // since is an earlier journalSize(), so a test can look at one command's requests without
    // clearing the journal. Requests from every endpoint are included.
    QList<Asked> asked(int since = 0) const
    {
        QList<Asked> out;
        for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
            // Drops replies and notes, and frames too short to hold the register and value bytes
            // read below.
            if (e.kind != pvsim::JournalEntry::Received || e.bytes.size() < 6)
                continue;
            const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
            // The bytes 01 06 01 2B 04 D2 give slave 1, function 6, address 299 and so register
            // 300, value 1234.
            out << Asked{b[0], b[1], (b[2] << 8 | b[3]) + 1, b[4] << 8 | b[5], e.baud};
        }
        return out;
    }

    // Puts a command in the slot the way another thread would, under GatewayLock. A code other
    // than 0 marks the slot as taken, so it is written last, and a command still waiting there is
    // overwritten.
    void queue(uint32_t code, uint32_t reg, uint16_t value)
    {
        Modbus &link = w.ModbusLink;
        std::lock_guard<std::mutex> lock(link.GatewayLock);
        link.CmdRegister = reg;
        link.CmdValue = value;
        link.CmdCode = code;
    }

    // The order of the members matters: the clock needs the simulator, and w comes after the
    // clock, shell and dialogs, so it is built with them in place and destroyed before them.
    pvsim::Simulator sim;
    CycleClock clk{sim};
    ScopedClock scopedClock{clk};
    QString pty;
    int wifiPort = 0;
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> wifiPortEnv, bridgePortEnv;
    int bridgePort = 0;
    RecordingShell shellRecord;
    ScopedShell scopedShell{shellRecord};
    ScopedEnv wifiHosts{"PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.2")};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
    // Their addresses go to block() as the visibility of a reader.
    bool shown = true, hidden = false;
};

// Pass 0 reads 100 and 400. In pass 1 the command comes in after 100, so 400 waits and the write
// to 300 ends the pass. Pass 2 starts at 400 and goes round to 100. Pass 3 reads 100 and closes
// before 400.
TEST_F(CommLoopSim, VisibleBlocksPassAfterPassAndQueuedCommandRunsAtTheEndOfItsPass)
{
    openSerial();
    std::vector<uint32_t> codeAtPassStart;
    w.PollReaders = {
        step([&](int) { codeAtPassStart.push_back(w.ModbusLink.CmdCode); }),
        block(100, &shown),
        block(200, &hidden),
        step([&](int pass) {
            // Queued between the two visible blocks, so one has been read and the other has to
            // wait.
            if (pass == 1)
                queue(6, 300, 1234);
            if (pass == 3)
                w.ClosePortClick();
        }),
        block(400, &shown),
    };
    EXPECT_EQ(w.CommLoop(), 1);

    // The pass after the command begins with the reader the command made wait.
    const Asked a100{1, 3, 100, 1, 9600}, a400{1, 3, 400, 1, 9600}, w300{1, 6, 300, 1234, 9600};
    EXPECT_EQ(asked(), (QList<Asked>{a100, a400, a100, w300, a400, a100, a100}));
    // The command is cleared within its own pass; no later pass starts with it still in the slot.
    EXPECT_EQ(codeAtPassStart, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(PollRoundCounter, 3);
    EXPECT_EQ(w.StatusBar->panelText(8), "Ind+ 1% , Unlock");
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
    EXPECT_FALSE(w.ModbusLink.Comm.IsOpen());
}

TEST_F(CommLoopSim, ACommandPendingAtEveryPassStillLetsEveryBlockBeRead)
{
    // A gateway client whose next request is always in the slot before the
    // pass reaches the later blocks: each request still runs at the end of
    // the pass it came in, and no block goes unread.
    openSerial();
    // Passes 0 to 5 each queue one command; the next one closes.
    const int passes = 6;
    w.PollReaders = {
        block(100, &shown),
        step([&](int pass) {
            // A register of its own for each pass, 500 to 505, shows on the wire which command ran
            // and when.
            if (pass < passes)
                queue(5023, 500 + pass, 1);
            else
                w.ClosePortClick();
        }),
        block(200, &shown),
        block(300, &shown),
    };
    w.CommLoop();

    std::map<int, int> reads;
    QList<int> performed; // the requests in the order they reached the wire
    for (const Asked &a : asked()) {
        // The blocks lie at 100 to 300, so a register from 500 up is a queued command.
        if (a.reg >= 500)
            performed << a.reg;
        else
            ++reads[a.reg];
    }
    EXPECT_EQ(performed, (QList<int>{500, 501, 502, 503, 504, 505}));
    // With 6 passes the bound is 2. A block that was never read counts as 0 here, since the map
    // makes the missing entry.
    for (int reg : {100, 200, 300})
        EXPECT_GE(reads[reg], passes / 2 - 1) << reg;
}

// The code is not 0, so the block gives way in pass 0, yet no request and no message come of it.
// Pass 1 finds the slot empty and reads the block; pass 2 closes ahead of it.
TEST_F(CommLoopSim, NegativeCodeSkipsTheRestOfThePassAndIsClearedByTheCycle)
{
    openSerial();
    std::vector<uint32_t> codeAtPassStart;
    w.PollReaders = {
        step([&](int pass) {
            codeAtPassStart.push_back(w.ModbusLink.CmdCode);
            if (pass == 0)
                queue(uint32_t(-1), 300, 1);
            if (pass == 2)
                w.ClosePortClick();
        }),
        block(100, &shown),
    };
    w.CommLoop();
    EXPECT_EQ(asked(), (QList<Asked>{{1, 3, 100, 1, 9600}})); // pass 0 skipped, pass 2 stopped
    EXPECT_EQ(codeAtPassStart, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(dialogs.shown().empty());
}

// Calls ExecuteCommand directly, without a cycle, so the requests and waits seen belong to the
// command alone.
TEST_F(CommLoopSim, PlainWritesCoilValueAndMpptParallelReset)
{
    openSerial();
    struct Case {
        uint32_t code, reg;
        uint16_t value;
        QList<Asked> wire;
        std::vector<int> sleeps; // the command's own plain waits
    };
    // A coil value of 1 goes out as 0xFF00 and 0 as 0. Writing register 822 brings a second
    // request that clears coil 24693, with a 250 ms wait for each of the two; the other writes
    // wait 500 ms once.
    const Case cases[] = {
        {5, 24600, 1, {{1, 5, 24600, 0xFF00, 9600}}, {500}},
        {5, 24600, 0, {{1, 5, 24600, 0, 9600}}, {500}},
        {6, 822, 2, {{1, 6, 822, 2, 9600}, {1, 5, 24693, 0, 9600}}, {250, 250}},
        {1, 100, 0, {}, {}}, // no block: dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The journal grows over all cases, so each one remembers where it began.
        const int since = sim.journalSize();
        clk.sleeps.clear();
        queue(c.code, c.reg, c.value);
        EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
        EXPECT_EQ(asked(since), c.wire);
        // Other waits may be recorded as well; only those of 250 and 500 ms are compared.
        std::vector<int> own;
        for (int ms : clk.sleeps)
            if (ms == 250 || ms == 500)
                own.push_back(ms);
        EXPECT_EQ(own, c.sleeps);
        EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    }
}

// Each inverter gets its write and the coil reset that follows before the next one's turn. The
// link starts on slave 2 at 19200 and must be back there afterwards.
TEST_F(CommLoopSim, BroadcastWritesEveryFoundInverterAtItsRateThenRestores)
{
    openSerial();
    // ids and bauds run side by side, and count says how many entries are valid. The rates are
    // indices: 1, 2 and 3 stand for 9600, 19200 and 38400.
    w.FoundList.count = 3;
    w.FoundList.ids = {1, 2, 3};
    w.FoundList.bauds = {1, 2, 3};
    w.ModbusLink.SlaveId = 2;
    w.ModbusLink.SetBaud(2);
    w.Radio_CmdBroadcast->setChecked(true);
    ASSERT_FALSE(w.Radio_SendSingle->isChecked());

    queue(6, 822, 3);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(asked(), (QList<Asked>{{1, 6, 822, 3, 9600},
                                     {1, 5, 24693, 0, 9600},
                                     {2, 6, 822, 3, 19200},
                                     {2, 5, 24693, 0, 19200},
                                     {3, 6, 822, 3, 38400},
                                     {3, 5, 24693, 0, 38400}}));
    EXPECT_EQ(w.ModbusLink.SlaveId, 2);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 19200);
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    // Devices are numbered from 0 in the order they were added, so device 0 is slave 1.
    for (int dev = 0; dev < 3; ++dev)
        EXPECT_EQ(sim.value(dev, pvsim::Space::Holding, 822), std::optional<quint16>(3)) << dev;

    // An empty list sends nothing and still restores.
    w.FoundList.count = 0;
    // Marks the journal's end after the first broadcast, so that its six requests are not counted
    // again.
    const int since = sim.journalSize();
    queue(5, 24600, 1);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_TRUE(asked(since).isEmpty());
    EXPECT_EQ(w.ModbusLink.SlaveId, 2);
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
}

// The command of pass 0 is refused at the end of that pass. Pass 1 finds the slot empty and
// closes, so the message appears once and not again in each pass.
TEST_F(CommLoopSim, WriteLockRefusesWithTheMessageAndTheCycleDropsTheCode)
{
    openSerial();
    w.WritePermission = 1;
    w.PollReaders = {step([&](int pass) {
        if (pass == 0)
            queue(6, 300, 7);
        if (pass == 1) {
            EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
            w.ClosePortClick();
        }
    })};
    w.CommLoop();
    EXPECT_TRUE(asked().isEmpty());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Lock: Permission denied");
    EXPECT_EQ(w.StatusBar->panelText(8), "Ind+ 1% , Lock");

    // The layout-edit profile lifts the lock.
    dialogs.clear();
    // The cycle closed the port at its end, so it is opened again before a command is run
    // directly. WritePermission is still 1.
    openSerial();
    w.LayoutEditMode = 1;
    queue(6, 300, 7);
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(asked(), (QList<Asked>{{1, 6, 300, 7, 9600}}));
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(CommLoopSim, LostLineEndsTheCycleAndShowsTheClosedState)
{
    openSerial();
    // The step stands behind the block, so pass 2 has done its read when the line goes, and the
    // read of pass 3 is the one bound to fail.
    w.PollReaders = {block(100, &shown), step([&](int pass) {
                         if (pass == 2)
                             sim.closePty(); // the adapter is pulled under the cycle
                     })};
    EXPECT_EQ(w.CommLoop(), 1);
    EXPECT_GE(PollRoundCounter, 2); // pass 2 completes; a read after the plug went fails
    EXPECT_LE(PollRoundCounter, 3);
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
    EXPECT_TRUE(w.OpenPort->isEnabled());
    EXPECT_FALSE(w.ClosePort->isEnabled());
    EXPECT_FALSE(w.CycleRunning());
}

// The error must reach the caller, but only after the port is closed and the buttons are back.
TEST_F(CommLoopSim, AnErrorInsideAPassStillRunsTheEndStep)
{
    openSerial();
    // Disabled by hand, since no opening click did it; finding it enabled later proves that the
    // end step ran.
    w.OpenPort->setEnabled(false);
    w.PollReaders = {step([](int) { throw std::runtime_error("row writer failed"); })};
    EXPECT_THROW(w.CommLoop(), std::runtime_error);
    EXPECT_FALSE(w.CycleRunning());
    EXPECT_FALSE(w.ModbusLink.Comm.IsOpen());
    EXPECT_TRUE(w.OpenPort->isEnabled());
}

// CloseRequested ends the cycle while KeepPortOpen holds the port. The result is then 0, where a
// cycle that closes its port gives 1.
TEST_F(CommLoopSim, KeepPortOpenLeavesThePortAlone)
{
    openSerial();
    w.PollReaders = {step([&](int) {
        w.KeepPortOpen = 1;
        w.CloseRequested = 1;
    })};
    EXPECT_EQ(w.CommLoop(), 0);
    EXPECT_TRUE(w.ModbusLink.Comm.IsOpen());
}

// The reader asks nothing itself, so each request on the Wi-Fi endpoint comes from the cycle.
// Passes 0, 1 and 2 make three, the closing pass included.
TEST_F(CommLoopSim, WifiKeepAliveEveryPass)
{
    Modbus &link = w.ModbusLink;
    link.ConnMode = Modbus::ModeWifi;
    link.SlaveId = 255;
    w.PollReaders = {step([&](int pass) {
        if (pass == 2)
            w.ClosePortClick();
    })};
    w.CommLoop();
    int keepAlives = 0;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind != pvsim::JournalEntry::Received || e.endpoint != pvsim::Endpoint::Wifi || e.bytes.size() < 6)
            continue;
        const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
        EXPECT_EQ(b[1], 6);
        EXPECT_EQ((b[2] << 8 | b[3]) + 1, 60515);
        // The expected word is taken from the installation settings, not fixed here.
        EXPECT_EQ(b[4] << 8 | b[5], InstallSettings::get().saveGuardWord);
        ++keepAlives;
    }
    EXPECT_EQ(keepAlives, 3);
}

// A CommLoop call from inside a pass returns 0 at once and leaves the restart to the cycle already
// running. Otherwise each restart would stack another cycle on the call stack.
TEST_F(CommLoopSim, RestartFromInsideAPassDoesNotNest)
{
    openSerial();
    int restarts = 0;
    int depth = 0, deepest = 0; // how many passes stand inside one another
    w.PollReaders = {block(100, &shown), step([&](int) {
                         // Would reach 2 if the inner call ran the readers itself.
                         deepest = std::max(deepest, ++depth);
                         if (restarts < 50) {
                             ++restarts;
                             EXPECT_EQ(w.CommLoop(), 0); // as a profile choice while connected would
                         } else {
                             w.ClosePortClick();
                         }
                         --depth;
                     })};
    EXPECT_EQ(w.CommLoop(), 1);
    EXPECT_EQ(restarts, 50);
    EXPECT_EQ(deepest, 1);
    // Each restart begins at pass 0 again; every one read the visible block once.
    EXPECT_EQ(asked().size(), 51);
    EXPECT_FALSE(w.CycleRunning());
    EXPECT_FALSE(w.ModbusLink.Comm.IsOpen());
}

// Requests on one endpoint as (function, 1-based register, value).
QList<std::array<int, 3>> onEndpoint(const pvsim::Simulator &sim, pvsim::Endpoint ep)
{
    QList<std::array<int, 3>> out;
    for (const pvsim::JournalEntry &e : sim.journal()) {
        if (e.kind != pvsim::JournalEntry::Received || e.endpoint != ep || e.bytes.size() < 6)
            continue;
        const auto b = reinterpret_cast<const uchar *>(e.bytes.constData());
        // Slave and rate are left out, so the expected requests do not depend on the ID the link
        // uses.
        out.push_back({b[1], (b[2] << 8 | b[3]) + 1, b[4] << 8 | b[5]});
    }
    return out;
}

// The first click has no profile selected and is refused with a message. The second has one but
// names a port that does not exist, so the opening fails and the buttons return to the closed
// state.
TEST_F(CommLoopSim, OpeningNeedsAProfileAndABadPortClosesAgain)
{
    w.OpenPortClick();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "You have to select Monitor Mode first");
    EXPECT_TRUE(w.OpenPort->isEnabled());
    EXPECT_FALSE(w.ClosePort->isEnabled());

    w.Combo_SelectMode->addItem(QStringLiteral("Test"));
    w.Combo_SelectMode->setCurrentIndex(0);
    // Emptied first, so index 0 is sure to be the entry added here.
    w.Combo_COM->clear();
    w.Combo_COM->addItem(home.path() + QStringLiteral("/no-such-port"));
    w.Combo_COM->setCurrentIndex(0);
    w.OpenPortClick();
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
    EXPECT_TRUE(w.OpenPort->isEnabled());
    EXPECT_FALSE(w.CycleRunning());
}

// The block stands before the step, so pass 1 still reads it before the click on close: two reads
// in all.
TEST_F(CommLoopSim, OpeningOnTheSerialPortRunsTheCycleUntilClose)
{
    w.Combo_SelectMode->addItem(QStringLiteral("Test"));
    w.Combo_SelectMode->setCurrentIndex(0);
    w.Combo_COM->clear();
    w.Combo_COM->addItem(pty);
    w.Combo_COM->setCurrentIndex(0);
    w.FoundList.count = 1;
    w.FoundList.ids[0] = 1;
    w.FoundList.bauds[0] = 1;
    bool wasOpenDuring = false;
    w.PollReaders = {block(100, &shown), step([&](int pass) {
                         // Looked at from inside a pass, because the buttons are back to the
                         // closed state once OpenPortClick returns.
                         wasOpenDuring = !w.OpenPort->isEnabled() && w.ClosePort->isEnabled();
                         if (pass == 1)
                             w.ClosePort->click();
                     })};
    w.OpenPortClick();
    EXPECT_TRUE(wasOpenDuring);
    EXPECT_EQ(asked(), (QList<Asked>{{1, 3, 100, 1, 9600}, {1, 3, 100, 1, 9600}}));
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
    EXPECT_TRUE(w.OpenPort->isEnabled());
}

// The opening reads register 102 until the bridge is ready, then writes 2 to register 101; closing
// writes 1 to register 100. The 700 ms delay makes the first poll come too early.
TEST_F(CommLoopSim, BridgeHandshakeAndStopAtClose)
{
    sim.setBridgeReadyDelayMs(700);
    w.Combo_SelectMode->addItem(QStringLiteral("Test"));
    w.Combo_SelectMode->setCurrentIndex(0);
    w.Radio_ComBLE->click();
    ASSERT_TRUE(w.Radio_ComBLE->isChecked());
    w.PollReaders = {step([&](int pass) {
        if (pass == 1)
            w.ClosePortClick();
    })};
    w.OpenPortClick();

    // No bridge program beside this test's executable.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Error - No QRW_BLE.exe");
    const auto wire = onEndpoint(sim, pvsim::Endpoint::Bridge);
    ASSERT_GE(wire.size(), 4);
    int polls = 0;
    // The number of polls depends on timing, so the leading run is counted and the rest placed
    // after it: with 3 polls the two writes are entries 3 and 4 of 5.
    while (polls < wire.size() && wire[polls] == (std::array<int, 3>{3, 102, 1}))
        ++polls;
    EXPECT_GE(polls, 2); // not ready at the first poll
    ASSERT_EQ(wire.size(), polls + 2);
    EXPECT_EQ(wire[polls], (std::array<int, 3>{6, 101, 2}));
    EXPECT_EQ(wire[polls + 1], (std::array<int, 3>{6, 100, 1}));
}

// The real bridge program relaying to the simulator's Wi-Fi endpoint.
TEST_F(CommLoopSim, HandshakeThroughTheBridgeProgram)
{
    const QString program = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/app/QRW_BLE.exe");
    if (!QFileInfo(program).isFile())
        GTEST_SKIP() << "bridge program not built";
    // Listens on port 0 only to learn a free number, then lets it go so that the bridge program
    // can take it.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the port in its own environment; portEnv below sets it for this process, in
    // place of the fixture's bridge endpoint.
    env.insert(QStringLiteral("PVCONSOLE_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bridge.setProcessEnvironment(env);
    bridge.start(program, {QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(wifiPort)});
    ASSERT_TRUE(bridge.waitForStarted(5000));
    bool listening = false;
    // A started process need not be listening yet, so connections are tried up to 100 times, with
    // a pause after each failure.
    for (int i = 0; i < 100 && !listening; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        listening = s.waitForConnected(50);
        if (!listening)
            QThread::msleep(50);
    }
    ASSERT_TRUE(listening);
    ScopedEnv portEnv("PVCONSOLE_BRIDGE_PORT", QString::number(port));
    // The bridge program answers on its own real clock: the replies' waits
    // keep real time here.
    linktest::HybridClock real;
    ScopedClock scopedReal(real);

    Modbus &link = w.ModbusLink;
    link.ConnMode = Modbus::ModeBridge;
    link.SlaveId = 255;
    int startValue = -1;
    w.PollReaders = {block(200, &shown), step([&](int pass) {
                         if (link.Request(101, 1, 3) == 0 && link.Accepted(3))
                             startValue = link.RxFrame[4];
                         // Register 101 is read before the close, so startValue is taken while the
                         // link is still up. RxFrame[4] is the low data byte, after slave,
                         // function, byte count and high byte.
                         if (pass == 1)
                             w.ClosePortClick();
                     })};
    EXPECT_EQ(w.CommLoop(), 1);
    EXPECT_EQ(startValue, 2); // register 101 := 2 after ready
    // The block's reads (outside the bridge's own 100..103) were relayed unchanged to the inverter.
    int relayed = 0;
    // Each match adds 1; the block was read in passes 0 and 1.
    for (const auto &r : onEndpoint(sim, pvsim::Endpoint::Wifi))
        relayed += r == std::array<int, 3>{3, 200, 1};
    EXPECT_EQ(relayed, 2);
    // Closing told the bridge to stop (register 100 := 1): it drops its link.
    QByteArray said;
    // The output may arrive in pieces, so it is gathered until the text is complete or the tries
    // run out.
    for (int i = 0; i < 100 && !said.contains("Stopped by the console"); ++i) {
        bridge.waitForReadyRead(50);
        said += bridge.readAllStandardOutput();
    }
    EXPECT_TRUE(said.contains("Stopped by the console")) << said.constData();
    // The test ends the program itself and waits for it, so no running process is left when the
    // QProcess goes.
    bridge.kill();
    bridge.waitForFinished(3000);
}

// The window is never shown here, so isVisible() would be false throughout; isVisibleTo(&w) tells
// whether a field would show along with the window.
TEST_F(CommLoopSim, LinkAndLoggerRadiosExcludeEachOther)
{
    w.Radio_PLC_SelectIP->click();
    EXPECT_FALSE(w.Radio_ComRS485->isChecked());
    EXPECT_FALSE(w.Combo_COM->isVisibleTo(&w));
    EXPECT_TRUE(w.Edit_PLC_IP1->isVisibleTo(&w));
    w.Radio_PLC_SelectCOM->click();
    EXPECT_EQ(w.ModbusLink.ConnMode, Modbus::ModeLogger);
    EXPECT_TRUE(w.Combo_COM->isEnabled());
    EXPECT_FALSE(w.Edit_PLC_IP1->isVisibleTo(&w));
    w.Radio_ComWifi->click();
    // Choosing a link must clear both logger radios, not just the one checked last.
    EXPECT_FALSE(w.Radio_PLC_SelectCOM->isChecked());
    EXPECT_FALSE(w.Radio_PLC_SelectIP->isChecked());
    EXPECT_FALSE(w.Combo_COM->isEnabled());
    w.Radio_ComRS485->click();
    EXPECT_TRUE(w.Combo_COM->isEnabled());
    EXPECT_EQ(w.ModbusLink.ConnMode, Modbus::ModeSerial);
}

} // namespace
