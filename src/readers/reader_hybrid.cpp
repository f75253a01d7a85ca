// The hybrid and battery settings, the load outputs, the multi-function
// relay, the external trip inputs, the P9Y settings and the frequency
// record. A label that mirrors a setting turns blue only after a valid read
// of its value; a value outside a text table keeps what the label shows.

#include "readers/reader_hybrid.h"
#include "readers/reader_derating.h"

#include "app/mainwindow.h"
#include "app/settings.h"
#include "common/datetime.h"
#include "forms/vcl.h"

#include <QComboBox>
#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr CodeText kOnOff[] = {{0, "OFF"}, {1, "ON"}};
// For the one-bit fields that use it, both possible values have a text. The subsidy mode looks up
// a whole word, so there a value such as 2 leaves the label as it was.
constexpr TextTable kOnOffTable{kOnOff, Outside::Keep};

// ---- hybrid system settings (KTN)

constexpr uint32_t kModelRating = 33597;
// The three model registers are far apart, so each needs its own read and each can fail alone.
constexpr uint32_t kModelVariant = 25659;
constexpr uint32_t kModelCode = 24896;

// A model is known by the three values together; rating 55403 alone stands for three different
// models in the table below.
struct ModelType {
    quint16 rating, variant, code;
    const char *text;
};
constexpr ModelType kModelTypes[] = {
    {0, 0, 0, "QN4.2W_AC Default"}, {30210, 0, 0, "QV4.2W_AC"},         {45220, 0, 0, "QV8.4W_AC"},
    {55403, 0, 0, "P7.0F_230"},     {55403, 1, 30010, "TRP7.0C1"},      {55403, 1, 60020, "TRP7.0C2"},
};

// The three values must match one row exactly: 55403, 1, 30010 gives "TRP7.0C1", while 55403, 1, 0
// matches no row and gives "unknown".
QString modelTypeText(quint16 rating, quint16 variant, quint16 code)
{
    for (const ModelType &m : kModelTypes)
        if (m.rating == rating && m.variant == variant && m.code == code)
            return QString::fromLatin1(m.text);
    return QStringLiteral("unknown");
}

// One of the three words of the model type: kept for the step after the
// third, which shows the type only when all three were read.
Step modelWord(uint32_t reg, int k)
{
    return ReadHR(reg, 1).then([k](Pass &p, const Reply &r) {
        // The slot is fixed by k and not by the count, so a failed read cannot move a later word
        // into the wrong place.
        p.words[size_t(k)] = r.word(0);
        // Counts the words that arrived. The test for 3 in the next step relies on the count being
        // 0 when the pass begins.
        ++p.count;
    });
}

// This register, 25627, is also the battery control's mode, where kControlModes names more of its
// codes. A value of 2 keeps this label unchanged but shows "Peak Cut" there.
constexpr CodeText kOperateModeTexts[] = {{0, "Default"}, {4, "Charge"}, {5, "Discharge"}};
constexpr TextTable kOperateModeTable{kOperateModeTexts, Outside::Keep};
// Code 2 has no entry, so with Outside::Keep it leaves the label's earlier text.
constexpr CodeText kRecoverTimeTexts[] = {{0, "10 sec"}, {1, "60 sec"}, {3, "300 sec"}};
constexpr TextTable kRecoverTimeTable{kRecoverTimeTexts, Outside::Keep};
constexpr CodeText kBackupPower[] = {
    {0, "External ATS"}, {1, "N//A"}, {2, "Internal ATS(JP)"}, {3, "Internal ATS(AU)"}};
constexpr TextTable kBackupPowerTable{kBackupPower, Outside::Keep};

