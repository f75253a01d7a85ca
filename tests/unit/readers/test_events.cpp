// The event-log readers on a scripted link whose codes and times follow the
// page that HR 801 selects: the texts of the three panels, the page echo
// each accepts, what a bad or missing page leaves, and where a transport
// failure stops the reader.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_events.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;

namespace {

// The holding register that the readers write with function 6 to choose a page before they read
// its codes and times.
constexpr int kEventSelect = 801;

// IR 1088 shows the echo and the ten codes of the page HR 801 selects, IR
// 1184 its ten times; a page nobody filled echoes itself with zero codes.
class EventPageLink : public readertest::FakeLink {
public:
    // Content of one page. Missing codes and times are served as zero, and echo replaces only the
    // page number in the reply, so a page can hold valid entries under a wrong number.
    struct Page {
        std::vector<quint16> codes;  // up to ten
        std::vector<quint32> times;  // up to ten
        int echo = -1;               // -1: the page itself
    };
    // Keyed by the number written to HR 801: 0 to 2 for the main and Japanese logs, from 1000 on
    // for the extended log.
    std::map<int, Page> logPages;
    int fixedEcho = -1; // an inverter that always shows this page

    // Fills the registers just before the base class serves them, so each reply follows the page
    // selected at that moment. Writes and other reads pass through unchanged.
    uint32_t request(uint32_t reg, uint16_t v, int fc) override
    {
        // Only reads that start exactly at 1088 or 1184 refresh the registers. Either one
        // refreshes both areas, so codes and times belong to the same page.
        if (fc == 4 && (reg == 1088 || reg == 1184)) {
            const int selected = hr[kEventSelect];
            const int shown = fixedEcho >= 0 ? fixedEcho : selected;
            // The map creates an empty page for an unknown number, which gives zero codes, zero
            // times and the page's own number as echo.
            const Page &p = logPages[shown];
            // All ten entries are written even when the page has fewer, because entries of the
            // page shown before would otherwise remain in the registers.
            for (int k = 0; k < 10; ++k) {
                ir[1089 + k] = k < int(p.codes.size()) ? p.codes[size_t(k)] : 0;
                const quint32 t = k < int(p.times.size()) ? p.times[size_t(k)] : 0;
                // Time k takes two registers, low word first, so the ten times fill 1184 to 1203.
                ir[1184 + 2 * k] = quint16(t & 0xFFFF);
                ir[1185 + 2 * k] = quint16(t >> 16);
            }
            // The echo stands in front of the codes at 1089 to 1098, which makes the codes request
            // 11 registers long.
            ir[1088] = quint16(p.echo >= 0 ? p.echo : shown);
        }
        return FakeLink::request(reg, v, fc);
    }
};

class EventLogs : public ::testing::Test {
protected:
    QString text(const QLabel *l) const { return vcl::caption(l); }
    // Every slot of the three panels, texts and times, set to "old".
    void markAll()
    {
        for (int n = 0; n < 30; ++n)
            for (QLabel *l : slotLabels(n))
                vcl::setCaption(l, QStringLiteral("old"));
    }
    // Returns the six labels of slot n in a fixed order: text and time of the main log, then of
    // the extended log, then of the Japanese list. The tests pick labels by this index, so the
    // order must not change.
    std::vector<QLabel *> slotLabels(int n)
    {
        // The main log's names use the plain number and the other two panels use two digits: slot
        // 3 gives Label_Event3 but Label_EventExtend03 and Label_Japan_E03.
        const QString two = QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
        std::vector<QLabel *> out;
        for (const QString &name : {QStringLiteral("Label_Event%1").arg(n), QStringLiteral("Label_EventTime%1").arg(n),
                                    "Label_EventExtend" + two, "Label_EventTimeExtend" + two, "Label_Japan_E" + two,
                                    "Label_ET" + two})
            out.push_back(w.findChild<QLabel *>(name));
        return out;
    }

