// The service switches and values: repair mode with the channel chosen for
// gain calibration, the factory block, the AC terminal, the six MPPT
// switches, the gains of one measuring channel, arc detection, the DC
// switch, the relay cycle counters and anti-PID. The radios only show what
// was read; they carry their commands on the user's own press.

#include "readers/reader_servicepages.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "link/modbus.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// The selection labels show the channel the last gain-calibration selection
// chose; before any selection none is shown.
QString inputChannelText(int c)
{
    // Input channels count from 48, so 48 gives "1", 50 gives "3" and 63 gives "16". A bus channel
    // such as 64 falls outside and gives "OFF".
    return c >= 48 && c <= 63 ? QString::number(c - 47) : QStringLiteral("OFF");
}

QString outputChannelText(int c)
{
    // Output channels count from 0, so 0 to 2 become "1" to "3". The lower bound matters because a
    // negative channel must read "OFF" too.
    return c >= 0 && c <= 2 ? QString::number(c + 1) : QStringLiteral("OFF");
}

// The codes taken here, 64 and 65, overlap neither the input nor the output range, so at most one
// of the three selection labels differs from "OFF".
QString busChannelText(int c)
{
    return c == 64 ? QStringLiteral("P") : c == 65 ? QStringLiteral("N") : QStringLiteral("OFF");
}

// The channel comes from the link object's CalibChannel, not from a reply, so this step needs no
// exchange of its own and has the Run form.
void showCalibChannel(Pass &p)
{
    const int c = p.w.ModbusLink.CalibChannel;
    vcl::setCaption(p.w.Label_GainSelectInput, inputChannelText(c));
    vcl::setCaption(p.w.Label_GainSelectOutput, outputChannelText(c));
    vcl::setCaption(p.w.Label_GainSelectVbus, busChannelText(c));
    for (QLabel *l : {p.w.Label_GainSelectInput, p.w.Label_GainSelectOutput, p.w.Label_GainSelectVbus})
        vcl::setFontColor(l, vcl::clBlue);
    // Whatever colour these seven labels had before, each run of this step puts them back to
    // black.
    for (QLabel *l : {p.w.Label_CalibrateVac, p.w.Label_CalibrateIac, p.w.Label_CalibratePac, p.w.Label_CalibrateVdc,
                      p.w.Label_CalibrateIdc, p.w.Label_CalibratePdc, p.w.Label_CalibrateBusP})
        vcl::setFontColor(l, vcl::clBlack);
}

ReaderDesc makeCalibrateAll()
{
    ReaderDesc d = DescribeReader("ReadCalibrateAll", &F::Group_CalibrateAll, QStringLiteral("Cali..."));
    d.steps = {
        ReadCoils(24609, 1).show({CoilState(&F::Radio_Cali_RepairON, &F::Radio_Cali_RepairOFF)}),
        Run(showCalibChannel).showsConsoleState(),
    };
    // These lists name the texts each label can show. They are built with the same functions the
    // step uses, so a changed wording stays in agreement; a label newly set in showCalibChannel
    // needs its own entry here.
    d.painted = {{{&F::Label_GainSelectInput}, [] { return TextsOfEveryWord(inputChannelText); }},
                 {{&F::Label_GainSelectOutput}, [] { return TextsOfEveryWord(outputChannelText); }},
                 {{&F::Label_GainSelectVbus}, [] { return TextsOfEveryWord(busChannelText); }}};
    return d;
}

// This masks bit 1 alone; the other bits of the word have no part in the grid lock radios. A word
// of 0x0003 counts as locked, 0x0001 as not locked.
constexpr quint16 kGridLockBit = 0x0002;

ReaderDesc makeFactory()
{
    ReaderDesc d = DescribeReader("ReadFactory", &F::Group_Factory, QStringLiteral("Factory..."));
    // The four values lie at separate addresses and mix coils with holding registers, so each
    // takes its own request. Coil 24609 is the same one ReadCalibrateAll shows on its own pair of
    // radios.
    d.steps = {
        ReadCoils(24609, 1).show({CoilState(&F::Radio_RepairON, &F::Radio_RepairOFF)}),
        ReadCoils(24693, 1).show({CoilState(&F::Radio_MpptParallelON, &F::Radio_MpptParallelOFF)}),
        ReadHR(24665, 1).paint({RawField(0, &F::Label_SaveData).paintBlue()}),
        ReadHR(48158, 1).show({WordBits(0, kGridLockBit, &F::Label_GridLockON, &F::Label_GridLockOFF)}),
    };
    return d;
}