ReaderDesc makeHybridSystemSet()
{
    // The model type takes the first four steps, three reads and one that judges them; the four
    // settings after it are separate reads that do not depend on it.
    ReaderDesc d = DescribeReader("ReadHybridSystemSet", &F::Group_HybridSystemSetKTN, QStringLiteral("Hy Set..."));
    d.steps = {
        modelWord(kModelRating, 0),
        modelWord(kModelVariant, 1),
        modelWord(kModelCode, 2),
        Run([](Pass &p) {
            // With a word missing, the other two could name a wrong model, so the label then keeps
            // both its text and its colour.
            if (p.count != 3)
                return;
            vcl::setCaption(p.w.Label_HybridSystem_ModelType, modelTypeText(p.words[0], p.words[1], p.words[2]));
            PaintBlue(p.w, {&F::Label_HybridSystem_ModelType});
        }),
        ReadHR(25627, 1).paint(Blue({TableField(0, &F::Label_HybridSystem_BT_OperateMode, kOperateModeTable)})),
        ReadHR(25350, 1).paint(Blue({TableField(0, &F::Label_HybridSystem_RecoverTime, kRecoverTimeTable)})),
        ReadHR(25374, 1).paint(Blue({TableField(0, &F::Label_Hybrid_BackupPowerType, kBackupPowerTable)})),
        ReadHR(25617, 1).paint(Blue({IntField(0, &F::Label_Hybrid_SOCLimit)})),
    };
    d.painted = {{{&F::Label_HybridSystem_ModelType}, [] {
                      // The values 1, 1, 1 fit no row, which yields the "unknown" text; with the
                      // names of the table this makes up what the label can show.
                      QStringList texts{modelTypeText(1, 1, 1)};
                      for (const ModelType &m : kModelTypes)
                          texts << QString::fromLatin1(m.text);
                      return texts;
                  }}};
    return d;
}

// ---- the debug window behind HR 832

constexpr uint32_t kDebugWindowFirst = 1120;
// Sets the length of the three tables below as well as of the read. Position k in each of them
// belongs to register 1120 + k.
constexpr int kDebugWords = 12;
// The one page whose words have notes; the other pages are shown by number and without notes.
constexpr quint16 kConverterInfoPage = 4293;

constexpr LabelRef kDebugValues[kDebugWords] = {
    &F::Label_KTN_1120, &F::Label_KTN_1121, &F::Label_KTN_1122, &F::Label_KTN_1123,
    &F::Label_KTN_1124, &F::Label_KTN_1125, &F::Label_KTN_1126, &F::Label_KTN_1127,
    &F::Label_KTN_1128, &F::Label_KTN_1129, &F::Label_KTN_1130, &F::Label_KTN_1131};
constexpr LabelRef kDebugNotes[kDebugWords] = {
    &F::Label_KTN_1120_Note, &F::Label_KTN_1121_Note, &F::Label_KTN_1122_Note, &F::Label_KTN_1123_Note,
    &F::Label_KTN_1124_Note, &F::Label_KTN_1125_Note, &F::Label_KTN_1126_Note, &F::Label_KTN_1127_Note,
    &F::Label_KTN_1128_Note, &F::Label_KTN_1129_Note, &F::Label_KTN_1130_Note, &F::Label_KTN_1131_Note};
// What the converter's information page holds; "" where it names nothing.
constexpr const char *kConverterInfoNotes[kDebugWords] = {
    "QN4.2 DD Max Cell Voltage", "QN4.2 DD Min Cell Voltage", "QN4.2 EX Max Cell Voltage",
    "QN4.2 EX Min Cell Voltage", "", "", "", "", "QN4.2 DD Bus Voltage", "QN4.2 DD Status", "", ""};

// Used for the caption and again for the painted list, so that the two cannot drift apart.
QString debugPageText(quint16 page)
{
    return page == kConverterInfoPage ? QStringLiteral("QN4.2 DD Info") : QString::number(page);
}

