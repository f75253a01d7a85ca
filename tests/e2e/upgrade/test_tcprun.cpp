// The start button's run over the Wi-Fi link and over the bridge, against
// the simulator's Wi-Fi endpoint: the steps, the blocks on the wire, the
// flash the device ends with (read back with intelhex) and the status.
#include "tcpboot.h"

#include "lib/commands.h"

#include <numeric>

#include <sys/ioctl.h>

namespace {

using namespace boottest;

class TcpRun : public TcpBoot {};

TEST_F(TcpRun, WifiProgramsTheImageBlockByBlockAndSeesTheProcessEnd)
{
    startWifi();
    const int from = sim.journalSize();
    EXPECT_EQ(run(), 0) << log().toStdString();
    const pv::HexInfo &info = tool.ImageInfo;
    for (const QString &line :
         {QStringLiteral("IP:127.0.0.1"), QStringLiteral("1. Check PID"), QStringLiteral("PID: 52000203"),
          QStringLiteral("   ID1: Enter bootloader mode1 - OK"), QStringLiteral("   ID1: Enter bootloader mode2 - OK"),
          QStringLiteral("   ID:1 Select Processor 0 OK"), QStringLiteral("   ID1: Bank select OK"),
          QStringLiteral("5. Programming Data"), QStringLiteral("   Total Hex Length: ") + QString::number(info.Length20),
          QStringLiteral("   ID1: INV_CheckSUM - 0x") + pv::HexText(quint16(info.Crc20), 4),
          QStringLiteral("8. Internal Procedure"), QStringLiteral("Upgrade Finish")})
        EXPECT_EQ(count(line), 1) << line.toStdString() << "\n" << log().toStdString();
    EXPECT_EQ(sink.redCount(), 0) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("Retry...")), 0);
    expectFlashIsTheImage(device);

    // One block in flight, each acknowledged once, no erased row sent.
    const std::vector<Block> blocks = blocksSince(from);
    EXPECT_EQ(int(blocks.size()), numberedRows());
    const std::map<quint32, int> acks = acksSince(from);
    EXPECT_EQ(acks.size(), blocks.size());
    for (const Block &b : blocks) {
        EXPECT_EQ(acks.count(b.address) ? acks.at(b.address) : 0, 1) << std::hex << b.address;
        const int row = pv::FindGridRowByValue(b.address, load.image);
        EXPECT_TRUE(row == 1 || (row > 1 && load.image.numbered(row))) << "erased row " << row << " sent";
    }
    EXPECT_EQ(sink.panels[8], QStringLiteral("Processing... 100%"));
}

// The checksum command (0x13) refused through the simulator's control
// channel on every try over Wi-Fi: the run ends failed, never finished.
TEST_F(TcpRun, AChecksumRefusedThroughTheControlChannelEndsTheRunFailed)
{
    startWifi();
    ASSERT_TRUE(pvsim::runCommand(sim, QStringLiteral("fault exception on=wifi boot=19")).reply.startsWith(u"ok"));
    EXPECT_EQ(run(), 2) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("Upgrade Finish")), 0) << log().toStdString();
}

// The bridge's upgrade-mode lines in what it printed: on before off, and
// off last.
bool upgradeModeOnThenOff(const QByteArray &out)
{
    const qsizetype on = out.lastIndexOf("Upgrade mode on");
    return on >= 0 && out.lastIndexOf("Upgrade mode off") > on;
}

