// Feature settings of the inverter: the dark-current function (PRO EL mode),
// the two emergency power-off inputs, the K340 derating type and the three
// shadow-MPPT time slots.

#include "readers/reader_servicepages.h"
#include "readers/reader_energy.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QLabel>
#include <QRadioButton>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Looked up by code and not by position, since 10 to 14 have no text.
constexpr CodeText kDarkStateTexts[] = {
    {0, "Dark Current Disable"},
    {1, "Dark Current Standby for Night"},
    {2, "Dark Current Standby for Power On"},
    {3, "Dark Current Softstart"},
    {4, "String Current Softstart(Uneven)"},
    {5, "String Number Error"},
    {6, "Dark Current achieve setting"},
    {7, "PV Panel abnormal"},
    {8, "Power On time up"},
    {9, "CS Communication Fail"},
    {15, "Other Fail"},
    {16, "No support Dark current Function"},
};
// A code without an entry, such as 12, is shown as a number behind the prefix, so a new state
// stays visible.
constexpr TextTable kDarkStates{kDarkStateTexts, Outside::Number, "Unknown:"};

struct TimeRadio {
    quint16 seconds;
    RadioRef radio;
};
// The block read knows the first three; the register read after it all six.
constexpr TimeRadio kPowerOnTimes[] = {
    {600, &F::Radio_DarkCurrentTime10Min},  {1200, &F::Radio_DarkCurrentTime20Min},
    {1800, &F::Radio_DarkCurrentTime30Min}, {3600, &F::Radio_DarkCurrentTime60Min},
    {5400, &F::Radio_DarkCurrentTime90Min}, {7200, &F::Radio_DarkCurrentTime120Min},
};
// Counts from the start of kPowerOnTimes, so the 10, 20 and 30 minute entries must stay in front;
// reordering the table would change which times the block read recognises.
constexpr int kBlockKnownTimes = 3;

// Checks the radio of that power-on time among the first `known`; any other
// value changes nothing.
void checkPowerOnTime(TForm_Main &w, quint16 seconds, int known)
{
    // The caller must keep known within the table's six entries, as nothing here checks it. No two
    // entries share a time, so at most one radio gets checked.
    for (int i = 0; i < known; ++i)
        if (kPowerOnTimes[i].seconds == seconds)
            vcl::setChecked(w.*kPowerOnTimes[i].radio, true);
}

// Takes a 32-bit pair and widens it for RuntimeText. Having it as a function of one argument lets
// the read step and the painted list share the same formatting.
QString darkCurrentRuntime(quint32 seconds)
{
    return RuntimeText(qint64(seconds));
}

ReaderDesc makeDarkCurrent()
{
    ReaderDesc d = DescribeReader("ReadDarkCurrent", &F::Group_DarkCurrent, QStringLiteral("Dark C..."));
    // Word 4 of the first block is register 48980, the one the third step reads again. A time of
    // 3600 therefore changes no radio in the first step and checks the 60 minute radio in the
    // third.
    d.steps = {
        ReadHR(48976, 5)
            .paint({TableField(1, &F::Label_DarkCurrentState, kDarkStates),
                    RawField(2, &F::Label_DarkCurrentStringSelect).paintBlue(),
                    FixedScaleField(3, &F::Label_DarkCurrentStringCurrent, Value::Signed, 100, " A").paintBlue()})
            .show({WordBits(0, 0x0001, &F::Radio_DarkCurrentEnable, &F::Radio_DarkCurrentDisable),
                   WordBits(0, 0x0002, &F::Radio_DarkCurrentPowerON, &F::Radio_DarkCurrentPowerOFF)})
            .then([](Pass &p, const Reply &r) { checkPowerOnTime(p.w, r.word(4), kBlockKnownTimes); }),
        ReadIR(49255, 4)
            .paint({Field{&F::Label_DarkCurrentEnergy, 0, Value::Pair, Text::TimesScale, ScaleOf::Fixed, 10}})
            .then([](Pass &p, const Reply &r) {
                // Words 0 and 1 of this reply hold the energy, words 2 and 3 the seconds of
                // runtime.
                vcl::setCaption(p.w.Label_DarkCurrentRuntime, darkCurrentRuntime(r.pair(2)));
            }),
        ReadHR(48980, 1).then([](Pass &p, const Reply &r) {
            checkPowerOnTime(p.w, r.word(0), int(std::size(kPowerOnTimes)));
        }),
    };
    d.painted = {{{&F::Label_DarkCurrentRuntime}, [] { return TextsAtPairEnds(darkCurrentRuntime); }}};
    return d;
}

