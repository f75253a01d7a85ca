// The protection error counters: the counter the combo box selected, and the
// monitor of three counters that remembers the highest total it saw and
// stamps a rise with the inverter's clock at the moment it saw it.

#include "readers/reader_errorcounts.h"

#include "app/mainwindow.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "platform/clock.h"

#include <QLabel>

#include <iterator>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// The reply from 24240 holds 16 words: word 0 the select, word 1 the total, then the seven records
// as day and count in turn, days in words 2, 4 .. 14 and counts in words 3, 5 .. 15.
constexpr uint32_t kCounterSelect = 24240;
// The register after the select, so the monitor's one-word read gets the same value the first
// reader finds in word 1 of its block.
constexpr uint32_t kCounterTotal = 24241;
constexpr uint32_t kInverterClock = 1033; // year, month, day, hour, minute, second
constexpr int kErrorRecords = 7;
// The pass that sees the rise counts as the first of the 20, because the counter is set and
// lowered in the same step.
constexpr int kHighlightPasses = 20;
// The inverter needs the time to put the selected counter behind the window.
constexpr int kSelectSettleMs = 200;

// The lookup goes by position; the number inside each text is only part of the caption. A
// reordered entry would name the wrong counter.
constexpr const char *kCounterNames[] = {
    "0: OOCP",         "1: IOCP",         "2: UacDip",       "3: DiffIac",        "4: LVRT",
    "5: Reserved1",    "6: IodcR",        "7: IodcS",        "8: IodcT",          "9: IodcTotal",
    "10 :F13",         "11: F26",         "12: F28",         "13: F29",           "14: CTtest",
    "15: INV_FAIL",    "16: BOOST_FAIL",  "17: FAT_ARC",     "18: Ext_FanFail",   "19: Int_FanFail",
    "20: AC_Relay",    "21: Reserved3",   "22: Reserved4",   "23: Reserved5",
};
// A forgotten entry would shift the names behind it, so a changed length stops the build. A
// changed order is not noticed here.
static_assert(std::size(kCounterNames) == 24);

constexpr LabelRef kRecordDays[kErrorRecords] = {
    &F::Label_ErrorCount_Date0, &F::Label_ErrorCount_Date1, &F::Label_ErrorCount_Date2, &F::Label_ErrorCount_Date3,
    &F::Label_ErrorCount_Date4, &F::Label_ErrorCount_Date5, &F::Label_ErrorCount_Date6,
};
constexpr LabelRef kRecordCounts[kErrorRecords] = {
    &F::Label_ErrorCount0, &F::Label_ErrorCount1, &F::Label_ErrorCount2, &F::Label_ErrorCount3,
    &F::Label_ErrorCount4, &F::Label_ErrorCount5, &F::Label_ErrorCount6,
};

// The position of an entry in kWatched is also its index in lastTotal and highlight of
// ErrorCountMonitorState, so the table and those arrays must keep the same order and length.
struct Watched {
    quint16 select;
    LabelRef name, total, latest;
};
constexpr Watched kWatched[3] = {
    {0, &F::Label_ErrorCount_Name_OOCP, &F::Label_ErrorCount_TotalCount_OOCP, &F::Label_ErrorCount_LatestTime_OOCP},
    {2, &F::Label_ErrorCount_Name_VacDIP, &F::Label_ErrorCount_TotalCount_VacDIP,
     &F::Label_ErrorCount_LatestTime_VacDIP},
    {4, &F::Label_ErrorCount_Name_LVRT, &F::Label_ErrorCount_TotalCount_LVRT, &F::Label_ErrorCount_LatestTime_LVRT},
};

ReaderDesc makeErrorCountReader()
{
    ReaderDesc d = DescribeReader("ReadErrorCount", &F::Group_ErrorCount, QStringLiteral("Err Count..."));
    Step counter = ReadHR(kCounterSelect, 16).endOnBadReply().paint({RawField(1, &F::Label_ErrorCount_Total)});
    for (int j = 0; j < kErrorRecords; ++j)
        counter.paint({RawField(3 + 2 * j, kRecordCounts[j])});
    // Runs on the same reply that fills the counts. Day j sits one word before count j: record 6
    // has its day in word 14 and its count in word 15, the last of the reply.
    counter.then([](Pass &p, const Reply &r) {
        for (int j = 0; j < kErrorRecords; ++j)
            vcl::setCaption(p.w.*kRecordDays[j], FormatDayNumber(r.word(2 + 2 * j)));
        // The select's high byte is not part of the index.
        vcl::setCaption(p.w.Label_ErrorCountIndex, ErrorCounterName(r.lowByte(0)));
        vcl::setFontColor(p.w.Label_ErrorCountIndex, vcl::clBlue);
    });
    d.steps = {counter};
    d.painted = {
        {{std::begin(kRecordDays), std::end(kRecordDays)}, [] { return TextsAtWordEnds(FormatDayNumber); }},
        {{&F::Label_ErrorCountIndex},
         [] {
             // The index comes from one byte, so 256 texts cover what the label can show: the 24
             // names, then "24" to "255".
             QStringList texts;
             for (int index = 0; index <= 0xFF; ++index)
                 texts << ErrorCounterName(index);
             return texts;
         }},
    };
    return d;
}

