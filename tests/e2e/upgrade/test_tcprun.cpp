// The start button's run over the Wi-Fi link and over the bridge, against
// the simulator's Wi-Fi endpoint: the steps, the blocks on the wire, the
// flash the device ends with (read back with intelhex) and the status.
#include "tcpboot.h"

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

} // namespace
