// Seven small blocks of the service pages: the ride-through debug window,
// the repowering limits, the relay operation counters, the comm-protection
// (rescue) mode, the K340 apparent-power preset, the data logger's rates and
// carriers, and the enter-service conditions. Most mirror settings that the
// same blocks write, so their labels turn blue once read.

#include "readers/reader_servicepages.h"

#include "app/mainwindow.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Builds the descriptions of seven service-page blocks and lists them together with the readers of
// the other service pages. Each make function names the group box that gates the block and a
// progress text, then gives its steps: one register read each, with fields that tie a word of the
// reply to a label. A field's word number counts from the first register of its own read, so
// moving a start address shifts the fields with it. The functions only describe; PV_READER turns
// each one into the reader the header declares.
ReaderDesc makeRideThrough()
{
    ReaderDesc d = DescribeReader("ReadRideThrough", &F::Group_RideThroughCheck, QStringLiteral("Ride..."));
    // HR 832 is the page; its combo box and clear button write it.
    d.steps = {
        ReadHR(832, 1).paint({RawField(0, &F::Label_RideThroughPage).paintBlue()}),
        ReadIR(1120, 10).paint({RawField(0, &F::Label_RideThrough1120), RawField(1, &F::Label_RideThrough1121),
                                RawField(2, &F::Label_RideThrough1122), RawField(3, &F::Label_RideThrough1123),
                                RawField(4, &F::Label_RideThrough1124), RawField(5, &F::Label_RideThrough1125),
                                RawField(6, &F::Label_RideThrough1126), RawField(7, &F::Label_RideThrough1127),
                                RawField(8, &F::Label_RideThrough1128), RawField(9, &F::Label_RideThrough1129)}),
    };
    return d;
}

// The current has a fixed divisor of 100, independent of the inverter's own scales, so a raw 12345
// in HR 48165 means 123.45 A. The apparent power in HR 48166 goes through the power field instead.
ReaderDesc makeRepoweringMode()
{
    ReaderDesc d = DescribeReader("ReadRepoweringMode", &F::Group_RepoweringMode, QStringLiteral("Repower..."));
    d.steps = {ReadHR(48165, 2).paint({
        Field{&F::Label_MaxIacPhase, 0, Value::Word, Text::Scaled2, ScaleOf::Fixed, 100, " A"}.paintBlue(),
        PowerField(1, &F::Label_MaxApparentPower, " VA").paintBlue(),
    })};
    return d;
}

// The labels must stay in register order, because position alone decides which counter a label
// gets. At two words a counter, the first starts at IR 23050 and the AC relay, the fifth, at
// 23058. The low word comes first, so words 1 and 2 mean 1 + 2 * 65536 = 131073.
ReaderDesc makeInvRelayTimes()
{
    return RelayCounterReader("ReadInvRelayTimes", &F::Group_InvRelayTimes, QStringLiteral("Relay..."), 23050,
                              {&F::Label_TimesDCRelayP1, &F::Label_TimesDCRelayN1, &F::Label_TimesDCRelayP2,
                               &F::Label_TimesDCRelayN2, &F::Label_TimesACRelay});
}

// Codes 2 to 5 form two pairs, in which the even code unlocks automatically and the odd one
// manually.
constexpr CodeText kRescueModeTexts[] = {
    {0, "OFF"},
    {1, "ON"},
    {2, "P% && Q% (Auto unlock)"},
    {3, "P% && Q% (Manual unlock)"},
    {4, "Const. Cosphi (Auto unlock)"},
    {5, "Const. Cosphi (Manual unlock)"},
};
constexpr TextTable kRescueModes{kRescueModeTexts};

// One read spans HR 25412 to 25424, but words 2 to 9 are not shown. P, Q and cos phi are signed:
// 0xFFF6 is -10 %, and a cos phi word of -900 over 1000 is -0.9.
ReaderDesc makeVde4110RescueMode()
{
    ReaderDesc d = DescribeReader("ReadVde4110RescueMode", &F::Group_VDE4110Rescue, QStringLiteral("VDE41..."));
    d.steps = {ReadHR(25412, 13).paint({
        TableField(0, &F::Label_VDE4110RescueMode, kRescueModes).paintBlue(),
        IntField(1, &F::Label_VDE4110RescueDisConnectTime, " sec").paintBlue(),
        SignedField(10, &F::Label_VDE4110RescueP, " %").paintBlue(),
        SignedField(11, &F::Label_VDE4110RescueQ, " %").paintBlue(),
        FixedScaleField(12, &F::Label_VDE4110RescueCosphi, Value::Signed, 1000, "").paintBlue(),
    })};
    return d;
}

// The three presets share the 125KW rating and differ in apparent power and current, the lowest
// code having the highest limits.
constexpr CodeText kApparentPowerTexts[] = {
    {1241, "125KW/140KVA/135.0A"},
    {1242, "125KW/132KVA/127.5A"},
    {1243, "125KW/125KVA/120.0A"},
};
constexpr TextTable kApparentPowers{kApparentPowerTexts};

