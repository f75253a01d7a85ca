// Battery and EV units: firmware of the battery path's DC/DC converters,
// the EV unit's version and live values, the two battery modules, the
// battery pack and the master and slave DC battery boxes. Flag words are
// shown as numbers; nothing is painted blue.

#include "readers/reader_battery.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// " °C", the degree sign as one Latin-1 character.
constexpr const char *kCelsius = " \xB0"
                                 "C";

constexpr int kSerialBytes = 16;

Field field(int word, LabelRef label, Value value, Text text, const char *unit)
{
    return Field{label, word, value, text, ScaleOf::Fixed, 1, unit};
}

Field intField(int word, LabelRef label, const char *unit = "")
{
    return field(word, label, Value::Word, Text::Int, unit);
}

Decode serialInto(LabelRef label)
{
    return [label](Pass &p, const Reply &r) { vcl::setCaption(p.w.*label, SerialCharsText(r, kSerialBytes)); };
}

// ---- versions and the EV unit

ReaderDesc makeDcDcVersionReader()
{
    ReaderDesc d;
    d.name = "ReadBatteryDcDcVersion";
    d.gates = {&F::Group_Version_BTDD};
    d.progress = QStringLiteral("DD Ver...");
    d.steps = {ReadIR(1792, 4).paint({RevisionField(0, &F::Label_BTVersion_DD1), DateField(1, &F::Label_BTDate_DD1),
                                      RevisionField(2, &F::Label_BTVersion_DD2), DateField(3, &F::Label_BTDate_DD2)})};
    return d;
}

ReaderDesc makeEvVersionReader()
{
    ReaderDesc d;
    d.name = "ReadEvVersion";
    d.gates = {&F::Group_Version_EV};
    d.progress = QStringLiteral("EV Ver...");
    d.steps = {ReadIR(1808, 2).paint({RevisionField(0, &F::Label_Version_EV), DateField(1, &F::Label_Date_EV)})};
    return d;
}

ReaderDesc makeEvInfoReader()
{
    ReaderDesc d;
    d.name = "ReadEvInfo";
    d.gates = {&F::Group_Information_EV};
    d.progress = QStringLiteral("EV Info...");
    d.steps = {ReadIR(1811, 3).paint({
        FixedScaleField(0, &F::Label_EVInformation_Volt, Value::Word, 10, " V"),
        FixedScaleField(1, &F::Label_EVInformation_Curr, Value::Signed, 100, " A"),
        field(2, &F::Label_EVInformation_Power, Value::Signed, Text::Int, " W"),
    })};
    return d;
}

// ---- battery modules

struct ModuleLabels {
    BlockRef block;
    const char *name, *progress;
    uint32_t values, serial;
    LabelRef status, alarm, error, soc, soh, maxVolt, minVolt, current, maxT, minT, inputCap, outputCap, sn;
};

#define PV_MODULE(n, values, serial)                                                                                  \
    ModuleLabels                                                                                                      \
    {                                                                                                                 \
        &F::Group_BT_Module##n, "ReadBatteryModule" #n, "BTM" #n "...", values, serial, &F::Label_BTM##n##_Status,    \
            &F::Label_BTM##n##_Alarm, &F::Label_BTM##n##_Error, &F::Label_BTM##n##_SOC, &F::Label_BTM##n##_SOH,       \
            &F::Label_BTM##n##_MaxVolt, &F::Label_BTM##n##_MinVolt, &F::Label_BTM##n##_Current,                       \
            &F::Label_BTM##n##_MaxT, &F::Label_BTM##n##_MinT, &F::Label_BTM##n##_InputCap,                            \
            &F::Label_BTM##n##_OutputCap, &F::Label_BTM##n##_SN                                                       \
    }
const ModuleLabels kModules[2] = {PV_MODULE(1, 1600, 1666), PV_MODULE(2, 1616, 1682)};
#undef PV_MODULE

ReaderDesc makeModuleReader(int module)
{
    const ModuleLabels &m = kModules[module - 1];
    ReaderDesc d;
    d.name = m.name;
    d.gates = {m.block};
    d.progress = QString::fromLatin1(m.progress);
    // Words 10 and 11 are not shown.
    Step values = ReadIR(m.values, 14).paint({
        intField(0, m.status),
        intField(1, m.alarm),
        intField(2, m.error),
        field(3, m.soc, Value::Word, Text::Float1, " %"),
        field(4, m.soh, Value::Word, Text::Float1, " %"),
        intField(5, m.maxVolt, " mV"),
        intField(6, m.minVolt, " mV"),
        field(7, m.current, Value::Signed, Text::Float2, " A"),
        field(8, m.maxT, Value::Signed, Text::Float1, kCelsius),
        field(9, m.minT, Value::Signed, Text::Float1, kCelsius),
        intField(12, m.inputCap, "kWh"),
        intField(13, m.outputCap, "kWh"),
    });
    // Module 1 still reads its serial number after a bad value block;
    // module 2 does not.
    if (module == 2)
        values.endOnBadReply();
    d.steps = {values, ReadIR(m.serial, 8).then(serialInto(m.sn))};
    return d;
}

// ---- the battery pack

