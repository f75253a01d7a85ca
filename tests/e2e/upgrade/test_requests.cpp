// Every request of the engine byte for byte as the simulated bus received
// it, CRCs from crcmod; and the serial exchange's reply rule against a
// scripted peer.
#include "bootbus.h"

#include "link/crc.h"

namespace {

using namespace boottest;
using pv::upgradeTool;

// One inverter at address 3, already in its bootloader with processor 5. The tool's table is
// filled by hand rather than read over the bus, so a case can call a single request without the
// steps that normally come before it.
class Requests : public BootBus {
protected:
    void SetUp() override
    {
        pvsim::BootConfig c;
        c.processor = 5;
        c.startInBootloader = true;
        device = addInverter(3, 9600, c);
        startBus();
        // The second argument goes with the line speed: devices at 9600 are known with 1, those at
        // 19200 with 2 and the one at 57600 with 4.
        know(3, 1);
        tool.InitDeviceTable();
        tool.ImageInfo.Processor = 5;
        // The per-device calls take no address; they go to the devices marked here, which is why
        // their frames start with 03.
        tool.Selected[3] = 1;
        tool.BootVersion[3] = 3;
    }
    int device = -1;
};

// Each case makes one call and compares what the bus received with a literal frame. The sixth byte
// is the service and the fifth counts the bytes from the service to the CRC: the second program
// form has 0x29 = 41 = 1 service + 4 + 4 address + 32 data bytes, the first form 0x25 = 37 with
// one address. Addresses go low byte first, so 0x00012000 travels as 00 20 01 00.
TEST_F(Requests, EveryStepSendsItsFrameByteForByte)
{
    // The bytes 0 to 31 are all different, so a shifted or swapped byte shows in the comparison.
    quint8 block[32];
    for (int i = 0; i < 32; ++i)
        block[i] = quint8(i);
    const QByteArray blockHex = QByteArray(reinterpret_cast<const char *>(block), 32).toHex();
    const struct {
        const char *what;
        std::function<void()> run;
        QList<QByteArray> frames; // without their CRC
    } cases[] = {
        {"bootloader version", [&] { tool.ReadModes(); }, {hex("0300FFFF0116")}},
        {"information",
         [&] { tool.GetInformation(); },
         {hex("0300FFFF0100"), hex("0300FFFF0101"), hex("0300FFFF0102"), hex("0300FFFF020305"), hex("0300FFFF020405")}},
        {"information through the data logger",
         [&] {
             // The route lands in the second byte of an addressed frame (03 35) but in the first
             // byte of a broadcast one (35 E0). It is put back to 0 after the call because the
             // cases share one tool.
             tool.Route = 0x35;
             tool.GetInformation();
             tool.Route = 0;
         },
         {hex("0335FFFF0100"), hex("0335FFFF0101"), hex("0335FFFF0102"), hex("0335FFFF020305"), hex("0335FFFF020405")}},
        {"enter mode1", [&] { tool.EnterBoot1(3); }, {hex("0300FFFF08055056434D455441")}},
        {"enter mode2, sent twice",
         [&] { tool.EnterBoot2(3); },
         {hex("0300FFFF08064154454D435650"), hex("0300FFFF08064154454D435650")}},
        {"select processor, broadcast", [&] { tool.SelectProcessor(3, 5); }, {hex("00E0FFFF021105")}},
        {"select processor, per device", [&] { tool.SelectProcessorEach(5); }, {hex("0300FFFF021105")}},
        {"bank select, broadcast", [&] { tool.SelectBank(3, 0x00012000); }, {hex("00E0FFFF06120000200100")}},
        {"bank select, per device", [&] { tool.SelectBankEach(0x00012000); }, {hex("0300FFFF06120000200100")}},
        {"bank close, broadcast",
         [&] {
             // The byte count is part of the close frame, where it appears as 40; without a fixed
             // value the expected bytes would depend on what ran before.
             tool.BytesSent = 0x40;
             tool.CloseBank(3, tool.ImageInfo);
         },
         {hex("00E0FFFF06130040000000")}},
        {"done, per device",
         [&] {
             tool.StepOk[3] = 1; // the refused close above left it at 0
             tool.SendDoneEach(tool.ImageInfo);
         },
         {hex("0300FFFF021400")}},
        {"progress",
         [&] {
             int percent = 0;
             tool.ReadInternalProgress(percent);
         },
         {hex("0300FFFF019000")}},
        {"program frame, first form",
         [&] { tool.SendProgram16(0x00012000, 0, block, 32); },
         {hex("00E0FFFF251000200100") + QByteArray::fromHex(blockHex)}},
        {"program frame, second form through the data logger",
         [&] {
             tool.Route = 0x35;
             tool.SendProgram32(0x00012000, 0x00012040, block, 32);
             tool.Route = 0;
         },
         {hex("35E0FFFF29200020010040200100") + QByteArray::fromHex(blockHex)}},
    };
    // The cases run in table order on the same tool and device, so state left by one reaches the
    // next; reordering the table can change results.
    for (const auto &c : cases) {
        const int from = sim.journalSize();
        c.run();
        const QList<QByteArray> want = withPeerCrc(c.frames);
        // A missing CRC answer would leave fewer expected frames, and the comparison below would
        // then pass without checking them.
        ASSERT_EQ(want.size(), c.frames.size()) << "crcmod did not answer";
        // The call can return before the bus has noted its last frame, hence the wait of up to
        // 1000 ms.
        sim.waitForJournal(
            [&](const QList<pvsim::JournalEntry> &j) { return receivedIn(j, from).size() >= want.size(); }, 1000);
        const QList<QByteArray> got = receivedSince(from);
        // Fatal, because the loop below indexes got by the size of want. More frames than expected
        // are accepted; only the leading ones are compared, in order.
        ASSERT_GE(got.size(), want.size()) << c.what;
        for (int i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i].toHex(), want[i].toHex()) << c.what << " frame " << i;
    }
}

