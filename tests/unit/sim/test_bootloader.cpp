// The simulated bootloader on its own: the frames the bus takes for it, who
// takes which frame, the data logger's bootloader, and the flash command.
#include "lib/bootloader.h"
#include "lib/commands.h"
#include "lib/device.h"
#include "lib/frames.h"
#include "lib/imageversion.h"
#include "lib/simulator.h"
#include "rawlink.h"

#include <gtest/gtest.h>

using namespace pvsim;

namespace {

using simtest::hex;

TEST(BootFrameScan, RoutesAndTheProgressRequest)
{
    // The length byte counts the command and its data, so a frame is 5 + L + 2 bytes with the CRC:
    // L = 0x0A gives 17. The progress request breaks this rule. Its L is 1, yet a data byte
    // follows the command, making 9 bytes instead of 8.
    const struct {
        const char *what;
        QByteArray bytes;
        int length;
    } cases[] = {
        {"addressed, direct", appendCrc(hex("0300FFFF0100")), 8},
        {"addressed through the logger", appendCrc(hex("0335FFFF020323")), 9},
        {"broadcast", appendCrc(hex("00E0FFFF021400")), 9},
        {"progress: L = 1 with a data byte", appendCrc(hex("0300FFFF019000")), 9},
        {"program frame, second form via the logger", appendCrc(hex("35E0FFFF0A20") + QByteArray(9, '\x11')), 17},
    };
    for (const auto &c : cases) {
        const FrameScan s = scanRtuStream(c.bytes);
        EXPECT_EQ(s.status, FrameScan::Complete) << c.what;
        EXPECT_EQ(s.kind, FrameKind::Service) << c.what;
        EXPECT_EQ(s.length, c.length) << c.what;
        // One byte short must mean waiting for more, not an error or a shorter frame. For the
        // progress request this shows that the scan doesn't stop at the 8 bytes its length byte
        // suggests.
        EXPECT_EQ(scanRtuStream(c.bytes.left(c.length - 1)).status, FrameScan::NeedMore) << c.what;
    }
}

TEST(Bootloader, WhoTakesWhichFrame)
{
    // Default settings start in the application. The second object differs only in starting in the
    // bootloader.
    Bootloader app;
    BootConfig inBoot;
    inBoot.startInBootloader = true;
    Bootloader boot(inBoot);
    const QByteArray broadcast = appendCrc(hex("00E0FFFF021100"));
    const QByteArray viaLogger = appendCrc(hex("35E0FFFF0A20") + QByteArray(9, '\x11'));
    const QByteArray progress = appendCrc(hex("0700FFFF019000"));
    EXPECT_FALSE(app.takes(broadcast, 7, false, 0)) << "the application ignores broadcasts";
    EXPECT_TRUE(boot.takes(broadcast, 7, false, 0));
    // The third argument says whether the frame came through the logger, and a frame with route 35
    // is taken only if it did.
    EXPECT_FALSE(boot.takes(viaLogger, 7, false, 0)) << "the route names the path";
    EXPECT_TRUE(boot.takes(viaLogger, 7, true, 0));
    // An addressed frame is taken in the application too, provided that the id in its first byte
    // is the device's own.
    EXPECT_TRUE(app.takes(progress, 7, false, 0));
    EXPECT_FALSE(app.takes(progress, 8, false, 0));
    // In the bootloader 9600 is heard as well as the 19200 given second, while the application
    // doesn't hear 9600 there.
    EXPECT_TRUE(boot.hears(9600, 19200, 0) && boot.hears(19200, 19200, 0));
    EXPECT_FALSE(app.hears(9600, 19200, 0));
}

TEST(Bootloader, EnterNeedsTheMarkersAndVersionTwoIgnoresTheVersionRequest)
{
    BootConfig c;
    c.version = 2;
    Bootloader b(c);
    // Adds the CRC and keeps the id 7 and serial number fixed, so that the lines below show only
    // the frame body.
    auto serve = [&](const QByteArray &f) { return b.serve(appendCrc(f), 7, 52000203, "SN", 0); };
    const QByteArray start = metaStartMarker();
    const QByteArray end = metaEndMarker();
    EXPECT_FALSE(serve(hex("0700FFFF0116")).answered);
    // Command 05 wants the start marker and 06 the end marker. The next line has the right marker,
    // but 06 is refused until 05 has been answered.
    EXPECT_FALSE(serve(hex("0700FFFF0805") + end).answered) << "wrong guard";
    EXPECT_FALSE(serve(hex("0700FFFF0806") + end).answered) << "mode2 before mode1";
    // Replies swap the two address fields, so 0700 FFFF comes back as FFFF 0700, followed by the
    // length and the command.
    EXPECT_EQ(serve(hex("0700FFFF0805") + start).frame, appendCrc(hex("FFFF07000105")));
    EXPECT_EQ(serve(hex("0700FFFF0806") + end).frame, appendCrc(hex("FFFF07000106")));
    EXPECT_EQ(b.mode(), Bootloader::Mode::Boot);
    // The serial number follows low byte first: 52000203 is 0x031975CB, sent as CB 75 19 03.
    EXPECT_EQ(serve(hex("0700FFFF0100")).frame, appendCrc(hex("FFFF07010500CB751903")));
}

// The version a device reboots with comes from the meta block it received,
// read by the image layout: the 27 field bytes before the end marker, the
// software version at 9 (minor) and 10 (major). Every field byte differs, so
// a decoder that reads the wrong place shows.
TEST(Bootloader, RebootsWithTheSoftwareVersionOfTheMetaBlockItReceived)
{
    QByteArray fields;
    // Byte i holds 0x30 + i, so the minor version at 9 is 0x39 and the major at 10 is 0x3A.
    for (int i = 0; i < 27; ++i)
        fields.append(char(0x30 + i));
    const QByteArray start = metaStartMarker();
    const QByteArray end = metaEndMarker();
    const QByteArray meta = start + fields + end;
    const QByteArray filler(16, '\x5A');
    const struct {
        const char *what;
        // In the second case the block is cut after its 20th byte, so the decoder has to join the
        // frames' data before looking for markers. The last three cases lack a complete block and
        // must leave the default version 1.0.
        QList<QByteArray> blocks; // program frames from 0x1000 on, one after the other
        int major, minor;
    } cases[] = {
        {"the meta block in one frame", {filler + meta + filler}, 0x3A, 0x39},
        {"the meta block over two frames", {filler + meta.left(20), meta.mid(20) + filler}, 0x3A, 0x39},
        {"an end marker before the start marker counts not", {end + filler + meta}, 0x3A, 0x39},
        {"fewer than 27 field bytes: the old version", {start + fields.left(26) + end}, 1, 0},
        {"no end marker after the start: the old version", {end + start + fields}, 1, 0},
        {"no start marker: the old version", {fields + end}, 1, 0},
    };
    for (const auto &c : cases) {
        BootConfig config;
        config.startInBootloader = true;
        Bootloader b(config);
        auto serve = [&](const QByteArray &body) { return b.serve(appendCrc(body), 7, 0, "", 0); };
        ASSERT_TRUE(serve(hex("00E0FFFF06120000100000")).answered) << c.what;
        quint32 address = 0x1000;
        for (const QByteArray &block : c.blocks) {
            QByteArray frame = hex("00E0FFFF");
            // The length covers the command byte, four address bytes and the data. As it is a
            // single byte, a block may have at most 250 bytes.
            frame.append(char(block.size() + 5));
            frame.append(char(0x10));
            for (int k = 0; k < 4; ++k)
                frame.append(char(address >> (8 * k)));
            serve(frame + block);
            // The next frame continues where this one ended: after 16 filler bytes and 20 of the
            // block, at 0x1024.
            address += quint32(block.size());
        }
        // This command takes the device back to the application, and the version is checked only
        // after it.
        ASSERT_TRUE(serve(hex("00E0FFFF021400")).answered) << c.what;
        EXPECT_EQ(b.mode(), Bootloader::Mode::Application) << c.what;
        EXPECT_EQ(b.swMajor(), c.major) << c.what;
        EXPECT_EQ(b.swMinor(), c.minor) << c.what;
    }
}

TEST(Logger, ItsBootloaderAnswersRouteThirtyFiveAndItsAddressRegister)
{
    // Address 243 is 0xF3, the first byte of the frames below. The same id with route 00 is not
    // taken.
    Logger logger({243, 38400, 4, "QTX7342405A017"});
    const QByteArray hw = appendCrc(hex("F335FFFF020323"));
    EXPECT_TRUE(logger.takesService(hw));
    EXPECT_FALSE(logger.takesService(appendCrc(hex("F300FFFF020323"))));
    const Outcome o = logger.service(hw, 0);
    ASSERT_TRUE(o.answered);
    // The reply names the logger as F300, without the route byte 35 of the request.
    EXPECT_EQ(o.frame, appendCrc(hex("FFFFF3000403230001")));
    // A read of one holding register at 0xEDDA, which the logger claims under id 1 although its
    // own address is 243. The value read back is that address.
    EXPECT_TRUE(logger.claims(1, hex("03EDDA0001")));
    EXPECT_EQ(logger.read(Space::Holding, Logger::kAddressRegister, 0), 243);
}

TEST(BootCommands, FlashDumpAndServiceFaults)
{
    Simulator sim;
    DeviceSpec s;
    s.id = 5;
    const int h = sim.addDevice(s);
    sim.withBootloader(h, [](Bootloader &b) {
        // The settings come before the frames, so that these meet a device already in its
        // bootloader.
        BootConfig c;
        c.startInBootloader = true;
        b.setConfig(c);
        // The same opening frame as in the meta block test, sent here before any data.
        b.serve(appendCrc(hex("00E0FFFF06120000100000")), 5, 0, "", 0);
        // Length 9 is the command, the address 0x1000 and four data bytes. The dump below must
        // show that address and those bytes.
        b.serve(appendCrc(hex("00E0FFFF091000100000AABBCCDD")), 5, 0, "", 0);
    });
    const QString reply = runCommand(sim, QStringLiteral("flash 0")).reply;
    EXPECT_EQ(reply, QStringLiteral("ok first 0x00001000 bytes 4\n00001000 AA BB CC DD"));
    EXPECT_TRUE(runCommand(sim, QStringLiteral("fault badcrc boot=0x13")).reply.endsWith(QStringLiteral("boot=0x13")));
    // Ends the test if the list is empty, since first() needs an element.
    ASSERT_EQ(sim.faults().size(), 1);
    // The command's text "0x13" has to arrive as a number, read as hex.
    EXPECT_EQ(sim.faults().first().service, 0x13);
}

} // namespace