TEST_F(TcpRun, TheBridgePacesTheBlocksInUpgradeModeAndCannotSeeTheProcessEnd)
{
    startBridge();
    QByteArray atFirstBlock;
    sink.onBlock = [&](int n) {
        if (n == 1)
            atFirstBlock = bridgeStdout();
    };
    const int from = sim.journalSize();
    EXPECT_EQ(run(), 1) << log().toStdString(); // uncertain: programmed, the end not seen
    EXPECT_EQ(count(QStringLiteral("7. Done")), 1);
    EXPECT_EQ(count(QStringLiteral("8. Internal Procedure")), 0);
    EXPECT_EQ(count(QStringLiteral("Retry...")), 0);
    EXPECT_TRUE(sink.texts().filter(QStringLiteral("IP:")).isEmpty());
    EXPECT_EQ(sink.redCount(), 0) << log().toStdString();
    expectFlashIsTheImage(device);

    EXPECT_TRUE(atFirstBlock.contains("Upgrade mode on")) << atFirstBlock.constData();
    EXPECT_FALSE(atFirstBlock.contains("Upgrade mode off"));
    EXPECT_TRUE(upgradeModeOnThenOff(bridgeStdout())) << bridgeOut.constData();

    // The device received the broadcast form, each numbered row once, the
    // pacing of a 32-byte block apart; it acknowledged none. On the console
    // the pacing runs from a block's acceptance (panel 9 is written then)
    // to the next block, exactly.
    const std::vector<Block> blocks = blocksSince(from);
    ASSERT_EQ(int(blocks.size()), numberedRows());
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_GE(blocks[i].timeUs - blocks[i - 1].timeUs, kBridgePace32Us - kSimReadLagUs) << "block " << i;
    ASSERT_EQ(sink.blockShownUs.size(), blocks.size());
    for (size_t i = 1; i < sink.blockShownUs.size(); ++i)
        EXPECT_GE(sink.blockShownUs[i] - sink.blockShownUs[i - 1], kBridgePace32Us) << "block " << i;
    EXPECT_TRUE(acksSince(from).empty());
}

// ---- one fault table over both links

class TcpFaults;
struct TcpFault {
    const char *name;
    bool bridge;
    void (*arrange)(TcpFaults &);
    int status;
    int runs;          // procedure runs the run made
    bool flashRight;
    std::vector<std::pair<const char *, int>> lines;  // upgrade-log lines and how often
    std::vector<std::pair<const char *, int>> events; // event-log lines and how often
    // Blocks the device received more than once, over every run (-1: not
    // counted); a run that starts over sends the first block again.
    int resent = -1;
};
void PrintTo(const TcpFault &c, std::ostream *os)
{
    *os << c.name;
}

class TcpFaults : public TcpRun, public ::testing::WithParamInterface<TcpFault> {
public:
    void fault(pvsim::FaultKind kind, int service, int count = -1, int after = 0, int ms = 0)
    {
        pvsim::Fault f(kind);
        f.endpoint = pvsim::Endpoint::Wifi;
        f.service = service;
        f.count = count;
        f.after = after;
        f.ms = ms;
        sim.addFault(f);
    }
    void boot(const std::function<void(pvsim::BootConfig &)> &change) { configure(device, change); }
    // The link's port now leads nowhere.
    void refuse()
    {
        QTcpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        const QString nowhere = QString::number(probe.localPort());
        probe.close();
        refused = std::make_unique<linktest::ScopedEnv>(GetParam().bridge ? "PVCONSOLE_BRIDGE_PORT" : "PVCONSOLE_WIFI_PORT",
                                                        nowhere);
    }
    // An image for another product.
    void imageForAnotherDevice() { tool.ImageInfo.ProductId = QStringLiteral("0x00000001"); }
    // The device asks once for its block-th program frame, 5 ms after it,
    // through the bridge program: the console's waits hold until each block
    // it sent has reached the device and that request has reached the
    // console, as on a line, whatever a busy machine does to the three
    // programs' timing.
    void askedForOnceAfter(int block)
    {
        quick->settled = [this, block] {
            int heard = 0, asks = 0;
            for (const pvsim::JournalEntry &e : sim.journal()) {
                if (e.endpoint != pvsim::Endpoint::Wifi || e.bytes.size() <= 5)
                    continue;
                heard += e.kind == pvsim::JournalEntry::Received && quint8(e.bytes.at(5)) == 0x20;
                asks += e.kind == pvsim::JournalEntry::Sent && quint8(e.bytes.at(5)) == 0x90;
            }
            const int asked = heard >= block ? 1 : 0;
            if (heard < int(sink.blockShownUs.size()) || asks < asked)
                return false;
            if (std::accumulate(tool.RetryCount.begin(), tool.RetryCount.end(), 0) >= asked)
                return true;
            int waiting = 0;
            return ::ioctl(link.TcpClient.Slot[1].fd(), FIONREAD, &waiting) == 0 && waiting > 0;
        };
    }
    std::unique_ptr<linktest::ScopedEnv> refused;
};