// In this connection mode each of these calls must return 1 before anything is written, although a
// device is selected and a request is built.
TEST_F(Requests, NothingGoesOutOnModbusTcp)
{
    link.ConnMode = pv::Modbus::ModeTcp;
    const int from = sim.journalSize();
    tool.BuildAddressed(3, pv::boot::ProductId);
    EXPECT_EQ(tool.SendRecv(5, 200), 1);
    EXPECT_EQ(tool.EnterBootloader(3, 9600), 1);
    EXPECT_EQ(tool.SelectBankEach(0x1000), 1);
    // Names a device for the progress poll, so that its result of 1 cannot be put down to having
    // none to ask.
    tool.LastDoneId = 3;
    int percent = 0;
    EXPECT_EQ(tool.ReadInternalProgress(percent), 1);
    // Five attempts were allowed above, yet none is counted: the refusal comes before the first
    // one.
    EXPECT_EQ(tool.AttemptCount, 0);
    EXPECT_TRUE(receivedSince(from).isEmpty());
}

// SendRecv against a peer that answers by a script.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(peer.path().isEmpty());
        peer.start();
        ASSERT_EQ(tool.Port.Open(peer.path()), 0);
        tool.Port.SetBaud(1);
        // Requests go to device 7, which is why the scripted replies carry 07 as their third byte.
        tool.BuildAddressed(7, pv::boot::ProductId);
    }
    void TearDown() override { tool.Port.Close(); }
    void answer(const QByteArray &bytes)
    {
        // The request is ignored, so each attempt gets the same bytes. They are captured by value
        // because the script outlives this call.
        peer.setScript([bytes](const QByteArray &, int) { return std::vector<linktest::Chunk>{{bytes, 0}}; });
    }

    // Declaration order matters: the scoped objects refer to the clock and dialogs above them, and
    // the tool comes last so that it is destroyed while all of these still exist.
    linktest::QuickClock clk{1000};
    pv::ScopedClock scopedClock{clk};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    linktest::PtyPeer peer;
    upgradeTool tool;
};

