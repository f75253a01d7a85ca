// The protection error counters on a scripted link whose HR 24241..24255
// follow the counter that HR 24240 selects: the counter names, the block of
// the selected counter, and the monitor's memory of totals and red marks
// over many passes.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/clock.h"
#include "readers/reader_errorcounts.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <map>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;

namespace {

constexpr int kSelect = 24240;

// The select reads back as written; the fifteen registers behind it are
// the selected counter's total and records. IR 1033.. is the clock.
class CounterLink : public readertest::FakeLink {
public:
    std::map<int, std::vector<quint16>> counters; // select -> total, day, count, day, count ...

    CounterLink() { setIr(1033, {2024, 3, 7, 9, 5, 3}); }
    uint32_t request(uint32_t reg, uint16_t v, int fc) override
    {
        if (fc == 3 && reg >= uint32_t(kSelect) && reg < uint32_t(kSelect) + 16) {
            const std::vector<quint16> &c = counters[hr[kSelect] & 0xFF];
            for (int k = 0; k < 15; ++k)
                hr[kSelect + 1 + k] = k < int(c.size()) ? c[size_t(k)] : 0;
        }
        return FakeLink::request(reg, v, fc);
    }
};

TEST(ErrorCounterNames, ByIndexAndAsANumberBeyond)
{
    const std::pair<int, const char *> cases[] = {
        {0, "0: OOCP"},      {2, "2: UacDip"},    {3, "3: DiffIac"}, {4, "4: LVRT"},   {10, "10 :F13"},
        {15, "15: INV_FAIL"}, {20, "20: AC_Relay"}, {23, "23: Reserved5"}, {24, "24"}, {30, "30"}, {255, "255"},
    };
    for (const auto &[index, name] : cases)
        EXPECT_EQ(ErrorCounterName(index), name) << index;
}

class ErrorCounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorCountMonitor() = {};
        readertest::ShowOnlyBlocks(w, {w.Group_ErrorCount, w.Group_ErrorCountMoveON});
    }
    void TearDown() override { ErrorCountMonitor() = {}; }
    QString text(const QLabel *l) const { return vcl::caption(l); }
    quint32 colour(const QLabel *l) const { return vcl::fontColor(l); }
    int monitor(CounterLink &link) { return RunReader(ErrorCountMonitorReader(), w, link, 0); }

    FakeClock clk;
    ScopedClock scoped{clk};
    TForm_Main w;
};