    TForm_Main w;
};

TEST_F(EventLogs, SlotLabelsStandInTheirPanels)
{
    for (int n = 0; n < 30; ++n) {
        const std::vector<QLabel *> labels = slotLabels(n);
        // The panels stand in the order in which slotLabels returns its labels, two for each
        // panel.
        const VclPanel *panels[] = {w.Group_ErrorEvent,         w.Group_ErrorEvent,         w.Group_ExtendedErrorEvent,
                                    w.Group_ExtendedErrorEvent, w.Group_JapanErrorList,     w.Group_JapanErrorList};
        for (size_t i = 0; i < labels.size(); ++i) {
            // A name that finds no label gives a null pointer, so the test must stop here before
            // the label is used below.
            ASSERT_NE(labels[i], nullptr) << "slot " << n << " label " << i;
            EXPECT_TRUE(panels[i]->isAncestorOf(labels[i])) << qPrintable(labels[i]->objectName());
        }
    }
}

TEST_F(EventLogs, MainLogTextsAndTimesOfThreePages)
{
    readertest::ShowOnlyBlocks(w, {w.Group_ErrorEvent});
    EventPageLink link;
    // Page 0: the fault, grid and warning ranges, their source prefixes and
    // the empty entry 0; page 1 slot 10 and page 2 slot 29 show the pages
    // land in their own slots.
    link.logPages[0] = {{0x0005, 0xFF05, 0x7F05, 0x1205, 0x0000, 0xFF00, 0x7F00, 0x0081, 0x00D1, 0x00B0},
                        {0x65ED7D98, 0, 0xFFFFFFFF, 1, 0x00010000}};
    // Entry k of page p belongs in slot 10 * p + k, so the first code of page 1 lands in slot 10
    // and the last code of page 2 in slot 29.
    link.logPages[1] = {{0x0081}, {1709000000}};
    link.logPages[2] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00D1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1710063000}};
    ASSERT_EQ(RunReader(EventLogReader(), w, link, 0), 0);

    // Each page takes three requests in this order: the select must come before the two reads,
    // because the replies follow it.
    EXPECT_EQ(link.asked, (std::vector<Asked>{{kEventSelect, 0, 6}, {1088, 11, 4}, {1184, 20, 4},
                                             {kEventSelect, 1, 6}, {1088, 11, 4}, {1184, 20, 4},
                                             {kEventSelect, 2, 6}, {1088, 11, 4}, {1184, 20, 4}}));
    EXPECT_EQ(link.hr[kEventSelect], 2) << "the select is left at the last page";
    EXPECT_EQ(w.StatusBar->panelText(2), "Event...");

    // The low byte picks the entry and the high byte the prefix: 0xFF05 gives "S" and 0x7F05 gives
    // "DD" before the text of entry 5, while 0x1205 gets no prefix. Entry 0 has no text, so 0xFF00
    // leaves just "S".
    const char *texts[] = {"F05-Temperature High", "SF05-Temperature High", "DDF05-Temperature High",
                           "F05-Temperature High", "", "S", "DD", "E01- AC Freq High", "W01-DC  Voltage Low",
                           "F129-ZQRK Temperature High"};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(text(slotLabels(k)[0]), texts[k]) << "slot " << k;
    EXPECT_EQ(text(w.Label_EventTime0), "2024/03/10 09:30:00") << "UTC, not the PC's zone";
    EXPECT_EQ(text(w.Label_EventTime1), "") << "four zero bytes";
    EXPECT_EQ(text(w.Label_EventTime2), "") << "all ones";
    EXPECT_EQ(text(w.Label_EventTime3), "1970/01/01 00:00:01");
    EXPECT_EQ(text(w.Label_EventTime4), "1970/01/01 18:12:16") << "the high word is the high half";
    EXPECT_EQ(text(w.Label_Event10), "E01- AC Freq High");
    EXPECT_EQ(text(w.Label_EventTime10), "2024/02/27 02:13:20");
    EXPECT_EQ(text(w.Label_Event29), "W01-DC  Voltage Low");
    EXPECT_EQ(text(w.Label_EventTime29), "2024/03/10 09:30:00");
}