// The CRC is checked over everything that was read, and no valid frame is searched for inside it.
// Six bytes including the CRC are the shortest accepted reply. A good reply ends the exchange at
// attempt 1 with no failure; a bad one uses both attempts and counts 2 failures.
TEST_F(Exchange, TheWholeReadIsOneFrame)
{
    const QByteArray reply = pv::WithCrc16(hex("FFFF0701050000000001"));
    const struct {
        const char *what;
        QByteArray rx;
        int result;
        int fails;
    } cases[] = {
        {"a reply", reply, 0, 0},
        {"a refusal is a frame too", pv::WithCrc16(hex("FFFF07000180")), 0, 0},
        {"6 bytes with their CRC", pv::WithCrc16(hex("FFFF0700")), 0, 0},
        {"6 bytes, bad CRC", hex("FFFF07000000"), 1, 2},
        {"5 bytes", hex("FFFF070001"), 1, 2},
        {"a stray trailing byte", reply + hex("55"), 1, 2},
        {"a stray leading byte", hex("00") + reply, 1, 2},
        {"two replies glued", reply + reply, 1, 2},
    };
    for (const auto &c : cases) {
        answer(c.rx);
        // The counters belong to the shared tool and would otherwise carry over from the case
        // before.
        tool.FailCount = 0;
        tool.AttemptCount = 0;
        EXPECT_EQ(tool.SendRecv(2, 0), c.result) << c.what;
        EXPECT_EQ(tool.FailCount, c.fails) << c.what;
        EXPECT_EQ(tool.AttemptCount, c.result == 0 ? 1 : 2) << c.what;
    }
}

// The exchange rejects the read for its extra 55, but the bytes stay available and the finder
// still recognises the reply in them. For the finder 0 means found, and it has to run after the
// exchange whose bytes it looks at.
TEST_F(Exchange, AStrayByteFailsTheExchangeButNotTheFinder)
{
    answer(pv::WithCrc16(hex("FFFF0700021123")) + hex("55"));
    EXPECT_EQ(tool.SendRecv(1, 0), 1);
    EXPECT_EQ(tool.IsSelectProcessorReply(7), 0);
}

TEST_F(Exchange, ASilentDeviceCostsItsWaitsAndCountsEachAttempt)
{
    // Replaces the fixture's quick clock for this test, since real elapsed time is measured here.
    pv::SystemClock real;
    pv::ScopedClock scoped(real);
    answer(QByteArray());
    const qint64 t0 = real.monotonicMs();
    EXPECT_EQ(tool.SendRecv(2, 200), 1);
    const qint64 took = real.monotonicMs() - t0;
    EXPECT_EQ(tool.FailCount, 2);
    // 30 + 120, then 30 + 50 + 120; no pause without a reply: the 200 ms
    // pause would make it at least 550, the room below is for a busy machine.
    EXPECT_GE(took, 350);
    EXPECT_LT(took, 540);
}

// One attempt waits 30 + 120 ms and then, because something was heard, pauses for the 200 ms
// passed in: 350 in all. The silent case above has no such pause.
TEST_F(Exchange, ABadCrcCostsThePause)
{
    pv::SystemClock real;
    pv::ScopedClock scoped(real);
    answer(hex("FFFF070001000000"));
    const qint64 t0 = real.monotonicMs();
    EXPECT_EQ(tool.SendRecv(1, 200), 1);
    EXPECT_GE(real.monotonicMs() - t0, 350);
}

TEST_F(Exchange, DrainCountsThePollsThatHeardSomething)
{
    peer.setScript({});
    // Bytes of another master arrive without a request.
    const QByteArray chatter = hex("0103000000010A84");
    // Writing to the master side puts the bytes straight on the tool's port, with no request
    // before them.
    [[maybe_unused]] ssize_t n = ::write(peer.master(), chatter.constData(), size_t(chatter.size()));
    EXPECT_EQ(tool.DrainRx(3, 10), 0);
    // Eight bytes arriving together count as one poll, not eight. The next call starts again from
    // zero, and the return value is 0 both times, so only this counter tells the two apart.
    EXPECT_EQ(tool.ForeignCount, 1);
    EXPECT_EQ(tool.DrainRx(2, 10), 0);
    EXPECT_EQ(tool.ForeignCount, 0);
}

} // namespace
