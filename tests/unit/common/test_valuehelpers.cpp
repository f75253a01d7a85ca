/*
 * Checks the small conversions applied to raw inverter values and the compaction of an ID scan
 * into a list. The conversions run through tables of inputs and expected results, chosen around
 * the points where the rule changes. The list test starts from a deliberately filled FoundList, so
 * a field that CompactIdTable fails to reset shows up.
 */
#include "common/myfunc.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// A list left over from an earlier build, every word set.
pv::FoundList stale()
{
    // None of these values is one the tests expect back, so a leftover cannot pass for a result.
    pv::FoundList l;
    l.count = 99;
    l.ids.fill(0x55);
    l.bauds.fill(0x55);
    l.terminator = 0x55;
    return l;
}

TEST(ValueHelpers, PowerFactorText)
{
    // Codes 1 to 20 climb from 0.80 to 0.99 inductive, 21 is unity, and 22 to 41 fall from 0.99 to
    // 0.80 capacitive. Code 30 gives 1.21 - 0.30 = 0.91.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "OFF"},       {1, "Ind 0.8"},   {2, "Ind 0.81"},  {10, "Ind 0.89"}, {20, "Ind 0.99"},
        {21, "1.00"},     {22, "Cap 0.99"}, {30, "Cap 0.91"}, {40, "Cap 0.81"}, {41, "Cap 0.80"},
        {42, "??"},       {-1, "??"},       {1000, "??"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pv::PowerFactorText(c.code), QString::fromLatin1(c.text)) << c.code;
}

TEST(ValueHelpers, DecodeScaleFactorsFieldByField)
{
    // Fields are written as value << first bit. Energy rows use the phase count whose default
    // differs from the expected scale, so a decoder that ignored the field would fail: 1 << 6 with
    // three phases expects 1, not 10. The last row sets all five fields at once to show they do
    // not disturb each other.
    const struct {
        quint16 word;
        int phases;
        int idc, power, energy, iac, voltage;
    } cases[] = {
        // No scale information: the defaults, energy by the phase count.
        {0x0000, 1, 100, 1, 1, 100, 10},
        {0x0000, 3, 100, 1, 10, 100, 10},
        {0x0001, 1, 100, 1, 1, 100, 10},
        {0xFFFF, 3, 100, 1, 10, 100, 10},
        // idc: bits 1-2
        {0x0006, 1, 1, 1, 1, 100, 10},
        {0x0006, 3, 1, 1, 10, 100, 10},
        {2 << 1, 3, 10, 1, 10, 100, 10},
        {0xC000 | 0x0006, 3, 1, 1, 10, 100, 10}, // bits 14-15 are not read
        // power: bits 3-5
        {3 << 3, 3, 100, 10, 10, 100, 10},
        {4 << 3, 3, 100, 100, 10, 100, 10},
        {5 << 3, 3, 100, 1000, 10, 100, 10},
        {6 << 3, 3, 100, 1, 10, 100, 10},
        {7 << 3, 3, 100, 1, 10, 100, 10},
        // energy: bits 6-9
        {1 << 6, 3, 100, 1, 1, 100, 10},
        {4 << 6, 3, 100, 1, 1, 100, 10},
        {5 << 6, 1, 100, 1, 10, 100, 10},
        {6 << 6, 1, 100, 1, 100, 100, 10},
        {7 << 6, 1, 100, 1, 1000, 100, 10},
        {8 << 6, 1, 100, 1, 10, 100, 10},
        {15 << 6, 1, 100, 1, 10, 100, 10},
        // iac: bits 10-11; voltage: bits 12-13
        {2 << 10, 3, 100, 1, 10, 10, 10},
        {3 << 10, 3, 100, 1, 10, 1, 10},
        {1 << 12, 3, 100, 1, 10, 100, 100},
        {2 << 12, 3, 100, 1, 10, 100, 10},
        {3 << 12, 3, 100, 1, 10, 100, 1},
        {(2 << 1) | (4 << 3) | (6 << 6) | (3 << 10) | (1 << 12), 1, 10, 100, 100, 1, 100},
    };
    for (const auto &c : cases) {
        const pv::ScaleFactors f = pv::DecodeScaleFactors(c.word, c.phases);
        EXPECT_EQ(f.idcScale, c.idc) << std::hex << c.word;
        EXPECT_EQ(f.powerScale, c.power) << std::hex << c.word;
        EXPECT_EQ(f.energyScale, c.energy) << std::hex << c.word;
        EXPECT_EQ(f.iacScale, c.iac) << std::hex << c.word;
        EXPECT_EQ(f.voltageScale, c.voltage) << std::hex << c.word;
    }
}

TEST(ValueHelpers, NormalizeValue60601)
{
    // Up to 60600 a value is kept. Above that, each step counts 100 from a base of 60000: 61000
    // gives 60000 + 400 * 100 = 100000.
    const int cases[][2] = {{0, 0},           {-5, -5},         {60000, 60000}, {60600, 60600},
                            {60601, 60100},   {61000, 100000},  {62000, 200000}, {65535, 553500}};
    for (const auto &c : cases)
        EXPECT_EQ(pv::NormalizeValue60601(c[0]), c[1]) << c[0];
}

TEST(ValueHelpers, CompactIdTableListsFoundIdsInOrder)
{
    // Fails the build if a member or padding comes between the last baud and the terminator.
    static_assert(offsetof(pv::FoundList, terminator)
                  == offsetof(pv::FoundList, bauds) + sizeof(qint32) * pv::FoundList::kMaxEntries);

    pv::FoundList list = stale();
    pv::IdTable ids{};
    pv::IdTable exist{};
    // Slot 0 of an empty table holds 0, its own index, and still must not count as a find.
    EXPECT_EQ(pv::CompactIdTable(list, ids, exist), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.terminator, 0);
    EXPECT_EQ(list.ids[0], 0) << "no stale entry survives";

    // A find has its own index in ids; the exist value beside it ends up in bauds.
    ids[3] = 3, exist[3] = 2;
    ids[7] = 7, exist[7] = 5;
    ids[9] = 5, exist[9] = 1;   // not the ID itself: not a find
    ids[254] = 254, exist[254] = 1;
    ids[255] = 255, exist[255] = 2; // the broadcast address is never listed
    // Filled again, so that the zero expected in the fourth slot shows that the unused part is
    // cleared on a call with finds too.
    list = stale();
    pv::CompactIdTable(list, ids, exist);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.ids[0], 3);
    EXPECT_EQ(list.ids[1], 7);
    EXPECT_EQ(list.ids[2], 254);
    EXPECT_EQ(list.bauds[0], 2);
    EXPECT_EQ(list.bauds[1], 5);
    EXPECT_EQ(list.bauds[2], 1);
    EXPECT_EQ(list.ids[3], 0);
    EXPECT_EQ(list.terminator, 0);
}

} // namespace