// "YYYY/MM/DD hh:mm:ss" from the six calendar fields.
QString clockText(const Reply &r)
{
    return FormatCalendarDate(r.word(0), r.word(1), r.word(2)) + u' ' + FormatClockTime(r.word(3), r.word(4), r.word(5));
}

// Pass.count per counter: 0 no valid total, 1 a valid total, 2 a rise.
void appendWatched(ReaderDesc &d, int c)
{
    // Refers into the constexpr table, which lives as long as the program, so the step lambdas may
    // keep the reference after this function has returned.
    const Watched &watched = kWatched[c];
    // Clears what the counter before left in count. If the total then gets no valid reply, count
    // stays 0 and both the clock read and the colour step are skipped.
    d.steps.push_back(Run([](Pass &p) { p.count = 0; }));
    // Must come before the settling wait and the read, or the total would belong to the counter
    // selected earlier.
    d.steps.push_back(WriteHR(kCounterSelect, watched.select));
    // Plain: the window handles no messages meanwhile.
    d.steps.push_back(Run([](Pass &) { clock().sleepMs(kSelectSettleMs); }));
    d.steps.push_back(ReadHR(kCounterTotal, 1).then([c, &watched](Pass &p, const Reply &r) {
        const qint32 total = r.word(0);
        vcl::setCaption(p.w.*watched.total, QString::number(total));
        ErrorCountMonitorState &state = ErrorCountMonitor();
        p.count = 1;
        // Only a strictly higher total is a rise: after 5, the totals 5 and 3 change nothing and 6
        // does. As lastTotal starts at 0, the first nonzero total after program start counts as a
        // rise too.
        if (total > state.lastTotal[c]) {
            state.lastTotal[c] = total;
            p.count = 2;
        }
    }));
    d.steps.push_back(ReadIR(kInverterClock, 6)
                          .onlyIf([](const Pass &p) { return p.count == 2; })
                          .then([&watched](Pass &p, const Reply &r) {
                              vcl::setCaption(p.w.*watched.latest, clockText(r));
                          }));
    d.steps.push_back(Run([c, &watched](Pass &p) {
                          ErrorCountMonitorState &state = ErrorCountMonitor();
                          QLabel *name = p.w.*watched.name;
                          if (p.count == 2) {
                              state.highlight[c] = kHighlightPasses;
                              vcl::setFontColor(name, vcl::clRed);
                          }
                          // Stops at -1, which paints black as any value below 0 does.
                          if (state.highlight[c] >= 0)
                              --state.highlight[c];
                          // Traced from a rise: 20 is lowered to 19 in the same pass, reaches 0 in
                          // the 20th pass with the name still red, and -1 in the 21st, which
                          // paints it black. A new rise on the way starts again at 20.
                          if (state.highlight[c] < 0)
                              vcl::setFontColor(name, vcl::clBlack);
                      }).onlyIf([](const Pass &p) { return p.count != 0; }));
}

ReaderDesc makeErrorCountMonitorReader()
{
    ReaderDesc d = DescribeReader("ReadErrorCountMonitor", &F::Group_ErrorCountMoveON, QStringLiteral("ECMO..."));
    for (int c = 0; c < int(std::size(kWatched)); ++c) {
        appendWatched(d, c);
        d.painted.push_back({{kWatched[c].total}, [] { return TextsAtWordEnds([](quint16 v) { return QString::number(v); }); }});
        d.painted.push_back({{kWatched[c].latest}, [] { return Joined(CalendarDates(), Joined({QStringLiteral(" ")}, ClockTimes())); }});
    }
    return d;
}

} // namespace

QString ErrorCounterName(int index)
{
    // Callers pass a whole byte, so indexes past the table do occur; they give the bare number, 24
    // as "24".
    if (index >= 0 && index < int(std::size(kCounterNames)))
        return QString::fromLatin1(kCounterNames[index]);
    return QString::number(index);
}

ErrorCountMonitorState &ErrorCountMonitor()
{
    // Built with zeros at the first call and shared by the callers from then on, which is how
    // totals and highlights last from one pass to the next.
    static ErrorCountMonitorState state;
    return state;
}

PV_READER(ErrorCount, makeErrorCountReader)
PV_READER(ErrorCountMonitor, makeErrorCountMonitorReader)

} // namespace pv::readers
