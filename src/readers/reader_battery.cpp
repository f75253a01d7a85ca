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

// Two characters per register, so this goes with the reads of 8 registers below. Change the length
// and those counts together.
constexpr int kBatterySerialBytes = 16;

// Makes the decode step for a serial number. The label pointer is captured by value because the
// returned function outlives this call, and the form comes from the pass at run time.
Decode serialInto(LabelRef label)
{
    return [label](Pass &p, const Reply &r) { vcl::setCaption(p.w.*label, SerialCharsText(r, kBatterySerialBytes)); };
}

// Gives the texts for the painted entries of the serial labels. It uses the same length as
// serialInto, so the two must change together.
QStringList serialTexts()
{
    return SerialRuns(kBatterySerialBytes);
}

// ---- versions and the EV unit

ReaderDesc makeDcDcVersionReader()
{
    ReaderDesc d = DescribeReader("ReadBatteryDcDcVersion", &F::Group_Version_BTDD, QStringLiteral("DD Ver..."));
    // Version and date alternate: 1792 and 1793 belong to the first converter, 1794 and 1795 to
    // the second.
    d.steps = {ReadIR(1792, 4).paint({RevisionField(0, &F::Label_BTVersion_DD1), DateField(1, &F::Label_BTDate_DD1),
                                      RevisionField(2, &F::Label_BTVersion_DD2), DateField(3, &F::Label_BTDate_DD2)})};
    return d;
}

ReaderDesc makeEvVersionReader()
{
    ReaderDesc d = DescribeReader("ReadEvVersion", &F::Group_Version_EV, QStringLiteral("EV Ver..."));
    d.steps = {ReadIR(1808, 2).paint({RevisionField(0, &F::Label_Version_EV), DateField(1, &F::Label_Date_EV)})};
    return d;
}

ReaderDesc makeEvInfoReader()
{
    ReaderDesc d = DescribeReader("ReadEvInfo", &F::Group_Information_EV, QStringLiteral("EV Info..."));
    // Voltage is unsigned tenths, so 2305 is 230.5 V. Current and power are signed: a current word
    // of 65436 is -100, shown as -1.00 A. Decoding them as plain words would turn a small negative
    // value into a huge positive one.
    d.steps = {ReadIR(1811, 3).paint({
        FixedScaleField(0, &F::Label_EVInformation_Volt, Value::Word, 10, " V"),
        FixedScaleField(1, &F::Label_EVInformation_Curr, Value::Signed, 100, " A"),
        SignedField(2, &F::Label_EVInformation_Power, " W"),
    })};
    return d;
}

// ---- battery modules

struct ModuleLabels {
    // What differs between the two modules, so that one builder serves both. The members are
    // filled by position from PV_MODULE, so their order here and there must match.
    BlockRef block;
    const char *name, *progress;
    // First input registers of the value block and of the serial number, as absolute addresses.
    uint32_t values, serial;
    // All of one type, so the compiler will not notice two labels swapped in the macro; the value
    // would simply appear in the wrong place.
    LabelRef status, alarm, error, soc, soh, maxVolt, minVolt, current, maxT, minT, inputCap, outputCap, sn;
};

// Pastes the module number into the member names, so a module's labels on the form must follow the
// BTM number pattern exactly. A missing one stops the build.
#define PV_MODULE(n, values, serial)                                                                                  \
    ModuleLabels                                                                                                      \
    {                                                                                                                 \
        &F::Group_BT_Module##n, "ReadBatteryModule" #n, "BTM" #n "...", values, serial, &F::Label_BTM##n##_Status,    \
            &F::Label_BTM##n##_Alarm, &F::Label_BTM##n##_Error, &F::Label_BTM##n##_SOC, &F::Label_BTM##n##_SOH,       \
            &F::Label_BTM##n##_MaxVolt, &F::Label_BTM##n##_MinVolt, &F::Label_BTM##n##_Current,                       \
            &F::Label_BTM##n##_MaxT, &F::Label_BTM##n##_MinT, &F::Label_BTM##n##_InputCap,                            \
            &F::Label_BTM##n##_OutputCap, &F::Label_BTM##n##_SN                                                       \
    }
// Module 2 lies 16 registers after module 1 in both ranges: 1600 and 1616 for the values, 1666 and
// 1682 for the serial number.
const ModuleLabels kModules[2] = {PV_MODULE(1, 1600, 1666), PV_MODULE(2, 1616, 1682)};
#undef PV_MODULE

// The module number must be 1 or 2, as it is turned directly into an index of kModules. The value
// step is built as a local first so that it can be altered for one module before it joins the
// description.
ReaderDesc makeModuleReader(int module)
{
    const ModuleLabels &m = kModules[module - 1];
    ReaderDesc d = DescribeReader(m.name, m.block, QString::fromLatin1(m.progress));
    // Words 10 and 11 are not shown.
    Step values = ReadIR(m.values, 14).paint({
        IntField(0, m.status),
        IntField(1, m.alarm),
        IntField(2, m.error),
        Float1Field(3, m.soc, " %"),
        Float1Field(4, m.soh, " %"),
        IntField(5, m.maxVolt, " mV"),
        IntField(6, m.minVolt, " mV"),
        Float2Field(7, m.current, " A", Value::Signed),
        Float1Field(8, m.maxT, kCelsius, Value::Signed),
        Float1Field(9, m.minT, kCelsius, Value::Signed),
        IntField(12, m.inputCap, "kWh"),
        IntField(13, m.outputCap, "kWh"),
    });
    // Module 1 still reads its serial number after a bad value block;
    // module 2 does not.
    if (module == 2)
        values.endOnBadReply();
    // The list copies the value step, so anything that changes it, such as endOnBadReply above,
    // has to come before this line.
    d.steps = {values, ReadIR(m.serial, 8).then(serialInto(m.sn))};
    // A step made with then() is an opaque function, unlike paint(), whose fields name their
    // labels. The serial label is therefore listed here by hand together with its possible texts.
    d.painted = {{{m.sn}, serialTexts}};
    return d;
}

