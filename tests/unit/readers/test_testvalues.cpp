// The warnings and test-value readers on a scripted link whose test values
// follow the page that HR 33595 selects: the select values, the page-6
// reader that leaves its page selected, the 47/48 reader that puts the
// register back, and the warning list.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/clock.h"
#include "readers/reader_testvalues.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using F = ui::TForm_Main;

namespace {

// Exercises readers whose values depend on a page chosen by writing a holding register: a reader
// reads the register, writes a select value, then reads twelve words from 24128. The scripted link
// makes those words from the page selected at that moment, so the label texts prove which page was
// in force. A fake clock adds up the waits without real delay. The plain test-value reader and the
// warning list need no page and use the ordinary link.
constexpr int kPageRegister = 33595;

// IR 24128 shows 100 x page + k in word k, for the page selected now.
class PagedTestLink : public readertest::FakeLink {
public:
    explicit PagedTestLink(quint16 present) { hr[kPageRegister] = present; }
    // The words are filled in just before the base class answers, so they follow the latest write.
    // With 4847 in the register the page is 47 and the words run from 4700 to 4711.
    uint32_t request(uint32_t reg, uint16_t v, int fc) override
    {
        if (fc == 4 && reg == 24128)
            for (int k = 0; k < 12; ++k)
                ir[24128 + k] = quint16(100 * (hr[kPageRegister] % 100) + k);
        return FakeLink::request(reg, v, fc);
    }
    // Picks out the single-register writes (function code 6) in the order they were sent. The
    // check inside is an EXPECT because an ASSERT can't be used in a function that returns a
    // value.
    std::vector<int> writes() const
    {
        std::vector<int> out;
        for (const Asked &a : asked)
            if (a.fc == 6) {
                EXPECT_EQ(a.reg, kPageRegister);
                out.push_back(a.valueOrCount);
            }
        return out;
    }
};

class TestValues : public ::testing::Test {
protected:
    void show(std::initializer_list<VclPanel *> blocks) { readertest::ShowOnlyBlocks(w, blocks); }
    QString text(const QLabel *l) const { return vcl::caption(l); }

    // The clock is declared before the scope object that refers to it, so it is built first and
    // destroyed after it. Keep this order.
    FakeClock clk;
    ScopedClock scoped{clk};
    TForm_Main w;
};

TEST(TestPageSelectValue, HundredsLessOneThenThePage)
{
    struct Case {
        int present, page, written;
    };
    // The hundreds are lowered by one and the page takes the last two digits: 5000 has 50
    // hundreds, so page 6 gives 4906. The old last digits do not matter, as 5099 shows. Below 200
    // the hundreds end at 0, and 99 stays at 0 instead of going negative.
    const Case cases[] = {
        {5000, 6, 4906}, {4906, 47, 4847}, {4906, 48, 4848}, {5099, 6, 4906}, {100, 6, 6},
        {199, 48, 48},   {65535, 6, 65406}, {99, 6, 6},       {0, 47, 47},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TestPageSelect(quint16(c.present), c.page), c.written) << c.present << " page " << c.page;
}

TEST_F(TestValues, BothPanelsShownSelectPage6ForGoodAndRestoreAfter47And48)
{
    show({w.Group_TestValuePage6, w.Group_TestValueSpecify});
    PagedTestLink link(5000);
    ASSERT_EQ(RunReader(TestValuePage6Reader(), w, link, 0), 0);
    ASSERT_EQ(RunReader(TestValueSpecifyReader(), w, link, 0), 0);
    // The first write is the page-6 reader's and stays in force. The other reader then finds 4906
    // and builds both selects from it: 4847 and 4848. Had the second been built from 4847, it
    // would be 4748. The last write puts 4906 back.
    EXPECT_EQ(link.writes(), (std::vector<int>{4906, 4847, 4848, 4906}));
    EXPECT_EQ(link.hr[kPageRegister], 4906);
    // The 6000 ms are the two waits after selecting 47 and 48; selecting page 6 and restoring add
    // none.
    EXPECT_EQ(clk.waitedMs(), 6000) << "three seconds after each select";
    EXPECT_EQ(text(w.Label_TestVal6_0), "600");
    EXPECT_EQ(text(w.Label_TestVal6_11), "611");
    // Labels 00 to 11 take the twelve words of page 47, labels 12 to 23 those of page 48.
    EXPECT_EQ(text(w.Label_TestValFix00), "4700");
    EXPECT_EQ(text(w.Label_TestValFix11), "4711");
    EXPECT_EQ(text(w.Label_TestValFix12), "4800");
    EXPECT_EQ(text(w.Label_TestValFix23), "4811");

    // The next pass finds page 6: only the 47/48 reader writes.
    link.asked.clear();
    ASSERT_EQ(RunReader(TestValuePage6Reader(), w, link, 0), 0);
    EXPECT_EQ(link.writes(), std::vector<int>{});
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{kPageRegister, 1, 3}, {24128, 12, 4}}));
}

