// The older series' frame: the request as built, and which replies count.

#include "link/stxframe.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// The buffer is sized before the call because BuildStxFrame writes through a bare pointer and is
// given no length.
QByteArray frameFor(uint8_t id, uint8_t cls, uint8_t item)
{
    QByteArray f(pv::kStxFrameLength, '\0');
    pv::BuildStxFrame(reinterpret_cast<uint8_t *>(f.data()), id, cls, item);
    return f;
}

TEST(StxFrame, RequestForId1Class0Item0)
{
    EXPECT_EQ(frameFor(1, 0, 0).toHex(' '), "02 05 01 02 00 00 6c 3c 03");
}

TEST(StxFrame, StxAndEtxStayOutsideTheCrc)
{
    // Same bytes 1..5, so the same CRC whatever frames them.
    const QByteArray a = frameFor(7, 16, 13);
    EXPECT_EQ(a.at(0), '\x02');
    // Byte 8 is the last of the 9, after the CRC in bytes 6 and 7.
    EXPECT_EQ(a.at(8), '\x03');
    EXPECT_EQ(a.mid(6, 2), frameFor(7, 16, 13).mid(6, 2));
    // Changing the item from 13 to 12 must change the CRC, so the item byte is covered by it.
    EXPECT_NE(a.mid(6, 2), frameFor(7, 16, 12).mid(6, 2));
}

// L + 7 bytes make a reply: 02 06 ID L class item data 03 crc crc.
TEST(StxFrame, WhichRepliesCount)
{
    // L is 4 here: class 10, item 02 and the data 01 68, which makes 4 + 7 = 11 bytes and a result
    // of 2.
    const QByteArray good = QByteArray::fromHex("020603041002016803ffff");
    struct Case {
        const char *name;
        QByteArray frame;
        bool accepted;
        uint8_t id;
        // The count of data bytes, L - 2, or -1 for a reply that does not count. 0 is a valid
        // reply without data, so callers must not treat it as a refusal.
        int data;
    } const cases[] = {
        {"a whole acknowledged reply", good, true, 3, 2},
        {"not accepted by the link", good, false, 3, -1},
        {"from another ID", good, true, 4, -1},
        {"a refusal (15)", QByteArray::fromHex("0215030210020300ff"), true, 3, -1},
        {"L beyond the bytes received", QByteArray::fromHex("020603081002016803ffff"), true, 3, -1},
        {"L below class and item", QByteArray::fromHex("020603011002016803ffff"), true, 3, -1},
        {"no data, L = 2", QByteArray::fromHex("02060302100203ffff"), true, 3, 0},
        {"shorter than any reply", QByteArray::fromHex("02060302"), true, 3, -1},
    };
    // With L = 8 a reply needs 15 bytes and 11 are there; with L = 1 there is no room for class
    // and item.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pv::StxReplyData(reinterpret_cast<const uint8_t *>(c.frame.constData()), int(c.frame.size()),
                                   c.accepted, c.id),
                  c.data);
    }
}

TEST(StxFrame, AnnouncedLength)
{
    const uint8_t head[] = {0x02, 0x06, 0x03, 0x0D};
    EXPECT_EQ(pv::StxReplyLength(head, 3), 9) << "before byte 3: a reply without data";
    EXPECT_EQ(pv::StxReplyLength(head, 4), 20);
    // L = 0 would give 0 + 7 = 7, but the result does not drop below 9, the size of a reply
    // without data.
    const uint8_t tiny[] = {0x02, 0x06, 0x03, 0x00};
    EXPECT_EQ(pv::StxReplyLength(tiny, 4), 9);
}

} // namespace
