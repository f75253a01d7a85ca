// The bootloader steps chained as the procedures chain them, on a simulated
// bus: one version-2 device with the single-device steps and the first
// program form, two version-3 devices with the per-device steps and the
// second form. Every flash must equal the image file as intelhex reads it.
#include "bootbus.h"

namespace {

using namespace boottest;

// Brings three devices to the point where programming can begin: one version-2 device at address 2
// and two version-3 devices at 5 and 6, mixed over two speeds.
class Steps : public BootBus {
protected:
    void SetUp() override
    {
        pvsim::BootConfig v2;
        v2.version = 2;
        v2Device = addInverter(2, 19200, v2);
        v3a = addInverter(5, 9600, pvsim::BootConfig());
        v3b = addInverter(6, 19200, pvsim::BootConfig());
        startBus();
        know(2, 2);
        know(5, 1);
        know(6, 2);
        // The image comes before the selection because only a comparison with it can tell which
        // devices are outdated. A fatal failure in SetUp keeps GoogleTest from running the test
        // body, so the test can rely on all these steps.
        ASSERT_TRUE(loadImage());
        ASSERT_EQ(tool.InitDeviceTable(), 0);
        ASSERT_EQ(tool.ReadModes(), 0);
        ASSERT_EQ(tool.GetInformation(), 0);
        tool.ShowInformation();
        tool.SelectOutdated();
        // Each selected device counts 1, so the sum is 3 only if all three were found outdated.
        ASSERT_EQ(tool.Selected[2] + tool.Selected[5] + tool.Selected[6], 3);
    }

    // Simulator handles, not bus addresses; the tool's arrays are indexed by address.
    int v2Device = -1, v3a = -1, v3b = -1;
};

// Device 2 is programmed alone first, then 5 and 6 together. Two journal marks keep the phases
// apart: the 0x10 frames are counted from the first, the 0x20 frames from the second.
TEST_F(Steps, ChainedStepsProgramEveryDeviceWithTheImage)
{
    const int from = sim.journalSize();
    ASSERT_EQ(programSingle(2), 0) << sink.texts().join(u'\n').toStdString();
    EXPECT_EQ(tool.StepOk[2], 1);
    EXPECT_EQ(tool.Upgraded[2], 1);
    // Finishing clears the selection, so the per-device pass that follows does not take device 2
    // again.
    EXPECT_EQ(tool.Selected[2], 0);
    // Copied because the sink is cleared before the second phase.
    const QStringList single = sink.texts();
    EXPECT_TRUE(single.contains(QStringLiteral("   ID2: Enter bootloader mode1 - OK")));
    EXPECT_TRUE(single.contains(QStringLiteral("   ID2: Enter bootloader mode2 - OK")));
    EXPECT_TRUE(single.contains(QStringLiteral("   ID:2 Select Processor 0 OK")));
    EXPECT_TRUE(single.contains(QStringLiteral("   ID2: Bank select OK")));
    EXPECT_TRUE(single.contains(QStringLiteral("   PC_CheckSUM - 0x") + pv::HexText(quint16(tool.ImageInfo.Crc10), 4)));
    // The device's checksum must equal the PC's, shown in the line before. Each program form has
    // its own: Crc10 here, Crc20 in the per-device pass.
    EXPECT_TRUE(single.contains(QStringLiteral("   ID2: INV_CheckSUM - 0x") + pv::HexText(quint16(tool.ImageInfo.Crc10), 4)));
    EXPECT_TRUE(single.contains(QStringLiteral("   ID2: Check SUM CRC & Bank Close OK")));
    EXPECT_TRUE(single.contains(QStringLiteral("   Total Hex Length: ") + QString::number(tool.ImageInfo.Length10)));
    EXPECT_EQ(sink.redCount(), 0) << single.join(u'\n').toStdString();
    expectFlashIsTheImage(v2Device);

    sink.clear();
    const int eachFrom = sim.journalSize();
    ASSERT_EQ(programEach(), 0) << sink.texts().join(u'\n').toStdString();
    for (int id : {5, 6}) {
        EXPECT_EQ(tool.StepOk[size_t(id)], 1) << id;
        EXPECT_EQ(tool.Upgraded[size_t(id)], 1) << id;
        EXPECT_TRUE(sink.texts().contains(QStringLiteral("   ID%1: Check SUM CRC& Bank Close OK").arg(id)));
        EXPECT_TRUE(sink.texts().contains(QStringLiteral("   ID%1: INV_CheckSUM - 0x").arg(id) +
                                          pv::HexText(quint16(tool.ImageInfo.Crc20), 4)));
    }
    // Devices are finished in rising address order, so the last one is 6.
    EXPECT_EQ(tool.LastDoneId, 6);
    EXPECT_EQ(sink.redCount(), 0) << sink.texts().join(u'\n').toStdString();
    expectFlashIsTheImage(v3a);
    expectFlashIsTheImage(v3b);
    EXPECT_EQ(tool.Grid.cell(tool.GridRow[5], 10), QStringLiteral("Done"));
    EXPECT_EQ(tool.Grid.cell(tool.GridRow[5], 4), QStringLiteral("Normal"));

    // Frames of each form: 0x10 carries every row, 0x20 no erased one.
    int frames10 = 0, frames20 = 0;
    for (const QByteArray &f : receivedSince(from)) {
        if (f.size() > 5 && quint8(f.at(5)) == 0x10)
            ++frames10;
    }
    for (const QByteArray &f : receivedSince(eachFrom)) {
        // Six bytes up to the service plus two 4-byte addresses make 14; anything shorter cannot
        // be a frame of the second form.
        if (f.size() < 14 || quint8(f.at(5)) != 0x20)
            continue;
        ++frames20;
        // Low byte first: 00 20 01 00 gives 0x00012000. The top byte is widened before the shift,
        // since 0x80 and above would not fit a signed int.
        const quint32 address = quint8(f.at(6)) | quint8(f.at(7)) << 8 | quint8(f.at(8)) << 16 | quint32(quint8(f.at(9))) << 24;
        const int row = pv::FindGridRowByValue(address, load.image);
        // Rows are numbered from 1, so a smaller result means that the address is not in the
        // image.
        ASSERT_GE(row, 1);
        EXPECT_TRUE(load.image.numbered(row)) << "erased row " << row << " sent";
    }
    EXPECT_EQ(frames10, load.image.rowCount());
    EXPECT_EQ(frames20 * load.image.rowSize(), tool.ImageInfo.Length20);
    // Shows that the test image really has erased rows; without any, the check that none was sent
    // would prove nothing.
    EXPECT_LT(frames20, frames10);

    // Every device reboots with the image's version.
    for (int h : {v2Device, v3a, v3b})
        sim.withBootloader(h, [&](pvsim::Bootloader &b) {
            // Read from the simulated device, not from the tool's table: version 1.23, and back in
            // its application.
            EXPECT_EQ(b.swMajor(), 1);
            EXPECT_EQ(b.swMinor(), 23);
            EXPECT_EQ(b.mode(), pvsim::Bootloader::Mode::Application);
        });
}

} // namespace
