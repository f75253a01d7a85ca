// The inverter clock and the energy history: the date texts counted back
// from the inverter's clock (across month and year ends and the 32-bit
// wrap), the energy text, and which labels a bad reply leaves.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_invtime.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

// The label is found by its object name, so k has to be a number the form really uses. findChild
// returns null for an unknown name, and the callers here pass the result on unchecked.
QLabel *day(TForm_Main &w, int k)
{
    return w.findChild<QLabel *>(QStringLiteral("Label_EnergyDay%1").arg(k));
}
QLabel *month(TForm_Main &w, int k)
{
    return w.findChild<QLabel *>(QStringLiteral("Label_EnergyMonth%1").arg(k));
}

void markAll(TForm_Main &w)
{
    for (int k = 0; k < 32; ++k)
        vcl::setCaption(day(w, k), QStringLiteral("old"));
    for (int k = 0; k < 24; ++k)
        vcl::setCaption(month(w, k), QStringLiteral("old"));
}

// Googletest builds a new fixture for each test, so each starts with an unpainted window. The
// cases looped over inside one test share that window, and what one case painted is still known to
// the next.
class InvTime : public ::testing::Test {
protected:
    TForm_Main w;
};

// Runs the clock reader over whole sets of date and time words and compares the three texts. The
// year prints unpadded, the other fields with at least two digits, and no field is checked for
// range.
TEST_F(InvTime, ClockAndInstallationDate)
{
    struct Case {
        std::vector<quint16> clock, install;
        const char *ymd, *hms, *installYmd;
    };
    // The installation date 1970/1/1 stands for "no date" and gives an empty label, while 1971/1/1
    // prints as usual.
    const Case cases[] = {
        {{2024, 3, 7, 9, 5, 30}, {2023, 11, 2}, "2024/03/07", "09:05:30", "2023/11/02"},
        {{2024, 12, 31, 23, 59, 59}, {1970, 1, 1}, "2024/12/31", "23:59:59", ""},
        // Year 0 is a date, not "no date"; 100 and more print in full.
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0}, "0/00/00", "00:00:00", "0/00/00"},
        {{2024, 123, 7, 100, 5, 0}, {1971, 1, 1}, "2024/123/07", "100:05:00", "1971/01/01"},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_InvTime});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ymd);
        FakeLink link;
        link.setIr(1033, c.clock);
        link.setIr(1168, c.install);
        // Red is set beforehand so that a reader that coloured the label would be caught by the
        // last check of the loop.
        vcl::setFontColor(w.Label_InvYMD, vcl::clRed);
        ASSERT_EQ(RunReader(InvTimeReader(), w, link, 0), 0);
        // Each entry is first register, word count and Modbus function: 4 reads input registers, 3
        // holding registers.
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{1033, 6, 4}, {1168, 3, 4}}));
        EXPECT_EQ(w.StatusBar->panelText(2), "Inv Time...");
        EXPECT_EQ(vcl::caption(w.Label_InvYMD), c.ymd);
        EXPECT_EQ(vcl::caption(w.Label_InvHMS), c.hms);
        EXPECT_EQ(vcl::caption(w.Label_InstallYMD), c.installYmd);
        EXPECT_EQ(vcl::fontColor(w.Label_InvYMD), vcl::clRed) << "no colour is set";
    }
}

// The two requests are independent: a bad reply to one still lets the other be sent and painted.
// What the failed one leaves depends on whether its labels were painted earlier in this window.
TEST_F(InvTime, BadClockReplyStillReadsTheInstallationDate)
{
    readertest::ShowOnlyBlocks(w, {w.Group_InvTime});
    for (int bad : {1, 2}) {
        SCOPED_TRACE(bad);
        FakeLink link;
        link.setIr(1033, {2024, 3, 7, 9, 5, 30});
        link.setIr(1168, {2023, 11, 2});
        link.shortReplies.insert(bad);
        for (QLabel *l : {w.Label_InvYMD, w.Label_InvHMS, w.Label_InstallYMD})
            vcl::setCaption(l, QStringLiteral("old"));
        // A short reply is no transport failure, so the reader still returns 0 and the cycle can
        // go on.
        ASSERT_EQ(RunReader(InvTimeReader(), w, link, 0), 0);
        EXPECT_EQ(link.reads().size(), 2u);
        // The clock was never painted before its bad reply; the date was.
        EXPECT_EQ(vcl::caption(w.Label_InvYMD), bad == 1 ? "old" : "2024/03/07");
        EXPECT_EQ(vcl::caption(w.Label_InvHMS), bad == 1 ? "old" : "09:05:30");
        EXPECT_EQ(vcl::caption(w.Label_InstallYMD), bad == 2 ? "??" : "2023/11/02");
    }
}