ReaderDesc makeHybridDebugMode()
{
    ReaderDesc d = DescribeReader("ReadHybridDebugMode", &F::Group_KTN_DebugMode, QStringLiteral("Debug..."));
    std::vector<Field> values;
    for (int k = 0; k < kDebugWords; ++k)
        values.push_back(IntField(k, kDebugValues[k]));
    // The reader does not choose a page: it shows the twelve values of whichever page is selected,
    // then reads the select to find out which page that is.
    d.steps = {
        ReadIR(kDebugWindowFirst, kDebugWords).paint(values),
        ReadHR(kDebugPageSelect, 1)
            .then([](Pass &p, const Reply &r) {
                const quint16 page = r.word(0);
                const bool info = page == kConverterInfoPage;
                vcl::setCaption(p.w.Label_KTN_DebugSetting, debugPageText(page));
                // Runs over the twelve notes for any page. On a page other than 4293 it empties
                // them, or the voltage notes would stay beside values they do not describe.
                for (int k = 0; k < kDebugWords; ++k)
                    vcl::setCaption(p.w.*kDebugNotes[k],
                                    info ? QString::fromLatin1(kConverterInfoNotes[k]) : QString());
                PaintBlue(p.w, {&F::Label_KTN_DebugSetting});
            })
            .endOnBadReply(),
    };
    d.painted = {{{&F::Label_KTN_DebugSetting}, [] {
        // Page 4293 lies inside the range of a word and not at an end of it, so its name is added
        // separately.
        QStringList texts = TextsAtWordEnds(debugPageText);
        texts << debugPageText(kConverterInfoPage);
        return texts;
    }}};
    // Each note label shows its own note of the information page.
    for (int k = 0; k < kDebugWords; ++k)
        if (*kConverterInfoNotes[k])
            d.painted.push_back({{kDebugNotes[k]}, [k] { return QStringList{QString::fromLatin1(kConverterInfoNotes[k])}; }});
    return d;
}

// ---- AC-coupling test

constexpr CodeText kJapanRatingTexts[] = {{30210, "QV4.2W_AC"}, {45220, "QV8.4WAC"}};
// Covers two ratings only. Another one, such as 55403 from the model table above, keeps what the
// label shows.
constexpr TextTable kJapanRatingTable{kJapanRatingTexts, Outside::Keep};
constexpr CodeText kOneIsOn[] = {{1, "ON"}};
// Unlike kOnOffTable this one has a text for any value: 1 is "ON", and 0, 2 or anything else is
// "OFF".
constexpr TextTable kOneIsOnTable{kOneIsOn, Outside::Text, "OFF"};

ReaderDesc makeAcCouplingTest()
{
    ReaderDesc d = DescribeReader("ReadAcCouplingTest", &F::Group_AcCouplingTest, QStringLiteral("AC C..."));
    // Two of the labels come from one read of register 25675, test mode from bit 11 and the
    // release of the permanent fault from bit 15. The rating is read from the same register as the
    // first model word.
    d.steps = {
        // The coil is on while the DC source mode is off, as its box writes it.
        ReadCoils(24594, 1).then([](Pass &p, const Reply &r) {
            vcl::setCaption(p.w.Label_AcCoupling_DcMode, r.byte(0) != 0 ? QStringLiteral("OFF") : QStringLiteral("ON"));
            PaintBlue(p.w, {&F::Label_AcCoupling_DcMode});
        }),
        ReadHR(25675, 1).paint(Blue({TableField(0, &F::Label_AcCoupling_C87152TestMode, kOnOffTable, 0x0001, 11),
                                     TableField(0, &F::Label_AcCoupling_ReleasePermanentFault, kOnOffTable, 0x0001,
                                                15)})),
        ReadHR(kModelRating, 1).paint(Blue({TableField(0, &F::Label_JapanPowerRating, kJapanRatingTable)})),
        ReadHR(25412, 1).paint(Blue({TableField(0, &F::Label_ExtCommProtectMode, kOneIsOnTable)})),
    };
    d.painted = {{{&F::Label_AcCoupling_DcMode}, [] { return QStringList{"ON", "OFF"}; }}};
    return d;
}

// ---- subsidy

ReaderDesc makeSubsidy()
{
    ReaderDesc d = DescribeReader("ReadSubsidy", &F::Group_Subsidy, QStringLiteral("Subsidy..."));
    // Mode, capacity and feed-in share one reply, so the three labels are from the same moment.
    d.steps = {ReadHR(25632, 3).paint(Blue({TableField(0, &F::Label_Subsidy_Mode, kOnOffTable),
                                            Float1Field(1, &F::Label_PV_Capacity, " KWh"),
                                            IntField(2, &F::Label_Feedin_Percent, " %")}))};
    return d;
}