// ---- the battery pack

ReaderDesc makePackReader()
{
    ReaderDesc d = DescribeReader("ReadBatteryPackInfo", &F::Group_Qn51Info, QStringLiteral("QN51..."));
    // The serial number comes from holding registers, the rest from input registers. No step ends
    // the reader on a bad reply, so one failed block does not keep the others from being tried.
    // The last block needs all 26 words, because the lowest cell voltage is word 25; the words
    // between the shown ones are skipped.
    d.steps = {
        ReadHR(24832, 8).then(serialInto(&F::Label_QN51_SN)),
        ReadIR(1044, 2).paint({RevisionField(0, &F::Label_QN51_FwVersion), DateField(1, &F::Label_QN51_FwDate)}),
        ReadIR(31026, 26).paint({
            IntField(0, &F::Label_QN51_WarnFlags),
            IntField(1, &F::Label_QN51_AlarmFlags),
            IntField(2, &F::Label_QN51_ErrorFlags),
            IntField(17, &F::Label_QN51_SOC),
            IntField(18, &F::Label_QN51_SOH),
            IntField(20, &F::Label_QN51_TotalVolt),
            IntField(24, &F::Label_QN51_MaxCellVolt),
            IntField(25, &F::Label_QN51_MinCellVolt),
        }),
    };
    d.painted = {{{&F::Label_QN51_SN}, serialTexts}};
    return d;
}

// ---- DC battery boxes: the slave's registers are the master's plus 128

struct BoxLabels {
    // The counterpart of ModuleLabels for the boxes, also filled by position. It holds one offset
    // instead of absolute addresses, because both boxes share the same register layout.
    BlockRef block;
    const char *name, *progress;
    // Added to each master address in makeBoxReader, so 0 means the master itself.
    uint32_t offset;
    LabelRef barcode, warn, alarm, error, soc, soh, cycles, volt, maxCellVolt, minCellVolt, maxCellTemp, minCellTemp,
        outputCap;
};

// Box is pasted into the group and label names, so it must be spelled as on the form, Master or
// Slave. The other arguments are passed on unchanged.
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
// With 128 added, the slave's serial number starts at 35337, its flags at 35250 and its values at
// 35267.
const BoxLabels kSlaveBox = PV_BOX(Slave, "ReadSlaveDcb", "S_DCB...", 128);
#undef PV_BOX

// Takes its addresses from the master's layout plus the offset. The master's reads end at 35216
// and the slave's begin at 35250, so the two boxes never share a register. A new step must add the
// offset as well, or the slave's panel would show the master's values.
ReaderDesc makeBoxReader(const BoxLabels &b)
{
    ReaderDesc d = DescribeReader(b.name, b.block, QString::fromLatin1(b.progress));
    // The serial number is read first although its address is the highest. In the last block the
    // indexes have gaps: words 4 to 6, 9 to 13 and 16 to 20 are fetched but not shown.
    d.steps = {
        ReadIR(35209 + b.offset, 8).then(serialInto(b.barcode)),
        ReadIR(35122 + b.offset, 3).paint({IntField(0, b.warn), IntField(1, b.alarm), IntField(2, b.error)}),
        ReadIR(35139 + b.offset, 22).paint({
            IntField(0, b.soc),
            IntField(1, b.soh),
            IntField(2, b.cycles),
            IntField(3, b.volt),
            IntField(7, b.maxCellVolt),
            IntField(8, b.minCellVolt),
            IntField(14, b.maxCellTemp),
            IntField(15, b.minCellTemp),
            IntField(21, b.outputCap),
        }),
    };
    d.painted = {{{b.barcode}, serialTexts}};
    return d;
}

} // namespace

// These stand outside the unnamed namespace because the header declares them for other units.
PV_READER(BatteryDcDcVersion, makeDcDcVersionReader)
PV_READER(EvVersion, makeEvVersionReader)
PV_READER(EvInfo, makeEvInfoReader)

const ReaderDesc &BatteryModuleReader(int module)
{
    // Both descriptions are built together on the first call and live until the program ends, so
    // the returned reference stays valid. The module number must be 1 or 2 here too.
    static const ReaderDesc d[2] = {makeModuleReader(1), makeModuleReader(2)};
    return d[module - 1];
}

// The two box readers share one builder and differ only in the label set passed as the extra
// argument. The modules use PV_READER_CALL instead, since their descriptions come from
// BatteryModuleReader above, which takes the number as a parameter.
PV_READER(BatteryPackInfo, makePackReader)
PV_READER(MasterDcb, makeBoxReader, kMasterBox)
PV_READER(SlaveDcb, makeBoxReader, kSlaveBox)

PV_READER_CALL(BatteryModule1, BatteryModuleReader, 1)
PV_READER_CALL(BatteryModule2, BatteryModuleReader, 2)

} // namespace pv::readers
