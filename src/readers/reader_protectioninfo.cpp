// The protection functions besides the trip settings: insulation monitoring
// with the measured leakage resistances, ground (residual) current with the
// residual-current monitor's readings, DC injection, the disconnection on
// loss of communication and the two dry-contact modes. Each switch is a pair
// of radio buttons; the setting labels turn blue so that a value written
// from the page is seen to take effect.

#include "readers/reader_protectioninfo.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QLabel>
#include <QRadioButton>

#include <array>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;
using RadioRef = QRadioButton *ui::TForm_Main::*;

// Where the present leakage resistances come from, by the profile's inverter
// state; any other state shows none.
constexpr int kLeakageFromMeasurement = 0;
constexpr int kLeakageFromDebugPage = 1;
constexpr quint16 kLeakageDebugPage = 1111;

// The low byte of a register: only 1 is ON. The reader checks one of the
// pair; the radio group unchecks the other.
void showSwitch(TForm_Main &w, quint8 state, RadioRef on, RadioRef off)
{
    vcl::setChecked(w.*(state == 1 ? on : off), true);
}

Field tenths(int word, LabelRef label, const char *unit)
{
    return Float1Field(word, label, unit).paintBlue();
}

Field hundredths(int word, LabelRef label, const char *unit)
{
    return Float2Field(word, label, unit).paintBlue();
}

Condition leakageFrom(int state)
{
    return [state](const Pass &p) { return p.w.InverterState == state; };
}

ReaderDesc makeInsulation()
{
    ReaderDesc d = DescribeReader("ReadInsulation", &F::Group_Insulation, QStringLiteral("Insulation..."));
    d.steps = {
        ReadCoils(24641, 1).show({CoilState(&F::Radio_InsulatON, &F::Radio_InsulatOFF)}),
        // Words 1 to 3 are not used.
        ReadIR(53288, 5)
            .onlyIf(leakageFrom(kLeakageFromMeasurement))
            .paint({RawField(0, &F::Label_LeakageR1_Avg), RawField(4, &F::Label_LeakageR2_Avg)}),
        // The debug page is selected every pass and left selected.
        WriteHR(kDebugPageSelect, kLeakageDebugPage).onlyIf(leakageFrom(kLeakageFromDebugPage)),
        ReadIR(1131, 1)
            .onlyIf(leakageFrom(kLeakageFromDebugPage))
            .paint({RawField(0, &F::Label_LeakageR1_Avg)})
            .then([](Pass &p, const Reply &) { vcl::setCaption(p.w.Label_LeakageR2_Avg, QString()); }),
        ReadIR(53504, 4).paint({RawField(0, &F::Label_LeakageR1_Max), RawField(1, &F::Label_LeakageR1_Min),
                                RawField(2, &F::Label_LeakageR2_Max), RawField(3, &F::Label_LeakageR2_Min)}),
        ReadHR(33584, 1).paint({RawField(0, &F::Label_RLimit)}),
        Run([](Pass &p) { vcl::setFontColor(p.w.Label_RLimit, vcl::clBlue); }),
    };
    return d;
}

ReaderDesc makeGroundCurrent()
{
    ReaderDesc d = DescribeReader("ReadGroundCurrent", &F::Group_GroundCurr, QStringLiteral("GroundCurr..."));
    d.steps = {
        ReadCoils(24642, 1).show({CoilState(&F::Radio_GroundCurrON, &F::Radio_GroundCurrOFF)}),
        ReadHR(33593, 2).paint({tenths(0, &F::Label_GroundCurrAmp, " A"), tenths(1, &F::Label_GroundCurrTime, " Sec")}),
        // The monitor's readings are measurements: their colour stays.
        ReadIR(1150, 2).paint({IntField(0, &F::Label_RCMU_RMS, " mA"),
                               SignedField(1, &F::Label_RCMU_AVG, " mA")}),
    };
    return d;
}

ReaderDesc makeDcInjection()
{
    ReaderDesc d = DescribeReader("ReadDcInjection", &F::Group_DcInj, QStringLiteral("Dc Inj..."));
    d.steps = {
        ReadCoils(24640, 1).show({CoilState(&F::Radio_DcInjON, &F::Radio_DcInjOFF)}),
        ReadHR(33576, 2).paint({hundredths(0, &F::Label_DcInjAmp, " A"), tenths(1, &F::Label_DcInjTime, " Sec")}),
    };
    return d;
}

ReaderDesc makeCommProtection()
{
    ReaderDesc d = DescribeReader("ReadCommProtection", &F::Group_CommProtection, QStringLiteral("Comm Prot..."));
    d.steps = {
        ReadHR(25412, 2)
            .paint({IntField(1, &F::Label_CommProDisTime, " Sec")})
            .then([](Pass &p, const Reply &r) {
                showSwitch(p.w, r.lowByte(0), &F::Radio_CommProtectionON, &F::Radio_CommProtectionOFF);
            }),
        Run([](Pass &p) { vcl::setFontColor(p.w.Label_CommProDisTime, vcl::clBlue); }),
    };
    return d;
}

constexpr std::array<const char *, 9> kDryContactModes = {
    "Disable", "On Grid", "Fan Fail", "Insulation", "Alarm", "Error", "Fault", "Warning", "Rapid Shut-down",
};

void showDryContact(QLabel *label, int contact, quint16 word)
{
    const QString name = DryContactModeName(contact, word);
    // A code the contact does not have leaves the text as it was.
    if (!name.isEmpty())
        vcl::setCaption(label, name);
    vcl::setFontColor(label, vcl::clBlue);
}

ReaderDesc makeDryContact()
{
    ReaderDesc d = DescribeReader("ReadDryContact", &F::Group_DryContact, QStringLiteral("Dry Cont..."));
    d.steps = {
        ReadHR(48173, 2).endOnBadReply().then([](Pass &p, const Reply &r) {
            showDryContact(p.w.Label_DryContact1_Mode, 1, r.word(0));
            showDryContact(p.w.Label_DryContact2_Mode, 2, r.word(1));
        }),
    };
    const LabelRef modes[] = {&F::Label_DryContact1_Mode, &F::Label_DryContact2_Mode};
    for (int contact = 1; contact <= 2; ++contact)
        d.painted.push_back({{modes[contact - 1]}, [contact] {
                                 return TextsOfEveryWord([contact](quint16 w) { return DryContactModeName(contact, w); });
                             }});
    return d;
}

} // namespace

QString DryContactModeName(int contact, quint16 word)
{
    const unsigned code = word & 0x0Fu;
    // The second contact has no rapid shut-down mode.
    const unsigned modes = contact == 1 ? kDryContactModes.size() : kDryContactModes.size() - 1;
    return code < modes ? QString::fromLatin1(kDryContactModes[code]) : QString();
}

PV_READER(Insulation, makeInsulation)
PV_READER(GroundCurrent, makeGroundCurrent)
PV_READER(DcInjection, makeDcInjection)
PV_READER(CommProtection, makeCommProtection)
PV_READER(DryContact, makeDryContact)

} // namespace pv::readers