// ---- battery control

constexpr CodeText kControlModes[] = {{0, "Standby"},         {1, "Selfconsumption"}, {2, "Peak Cut"},
                                      {3, "Selling First"},   {4, "Charge First"},    {5, "Discharge First"},
                                      {6, "Without Battery"}, {7, "Maintenance"},     {8, "Standalone"}};
// A code above 8 has no entry and leaves the label unchanged.
constexpr TextTable kControlModeTable{kControlModes, Outside::Keep};

// Charge windows 1 to 3, then discharge windows 1 to 3, start and stop each.
constexpr LabelRef kTimeSlots[12] = {
    &F::Label_BT_Charge_T1Start, &F::Label_BT_Charge_T1Stop, &F::Label_BT_Charge_T2Start, &F::Label_BT_Charge_T2Stop,
    &F::Label_BT_Charge_T3Start, &F::Label_BT_Charge_T3Stop, &F::Label_BT_DCHG_T1Start,   &F::Label_BT_DCHG_T1Stop,
    &F::Label_BT_DCHG_T2Start,   &F::Label_BT_DCHG_T2Stop,   &F::Label_BT_DCHG_T3Start,   &F::Label_BT_DCHG_T3Stop};

ReaderDesc makeBatteryControl()
{
    ReaderDesc d = DescribeReader("ReadBatteryControl", &F::Group_BT_CTRL, QStringLiteral("BT CTRL..."));
    // The field for slot k reads word k, so kTimeSlots must follow the register order from 25635:
    // k = 3, the stop of charge window 2, is register 25638, and k = 6, the start of discharge
    // window 1, is 25641.
    std::vector<Field> slotFields;
    for (int k = 0; k < 12; ++k)
        slotFields.push_back(Field{kTimeSlots[k], k, Value::Word, Text::HourMinute});
    // Of the five words from 25617, words 1 and 2 are read but not shown; reading across them gets
    // the limit, the peak-cut power and the breaker capacity in one request. Register 25617 also
    // feeds the SOC limit of the hybrid settings.
    d.steps = {
        ReadHR(25617, 5).paint(Blue({IntField(0, &F::Label_SOC_Limit, " %"), IntField(3, &F::Label_Peak_Cut_Power, " kW"),
                                     IntField(4, &F::Label_ExtAcBreakerCap, " A")})),
        ReadHR(48498, 1).paint(Blue({IntField(0, &F::Label_BtCtrl_SignCapacity)})),
        ReadHR(25627, 1).paint(Blue({TableField(0, &F::Label_BT_CtrlMode, kControlModeTable)})),
        ReadHR(25635, 12).paint(Blue(slotFields)).endOnBadReply(),
    };
    return d;
}

// ---- load outputs: pages 32 to 34 of the measurement window

struct LoadLabels {
    LabelRef volt, current, power, freq;
};
constexpr LoadLabels kLoads[3] = {
    {&F::Label_Vload1, &F::Label_Iload1, &F::Label_Pload1, &F::Label_Fload1},
    {&F::Label_Vload2, &F::Label_Iload2, &F::Label_Pload2, &F::Label_Fload2},
    {&F::Label_Vload3, &F::Label_Iload3, &F::Label_Pload3, &F::Label_Fload3},
};
// The label, block and name tables share the index load - 1, so a further load needs an entry in
// each of them.
constexpr BlockRef kLoadBlocks[3] = {&F::Group_LoadPower1, &F::Group_LoadPower2, &F::Group_LoadPower3};
constexpr const char *kLoadNames[3] = {"ReadLoad1", "ReadLoad2", "ReadLoad3"};