ReaderDesc makeAcTerminal()
{
    ReaderDesc d = DescribeReader("ReadAcTerminal", &F::Group_AcTerminal, QStringLiteral("AcTerminal..."));
    // The first radio stands for the set coil, so a set coil selects 3P3W and a clear one 3P4W.
    d.steps = {ReadCoils(24649, 1).show({CoilState(&F::Radio_3P3W, &F::Radio_3P4W)})};
    return d;
}

ReaderDesc makeMpptSwitch()
{
    ReaderDesc d = DescribeReader("ReadMpptSwitch", &F::Group_MPPTSwitch, QStringLiteral("MPPT..."));
    // One request fetches coils 24578 to 24583, and Modbus packs them into a single byte with the
    // first coil in the lowest bit. Position n is therefore switch n + 1: a byte of 0x05 shows
    // switches 1 and 3 on and the other four off.
    d.steps = {ReadCoils(24578, 6).show({
        PackedCoil(0, &F::Radio_MPPTSwitchON1, &F::Radio_MPPTSwitchOFF1),
        PackedCoil(1, &F::Radio_MPPTSwitchON2, &F::Radio_MPPTSwitchOFF2),
        PackedCoil(2, &F::Radio_MPPTSwitchON3, &F::Radio_MPPTSwitchOFF3),
        PackedCoil(3, &F::Radio_MPPTSwitchON4, &F::Radio_MPPTSwitchOFF4),
        PackedCoil(4, &F::Radio_MPPTSwitchON5, &F::Radio_MPPTSwitchOFF5),
        PackedCoil(5, &F::Radio_MPPTSwitchON6, &F::Radio_MPPTSwitchOFF6),
    })};
    return d;
}

// The channel numbers of the paged measurement window.
constexpr CodeText kChannelTexts[] = {
    {0, "Output1"},  {1, "Output2"},  {2, "Output3"},  {16, "Output1(out)"}, {17, "Output2(out)"},
    {18, "Output3(out)"}, {48, "Input1"}, {49, "Input2"}, {50, "Input3"}, {51, "Input4"},
    {52, "Input5"},  {53, "Input6"},  {54, "Input7"},  {55, "Input8"},  {56, "Input9"},
    {57, "Input10"}, {58, "Input11"}, {59, "Input12"}, {64, "Pbus"},   {65, "Nbus"},
    {66, "Total Bus"},
};
constexpr TextTable kChannels{kChannelTexts};

// An unknown channel names the word beside it.
QString gainIndexText(quint16 channel, quint16 other)
{
    // Channel 49 gives "Input2" whatever the other word holds. Channel 60 is not in the table, so
    // with 7 beside it the text is "Error(7)": the number shown is the other word, not the
    // channel.
    return TableText(kChannels, channel).value_or(QStringLiteral("Error(%1)").arg(other));
}

ReaderDesc makeVipGain()
{
    ReaderDesc d = DescribeReader("ReadVipGain", &F::Group_VIPGain, QStringLiteral("Gain..."));
    // Word 0 is the channel and words 1 to 12 are its values. Reading all 13 in one request keeps
    // the name and the gains from the same reply; split reads could pair one channel's name with
    // another's gains.
    d.steps = {ReadHR(33536, 13)
                   .paint({RawField(1, &F::Label_VoltHighGain).paintBlue(), RawField(2, &F::Label_VoltBoundary).paintBlue(),
                           RawField(3, &F::Label_VoltLowGain).paintBlue(), RawField(4, &F::Label_CurrHighGain).paintBlue(),
                           RawField(5, &F::Label_CurrBoundary).paintBlue(), RawField(6, &F::Label_CurrLowGain).paintBlue(),
                           RawField(7, &F::Label_PowerHighGain).paintBlue(),
                           RawField(8, &F::Label_PowertBoundary).paintBlue(),
                           RawField(9, &F::Label_PowerLowGain).paintBlue(),
                           RawField(10, &F::Label_VoltHighGainRed).paintBlue(),
                           RawField(11, &F::Label_VoltBoundaryRed).paintBlue(),
                           RawField(12, &F::Label_VoltLowGainRed).paintBlue()})
                   .then([](Pass &p, const Reply &r) {
                       // Word 1 serves twice: it is the value in Label_VoltHighGain and also the
                       // number in the error text when word 0 names no known channel.
                       vcl::setCaption(p.w.Label_GainIndex, gainIndexText(r.word(0), r.word(1)));
                       vcl::setFontColor(p.w.Label_GainIndex, vcl::clBlue);
                   })};
    // The text depends on two words, too many pairs to go through. The list is therefore made in
    // two parts, one varying the channel with the other word held at 0, one varying the other word
    // under an unknown channel.
    d.painted = {{{&F::Label_GainIndex}, [] {
                      // Every channel's name, or the error with the word beside it.
                      QStringList texts = TextsOfEveryWord([](quint16 c) { return gainIndexText(c, 0); });
                      // 0xFFFF must stay out of kChannelTexts, since this part relies on it always
                      // taking the error branch.
                      texts << TextsAtWordEnds([](quint16 other) { return gainIndexText(0xFFFF, other); });
                      // Unnamed channels all give "Error(0)" in the first part, so repeated texts
                      // are dropped.
                      texts.removeDuplicates();
                      return texts;
                  }}};
    return d;
}

