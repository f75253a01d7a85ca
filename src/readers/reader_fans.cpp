// The fan blocks: which fans failed (the colour of 64 labels), fan reverse
// with its schedule and last run, the fan test with its duty (kept for the
// executor's fan-test command) and the fan-noise limit.

#include "readers/reader_servicepages.h"
#include "readers/reader_derating.h"

#include "app/mainwindow.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Pastes label names together: ten with the tens digit a, then six with b. Kind Int with 0 and 1
// gives Label_FanInt00 to Label_FanInt09 and Label_FanInt10 to Label_FanInt15, in that order.
#define PV_FAN16(kind, a, b)                                                                                          \
    &F::Label_Fan##kind##a##0, &F::Label_Fan##kind##a##1, &F::Label_Fan##kind##a##2, &F::Label_Fan##kind##a##3,      \
        &F::Label_Fan##kind##a##4, &F::Label_Fan##kind##a##5, &F::Label_Fan##kind##a##6, &F::Label_Fan##kind##a##7,  \
        &F::Label_Fan##kind##a##8, &F::Label_Fan##kind##a##9, &F::Label_Fan##kind##b##0, &F::Label_Fan##kind##b##1,  \
        &F::Label_Fan##kind##b##2, &F::Label_Fan##kind##b##3, &F::Label_Fan##kind##b##4, &F::Label_Fan##kind##b##5

// Word 0 holds fans 0 to 15, word 1 fans 16 to 31 (labels numbered alike).
const LabelRef kInt0[16] = {PV_FAN16(Int, 0, 1)};
const LabelRef kExt0[16] = {PV_FAN16(Ext, 0, 1)};
// Written out because 16 to 31 spans three tens digits, which the macro's ten-and-six pattern
// cannot produce. Position i stands for fan 16 + i, so the order must not change.
const LabelRef kInt1[16] = {&F::Label_FanInt16, &F::Label_FanInt17, &F::Label_FanInt18, &F::Label_FanInt19,
                            &F::Label_FanInt20, &F::Label_FanInt21, &F::Label_FanInt22, &F::Label_FanInt23,
                            &F::Label_FanInt24, &F::Label_FanInt25, &F::Label_FanInt26, &F::Label_FanInt27,
                            &F::Label_FanInt28, &F::Label_FanInt29, &F::Label_FanInt30, &F::Label_FanInt31};
const LabelRef kExt1[16] = {&F::Label_FanExt16, &F::Label_FanExt17, &F::Label_FanExt18, &F::Label_FanExt19,
                            &F::Label_FanExt20, &F::Label_FanExt21, &F::Label_FanExt22, &F::Label_FanExt23,
                            &F::Label_FanExt24, &F::Label_FanExt25, &F::Label_FanExt26, &F::Label_FanExt27,
                            &F::Label_FanExt28, &F::Label_FanExt29, &F::Label_FanExt30, &F::Label_FanExt31};
#undef PV_FAN16

ReaderDesc makeFanFail()
{
    // This reader shows no numbers; it changes label colours alone, alarm red for a failed fan and
    // the button-face colour otherwise.
    ReaderDesc d = DescribeReader("ReadFanFail", &F::Group_FanFail, QStringLiteral("Fan Fail..."));
    Step read = ReadIR(53297, 4);
    // Words 0 and 1 belong to the internal fans and words 2 and 3 to the external ones, so each
    // table must stay with its own word number.
    read.colour(BitColours(0, kInt0, kAlarmRed, vcl::clBtnFace))
        .colour(BitColours(1, kInt1, kAlarmRed, vcl::clBtnFace))
        .colour(BitColours(2, kExt0, kAlarmRed, vcl::clBtnFace))
        .colour(BitColours(3, kExt1, kAlarmRed, vcl::clBtnFace));
    d.steps = {read};
    return d;
}