TEST_F(TestValues, SpecifyReaderWithoutAValueToRestoreSelectsNothing)
{
    struct Case {
        const char *what;
        quint16 present;
        bool badFirstReply;
        std::vector<int> writes;
        const char *row1, *row2;
    };
    // The selects are sent only if the first read gave a non-zero value, because that value must
    // be written back at the end. Otherwise both rows show whatever page is in force: 600 for page
    // 6, 0 for page 0.
    const Case cases[] = {
        {"page 6 selected", 4906, false, {4847, 4848, 4906}, "4700", "4800"},
        {"bad first reply", 4906, true, {}, "600", "600"},
        {"register holds 0", 0, false, {}, "0", "0"},
    };
    show({w.Group_TestValueSpecify});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PagedTestLink link(c.present);
        if (c.badFirstReply)
            link.checkFails = {1};
        // The clock is shared by the cases, so only the difference belongs to this one.
        const qint64 waitedBefore = clk.waitedMs();
        ASSERT_EQ(RunReader(TestValueSpecifyReader(), w, link, 0), 0);
        EXPECT_EQ(link.writes(), c.writes);
        // One read of the register and one per row, made whether or not a page was selected.
        EXPECT_EQ(link.reads().size(), 3u);
        EXPECT_EQ(clk.waitedMs() - waitedBefore, c.writes.empty() ? 0 : 6000);
        EXPECT_EQ(text(w.Label_TestValFix00), c.row1);
        EXPECT_EQ(text(w.Label_TestValFix12), c.row2);
        EXPECT_EQ(link.hr[kPageRegister], c.present) << "the register ends as it was found";
    }
}

TEST_F(TestValues, TransportFailuresInTheSpecifyReader)
{
    struct Case {
        int failing; // request number: 1 read, 2 select 47, 3 read, 4 select 48, 5 read, 6 restore
        int requests;
    };
    const Case cases[] = {{2, 2}, {4, 4}, {6, 6}};
    show({w.Group_TestValueSpecify});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        PagedTestLink link(4906);
        link.transportFails = {c.failing};
        EXPECT_EQ(RunReader(TestValueSpecifyReader(), w, link, 0), 1);
        // The failed request is itself on the list and nothing follows it, so the count equals its
        // number.
        EXPECT_EQ(int(link.asked.size()), c.requests);
    }
}

TEST_F(TestValues, Page6ReaderWritesOnlyAfterAValidReadOfAnotherPage)
{
    struct Case {
        const char *what;
        quint16 present;
        bool badFirstReply;
        std::vector<int> writes;
    };
    // The page is the register modulo 100: 4906 is already on page 6 and needs no write. After a
    // bad reply the page is unknown, so nothing is written although the register holds 5000. With
    // 47 there are no hundreds to lower, and the plain 6 is written.
    const Case cases[] = {
        {"page 0", 5000, false, {4906}},
        {"page 6 already", 4906, false, {}},
        {"bad reply", 5000, true, {}},
        {"below a hundred", 47, false, {6}},
    };
    show({w.Group_TestValuePage6});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PagedTestLink link(c.present);
        if (c.badFirstReply)
            link.checkFails = {1};
        ASSERT_EQ(RunReader(TestValuePage6Reader(), w, link, 0), 0);
        EXPECT_EQ(link.writes(), c.writes);
        EXPECT_EQ(link.reads().back(), (Asked{24128, 12, 4})) << "the values are read either way";
    }
    EXPECT_EQ(clk.waitedMs(), 0) << "no wait after this select";
}

