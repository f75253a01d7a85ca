// The operating status block of the main page, and three switch blocks:
// night mode and rapid shut-down (one bit of one register each, shown as a
// pair of radio buttons) and the Wi-Fi module's countdown and enable bit.

#include "readers/reader_status.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Describes the status block and the three switch blocks, and turns raw state codes and watts into
// their captions. Plain values are painted by fields, while values that need the form's state or a
// decision are handled in a then step. For labels written that way, the painted list gives the
// texts they can show, built with the same text functions so that the two agree. The status steps
// depend on their order, since two of them write the same lock label.
struct StateText {
    int code;
    const char *text;
};

// Codes 5 and 7 have no entry, so in this state they read "Unknown(5)" and "Unknown(7)".
constexpr StateText kStates0[] = {
    {0, "Check DC"}, {1, "Countdown"},   {2, "On Grid"},        {3, "No Dc"},
    {4, "Alarm"},    {6, "Stand alone"}, {8, "Check PV Power"},
};

// Several codes share a text; the code appended to the caption keeps them apart, as in "Check
// DC(0)" and "Check DC(4)".
constexpr StateText kStates1[] = {
    {0, "Check DC"},
    {4, "Check DC"},
    {7, "OFF"},
    {8, "Countdown"},
    {10, "Relay Test"},
    {11, "Solar2 soft-start"},
    {13, "Solar2 soft-start"},
    {15, "Solar2 MPPT "},
    {17, "Solar2 MPPT "},
    {21, "Solar1 soft-start"},
    {23, "Solar1 soft-start"},
    {25, "Solar1 MPPT"},
    {27, "Solar1 MPPT"},
    {31, "Parallel MPPT"},
    {33, "Parallel MPPT"},
    {45, "Parallel MPPT"},
    {35, "Separate MPPT"},
    {37, "Separate MPPT"},
    {39, "Separate MPPT"},
    {41, "Separate MPPT"},
    {43, "Pseudo Para. MPPT"},
    {47, "Fixed Inv. Curr."},
    {49, "Italy self-test"},
    {50, "Stop"},
    {128, "Stop mode"},
    {129, "Count Down"},
    {130, "Soft-start"},
    {131, "Voltage mode"},
};

// The first match wins and the search is linear, so a table need not be sorted (45 stands before
// 35) but must not repeat a code. The size is deduced from the array, so entries can be added
// freely.
template <size_t N>
QString lookUp(const StateText (&table)[N], int code)
{
    for (const StateText &s : table)
        if (s.code == code)
            return QString::fromLatin1(s.text);
    return QStringLiteral("Unknown");
}

// The coil's state goes both to the switch on the form and to RemoteOn, which keeps it as 1 or 0.
void showRemote(Pass &p, const Reply &r)
{
    const bool on = r.singleCoilOn();
    p.w.ShowRemoteSwitch(on);
    p.w.RemoteOn = on ? 1 : 0;
}

// Compared with the whole word, not as a bit: 1025 leaves the box unchecked.
constexpr quint16 kConstVoltOn = 1024;

QString maxPowerCaption(qint32 watts)
{
    return MaxPowerText(watts) + QStringLiteral(" W");
}

// Each state's texts with its codes, and a code no table knows at a word's ends.
QStringList stateTexts()
{
    std::vector<int> codes(WordEnds().begin(), WordEnds().end());
    for (const StateText &s : kStates0)
        codes.push_back(s.code);
    for (const StateText &s : kStates1)
        codes.push_back(s.code);
    // Every code is tried in both states, because one table may know it and the other not: 6 gives
    // "Stand alone(6)" in state 0 and "Unknown(6)" in state 1.
    QStringList texts;
    for (const int state : {0, 1})
        for (const int code : codes)
            texts << OperatingStateText(state, code);
    texts.removeDuplicates();
    return texts;
}

// The word is multiplied by the form's power scale in unsigned arithmetic: 1250 at scale 100 is
// 125000, shown as "125,000 W".
void showMaxPower(Pass &p, const Reply &r)
{
    const qint32 watts = qint32(quint32(r.word(0)) * quint32(p.w.PowerScale));
    vcl::setCaption(p.w.Label_MaxPower, maxPowerCaption(watts));
    vcl::setFontColor(p.w.Label_MaxPower, vcl::clBlue);
}

