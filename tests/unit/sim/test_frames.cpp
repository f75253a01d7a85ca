/*
 * Checks how the two stream scanners cut received bytes into frames, one for the serial line and
 * one for Modbus TCP. A scanner looks at the start of a buffer and says whether a frame is
 * complete, needs more bytes or cannot be one; for a complete frame it also gives the kind and
 * length. The inputs are whole frames, cut-off frames and frames with one fault.
 */
#include "lib/frames.h"
#include "rawlink.h"

#include <gtest/gtest.h>

using namespace pvsim;

namespace {

using simtest::hex;

} // namespace

TEST(FrameScan, RecognisesEveryRequestFormOfTheLink)
{
    // Padded with zeros to the 16 bytes the serial field takes in the frames: 2 + 16 + 2 CRC bytes
    // make the query 20 long.
    const QByteArray serial = QByteArray("S5K1P2308A0017") + QByteArray(2, '\0');
    const struct {
        QByteArray bytes;
        FrameKind kind;
        int length;
    } cases[] = {
        {hex("0106830F09C4978E"), FrameKind::Modbus, 8},
        {hex("0106830F09C4978E01"), FrameKind::Modbus, 8}, // the next frame's first byte stays
        {appendCrc(hex("0100FFFF0100")), FrameKind::Service, 8},
        {hex("55AAAC0F0CCC"), FrameKind::AutoIdScan, 6},
        {appendCrc(hex("55BB") + serial), FrameKind::SerialQuery, 20},
        {hex("AA5507") + serial + hex("5507"), FrameKind::SetId, 21},
        {hex("020501020000") + hex("6C3C03"), FrameKind::Legacy, 9},
        {appendCrc(hex("0205") + hex("6020FF00")), FrameKind::Modbus, 8}, // a coil write to slave 2, not STX
        {appendCrc(hex("011000000002040001000A")), FrameKind::Modbus, 13},
    };
    for (const auto &c : cases) {
        const FrameScan s = scanRtuStream(c.bytes);
        EXPECT_EQ(s.status, FrameScan::Complete) << c.bytes.toHex().constData();
        EXPECT_EQ(s.kind, c.kind) << c.bytes.toHex().constData();
        EXPECT_EQ(s.length, c.length) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(legacyRequest(1, 0, 0), hex("020501020000") + hex("6C3C03"));
}

TEST(FrameScan, WaitsForTheRestAndRefusesWhatFitsNoForm)
{
    const QByteArray good = hex("0106830F09C4978E");
    // Every cut short of the full eight bytes must ask for more; giving up early would lose frames
    // that arrive in pieces.
    for (int n = 1; n < good.size(); ++n)
        EXPECT_EQ(scanRtuStream(good.left(n)).status, FrameScan::NeedMore) << n;
    for (int n = 1; n < 9; ++n)
        EXPECT_EQ(scanRtuStream(legacyRequest(1, 16, 2).left(n)).status, FrameScan::NeedMore) << n;

    const QByteArray garbage[] = {
        hex("0106830F09C48E97"), // CRC high byte first
        hex("0180000000010000"), // no request has the exception bit
        hex("55AAAC0F0CCD"),     // a broken scan broadcast
        hex("AA5507") + QByteArray(16, 'x') + hex("5508"), // set-ID whose two IDs differ
        hex("020501020000") + hex("6C3D03"),              // STX frame with a bad CRC
    };
    for (const QByteArray &g : garbage)
        EXPECT_EQ(scanRtuStream(g).status, FrameScan::Garbage) << g.toHex().constData();
}

TEST(FrameScan, ModbusTcpTakesMbapAndTheBareProbe)
{
    // The length field 6 counts the bytes after it, so the frame has 6 + 6 = 12 bytes.
    const QByteArray read = hex("0203000000060103830F000C");
    FrameScan s = scanMbapStream(read);
    EXPECT_EQ(s.status, FrameScan::Complete);
    EXPECT_EQ(s.kind, FrameKind::Mbap);
    EXPECT_EQ(s.length, 12);
    EXPECT_EQ(scanMbapStream(read.left(11)).status, FrameScan::NeedMore);
    EXPECT_EQ(scanMbapStream(hex("000100010006010300000001")).status, FrameScan::Garbage) << "protocol id 1";
    EXPECT_EQ(scanMbapStream(hex("000100000001")).status, FrameScan::Garbage) << "length below 2";
    // Read as MBAP this would have protocol id 0xFFFF and be refused like the one above, so the
    // scanner has to recognise the probe as a form of its own.
    const QByteArray probe = appendCrc(hex("0500FFFF0100"));
    s = scanMbapStream(probe);
    EXPECT_EQ(s.status, FrameScan::Complete);
    EXPECT_EQ(s.kind, FrameKind::Service);
}