ReaderDesc makeLoad(int load)
{
    // Load must be 1 to 3, as it indexes the tables unchecked. LoadReader below passes just these
    // three values.
    const LoadLabels &l = kLoads[load - 1];
    ReaderDesc d = DescribeReader(kLoadNames[load - 1], kLoadBlocks[load - 1], QStringLiteral("Load%1...").arg(load));
    // Loads 1, 2 and 3 are pages 32, 33 and 34. The values begin at word 1 of the reply; word 0 is
    // not shown.
    d.steps = {ReadPage(uint16_t(31 + load), kPageWindowFirst, 5)
                   .paint({Float1Field(1, l.volt, " V"), Float2Field(2, l.current, " A"),
                           IntField(3, l.power, " W"), Float2Field(4, l.freq, " Hz")})
                   .endOnBadReply()};
    return d;
}

// ---- multi-function relay

constexpr uint32_t kRelay1First = 52738;
// Distance between the register blocks of two relays: the relay with index 0 starts at 52738 and
// the one with index 1 at 52750.
constexpr uint32_t kRelayRegisterStep = 12;

constexpr CodeText kRelayFunctions[] = {{0, "0: Disable"},
                                        {1, "1: Fault/Error/Warning"},
                                        {2, "2: Power Production"},
                                        {3, "3: External Load Control"},
                                        {4, "4: Control External Fans"}};
constexpr TextTable kRelayFunctionTable{kRelayFunctions, Outside::Text, "??"};
constexpr CodeText kPowerProduction[] = {{0, "0: Disable"}, {1, "1: Enable"}};
constexpr TextTable kPowerProductionTable{kPowerProduction, Outside::Text, "??"};

// Builds a check box field for one bit of word 6. The index is fixed, so it fits only the second
// read of the relay reader, where word 6 is register first + 10.
StateField maskBox(quint16 bit, CheckRef box)
{
    StateField s;
    s.from = BitOf::Word;
    s.index = 6;
    s.mask = bit;
    s.check = box;
    return s;
}

// relayIndex -1: nothing chosen yet, so relay 1 is chosen first.
ReaderDesc makeMultiRelay(int relayIndex)
{
    ReaderDesc d = DescribeReader("ReadMultiRelay", &F::Group_RelayFunction1, QStringLiteral("Relay..."));
    const int relay = settings::SelectedRelay(relayIndex);
    // Worked out once when the description is built, not on each pass. This is why each relay
    // choice needs a description of its own.
    const uint32_t first = kRelay1First + uint32_t(relay) * kRelayRegisterStep;
    // Only the description for -1 gets this step; the ones for a chosen relay leave the combo box
    // alone.
    if (relayIndex < 0)
        d.steps.push_back(Run([](Pass &p) {
                              // The index has to be set before the caption, which copies the text
                              // of the current item.
                              vcl::setItemIndex(p.w.Combo_SelectRelay, 0);
                              vcl::setCaption(p.w.Label_SelectRelay, p.w.Combo_SelectRelay->currentText());
                          }).showsConsoleState());
    d.painted = {{{&F::Label_SelectRelay}, [](const TForm_Main &w) { return QStringList{w.Combo_SelectRelay->itemText(0)}; }}};
    // Words 0 to 3 are shown from this reply. Word 4, register first + 4, is read here too, but
    // its label is filled by the next read, which starts at that register.
    d.steps.push_back(ReadHR(first, 5)
                          .paint(Blue({TableField(0, &F::Label_MultiRelay1, kRelayFunctionTable),
                                       IntField(1, &F::Label_Relay1_FEW1), IntField(2, &F::Label_Relay1_FEW2),
                                       IntField(3, &F::Label_Relay1_FEW3)}))
                          .endOnBadReply());
    // A negative temperature is what the temperature edit sends below 0 °C.
    d.steps.push_back(
        ReadHR(first + 4, 7)
            .paint(Blue({TableField(0, &F::Label_PowerPro1, kPowerProductionTable),
                         Float2Field(1, &F::Label_RelayOP1, " KW"),
                         IntField(2, &F::Label_RelayDuration1, " min"), IntField(3, &F::Label_RelayMD1, " min"),
                         Float1Field(4, &F::Label_Relay1Temp1, kCelsius, Value::Signed)}))
            .show({maskBox(0x0001, &F::Check_Relay1AllError), maskBox(0x0002, &F::Check_Relay1AllFault),
                   maskBox(0x0004, &F::Check_Relay1AllWarning)})
            .then([relay](Pass &p, const Reply &r) {
                // Keeps the whole mask word, not just the three bits that have a check box.
                p.w.Relay1AllMask = r.word(6);
                // Stored along with the mask, because the masks of both relays go through the same
                // member and the value alone does not tell whose it is.
                p.w.Relay1AllMaskRelay = relay;
            }));
    return d;
}