ReaderDesc makeStatus()
{
    ReaderDesc d = DescribeReader("ReadStatus", &F::Group_Status, QStringLiteral("Status..."));
    d.steps = {
        ReadCoils(24576, 1).then(showRemote),
        ReadIR(1048, 2)
            .paint({IntField(1, &F::Label_ReclosureT, " s")})
            .then([](Pass &p, const Reply &r) {
                // The reply holds only the code; the table is chosen by the InverterState the form
                // holds at this moment.
                vcl::setCaption(p.w.Label_InvStatus, OperatingStateText(p.w.InverterState, r.word(0)));
            }),
        ReadHR(825, 5)
            .paint({FixedScaleField(4, &F::Label_ConstVolt, Value::Word, 10, "V").paintBlue()})
            .then([](Pass &p, const Reply &r) { vcl::setChecked(p.w.Check_ConstVolt, r.word(0) == kConstVoltOn); }),
        ReadHR(33595, 1).then(showMaxPower),
        // Either register reports the lock; the second only ever adds it.
        ReadHR(25411, 1).then([](Pass &p, const Reply &r) {
            // Only bit 0 counts, so 3 locks and 2 does not. A clear bit empties the label and
            // removes an earlier "Lock", so this step has to come before the one that can only add
            // it.
            vcl::setCaption(p.w.Label_WarningOccur, (r.lowByte(0) & 1) ? QStringLiteral("Lock") : QString());
        }),
        ReadHR(48384, 1).then([](Pass &p, const Reply &r) {
            if (r.word(0) == 1)
                vcl::setCaption(p.w.Label_WarningOccur, QStringLiteral("Lock"));
        }),
    };
    d.painted = {
        {{&F::Label_InvStatus}, stateTexts},
        {{&F::Label_WarningOccur}, [] { return QStringList{"Lock"}; }},
        {{&F::Label_MaxPower},
         [] {
             QStringList texts;
             // Repeats the arithmetic of showMaxPower for each possible scale; change both
             // together.
             for (const int scale : PossibleScales(ScaleOf::Power))
                 texts << TextsAtWordEnds([scale](quint16 v) { return maxPowerCaption(qint32(quint32(v) * quint32(scale))); });
             texts.removeDuplicates();
             return texts;
         }},
    };
    return d;
}

using RadioRef = QRadioButton *ui::TForm_Main::*;

// One bit of one holding register as a pair of radio buttons.
struct BitSwitch {
    const char *name;
    BlockRef gate;
    const char *progress;
    uint32_t reg;
    quint16 mask;
    // The button chosen when the masked bit is 1, then the one for 0.
    RadioRef set, clear;
};

constexpr BitSwitch kNightMode = {"ReadNightMode", &F::Group_NightMode, "Night M...", 48158, 0x40,
                                  &F::Radio_NightModeON, &F::Radio_NightModeOFF};
constexpr BitSwitch kRapidShutdown = {"ReadRapidShutdown", &F::Group_RapidShutdown, "Rapid...", 48173, 0x08,
                                      &F::Radio_RapidShutdownON, &F::Radio_RapidShutdownOFF};

// Shared by both switches; PV_READER passes the matching BitSwitch as its third argument.
ReaderDesc makeBitSwitch(const BitSwitch &s)
{
    ReaderDesc d = DescribeReader(s.name, s.gate, QString::fromLatin1(s.progress));
    d.steps = {ReadHR(s.reg, 1).show({WordBits(0, s.mask, s.set, s.clear)})};
    return d;
}

constexpr quint16 kWifiOnBit = 0x40;

ReaderDesc makeWifiFunction()
{
    ReaderDesc d = DescribeReader("ReadWifiFunction", &F::Group_WifiFunction, QStringLiteral("Wifi F..."));
    d.steps = {
        ReadHR(60753, 1).paint({IntField(0, &F::Label_WifiCountdown, " sec")}),
        ReadHR(60417, 1).then([](Pass &p, const Reply &r) {
            // Other bits are ignored: 0x41 is ON, 0x01 is OFF.
            const bool on = (r.word(0) & kWifiOnBit) == kWifiOnBit;
            vcl::setCaption(p.w.Label_WifiEnabled, on ? QStringLiteral("ON") : QStringLiteral("OFF"));
        }),
    };
    d.painted = {{{&F::Label_WifiEnabled}, [] { return QStringList{"ON", "OFF"}; }}};
    return d;
}

} // namespace

// A state other than 0 or 1 has no table and leaves just the code, such as "(5)".
QString OperatingStateText(int inverterState, int code)
{
    QString text;
    if (inverterState == 0)
        text = lookUp(kStates0, code);
    else if (inverterState == 1)
        text = lookUp(kStates1, code);
    return text + QStringLiteral("(%1)").arg(code);
}

QString MaxPowerText(qint32 watts)
{
    // Exactly 1000 stays "1000"; grouping starts at 1001, which gives "1,001". Negative values
    // also take this branch.
    if (watts <= 1000)
        return QString::number(watts);
    // Padding the remainder to three digits makes 5005 "5,005" rather than "5,5". There is only
    // one separator, so 1234567 becomes "1234,567".
    return QStringLiteral("%1,%2").arg(watts / 1000).arg(watts % 1000, 3, 10, QLatin1Char('0'));
}

PV_READER(Status, makeStatus)
PV_READER(NightMode, makeBitSwitch, kNightMode)
PV_READER(RapidShutdown, makeBitSwitch, kRapidShutdown)
PV_READER(WifiFunction, makeWifiFunction)

} // namespace pv::readers