// Word 0 of the fan-clean block packs four things: bits 0 to 5 the set time, bits 6 to 11 the
// manual countdown, bit 13 the schedule and bit 14 the manual start.
constexpr quint16 kScheduledBit = 0x2000;
constexpr quint16 kManualBit = 0x4000;
// Six bits, so a time runs from 0 to 63. The mask serves both times, the countdown after a shift
// by 6: 0x614A gives 10 seconds set, 5 seconds left and both switches on.
constexpr quint16 kSecondsMask = 0x3F;

ReaderDesc makeFanCleanMode()
{
    ReaderDesc d = DescribeReader("ReadFanCleanMode", &F::Group_FanCleanMode, QStringLiteral("Fan cle..."));
    // One read of four words serves the whole block: word 0 the packed switches and times, word 1
    // the repeat cycle in days, words 2 and 3 the last run.
    d.steps = {ReadHR(25428, 4)
                   .paint({BitsField(0, &F::Label_FanCleanTimerSet, kSecondsMask, 0, " Sec").paintBlue(),
                           BitsField(0, &F::Label_FanManualCleanCountdown, kSecondsMask, 6, " Sec"),
                           IntField(1, &F::Label_FanReverse_RepeatCycle, " Day")
                               .paintBlue()})
                   .show({WordBits(0, kScheduledBit, &F::Radio_FanAutoCleanON, &F::Radio_FanAutoCleanOFF),
                          WordBits(0, kManualBit, &F::Radio_FanManualCleanStartON, &F::Radio_FanManualCleanStartOFF)})
                   .then([](Pass &p, const Reply &r) {
                       // Takes words 2 and 3 together as one 32-bit value; the text comes from the
                       // derating reader's formatter, which the painted list below uses as well.
                       vcl::setCaption(p.w.Label_FanReverse_LastTime, DeratingStartText(r.pair(2)));
                   })};
    // The time is held as a derating record's start is.
    d.painted = {{{&F::Label_FanReverse_LastTime}, [] { return TextsAtPairEnds(DeratingStartText); }}};
    return d;
}

// The top bit is the on switch in both the fan-test and the fan-noise word, and the value sits in
// the bits below it.
constexpr quint16 kOnBit = 0x8000;

ReaderDesc makeFanTest()
{
    ReaderDesc d = DescribeReader("ReadFanTest", &F::Group_FanTest, QStringLiteral("Fan Test..."));
    // The duty is the low byte and the switch is bit 15, so 0x8032 means on with a duty of 50. The
    // cache takes the same low byte without the switch, and keeps its old value when no valid
    // reply comes.
    d.steps = {ReadHR(807, 1)
                   .paint({BitsField(0, &F::Label_FanDuty, 0xFF).paintBlue()})
                   .show({WordBits(0, kOnBit, &F::Radio_FanON, &F::Radio_FanOFF)})
                   .then([](Pass &p, const Reply &r) { p.w.FanDutyCache = r.lowByte(0); })};
    return d;
}

ReaderDesc makeFanNoiseCtrl()
{
    ReaderDesc d = DescribeReader("ReadFanNoiseCtrl", &F::Group_FanNoiseCtrl, QStringLiteral("Fan Noi..."));
    // The mask 0x7FFF removes just the on bit, so 0x8028 shows 40 % with the ON radio chosen.
    // Without the mask the switch would add 32768 to the level.
    d.steps = {ReadHR(25426, 1)
                   .paint({BitsField(0, &F::Label_FanNoiseCtrl_Level, 0x7FFF, 0, " %").paintBlue()})
                   .show({WordBits(0, kOnBit, &F::Radio_FanNoiseCtrl_ON, &F::Radio_FanNoiseCtrl_OFF)})};
    return d;
}

} // namespace

PV_READER(FanFail, makeFanFail)
PV_READER(FanCleanMode, makeFanCleanMode)
PV_READER(FanTest, makeFanTest)
PV_READER(FanNoiseCtrl, makeFanNoiseCtrl)

} // namespace pv::readers