// ---- external trip inputs

constexpr CodeText kLockState[] = {{0, "ノーマル"}, {1, "ロック"}};
// Both fields that use it take a single bit, so each reading has a text: 0 for normal and 1 for
// locked.
constexpr TextTable kLockStateTable{kLockState, Outside::Keep};

ReaderDesc makeRprOvgr()
{
    ReaderDesc d = DescribeReader("ReadRprOvgr", &F::Group_RPR_OVGR, QStringLiteral("RPR..."));
    // Words 0 to 2 belong to input 1 and words 3 to 5 to input 2, each as switches, reconnect time
    // and countdown. Both switch words use bit 0 for enabled, bit 1 for normally open and bit 2
    // for manual reconnect.
    d.steps = {
        ReadHR(52672, 6)
            .paint(Blue({IntField(1, &F::Label_RPR1ReconnectTime, " sec"), IntField(2, &F::Label_RPR1CountdownTime, " sec"),
                         IntField(4, &F::Label_RPR2ReconnectTime, " sec"),
                         IntField(5, &F::Label_RPR2CountdownTime, " sec")}))
            .show({WordBits(0, 0x0001, &F::Radio_RPR1Enabled, &F::Radio_RPR1Disabled),
                   WordBits(0, 0x0002, &F::Radio_RPR1NormalOpen, &F::Radio_RPR1NormalClose),
                   WordBits(0, 0x0004, &F::Radio_RPR1ReconnectManual, &F::Radio_RPR1ReconnectAuto),
                   WordBits(3, 0x0001, &F::Radio_RPR2Enabled, &F::Radio_RPR2Disabled),
                   WordBits(3, 0x0002, &F::Radio_RPR2NormalOpen, &F::Radio_RPR2NormalClose),
                   WordBits(3, 0x0004, &F::Radio_RPR2ReconnectManual, &F::Radio_RPR2ReconnectAuto)}),
        ReadHR(25411, 1).paint(Blue({TableField(0, &F::Label_RPR1Status, kLockStateTable, 0x0001, 3),
                                     TableField(0, &F::Label_RPR2Status, kLockStateTable, 0x0001, 4)})),
    };
    return d;
}

// ---- P9Y settings

constexpr uint16_t kArcDetectorPage = 31920;
constexpr CodeText kShadowModes[] = {{0, "Disable"}, {1, "Morning"}, {2, "Noon"}, {3, "Evening"}, {4, "All Day"}};
// Here the whole word is the code, so a value above 4 shows "Error".
constexpr TextTable kShadowModeTable{kShadowModes, Outside::Text, "Error"};

ReaderDesc makeEuSetting()
{
    ReaderDesc d = DescribeReader("ReadEuSetting", &F::Group_P9YSetting, QStringLiteral("EU Set..."));
    // The page write has to come before the read of 1128, since that register lies in the debug
    // window (1120 to 1131) and its meaning depends on the selected page.
    d.steps = {
        ReadCoils(24649, 1).show({CoilState(&F::Radio_EUParallelON, &F::Radio_EUParallelOFF)}),
        ReadCoils(24619, 1).show({CoilState(&F::Radio_EUEffON, &F::Radio_EUEffOFF)}),
        // The page stays selected after the reader: the debug window shows it.
        WriteHR(kDebugPageSelect, kArcDetectorPage),
        ReadIR(1128, 1).paint(Blue({IntField(0, &F::Label_AFCICount)})),
        ReadIR(1046, 1).paint(Blue({IntField(0, &F::Label487)})),
        ReadHR(48432, 2)
            .paint(Blue({TableField(0, &F::Label_EUShadowMode, kShadowModeTable),
                         IntField(1, &F::Label_EUShadowInterval)}))
            .endOnBadReply(),
    };
    return d;
}

