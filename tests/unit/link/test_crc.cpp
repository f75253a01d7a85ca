/*
 * Checks the CRC routines against fixed values: the whole and the continued Modbus CRC, the
 * trailer on a frame, and the variant over a pointer range.
 */
#include "link/crc.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct CrcCase {
    std::vector<uint8_t> bytes;
    uint32_t modbus;
};

TEST(Crc, ModbusCheckValuesAndWireOrder)
{
    const CrcCase cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {{0x01, 0x06, 0x83, 0x0F, 0x09, 0xC4}, 0x8E97},
        {{0x55, 0xAA, 0xAC, 0x0F}, 0xCC0C},
        {{}, 0xFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pv::Crc16(c.bytes.data(), c.bytes.size()), c.modbus);

    uint8_t frame[8] = {0x01, 0x06, 0x83, 0x0F, 0x09, 0xC4};
    EXPECT_EQ(pv::AppendCrc16(frame, 6), 8);
    // The low byte goes first: 0x8E97 is stored as 97, then 8E.
    EXPECT_EQ(frame[6], 0x97);
    EXPECT_EQ(frame[7], 0x8E);
    EXPECT_TRUE(pv::CrcTrailerOk(frame, 8));
    std::swap(frame[6], frame[7]);
    EXPECT_FALSE(pv::CrcTrailerOk(frame, 8)) << "high byte first must fail";
}

TEST(Crc, ContinueSplitsAFrameAnywhere)
{
    const uint8_t data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Cuts 0 and 9 are included, so either part may be empty. The running CRC is handed over as
    // low byte, then high byte.
    for (uint32_t cut = 0; cut <= sizeof data; ++cut) {
        const uint32_t head = pv::Crc16(data, cut);
        EXPECT_EQ(pv::Crc16Continue(data + cut, sizeof data - cut, head & 0xFF, head >> 8), 0x4B37u);
    }
}

TEST(Crc, ArcOverInclusiveRange)
{
    const uint8_t data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The second pointer names the last byte itself, not the one behind it.
    EXPECT_EQ(pv::Crc16Zero(data, data + 8), 0xBB3Du);
    const uint8_t one = 0x01;
    EXPECT_EQ(pv::Crc16Zero(&one, &one), 0xC0C1u);
}

TEST(Crc, TrailerOfShortFrames)
{
    const uint8_t ff[2] = {0xFF, 0xFF};
    const uint8_t zero[2] = {0x00, 0x00};
    // Two bytes are a trailer without data, and the CRC of nothing is 0xFFFF.
    EXPECT_TRUE(pv::CrcTrailerOk(ff, 2));
    EXPECT_FALSE(pv::CrcTrailerOk(zero, 2));
    EXPECT_FALSE(pv::CrcTrailerOk(ff, 1));
}

} // namespace