TEST_F(ErrorCounts, SelectedCounterWithItsRecords)
{
    CounterLink link;
    link.hr[kSelect] = 0x0104; // the high byte is not part of the index
    link.counters[4] = {9, 19792, 1, 19790, 2, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 1, 65535};
    vcl::setFontColor(w.Label_ErrorCountIndex, vcl::clRed);
    vcl::setFontColor(w.Label_ErrorCount0, vcl::clRed);
    ASSERT_EQ(RunReader(ErrorCountReader(), w, link, 0), 0);
    EXPECT_EQ(link.asked, (std::vector<Asked>{{kSelect, 16, 3}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "Err Count...");
    EXPECT_EQ(text(w.Label_ErrorCountIndex), "4: LVRT");
    EXPECT_EQ(colour(w.Label_ErrorCountIndex), vcl::clBlue);
    EXPECT_EQ(text(w.Label_ErrorCount_Total), "9");
    EXPECT_EQ(text(w.Label_ErrorCount_Date0), "2024/03/10");
    EXPECT_EQ(text(w.Label_ErrorCount0), "1");
    EXPECT_EQ(colour(w.Label_ErrorCount0), vcl::clRed) << "only the name turns blue";
    EXPECT_EQ(text(w.Label_ErrorCount_Date1), "2024/03/08");
    EXPECT_EQ(text(w.Label_ErrorCount1), "2");
    EXPECT_EQ(text(w.Label_ErrorCount_Date2), "") << "an empty record";
    EXPECT_EQ(text(w.Label_ErrorCount_Date3), "1970/01/01");
    EXPECT_EQ(text(w.Label_ErrorCount_Date6), "1970/01/02");
    EXPECT_EQ(text(w.Label_ErrorCount6), "65535");

    // A bad reply marks what the read painted, the choice queued in red
    // too; the next reply paints them again.
    vcl::setFontColor(w.Label_ErrorCountIndex, vcl::clRed);
    link.hr[kSelect] = 30;
    link.checkFails = {2};
    ASSERT_EQ(RunReader(ErrorCountReader(), w, link, 0), 0);
    for (QLabel *l :
         {w.Label_ErrorCountIndex, w.Label_ErrorCount_Total, w.Label_ErrorCount_Date0, w.Label_ErrorCount0}) {
        EXPECT_EQ(text(l), "??") << qPrintable(l->objectName());
        EXPECT_EQ(colour(l), vcl::clRed) << qPrintable(l->objectName());
    }
    link.checkFails.clear();
    ASSERT_EQ(RunReader(ErrorCountReader(), w, link, 0), 0);
    EXPECT_EQ(text(w.Label_ErrorCountIndex), "30");
    EXPECT_EQ(colour(w.Label_ErrorCountIndex), vcl::clBlue);
    EXPECT_EQ(colour(w.Label_ErrorCount0), vcl::clRed) << "its own colour again";
}

TEST_F(ErrorCounts, BothPanelsShowTheChoiceForOnePassThenLvrt)
{
    CounterLink link;
    link.hr[kSelect] = 7; // the combo's handler wrote IodcS
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(RunReader(ErrorCountReader(), w, link, 0), 0);
        EXPECT_EQ(text(w.Label_ErrorCountIndex), pass == 0 ? "7: IodcS" : "4: LVRT");
        ASSERT_EQ(monitor(link), 0);
        EXPECT_EQ(link.hr[kSelect], 4) << "the monitor leaves LVRT selected";
    }
}

TEST_F(ErrorCounts, MonitorFirstPassTakesEveryNonzeroTotalAsARise)
{
    CounterLink link;
    link.counters[0] = {3};
    link.counters[2] = {0};
    link.counters[4] = {5};
    ASSERT_EQ(monitor(link), 0);
    EXPECT_EQ(link.asked, (std::vector<Asked>{{kSelect, 0, 6}, {24241, 1, 3}, {1033, 6, 4},
                                             {kSelect, 2, 6}, {24241, 1, 3},
                                             {kSelect, 4, 6}, {24241, 1, 3}, {1033, 6, 4}}));
    EXPECT_EQ(clk.waitedMs(), 600) << "200 ms after each select";
    EXPECT_EQ(w.StatusBar->panelText(2), "ECMO...");
    EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_OOCP), "3");
    EXPECT_EQ(text(w.Label_ErrorCount_LatestTime_OOCP), "2024/03/07 09:05:03");
    EXPECT_EQ(colour(w.Label_ErrorCount_Name_OOCP), vcl::clRed);
    EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_VacDIP), "0");
    EXPECT_EQ(text(w.Label_ErrorCount_LatestTime_VacDIP), "??");
    EXPECT_EQ(colour(w.Label_ErrorCount_Name_VacDIP), vcl::clBlack);
    EXPECT_EQ(text(w.Label_ErrorCount_Name_VacDIP), "Vac_Dip") << "the names keep their captions";
    EXPECT_EQ(colour(w.Label_ErrorCount_Name_LVRT), vcl::clRed);
}