constexpr int kMidImage = 10;

const TcpFault kTcpFaults[] = {
    {"WifiProductIdDoesNotFit", false, [](TcpFaults &t) { t.imageForAnotherDevice(); }, 2, 3, false,
     {{"PID don't match", 3}, {"1. Check PID - Error", 3}, {"Retry...", 3}}, {}},
    {"WifiHostRefuses", false, [](TcpFaults &t) { t.refuse(); }, 2, 3, false,
     {{"1. Check PID - Error", 3}, {"Retry...", 3}}, {}},
    {"WifiBankSelectFailsTwice", false,
     [](TcpFaults &t) { t.fault(pvsim::FaultKind::NoReply, 0x12, 2); }, 0, 1, true,
     {{"4. Bank Select - Error", 0}, {"Upgrade Finish", 1}}, {{"Try to connect", 2}, {"connect OK", 2}}, 0},
    {"WifiDroppedMidImage", false,
     [](TcpFaults &t) { t.fault(pvsim::FaultKind::DropConnection, 0x20, 1, kMidImage); }, 0, 1, true,
     {{"Upgrade Finish", 1}}, {}, 1},
    {"WifiSplitAcks", false, [](TcpFaults &t) { t.fault(pvsim::FaultKind::SplitReply, 0x20, -1, 0, 2); }, 0, 1,
     true, {{"red:   ID1: Programming Error", 0}}, {}, 0},
    {"WifiAckTwice", false, [](TcpFaults &t) { t.fault(pvsim::FaultKind::Repeat, 0x20, -1, 0, 1); }, 0, 1, true,
     {{"red:   ID1: Programming Error", 0}, {"Upgrade Finish", 1}}, {}, 0},
    {"WifiAckLate", false, [](TcpFaults &t) { t.fault(pvsim::FaultKind::Delay, 0x20, 1, kMidImage, 6000); }, 0,
     1, true, {{"     ...", 1}, {"Upgrade Finish", 1}}, {}, 1},
    {"WifiAckNamesAnotherBlock", false, [](TcpFaults &t) { t.boot([](pvsim::BootConfig &c) { c.ackOtherAt = kMidImage; }); },
     0, 1, true, {{"red:   ID1: Programming Error", 1}}, {}, 1},
    {"WifiBlockLost", false,
     [](TcpFaults &t) { t.boot([](pvsim::BootConfig &c) { c.retry.afterBlock = kMidImage; }); }, 0, 1, true,
     {{"red:   ID1: Programming Error", 1}}, {}, 1},
    {"WifiSilentAfterDone", false, [](TcpFaults &t) { t.boot([](pvsim::BootConfig &c) { c.progressSilent = true; }); },
     1, 1, true, {{"8. Internal Procedure", 1}, {"Upgrade Finish", 0}}, {{"Error - Retry too much", 1}}, 0},

    {"BridgeProductIdDoesNotFit", true, [](TcpFaults &t) { t.imageForAnotherDevice(); }, 2, 3, false,
     {{"PID don't match", 3}, {"1. Check PID - Error", 3}, {"Retry...", 3}}, {}},
    {"BridgeRefuses", true, [](TcpFaults &t) { t.refuse(); }, 2, 3, false,
     {{"1. Check PID - Error", 3}, {"Retry...", 3}}, {}},
    {"BridgeBankSelectFailsTwice", true, [](TcpFaults &t) { t.fault(pvsim::FaultKind::NoReply, 0x12, 2); }, 1, 1,
     true, {{"4. Bank Select - Error", 0}, {"7. Done", 1}}, {{"Try to connect", 2}, {"connect OK", 2}}, 0},
    {"BridgeRelayDroppedMidImage", true,
     [](TcpFaults &t) {
         // The lost block's retry request closes the relay's connection instead.
         t.boot([](pvsim::BootConfig &c) { c.retry.afterBlock = kMidImage; });
         t.fault(pvsim::FaultKind::DropConnection, 0x20, 1);
     },
     1, 2, true,
     {{"Retry...", 1}, {"7. Done", 1}}, {}},
    {"BridgeBlockLostAndAskedFor", true,
     [](TcpFaults &t) {
         t.boot([](pvsim::BootConfig &c) { c.retry.afterBlock = kMidImage; });
         t.askedForOnceAfter(kMidImage);
     },
     1, 1, true,
     {{"Retry...", 0}}, {}, 1},
    {"BridgeBlockLostEveryRunNeverAskedFor", true,
     [](TcpFaults &t) {
         t.boot([](pvsim::BootConfig &c) {
             c.retry.afterBlock = kMidImage;
             c.retry.ask = false;
             c.retry.times = 1000;
         });
     },
     2, 3, false, {{"6. Bank Close - Error", 3}, {"red:   ID1: Check SUM CRC& Bank Close Error", 9}}, {}},
};