// The daily reader takes the clock as seconds since 1970 and subtracts one day per entry. Seven
// days before 7 March 2024 is 29 February, so the leap day is covered.
TEST_F(InvTime, DailyEntriesStepBackOneDayFromTheInverterClock)
{
    readertest::ShowOnlyBlocks(w, {w.Group_DailyEnergy});
    FakeLink link;
    link.setHr(784, {0x65E9, 0x6B00}); // 2024-03-07 07:21:36, high word first
    // Two words per day for 32 days, low word first, unlike the clock above. Day k therefore sits
    // at words 2k and 2k + 1.
    std::vector<quint16> energy(64, 0);
    energy[0] = 12345;                 // today, low word
    energy[2 * 7 + 1] = 1;             // day 7: 65536
    energy[2 * 31] = 0xFFFF;           // day 31: 0xFFFFFFFF, negative once scaled
    energy[2 * 31 + 1] = 0xFFFF;
    link.setIr(2048, energy);
    // With scale 1 the text is the count divided by 1000: 12345 gives 12.345.
    w.EnergyLogScale = 1;
    ASSERT_EQ(RunReader(DailyEnergyPanelReader(), w, link, 0), 0);
    // The 64 energy words are fetched in two halves, days 0 to 15 from 2048 and days 16 to 31 from
    // 2080.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{784, 2, 3}, {2048, 32, 4}, {2080, 32, 4}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "Daily Energy...");
    const std::pair<int, const char *> shown[] = {
        {0, "2024/03/07:  12.345 KWh"}, {1, "2024/03/06:  0.000 KWh"}, {6, "2024/03/01:  0.000 KWh"},
        {7, "2024/02/29:  65.536 KWh"}, {16, "2024/02/20:  0.000 KWh"}, {31, "2024/02/05:  -0.001 KWh"},
    };
    for (const auto &[k, text] : shown)
        EXPECT_EQ(vcl::caption(day(w, k)), text) << k;
}

// The count is multiplied by the scale in 32 bits, read as signed and shown in thousandths: 12345
// * 10 = 123450 gives 123.450, and 0xFFFFFF9C is -100, so -0.100.
TEST_F(InvTime, EnergyTextIsTheWrappedProductWithTheLogScale)
{
    struct Case {
        quint32 count;
        int scale;
        const char *text;
    };
    const Case cases[] = {
        {12345, 0, "0.000"}, // the scale before the identity reader sets it
        {12345, 10, "123.450"},
        {0, 10, "0.000"},
        {0xFFFFFF9Cu, 1, "-0.100"}, // the product is taken as signed
        {0x40000000u, 4, "0.000"}, // 2^32 wraps to 0
    };
    readertest::ShowOnlyBlocks(w, {w.Group_MonthlyEnergy});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FakeLink link;
        link.setIr(1033, {2024, 3});
        link.setIr(2112, {quint16(c.count & 0xFFFF), quint16(c.count >> 16)});
        w.EnergyLogScale = c.scale;
        ASSERT_EQ(RunReader(MonthlyEnergyPanelReader(), w, link, 0), 0);
        EXPECT_EQ(vcl::caption(month(w, 0)), QStringLiteral("2024/03:  %1 KWh").arg(c.text));
    }
}

// The day subtraction is unsigned: 43200 - 86400 wraps to 4294924096 seconds, which falls in
// February 2106.
TEST_F(InvTime, DailyDatesWrapBelowTheEpoch)
{
    readertest::ShowOnlyBlocks(w, {w.Group_DailyEnergy});
    FakeLink link;
    link.setHr(784, {0, 86400 / 2}); // 1970-01-01 12:00
    ASSERT_EQ(RunReader(DailyEnergyPanelReader(), w, link, 0), 0);
    EXPECT_EQ(vcl::caption(day(w, 0)), "1970/01/01:  0.000 KWh");
    // The last digit of the day is left open; the test only pins the wrap to early February 2106.
    EXPECT_TRUE(vcl::caption(day(w, 1)).startsWith("2106/02/0")) << qPrintable(vcl::caption(day(w, 1)));
}