ReaderDesc makePackReader()
{
    ReaderDesc d;
    d.name = "ReadBatteryPackInfo";
    d.gates = {&F::Group_Qn51Info};
    d.progress = QStringLiteral("QN51...");
    d.steps = {
        ReadHR(24832, 8).then(serialInto(&F::Label_QN51_SN)),
        ReadIR(1044, 2).paint({RevisionField(0, &F::Label_QN51_FwVersion), DateField(1, &F::Label_QN51_FwDate)}),
        ReadIR(31026, 26).paint({
            intField(0, &F::Label_QN51_WarnFlags),
            intField(1, &F::Label_QN51_AlarmFlags),
            intField(2, &F::Label_QN51_ErrorFlags),
            intField(17, &F::Label_QN51_SOC),
            intField(18, &F::Label_QN51_SOH),
            intField(20, &F::Label_QN51_TotalVolt),
            intField(24, &F::Label_QN51_MaxCellVolt),
            intField(25, &F::Label_QN51_MinCellVolt),
        }),
    };
    return d;
}

// ---- DC battery boxes: the slave's registers are the master's plus 128

struct BoxLabels {
    BlockRef block;
    const char *name, *progress;
    uint32_t offset;
    LabelRef barcode, warn, alarm, error, soc, soh, cycles, volt, maxCellVolt, minCellVolt, maxCellTemp, minCellTemp,
        outputCap;
};

#define PV_BOX(Box, name, progress, offset)                                                                           \
    BoxLabels                                                                                                         \
    {                                                                                                                 \
        &F::Group_##Box##DCB, name, progress, offset, &F::Label_##Box##DCB_BarcodeLabel,                             \
            &F::Label_##Box##DCB_WarnFlags,                                                                           \
            &F::Label_##Box##DCB_AlarmFlags, &F::Label_##Box##DCB_ErrorFlags, &F::Label_##Box##DCB_SOC,              \
            &F::Label_##Box##DCB_SOH, &F::Label_##Box##DCB_CycleCount, &F::Label_##Box##DCB_DCBVolt,                  \
            &F::Label_##Box##DCB_MaxCellVolt, &F::Label_##Box##DCB_MinCellVolt, &F::Label_##Box##DCB_MaxCellTemper,   \
            &F::Label_##Box##DCB_MinCellTemper, &F::Label_##Box##DCB_OutputCapacity                                   \
    }
const BoxLabels kMasterBox = PV_BOX(Master, "ReadMasterDcb", "M_DCB...", 0);
const BoxLabels kSlaveBox = PV_BOX(Slave, "ReadSlaveDcb", "S_DCB...", 128);
#undef PV_BOX

ReaderDesc makeBoxReader(const BoxLabels &b)
{
    ReaderDesc d;
    d.name = b.name;
    d.gates = {b.block};
    d.progress = QString::fromLatin1(b.progress);
    d.steps = {
        ReadIR(35209 + b.offset, 8).then(serialInto(b.barcode)),
        ReadIR(35122 + b.offset, 3).paint({intField(0, b.warn), intField(1, b.alarm), intField(2, b.error)}),
        ReadIR(35139 + b.offset, 22).paint({
            intField(0, b.soc),
            intField(1, b.soh),
            intField(2, b.cycles),
            intField(3, b.volt),
            intField(7, b.maxCellVolt),
            intField(8, b.minCellVolt),
            intField(14, b.maxCellTemp),
            intField(15, b.minCellTemp),
            intField(21, b.outputCap),
        }),
    };
    return d;
}

} // namespace

const ReaderDesc &BatteryDcDcVersionReader()
{
    static const ReaderDesc d = makeDcDcVersionReader();
    return d;
}

const ReaderDesc &EvVersionReader()
{
    static const ReaderDesc d = makeEvVersionReader();
    return d;
}

const ReaderDesc &EvInfoReader()
{
    static const ReaderDesc d = makeEvInfoReader();
    return d;
}

const ReaderDesc &BatteryModuleReader(int module)
{
    static const ReaderDesc d[2] = {makeModuleReader(1), makeModuleReader(2)};
    return d[module - 1];
}

const ReaderDesc &BatteryPackInfoReader()
{
    static const ReaderDesc d = makePackReader();
    return d;
}

const ReaderDesc &MasterDcbReader()
{
    static const ReaderDesc d = makeBoxReader(kMasterBox);
    return d;
}

const ReaderDesc &SlaveDcbReader()
{
    static const ReaderDesc d = makeBoxReader(kSlaveBox);
    return d;
}

int ReadBatteryDcDcVersion(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(BatteryDcDcVersionReader(), w, link, stop);
}

int ReadEvVersion(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(EvVersionReader(), w, link, stop);
}

int ReadEvInfo(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(EvInfoReader(), w, link, stop);
}

int ReadBatteryModule1(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(BatteryModuleReader(1), w, link, stop);
}

int ReadBatteryModule2(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(BatteryModuleReader(2), w, link, stop);
}

int ReadBatteryPackInfo(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(BatteryPackInfoReader(), w, link, stop);
}

int ReadMasterDcb(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(MasterDcbReader(), w, link, stop);
}

int ReadSlaveDcb(TForm_Main &w, Modbus &link, quint8 stop)
{
    return RunReader(SlaveDcbReader(), w, link, stop);
}

} // namespace pv::readers