TEST_P(TcpFaults, EachFaultEndsAsItMustAndTheBridgeLeavesUpgradeMode)
{
    const TcpFault &c = GetParam();
    if (c.bridge)
        startBridge();
    else
        startWifi();
    c.arrange(*this);
    const int status = run();
    EXPECT_EQ(status, c.status) << log().toStdString();
    EXPECT_EQ(count(QStringLiteral("1. Check PID")), c.runs) << log().toStdString();
    for (const auto &[line, n] : c.lines)
        EXPECT_EQ(count(QString::fromLatin1(line)), n) << line << "\n" << log().toStdString();
    for (const auto &[line, n] : c.events)
        EXPECT_EQ(int(sink.events.count(QString::fromLatin1(line))), n) << line;
    if (c.flashRight)
        expectFlashIsTheImage(device);
    if (std::string(c.name).find("Refuses") != std::string::npos) {
        EXPECT_GE(count(QStringLiteral("Error - Send")) + count(QStringLiteral("Error - Receive")), 3);
    }
    if (c.bridge) {
        const QByteArray out = bridgeStdout();
        EXPECT_TRUE(!out.contains("Upgrade mode on") || upgradeModeOnThenOff(out)) << out.constData();
    }
    const std::vector<Block> blocks = blocksSince(0);
    // On Wi-Fi the loop never moves back: the blocks go out in rising order.
    if (!c.bridge && c.runs == 1) {
        for (size_t i = 1; i < blocks.size(); ++i)
            EXPECT_GE(blocks[i].address, blocks[i - 1].address) << "block " << i;
    }
    if (c.resent >= 0) {
        std::map<quint32, int> sent;
        for (const Block &b : blocks)
            ++sent[b.address];
        int twice = 0;
        for (const auto &[address, n] : sent)
            twice += n > 1 ? n - 1 : 0;
        EXPECT_EQ(twice, c.resent);
    }
    // The bridge's next run starts over at the first block.
    if (c.bridge && c.flashRight && c.runs > 1 && !blocks.empty()) {
        EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(),
                                [&](const Block &b) { return b.address == blocks.front().address; }),
                  c.runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TcpFaults, ::testing::ValuesIn(kTcpFaults),
                         [](const ::testing::TestParamInfo<TcpFault> &i) { return std::string(i.param.name); });

} // namespace
