// The three event-log panels. Each page is one select write, the page's ten
// codes behind the page echo, and the ten times; a page whose echo is not
// the page written keeps its slots, times included, and its times are not
// asked for. No label here changes colour.

#include "readers/reader_events.h"

#include "app/mainwindow.h"
#include "common/eventtexts.h"
#include "forms/vcl.h"
#include "readers/reader_maxima.h"

#include <QLabel>

#include <iterator>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint32_t kEventPageSelect = 801;
constexpr uint32_t kEventCodes = 1088; // the page echo, then ten codes
constexpr uint32_t kEventTimes = 1184; // ten 32-bit times, low word first
constexpr int kEventSlots = 30;
constexpr int kPerPage = 10;

enum class Echo { LowByte, WholeWord };
enum class Texts { English, Japanese };

struct EventLog {
    const char *name;
    BlockRef gate;
    const char *progress;
    quint16 firstPage;
    Echo echo;
    Texts texts;
    LabelRef code[kEventSlots];
    LabelRef time[kEventSlots];
};

#define PV_TEN(prefix, tens)                                                                                   \
    &F::prefix##tens##0, &F::prefix##tens##1, &F::prefix##tens##2, &F::prefix##tens##3, &F::prefix##tens##4,   \
        &F::prefix##tens##5, &F::prefix##tens##6, &F::prefix##tens##7, &F::prefix##tens##8, &F::prefix##tens##9
#define PV_SLOTS(prefix) PV_TEN(prefix, ), PV_TEN(prefix, 1), PV_TEN(prefix, 2)
#define PV_SLOTS00(prefix) PV_TEN(prefix, 0), PV_TEN(prefix, 1), PV_TEN(prefix, 2)

const EventLog kMainLog = {
    "ReadEventLog", &F::Group_ErrorEvent, "Event...", 0, Echo::LowByte, Texts::English,
    {PV_SLOTS(Label_Event)}, {PV_SLOTS(Label_EventTime)},
};
const EventLog kExtendedLog = {
    "ReadExtendedEventLog", &F::Group_ExtendedErrorEvent, "Ext. Eve...", 1000, Echo::WholeWord, Texts::English,
    {PV_SLOTS00(Label_EventExtend)}, {PV_SLOTS00(Label_EventTimeExtend)},
};
const EventLog kJapanList = {
    "ReadJapanEventLog", &F::Group_JapanErrorList, "Event...", 0, Echo::LowByte, Texts::Japanese,
    {PV_SLOTS00(Label_Japan_E)}, {PV_SLOTS00(Label_ET)},
};

#undef PV_TEN
#undef PV_SLOTS
#undef PV_SLOTS00

bool echoShowsPage(const EventLog &log, quint16 echo, quint16 page)
{
    return log.echo == Echo::WholeWord ? echo == page : (echo & 0xFF) == (page & 0xFF);
}

QString slotText(const EventLog &log, int slot, quint16 code)
{
    if (log.texts == Texts::English)
        return FaultText(code >> 8, code & 0xFF);
    return QStringLiteral("%1 ").arg(slot, 2, 10, QLatin1Char('0')) + JapanEventText(code, 0);
}

ReaderDesc makeEventLogReader(const EventLog &log)
{
    ReaderDesc d = DescribeReader(log.name, log.gate, QString::fromLatin1(log.progress));
    for (int i = 0; i < kEventSlots / kPerPage; ++i) {
        const quint16 page = quint16(log.firstPage + i);
        const int first = kPerPage * i;
        // Pass.flag: this page's codes were accepted, so its times are asked for.
        Step codes = ReadIR(kEventCodes, 1 + kPerPage).then([&log, page, first](Pass &p, const Reply &r) {
            if (!echoShowsPage(log, r.word(0), page))
                return;
            p.flag = true;
            for (int k = 0; k < kPerPage; ++k)
                vcl::setCaption(p.w.*log.code[first + k], slotText(log, first + k, r.word(k + 1)));
        });
        codes.selectRegister = kEventPageSelect;
        codes.page = page;
        d.steps.push_back(Run([](Pass &p) { p.flag = false; }));
        d.steps.push_back(codes);
        d.steps.push_back(ReadIR(kEventTimes, 2 * kPerPage)
                              .onlyIf([](const Pass &p) { return p.flag; })
                              .then([&log, first](Pass &p, const Reply &r) {
                                  for (int k = 0; k < kPerPage; ++k)
                                      vcl::setCaption(p.w.*log.time[first + k],
                                                      RecordTimeText(r.word(2 * k), r.word(2 * k + 1)));
                              }));
    }
    d.painted = {
        // Every code at the first and the last slot's number.
        {{std::begin(log.code), std::end(log.code)},
         [&log] {
             QStringList texts;
             for (const int slot : {0, kEventSlots - 1})
                 for (int code = 0; code <= 0xFFFF; ++code)
                     texts << slotText(log, slot, quint16(code));
             texts.removeDuplicates();
             return texts;
         }},
        {{std::begin(log.time), std::end(log.time)}, [] { return TextsAtPairEnds(RecordTimeOf); }},
    };
    return d;
}

} // namespace

PV_READER(EventLog, makeEventLogReader, kMainLog)
PV_READER(ExtendedEventLog, makeEventLogReader, kExtendedLog)
PV_READER(JapanEventLog, makeEventLogReader, kJapanList)

} // namespace pv::readers