constexpr CodeText kArcStatusTexts[] = {{0, "Normal"}, {1, "Lock"}};
constexpr TextTable kArcStatus{kArcStatusTexts};

// The two radios stand in the opposite order to the ON and OFF pairs of the other readers;
// swapping them would show the inverse of the coil.
ReaderDesc makeArcTest()
{
    ReaderDesc d = DescribeReader("ReadArcTest", &F::Group_ARCTest, QStringLiteral("ARC..."));
    // The coil set means detection disabled.
    d.steps = {
        ReadCoils(24652, 1).show({CoilState(&F::Radio_ARC_Disable, &F::Radio_ARC_Enable)}),
        ReadHR(48384, 1).paint({TableField(0, &F::Label_ARC_FaultStatus, kArcStatus)}),
    };
    return d;
}

ReaderDesc makeDcSwitchState()
{
    ReaderDesc d = DescribeReader("ReadDcSwitchState", &F::Group_DC_SwitchState, QStringLiteral("DC S..."));
    d.steps = {ReadCoils(24635, 1).show({CoilState(&F::Radio_DC_SwitchON, &F::Radio_DC_SwitchOFF)})};
    return d;
}

ReaderDesc makeDcRelayAccTimes()
{
    // The labels follow the register order, two words to a counter: P1 at 24256, N1 at 24258, P2
    // at 24260, N2 at 24262 and the AC relay at 24264.
    return RelayCounterReader("ReadDcRelayAccTimes", &F::Group_DcRelayAccTimes, QStringLiteral("DC Relay..."), 24256,
                              {&F::Label_DCRelayTimesP1, &F::Label_DCRelayTimesN1, &F::Label_DCRelayTimesP2,
                               &F::Label_DCRelayTimesN2, &F::Label_AcRelayTimes});
}

constexpr CodeText kAntiPidStateTexts[] = {
    {0, "Ready"}, {1, "Finished"}, {2, "Relay_Test"}, {3, "Stop"}, {4, "In_Progress"},
    {5, "Unknow"}, {6, "Relay_Test_Fail"}, {7, "OCR_Fail"}, {8, "NO_DC_Fail"},
};
constexpr TextTable kAntiPidStates{kAntiPidStateTexts, Outside::Text, ""};

ReaderDesc makeAntiPid()
{
    ReaderDesc d = DescribeReader("ReadAntiPid", &F::Group_AntiPid, QStringLiteral("PID..."));
    // The trip time at 25419 and the state at 25420 are neighbours, so one request gives both from
    // the same reply.
    d.steps = {ReadHR(25419, 2).paint({RawField(0, &F::Label_AntiPidTripTime).paintBlue(),
                                       TableField(1, &F::Label_AntiPidState, kAntiPidStates)})};
    return d;
}

} // namespace

// Builds a reader for any block of relay counters laid out as consecutive word pairs. It stands
// outside the unnamed namespace so that it can be shared, and the caller supplies the labels in
// register order.
ReaderDesc RelayCounterReader(const char *name, BlockRef gate, const QString &progress, int reg,
                              const std::array<LabelRef, kRelayCounters> &labels)
{
    ReaderDesc d = DescribeReader(name, gate, progress);
    std::vector<Field> fields;
    // Counter k occupies words 2k and 2k + 1, so k = 3 starts at word 6. The request length below
    // comes from the same constant, which keeps the last pair inside the reply.
    for (int k = 0; k < kRelayCounters; ++k)
        fields.push_back(PairField(2 * k, labels[size_t(k)]));
    d.steps = {ReadIR(reg, 2 * kRelayCounters).paint(fields)};
    return d;
}

// Each line ties a public reader name to its make function above; a new reader needs its own line
// here as well as its make function.
PV_READER(CalibrateAll, makeCalibrateAll)
PV_READER(Factory, makeFactory)
PV_READER(AcTerminal, makeAcTerminal)
PV_READER(MpptSwitch, makeMpptSwitch)
PV_READER(VipGain, makeVipGain)
PV_READER(ArcTest, makeArcTest)
PV_READER(DcSwitchState, makeDcSwitchState)
PV_READER(DcRelayAccTimes, makeDcRelayAccTimes)
PV_READER(AntiPid, makeAntiPid)

} // namespace pv::readers