TEST_F(ErrorCounts, RedForTwentyPassesAndOnlyAboveTheHighestTotal)
{
    // Per pass: OOCP's total, and what the pass should show.
    struct Step {
        quint16 total;
        quint16 minute; // of the inverter clock in this pass
        int passes;     // how many passes alike
        bool red;       // after the last of them
        const char *latest;
    };
    const Step steps[] = {
        {3, 1, 1, true, "2024/03/07 09:01:03"},   // the rise
        {3, 2, 19, true, "2024/03/07 09:01:03"},  // passes 2 to 20 stay red
        {3, 3, 1, false, "2024/03/07 09:01:03"},  // the 21st paints black
        {3, 4, 5, false, "2024/03/07 09:01:03"},
        {4, 5, 10, true, "2024/03/07 09:05:03"},  // a new rise
        {6, 6, 1, true, "2024/03/07 09:06:03"},   // a rise while red starts anew
        {6, 7, 19, true, "2024/03/07 09:06:03"},
        {1, 8, 1, false, "2024/03/07 09:06:03"},  // cleared: a fall is no rise
        {6, 9, 1, false, "2024/03/07 09:06:03"},  // back to the highest seen: still none
        {7, 10, 1, true, "2024/03/07 09:10:03"},
    };
    CounterLink link;
    for (const Step &s : steps) {
        link.counters[0] = {s.total};
        link.ir[1037] = s.minute;
        for (int n = 0; n < s.passes; ++n)
            ASSERT_EQ(monitor(link), 0);
        SCOPED_TRACE(testing::Message() << "total " << s.total << " minute " << s.minute);
        EXPECT_EQ(colour(w.Label_ErrorCount_Name_OOCP), s.red ? vcl::clRed : vcl::clBlack);
        EXPECT_EQ(text(w.Label_ErrorCount_LatestTime_OOCP), s.latest);
        EXPECT_EQ(text(w.Label_ErrorCount_TotalCount_OOCP), QString::number(s.total));
    }
}

TEST_F(ErrorCounts, MonitorFailures)
{
    // Requests of a pass with a rise of OOCP only: 1 select, 2 total, 3 clock,
    // 4 select, 5 total, 6 select, 7 total.
    struct Case {
        const char *what;
        std::set<int> bad, transport;
        int result, requests;
        const char *total, *latest;
        quint32 name;
        qint32 kept, highlight;
    };
    const Case cases[] = {
        {"good", {}, {}, 0, 7, "3", "2024/03/07 09:05:03", vcl::clRed, 3, 19},
        {"bad total", {2}, {}, 0, 6, "??", "??", vcl::clGreen, 0, 0},
        {"bad clock", {3}, {}, 0, 7, "3", "??", vcl::clRed, 3, 19},
        {"clock fails in transport", {}, {3}, 1, 3, "3", "??", vcl::clGreen, 3, 0},
        {"select fails", {}, {1}, 1, 1, "??", "??", vcl::clGreen, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCountMonitor() = {};
        TForm_Main fresh;
        readertest::ShowOnlyBlocks(fresh, {fresh.Group_ErrorCountMoveON});
        vcl::setFontColor(fresh.Label_ErrorCount_Name_OOCP, vcl::clGreen); // marks "not painted"
        CounterLink link;
        link.counters[0] = {3};
        link.checkFails = c.bad;
        link.transportFails = c.transport;
        EXPECT_EQ(RunReader(ErrorCountMonitorReader(), fresh, link, 0), c.result);
        EXPECT_EQ(int(link.asked.size()), c.requests);
        EXPECT_EQ(text(fresh.Label_ErrorCount_TotalCount_OOCP), c.total);
        EXPECT_EQ(text(fresh.Label_ErrorCount_LatestTime_OOCP), c.latest);
        EXPECT_EQ(colour(fresh.Label_ErrorCount_Name_OOCP), c.name);
        EXPECT_EQ(ErrorCountMonitor().lastTotal[0], c.kept);
        EXPECT_EQ(ErrorCountMonitor().highlight[0], c.highlight) << "a bad total leaves the countdown";
    }

    // After a rise lost to a transport failure the same total is no rise.
    ErrorCountMonitor() = {};
    CounterLink link;
    link.counters[0] = {3};
    link.transportFails = {3};
    ASSERT_EQ(monitor(link), 1);
    link.transportFails.clear();
    link.asked.clear();
    ASSERT_EQ(monitor(link), 0);
    EXPECT_EQ(link.reads().size(), 3u) << "no clock request";
    EXPECT_EQ(colour(w.Label_ErrorCount_Name_OOCP), vcl::clBlack);
}

} // namespace