TEST_F(TestValues, TestValueReaderSignedWordsAndTheSecondBlock)
{
    show({w.Group_TestValue});
    readertest::FakeLink link;
    link.setIr(24128, {65535, 32768, 32767, 0});
    link.setIr(21504, {7, 65534});
    vcl::setCaption(w.Label_TestVal0, QStringLiteral("old"));
    ASSERT_EQ(RunReader(TestValueReader(), w, link, 0), 0);
    // A good first reply is enough, so the "old" text in the other column has to survive.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{24128, 12, 4}})) << "the second block is never read";
    EXPECT_EQ(text(w.Label_TestValN0), "-1");
    EXPECT_EQ(text(w.Label_TestValN1), "-32768");
    EXPECT_EQ(text(w.Label_TestValN2), "32767");
    EXPECT_EQ(text(w.Label_TestVal0), "old");

    // Cleared so that request 1 is again the read of 24128. A wrong function code there makes the
    // reader turn to 21504, whose words are signed as well: 65534 reads "-2".
    link.asked.clear();
    link.wrongFunction = {1};
    ASSERT_EQ(RunReader(TestValueReader(), w, link, 0), 0);
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{24128, 12, 4}, {21504, 12, 4}}));
    EXPECT_EQ(text(w.Label_TestVal0), "7");
    EXPECT_EQ(text(w.Label_TestVal1), "-2");
    EXPECT_EQ(text(w.Label_TestValN0), "??") << "the first column no longer shows a value";
}

TEST_F(TestValues, WarningsInTheirOrderFiveAtMost)
{
    struct Case {
        quint16 word0, word1;
        bool bad;
        std::vector<const char *> shown;
    };
    // Bit n of the first word stands for warning n, and bit n of the second for warning 16 + n.
    // Texts follow the reader's own order, not the bit order: 0x8802 has bits 1, 11 and 15, and
    // W15 comes before W11. In the second row five texts fill the labels, so W17 and W18 are
    // dropped. 0x7779 and 0xFFF9 are the complements of 0x8886 and 0x0006.
    const Case cases[] = {
        {0x8802, 0x0000, false, {"W1-DC Voltage Low", "W15-SPD", "W11-Fan Fail", "", ""}},
        {0x8886, 0x0006, false, {"W1-DC Voltage Low", "W2-DC Voltage Low", "W7-Derating", "W15-SPD", "W11-Fan Fail"}},
        {0x0000, 0x0006, false, {"W17-DC SPD Fault", "W18-AC SPD Fault", "", "", ""}},
        {0x7779, 0xFFF9, false, {"", "", "", "", ""}}, // only bits that have no text
        {0x0080, 0x0000, true, {"??", "??", "??", "??", "??"}}, // no mask: no value
    };
    const std::vector<QLabel *> labels = {w.Label_WarnEvent01, w.Label_WarnEvent02, w.Label_WarnEvent03,
                                          w.Label_WarnEvent04, w.Label_WarnEvent05};
    show({w.Group_WarnEvent});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word0 << " " << c.word1 << (c.bad ? " bad" : ""));
        readertest::FakeLink link;
        link.setIr(53282, {c.word0, c.word1});
        if (c.bad)
            link.checkFails = {1};
        // Old texts show that unused labels are really blanked, not just skipped.
        for (QLabel *l : labels)
            vcl::setCaption(l, QStringLiteral("old"));
        ASSERT_EQ(RunReader(WarningsReader(), w, link, 0), 0);
        for (size_t k = 0; k < labels.size(); ++k)
            EXPECT_EQ(text(labels[k]), c.shown[k]) << "label " << k + 1;
    }

    readertest::FakeLink failing;
    failing.transportFails = {1};
    EXPECT_EQ(RunReader(WarningsReader(), w, failing, 0), 1);
    EXPECT_EQ(text(w.Label_WarnEvent01), "??") << "a transport failure paints nothing";
}

} // namespace
