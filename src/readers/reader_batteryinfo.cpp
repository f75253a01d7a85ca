// The battery panels: the general battery values, the hybrid battery with
// its converter and extension unit, and the test panel of the battery box,
// whose buttons write the test registers read back here. Status, event and
// mode words are shown as numbers. No font colour is set.

#include "readers/reader_batteryinfo.h"
#include "readers/reader_energy.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// The degree sign as one Latin-1 character; the general panel puts a blank
// before it, the other two do not.
constexpr const char *kCelsiusSpaced = " \xB0"
                                       "C";
constexpr const char *kCelsiusTight = "\xB0"
                                 "C";

constexpr int kSerialBytes = 14;

// IR 1567, the battery's power, as both panels show it: signed watts. Like
// the voltage (0.1 V) and current (0.01 A) beside it, the battery reports
// it in fixed units; the inverter's power scale is for its own power stage.
Field batteryPowerField(int word, LabelRef label)
{
    return SignedField(word, label, " W");
}

Decode infoSerialInto(LabelRef label)
{
    return [label](Pass &p, const Reply &r) { vcl::setCaption(p.w.*label, UpToZero(ByteText(r, kSerialBytes))); };
}

// The count is signed.
void runtime(Pass &p, const Reply &r)
{
    vcl::setCaption(p.w.Label_HyBT_Runtime, RuntimeText(qint32(r.pair(0))));
}

ReaderDesc makeBatteryInfoReader()
{
    ReaderDesc d = DescribeReader("ReadBatteryInfo", &F::Group_BT_Info, QStringLiteral("BT Info..."));
    // Words 1, 4, 7, 11, 12, 14, 15 and 17 of the first block are not shown.
    d.steps = {
        ReadIR(1536, 19).paint({
            IntField(0, &F::Label_BT_Status),
            Float1Field(2, &F::Label_BT_SOC, " %"),
            IntField(3, &F::Label_BT_SOH, " %"),
            IntField(5, &F::Label_BT_Event),
            IntField(6, &F::Label_BT_MaxVolt, " mV"),
            IntField(8, &F::Label_BT_MinVolt, " mV"),
            SignedField(9, &F::Label_BT_MaxT, kCelsiusSpaced),
            SignedField(10, &F::Label_BT_MinT, kCelsiusSpaced),
            Float1Field(13, &F::Label_BT_Capacity, " KWh"),
            IntField(16, &F::Label_BT_Mode),
            Float1Field(18, &F::Label_BT_RealSOC, " %"),
        }),
        ReadIR(1564, 4).paint({
            Field{&F::Label_BT_RPRPwr, 0, Value::Signed, Text::TimesScale, ScaleOf::Fixed, 10, " W"},
            Float1Field(1, &F::Label_BT_Voltage, " V"),
            Float2Field(2, &F::Label_BT_Current, " A", Value::Signed),
            batteryPowerField(3, &F::Label_BT_Power),
        }),
        ReadHR(25614, 2).paint({
            Float1Field(0, &F::Label_BT_MCCL, " A", Value::Signed),
            Float1Field(1, &F::Label_BT_MDCL, " A", Value::Signed),
        }),
    };
    return d;
}