constexpr CodeText kEpoTexts[] = {{0, "Normal Close"}};
// Only 0 has its own text; each other value, not just 1, reads "Normal Open".
constexpr TextTable kEpoModes{kEpoTexts, Outside::Text, "Normal Open"};

ReaderDesc makeEpo()
{
    ReaderDesc d = DescribeReader("ReadEpo", &F::Group_EPO, QStringLiteral("EPO..."));
    // The two inputs sit in neighbouring registers, 33603 and 33604, and use the same text table.
    d.steps = {ReadHR(33603, 2).paint({TableField(0, &F::Label_EPO1_Mode, kEpoModes).paintBlue(),
                                       TableField(1, &F::Label_EPO2_Mode, kEpoModes).paintBlue()})};
    return d;
}

ReaderDesc makeDeratingType()
{
    ReaderDesc d = DescribeReader("ReadDeratingType", &F::Group_K340TR_DeratingType, QStringLiteral("340D..."));
    d.steps = {ReadHR(33599, 1).paint({RawField(0, &F::Label_K340TR_DeratingType).paintBlue()})};
    return d;
}

constexpr CodeText kSlotStateTexts[] = {{0, "OFF"}, {1, "ON"}};
// Used with a one-bit mask, so no code other than 0 and 1 reaches it.
constexpr TextTable kSlotStates{kSlotStateTexts};

// Counts half hours from midnight: 19 gives "09:30". Hours are not limited to 23, which the end of
// a slot relies on.
QString halfHour(int halves)
{
    const int hour = halves / 2;
    return QStringLiteral("%1%2:%3").arg(hour / 10).arg(hour % 10).arg(halves % 2 ? "30" : "00");
}

} // namespace

// Bit 15 says the slot is on, bits 8 to 14 hold the start and bits 0 to 7 the length, both in half
// hours. 0x9204 has start 18 and length 4, which gives "09:00 ~ 11:00".
QString ShadowMpptTimeText(quint16 window)
{
    // A slot that is off gives an empty text, which also clears the time an earlier read left on
    // the label.
    if (!(window & 0x8000))
        return QString();
    // Drops the on bit; left in, it would add 128 half hours, or 64 hours, to the start.
    const int start = (window >> 8) & 0x7F;
    const int length = window & 0xFF;
    // The end is not wrapped at midnight: 23:00 and two hours is 25:00.
    return halfHour(start) + QStringLiteral(" ~ ") + halfHour(start + length);
}

namespace {

struct Slot {
    uint32_t reg;
    LabelRef mode, time, period;
};
// The slots lie four registers apart, but two are read for each. The table must outlive the
// reader, because the steps keep references to its entries.
const Slot kFeatureSlots[] = {
    {48432, &F::Label_ShadowMPPT_Mode1, &F::Label_ShadowMPPT_Time1, &F::Label_ShadowMPPT_Period1},
    {48436, &F::Label_ShadowMPPT_Mode2, &F::Label_ShadowMPPT_Time2, &F::Label_ShadowMPPT_Period2},
    {48440, &F::Label_ShadowMPPT_Mode3, &F::Label_ShadowMPPT_Time3, &F::Label_ShadowMPPT_Period3},
};

ReaderDesc makeShadowMppt()
{
    ReaderDesc d = DescribeReader("ReadShadowMppt", &F::Group_ShadowMPPT, QStringLiteral("Shadow..."));
    for (const Slot &slot : kFeatureSlots) {
        // Mode and time come from the same word: the table field takes bit 15 alone, and the
        // lambda below decodes the whole word. The second word is the period in minutes.
        d.steps.push_back(
            ReadHR(slot.reg, 2)
                .paint({TableField(0, slot.mode, kSlotStates, 0x1, 15).paintBlue(),
                        IntField(1, slot.period, " min").paintBlue()})
                .then([&slot](Pass &p, const Reply &r) {
                    vcl::setCaption(p.w.*slot.time, ShadowMpptTimeText(r.word(0)));
                    // The time is set by hand and not through a field, so it needs its own blue to
                    // match the mode and the period.
                    vcl::setFontColor(p.w.*slot.time, vcl::clBlue);
                }));
    }
    return d;
}

} // namespace

PV_READER(DarkCurrent, makeDarkCurrent)
PV_READER(Epo, makeEpo)
PV_READER(DeratingType, makeDeratingType)
PV_READER(ShadowMppt, makeShadowMppt)

} // namespace pv::readers