// ---- highest and lowest frequency

ReaderDesc makeMaxMinFreqRecord()
{
    ReaderDesc d = DescribeReader("ReadMaxMinFreqRecord", &F::Group_MaxMinFreqRecord, QStringLiteral("Freq..."));
    // The two frequencies come from one reply and their two times from another, so after one
    // failed read the labels can stem from different passes.
    d.steps = {
        ReadIR(49227, 2).paint({FrequencyField(0, &F::Label_MaxFreqOccur), FrequencyField(1, &F::Label_MinFreqOccur)}),
        ReadIR(49304, 4).then([](Pass &p, const Reply &r) {
            // Held as a derating record's start is.
            vcl::setCaption(p.w.Label_MaxFreqOccurTime, DeratingStartText(r.pair(0)));
            // The time of the maximum is in words 0 and 1 and that of the minimum in words 2 and
            // 3, the same order as the frequencies above.
            vcl::setCaption(p.w.Label_MinFreqOccurTime, DeratingStartText(r.pair(2)));
        }),
    };
    d.painted = {{{&F::Label_MaxFreqOccurTime, &F::Label_MinFreqOccurTime},
                  [] { return TextsAtPairEnds(DeratingStartText); }}};
    return d;
}

} // namespace

PV_READER(HybridSystemSet, makeHybridSystemSet)
PV_READER(HybridDebugMode, makeHybridDebugMode)
PV_READER(AcCouplingTest, makeAcCouplingTest)
PV_READER(Subsidy, makeSubsidy)
PV_READER(BatteryControl, makeBatteryControl)
PV_READER(RprOvgr, makeRprOvgr)
PV_READER(EuSetting, makeEuSetting)
PV_READER(MaxMinFreqRecord, makeMaxMinFreqRecord)

const ReaderDesc &LoadReader(int load)
{
    // Built at the first call and kept until the program ends, so the returned references stay
    // valid.
    static const ReaderDesc d[3] = {makeLoad(1), makeLoad(2), makeLoad(3)};
    // A number out of range is clamped and not refused: 0 gives load 1 and 9 gives load 3.
    return d[qBound(1, load, 3) - 1];
}

PV_READER_CALL(Load1, LoadReader, 1)
PV_READER_CALL(Load2, LoadReader, 2)
PV_READER_CALL(Load3, LoadReader, 3)

const ReaderDesc &MultiRelayReader(int relayIndex)
{
    // The order is no choice, index 0, index 1, so each position is one higher than the relay
    // index it was built with.
    static const ReaderDesc d[3] = {makeMultiRelay(-1), makeMultiRelay(0), makeMultiRelay(1)};
    // Negative values go to the first description and 1 to the third; the rest, such as 0 or 5, go
    // to the second, which is the first relay.
    return d[relayIndex < 0 ? 0 : relayIndex == 1 ? 2 : 1];
}

int ReadMultiRelay(TForm_Main &w, Modbus &link, int relayIndex, quint8 stop)
{
    // The index is looked up anew on each call, so a changed choice takes effect at the next read
    // without rebuilding a description.
    return RunReader(MultiRelayReader(relayIndex), w, link, stop);
}

std::vector<const ReaderDesc *> HybridReaders()
{
    // The vector holds plain pointers and owns nothing. The relay appears once, in the form for no
    // choice, so the descriptions for index 0 and 1 are not in the list.
    return {&HybridSystemSetReader(), &HybridDebugModeReader(), &AcCouplingTestReader(), &SubsidyReader(),
            &BatteryControlReader(),  &LoadReader(1),           &LoadReader(2),          &LoadReader(3),
            &MultiRelayReader(-1),    &RprOvgrReader(),         &EuSettingReader(),      &MaxMinFreqRecordReader()};
}

} // namespace pv::readers