ReaderDesc makeHybridReader()
{
    ReaderDesc d = DescribeReader("ReadHybridBatteryInfo", &F::Group_HyBT_Info, QStringLiteral("HyBT Info..."));
    // The temperatures of this panel are unsigned.
    d.steps = {
        ReadHR(25683, 3).paint({
            IntField(0, &F::Label_HyBT_Status),
            FixedScaleField(1, &F::Label_HyBT_MaxCell, Value::Word, 1000, " V"),
            FixedScaleField(2, &F::Label_HyBT_MinCell, Value::Word, 1000, " V"),
        }),
        ReadIR(1538, 1).paint({FixedScaleField(0, &F::Label_HyBT_SOC, Value::Word, 10, " %")}),
        ReadIR(1565, 3).paint({
            FixedScaleField(0, &F::Label_HyBT_Volt, Value::Word, 10, " V"),
            FixedScaleField(1, &F::Label_HyBT_Current, Value::Signed, 100, " A"),
            batteryPowerField(2, &F::Label_HyBT_Power),
        }),
        // Temperatures are signed, as the BTINFO and temperature blocks show
        // them: a cell below 0 °C is no 65534 °C.
        ReadIR(1545, 2).paint({SignedField(0, &F::Label_HyBT_MaxTemp, kCelsiusTight),
                               SignedField(1, &F::Label_HyBT_MinTemp, kCelsiusTight)}),
        ReadIR(1152, 1).paint({SignedField(0, &F::Label_HyBT_MaxTempINV, kCelsiusTight)}),
        ReadIR(1570, 1).paint({IntField(0, &F::Label_HyBT_EnergyofCharge, " WH")}),
        ReadIR(1074, 2).then(runtime),
        ReadHR(25665, 2).paint({RevisionField(0, &F::Label_HyBT_SBMS_FW), DateField(1, &F::Label_HyBT_SBMS_Date)}),
        ReadIR(1792, 2).paint({RevisionField(0, &F::Label_HyBT_DDDSP_FW), DateField(1, &F::Label_HyBT_DDDSP_Date)}),
        ReadHR(24864, 7).then(infoSerialInto(&F::Label_HyBT_DD_SN)),
        ReadHR(25667, 7).then(infoSerialInto(&F::Label_HyBT_EX_SN)),
    };
    d.painted = {{{&F::Label_HyBT_DD_SN, &F::Label_HyBT_EX_SN}, [] { return CharacterRuns(kSerialBytes); }},
                 {{&F::Label_HyBT_Runtime}, [] { return TextsAtPairEnds([](quint32 v) { return RuntimeText(qint32(v)); }); }}};
    return d;
}

ReaderDesc makeModuleTestReader()
{
    ReaderDesc d = DescribeReader("ReadBatteryModuleTest", &F::Group_QN42EX_KTN, QStringLiteral("QN42..."));
    d.steps = {
        // HR 32781 communication test, HR 32785 set up, HR 32788 relay test.
        ReadHR(32781, 8).then([](Pass &p, const Reply &r) {
            const QString state = BatteryTestStateText(r.word(0), r.word(4), r.word(7));
            if (!state.isEmpty())
                vcl::setCaption(p.w.Label_QN42EX_TestStatus, state);
        }),
        ReadIR(1049, 1).paint({FixedScaleField(0, &F::Label_QN42EX_BT_Volt, Value::Word, 10, " V")}),
        ReadHR(31051, 9).paint({
            FixedScaleField(0, &F::Label_QN42EX_MaxCell, Value::Word, 1000, " V"),
            FixedScaleField(1, &F::Label_QN42EX_MinCell, Value::Word, 1000, " V"),
            IntField(7, &F::Label_QN42EX_MaxTemp, kCelsiusTight),
            IntField(8, &F::Label_QN42EX_MinTemp, kCelsiusTight),
        }),
    };
    d.painted = {{{&F::Label_QN42EX_TestStatus}, [] {
                      // Each test's word on (1) or off (0), with the set-up word on.
                      QStringList texts;
                      for (const quint16 comm : {0, 1})
                          for (const quint16 relay : {0, 1})
                              if (QString t = BatteryTestStateText(comm, 1, relay); !t.isEmpty())
                                  texts << t;
                      return texts;
                  }}};
    return d;
}

} // namespace

QString BatteryTestStateText(quint16 commTest, quint16 setUp, quint16 relayTest)
{
    if (setUp != 1)
        return QString();
    if (commTest == 0 && relayTest == 0)
        return QStringLiteral("Stand by");
    if (commTest == 1 && relayTest == 0)
        return QStringLiteral("Communication Test");
    if (commTest == 0 && relayTest == 1)
        return QStringLiteral("Relay Test");
    return QString();
}

PV_READER(BatteryInfo, makeBatteryInfoReader)
PV_READER(HybridBatteryInfo, makeHybridReader)
PV_READER(BatteryModuleTest, makeModuleTestReader)

} // namespace pv::readers