// Months are counted back on the year and month words alone, so the request asks for just two
// words. From 2024/03, 23 months back is 2022/04; 12 back from December stays December and never
// becomes month 0.
TEST_F(InvTime, MonthlyEntriesStepBackOneMonth)
{
    struct Case {
        quint16 year, month;
        std::vector<std::pair<int, const char *>> dates;
    };
    const Case cases[] = {
        {2024, 3, {{0, "2024/03"}, {2, "2024/01"}, {3, "2023/12"}, {23, "2022/04"}}},
        {2024, 12, {{0, "2024/12"}, {12, "2023/12"}}},
        {2024, 1, {{0, "2024/01"}, {1, "2023/12"}, {13, "2022/12"}}},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_MonthlyEnergy});
    w.EnergyLogScale = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.month);
        FakeLink link;
        link.setIr(1033, {c.year, c.month});
        ASSERT_EQ(RunReader(MonthlyEnergyPanelReader(), w, link, 0), 0);
        // 48 words are 24 months of two words each.
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{1033, 2, 4}, {2112, 48, 4}}));
        EXPECT_EQ(w.StatusBar->panelText(2), "Month Energy...");
        for (const auto &[k, date] : c.dates)
            EXPECT_EQ(vcl::caption(month(w, k)), QString::fromLatin1(date) + ":  0.000 KWh") << k;
    }
}

// Spoils one request at a time and checks how far the reader goes on and which labels it touches.
// The return value stays 0 throughout.
TEST_F(InvTime, BadRepliesLeaveOrMarkTheirLabels)
{
    struct Case {
        // A reference, not a copy, because the loop tells the daily reader from the monthly one by
        // its address.
        const ReaderDesc &reader;
        int bad;
        size_t reads;
        // Used for the daily rows only; in the monthly rows every day label has to stay "old".
        int daysKept[2]; // first and last day label not painted
        const char *kept; // "old" where never painted, "??" where painted before
    };
    const Case cases[] = {
        // A bad clock ends the reader before any energy request; no case
        // here paints a month.
        {DailyEnergyPanelReader(), 1, 1, {0, 31}, "old"},
        {DailyEnergyPanelReader(), 2, 3, {0, 15}, "old"},
        {DailyEnergyPanelReader(), 3, 3, {16, 31}, "??"},
        {MonthlyEnergyPanelReader(), 1, 1, {0, 31}, "old"},
        {MonthlyEnergyPanelReader(), 2, 2, {0, 31}, "old"},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_DailyEnergy, w.Group_MonthlyEnergy});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reader.name) + " bad " + std::to_string(c.bad));
        FakeLink link;
        link.setHr(784, {0x65E9, 0x6B00});
        link.setIr(1033, {2024, 3});
        link.checkFails.insert(c.bad);
        markAll(w);
        ASSERT_EQ(RunReader(c.reader, w, link, 0), 0);
        EXPECT_EQ(link.reads().size(), c.reads);
        const bool daily = &c.reader == &DailyEnergyPanelReader();
        for (int k = 0; k < 32; ++k) {
            if (!daily)
                EXPECT_EQ(vcl::caption(day(w, k)), "old") << "day " << k;
            else if (k >= c.daysKept[0] && k <= c.daysKept[1])
                EXPECT_EQ(vcl::caption(day(w, k)), c.kept) << "day " << k;
            else
                EXPECT_TRUE(vcl::caption(day(w, k)) != "old" && vcl::caption(day(w, k)) != "??") << "day " << k;
        }
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ(vcl::caption(month(w, k)), "old") << "month " << k;
    }
}

// Unlike a bad reply, a transport failure makes the reader return 1 and send nothing more, so no
// time is spent on a dead link.
TEST_F(InvTime, TransportFailureEndsTheCycle)
{
    readertest::ShowOnlyBlocks(w, {w.Group_InvTime, w.Group_DailyEnergy, w.Group_MonthlyEnergy});
    for (const ReaderDesc *r : {&InvTimeReader(), &DailyEnergyPanelReader(), &MonthlyEnergyPanelReader()}) {
        SCOPED_TRACE(r->name);
        FakeLink link;
        link.transportFails.insert(1);
        EXPECT_EQ(RunReader(*r, w, link, 0), 1);
        EXPECT_EQ(link.asked.size(), 1u);
    }
}

} // namespace