ReaderDesc makeMaxApparentPower()
{
    ReaderDesc d = DescribeReader("ReadMaxApparentPower", &F::Group_MaxApparentPowerK340TR, QStringLiteral("Appa..."));
    d.steps = {ReadHR(24858, 1).paint({TableField(0, &F::Label_MaxApparentPowerK340TR, kApparentPowers).paintBlue()})};
    return d;
}

// The rate codes 1 to 5; any other code is the logger's default.
constexpr CodeText kBaudTexts[] = {{1, "9600"}, {2, "19200"}, {3, "38400"}, {4, "57600"}, {5, "115200"}};
// The fallback is also the text of code 3, so the label looks the same for a 3 as for a 0 or a 9.
constexpr TextTable kBauds{kBaudTexts, Outside::Text, "38400"};
constexpr CodeText kCarrierTexts[] = {
    {1, "9600 & 250K"}, {2, "19200 & 250K"}, {3, "38400 & 500K"}, {4, "57600 & 750K"}, {5, "115200 & 1.2M"},
};
constexpr TextTable kCarriers{kCarrierTexts, Outside::Text, "38400 & 500K"};

// Word 1 of the first read, HR 60859, is fetched but not shown. The other two carrier labels share
// one table, so a 2 in HR 60860 or in HR 33605 reads "19200 & 250K".
ReaderDesc makePlcSetting()
{
    ReaderDesc d = DescribeReader("ReadPlcSetting", &F::Group_PLC_Setting, QStringLiteral("PLC..."));
    d.steps = {
        ReadHR(60858, 3).paint({TableField(0, &F::Label_BR_MasterToQTX734, kBauds).paintBlue(),
                                TableField(2, &F::Label_BR_QTX734ToINV, kCarriers).paintBlue()}),
        ReadHR(33605, 1).paint({TableField(0, &F::Label_BR_INV_PLC, kCarriers).paintBlue()}),
    };
    return d;
}

// The spelling of code 2 is the one the inverter's users know.
constexpr CodeText kEnterServiceTexts[] = {{0, "OFF"}, {1, "Energize"}, {2, "unkonwn"}, {3, "Cease to Energize"}};
constexpr TextTable kEnterServiceModes{kEnterServiceTexts};

// Voltages are unsigned tenths: 2530 means 253 V.
Field volts(int word, LabelRef label)
{
    return FixedScaleField(word, label, Value::Word, 10, " V").paintBlue();
}
// Frequencies are unsigned hundredths, ten times finer than the voltages: 5005 means 50.05 Hz.
Field hertz(int word, LabelRef label)
{
    return FixedScaleField(word, label, Value::Word, 100, " Hz").paintBlue();
}

// The mode table has a text for each value two bits can hold, which fits the mask 0x3. The limits
// lie in groups of three words, OFF first and ON last; the middle words 1, 4, 7 and 10 are read
// but not shown.
ReaderDesc makeEnterService()
{
    ReaderDesc d = DescribeReader("ReadEnterService", &F::Group_EnterService, QStringLiteral("ES..."));
    d.steps = {
        ReadHR(48160, 1).paint({TableField(0, &F::Label_EnterService_Mode, kEnterServiceModes, 0x3).paintBlue()}),
        ReadHR(48188, 12).paint({volts(0, &F::Label_ES_VoltHighOFF), volts(2, &F::Label_ES_VoltHighON),
                                 volts(3, &F::Label_ES_VoltLowOFF), volts(5, &F::Label_ES_VoltLowON),
                                 hertz(6, &F::Label_ES_FreqHighOFF), hertz(8, &F::Label_ES_FreqHighON),
                                 hertz(9, &F::Label_ES_FreqLowOFF), hertz(11, &F::Label_ES_FreqLowON)}),
    };
    return d;
}

} // namespace

PV_READER(RideThrough, makeRideThrough)
PV_READER(RepoweringMode, makeRepoweringMode)
PV_READER(InvRelayTimes, makeInvRelayTimes)
PV_READER(Vde4110RescueMode, makeVde4110RescueMode)
PV_READER(MaxApparentPower, makeMaxApparentPower)
PV_READER(PlcSetting, makePlcSetting)
PV_READER(EnterService, makeEnterService)

std::vector<const ReaderDesc *> ServicePageReaders()
{
    // The list is kept by hand in the header's order, so a new reader has to be added here as well
    // as declared there. The vector holds plain pointers and owns none of the descriptions.
    return {&RideThroughReader(),      &RepoweringModeReader(),   &InvRelayTimesReader(),
            &Vde4110RescueModeReader(), &MaxApparentPowerReader(), &PlcSettingReader(),
            &EnterServiceReader(),     &FanFailReader(),          &FanCleanModeReader(),
            &FanTestReader(),          &FanNoiseCtrlReader(),     &CalibrateAllReader(),
            &FactoryReader(),          &AcTerminalReader(),       &MpptSwitchReader(),
            &VipGainReader(),          &ArcTestReader(),          &DcSwitchStateReader(),
            &DcRelayAccTimesReader(),  &AntiPidReader(),          &DarkCurrentReader(),
            &EpoReader(),              &DeratingTypeReader(),     &ShadowMpptReader(),
            &Vde4110RescueSettingsReader(), &DeratingFlagsReader(), &ErrorCodeCountersReader()};
}

} // namespace pv::readers