TEST_F(EventLogs, JapaneseListPrefixesTheSlotNumber)
{
    readertest::ShowOnlyBlocks(w, {w.Group_JapanErrorList});
    EventPageLink link;
    // The same fault code with high bytes 0x00, 0xFF and 0x7F: the first two get the prefixes G_
    // and S_, but the third, which the main log shows with "DD", counts as unknown here and gives
    // 0.
    link.logPages[0] = {{0x0005, 0xFF05, 0x0081, 0x7F05, 0, 0, 0, 0, 0, 0}, {0x65ED7D98}};
    link.logPages[2] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00D1}, {}};
    ASSERT_EQ(RunReader(JapanEventLogReader(), w, link, 0), 0);
    EXPECT_EQ(link.asked.front(), (Asked{kEventSelect, 0, 6})) << "the main log's pages";
    EXPECT_EQ(text(w.Label_Japan_E00), QString::fromUtf8("00 G_F05- 高温異常"));
    EXPECT_EQ(text(w.Label_Japan_E01), QString::fromUtf8("01 S_F05- 高温異常"));
    EXPECT_EQ(text(w.Label_Japan_E02), QString::fromUtf8("02 G_E01- 系統過周波数"));
    EXPECT_EQ(text(w.Label_Japan_E03), "03 0") << "outside the six ranges";
    EXPECT_EQ(text(w.Label_Japan_E07), "07 0") << "event word 0";
    EXPECT_EQ(text(w.Label_Japan_E29).left(9), "29 G_W01-");
    EXPECT_EQ(text(w.Label_ET00), "2024/03/10 09:30:00");
    // Only the first entry has a time; the zero time of slot 1 gives an empty text, while its
    // event text is still shown.
    EXPECT_EQ(text(w.Label_ET01), "");
}

TEST_F(EventLogs, PageEchoEachReaderAccepts)
{
    // The reader is held as a function and the block and label as member pointers, so one loop can
    // run all three logs.
    struct Case {
        const char *what;
        const ReaderDesc &(*reader)();
        VclPanel *ui::TForm_Main::*gate;
        int page;    // the page whose echo is spoilt
        int echo;
        bool accepted;
        QLabel *ui::TForm_Main::*slot; // first slot of that page
    };
    using F = ui::TForm_Main;
    // The main and Japanese logs compare only the low byte, so 0x0301 passes for page 1. The
    // extended log needs the whole word: page 1001 is 0x03E9, so both 0x00E9 and 0x13E9 are
    // refused although their low byte fits.
    const Case cases[] = {
        {"main, high byte ignored", EventLogReader, &F::Group_ErrorEvent, 1, 0x0301, true, &F::Label_Event10},
        {"main, other low byte", EventLogReader, &F::Group_ErrorEvent, 1, 0x0002, false, &F::Label_Event10},
        {"Japanese, high byte ignored", JapanEventLogReader, &F::Group_JapanErrorList, 2, 0xFF02, true,
         &F::Label_Japan_E20},
        {"extended, whole word", ExtendedEventLogReader, &F::Group_ExtendedErrorEvent, 1001, 1001, true,
         &F::Label_EventExtend10},
        {"extended, low byte alone", ExtendedEventLogReader, &F::Group_ExtendedErrorEvent, 1001, 0x00E9, false,
         &F::Label_EventExtend10},
        {"extended, other high byte", ExtendedEventLogReader, &F::Group_ExtendedErrorEvent, 1001, 0x13E9, false,
         &F::Label_EventExtend10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        readertest::ShowOnlyBlocks(w, {w.*c.gate});
        markAll();
        EventPageLink link;
        // The integer division finds the first page of the log: 1001 gives 1000, so pages 1000 to
        // 1002 are filled; pages 1 and 2 give 0.
        for (int i = 0; i < 3; ++i)
            link.logPages[(c.page / 1000) * 1000 + i] = {{0x0005}, {1}};
        link.logPages[c.page].echo = c.echo;
        ASSERT_EQ(RunReader(c.reader(), w, link, 0), 0);
        // Three requests for each of three pages make 9. A refused page loses only its times
        // request, and the reader still goes on to the next page.
        EXPECT_EQ(int(link.asked.size()), c.accepted ? 9 : 8) << "no time request for a page not shown";
        EXPECT_EQ(text(w.*c.slot) == "old", !c.accepted);
    }
}

TEST_F(EventLogs, InverterThatAlwaysShowsPageZero)
{
    readertest::ShowOnlyBlocks(w, {w.Group_ErrorEvent, w.Group_ExtendedErrorEvent, w.Group_JapanErrorList});
    markAll();
    EventPageLink link;
    link.fixedEcho = 0;
    link.logPages[0] = {{0x0005}, {1}};
    // All three readers use the same link. The extended log selects pages from 1000 on, so an echo
    // of 0 matches none of them.
    for (const ReaderDesc &(*reader)() : {EventLogReader, ExtendedEventLogReader, JapanEventLogReader})
        ASSERT_EQ(RunReader(reader(), w, link, 0), 0);
    EXPECT_EQ(text(w.Label_Event0), "F05-Temperature High");
    // The empty text shows that the slot was painted from a zero time; an untouched slot would
    // still read "old".
    EXPECT_EQ(text(w.Label_EventTime9), "");
    EXPECT_EQ(text(w.Label_Japan_E09), "09 0");
    // Pages 1 and 2 are answered with echo 0 and refused, so slots 10 to 29 stay unchanged in all
    // three panels.
    for (int n = 10; n < 30; ++n) {
        const std::vector<QLabel *> labels = slotLabels(n);
        for (QLabel *l : labels)
            EXPECT_EQ(text(l), "old") << qPrintable(l->objectName());
    }
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(text(slotLabels(n)[2]), "old") << "the extended log stays unchanged altogether";
}

TEST_F(EventLogs, BadRepliesAndTransportFailures)
{
    // Requests: 1 select 0, 2 codes 0, 3 times 0, 4 select 1, 5 codes 1,
    // 6 times 1, 7 select 2, 8 codes 2, 9 times 2.
    struct Case {
        const char *what;
        // Request numbers as the link counts them. After bad codes the times request is left out,
        // so later requests move up by one: with request 2 bad, request 3 is already the select of
        // page 1.
        std::set<int> bad, transport;
        int result, requests;
        bool text0, time0, text10, text20, time20; // painted?
    };
    // A bad reply costs only its own page and the result stays 0. A transport failure ends the
    // reader at that request with result 1, so the request count equals the number of the failed
    // request.
    const Case cases[] = {
        {"good", {}, {}, 0, 9, true, true, true, true, true},
        {"bad codes on page 0", {2}, {}, 0, 8, false, false, true, true, true},
        {"bad times on page 0", {3}, {}, 0, 9, true, false, true, true, true},
        {"bad codes on the last page", {8}, {}, 0, 8, true, true, true, false, false},
        {"bad times on the last page", {9}, {}, 0, 9, true, true, true, true, false},
        {"page write fails", {}, {4}, 1, 4, true, true, false, false, false},
        {"codes request fails", {}, {5}, 1, 5, true, true, false, false, false},
        {"times request fails", {}, {3}, 1, 3, true, false, false, false, false},
        {"last request fails", {}, {9}, 1, 9, true, true, true, true, false},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_ErrorEvent});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        markAll();
        EventPageLink link;
        // Only the first entry of each page is filled; the other slots are painted with empty
        // texts, which still count as painted below.
        for (int i = 0; i < 3; ++i)
            link.logPages[i] = {{0x0081}, {1709000000}};
        link.checkFails = c.bad;
        link.transportFails = c.transport;
        EXPECT_EQ(RunReader(EventLogReader(), w, link, 0), c.result);
        EXPECT_EQ(int(link.asked.size()), c.requests);
        // What a bad reply left unpainted no longer shows a value; what a
        // transport failure left keeps its text.
        const QString unpainted = c.transport.empty() ? QStringLiteral("??") : QStringLiteral("old");
        auto expectPainted = [&](const QLabel *l, bool painted) {
            if (painted)
                EXPECT_TRUE(text(l) != "old" && text(l) != "??") << qPrintable(l->objectName());
            else
                EXPECT_EQ(text(l), unpainted) << qPrintable(l->objectName());
        };
        expectPainted(w.Label_Event0, c.text0);
        expectPainted(w.Label_Event9, c.text0);
        expectPainted(w.Label_EventTime0, c.time0);
        expectPainted(w.Label_Event10, c.text10);
        expectPainted(w.Label_Event20, c.text20);
        // The last slot of the last page stands for the final request, so it shows whether the
        // reader got to its end.
        expectPainted(w.Label_EventTime29, c.time20);
    }
}

} // namespace
