// The readers of the Japanese pages. The single-phase user settings hold
// most values as the index of a fixed choice list, which the tables below
// turn back into the entry's text; the frequency rows follow the coding of
// the lists in force (japanfrequency.h).
//
// A label turns blue only with a value freshly decoded from a valid reply:
// a bad reply, or a value that has no text, leaves its text and colour, so a
// handler's red mark stays until the inverter shows what it holds.

#include "readers/reader_japan.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "readers/japanfrequency.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

// Text and colour change together here, for values worked out in a handler rather than by a field
// table. The texts passed in are also listed in the descriptor's painted entries, so a new caller
// needs an entry there too.
void showBlue(Pass &p, LabelRef label, const QString &text)
{
    vcl::setCaption(p.w.*label, text);
    vcl::setFontColor(p.w.*label, vcl::clBlue);
}

// ---- choice lists of the single-phase user settings

constexpr CodeText kOvr[] = {{0, "110 V"}, {1, "111 V"}, {2, "112 V"}, {3, "113 V"}, {4, "114 V"}, {5, "115 V"},
                             {6, "116 V"}, {7, "117 V"}, {8, "118 V"}, {9, "119 V"}, {10, "120 V"}};
// The index counts volts up from 80, so word 5 is "85 V" and word 12, the last entry, "92 V". A
// word above 12 has no text.
constexpr CodeText kUvr[] = {{0, "80 V"}, {1, "81 V"}, {2, "82 V"}, {3, "83 V"},  {4, "84 V"},
                             {5, "85 V"}, {6, "86 V"}, {7, "87 V"}, {8, "88 V"},  {9, "89 V"},
                             {10, "90 V"}, {11, "91 V"}, {12, "92 V"}};
// Set times as list positions: word 2 means "1.5 sec".
constexpr CodeText kSetTime[] = {{0, "0.5 sec"}, {1, "1.0 sec"}, {2, "1.5 sec"}, {3, "2.0 sec"}};
// The same four times, coded as hundredths of a second: word 150 means "1.5 sec". Registers that
// hold this coding need this table, as the index table has no entry for 150.
constexpr CodeText kSetTimeHundredths[] = {{50, "0.5 sec"}, {100, "1.0 sec"}, {150, "1.5 sec"}, {200, "2.0 sec"}};
constexpr CodeText kRecovery[] = {{0, "10 sec"}, {1, "60 sec"}, {2, "150 sec"}, {3, "300 sec"}, {4, "Set"}};
constexpr CodeText kSuppVolt[] = {{0, "OFF"},     {1, "107 V"},   {2, "107.5 V"}, {3, "108 V"},
                                  {4, "108.5 V"}, {5, "109 V"},   {6, "109.5 V"}, {7, "110 V"},
                                  {8, "110.5 V"}, {9, "111 V"},   {10, "111.5 V"}, {11, "112 V"}};
constexpr CodeText kQuPu[] = {{0, "OFF"},          {1, "105.0/107.0V"}, {2, "105.0/107.5V"}, {3, "105.0/108.0V"},
                              {4, "105.5/108.5V"}, {5, "106.0/109.0V"}, {6, "106.5/109.5V"}, {7, "107.0/110.0V"},
                              {8, "107.5/110.5V"}, {9, "108.0/111.0V"}, {10, "108.5/111.5V"}, {11, "109.0/112.0V"}};
// For the older panel the choices past OFF are shown by their list position, not by a voltage
// pair.
constexpr CodeText kQuPuOld[] = {{0, "OFF"},    {1, "Index1"}, {2, "Index2"},  {3, "Index3"},
                                 {4, "Index4"}, {5, "Index5"}, {6, "Index6"},  {7, "Index7"},
                                 {8, "Index8"}, {9, "Index9"}, {10, "Index10"}, {11, "Index11"}};
constexpr CodeText kActiveIslanding[] = {{0, "Gain 0"}, {1, "Gain A"}, {2, "Gain C"}};
constexpr CodeText kRprStandby[] = {{0, "0"}, {1, "1200"}, {2, "2400"}, {3, "3600"}, {4, "4800"}, {5, "6000"}};
// The one-entry tables from here to kZeroNoControl name a single word; the TextTable built on each
// supplies one text for all other words.
constexpr CodeText kOne[] = {{1, "ON"}};
constexpr CodeText kOneHalf[] = {{1, "50 %"}};
constexpr CodeText kZeroOff[] = {{0, "OFF"}};
constexpr CodeText kZeroIndoor[] = {{0, "In-door"}};
constexpr CodeText kZeroNoControl[] = {{0, "OFF"}};
// Code 1 has no entry, so a reply of 1 leaves the label as it was.
constexpr CodeText kSwitchKind[] = {{0, "外部切替器"}, {2, "內部切替器"}};
// These codes start at 3, not at 0; words 0 to 2 have no text here.
constexpr CodeText kAutoSwitch[] = {{3, "手動切替"}, {4, "自動切替"}};
constexpr CodeText kHybridDevices[] = {{0, "PV"}, {1, "PV+BS"}};

constexpr TextTable kOvrTable{kOvr};
constexpr TextTable kUvrTable{kUvr};
constexpr TextTable kSetTimeTable{kSetTime};
// Read on their own, the set times show an unexpected value as its number.
constexpr TextTable kSetTimeAloneTable{kSetTime, Outside::NumberFirst, "??"};
// The hundredths table treats an unlisted value the same way as the table above, since its
// registers are read on their own too.
constexpr TextTable kSetTimeHundredthsTable{kSetTimeHundredths, Outside::NumberFirst, "??"};
constexpr TextTable kRecoveryTable{kRecovery};
constexpr TextTable kSuppVoltTable{kSuppVolt};
constexpr TextTable kQuPuTable{kQuPu};
constexpr TextTable kQuPuOldTable{kQuPuOld};
constexpr TextTable kActiveIslandingTable{kActiveIslanding};
constexpr TextTable kRprStandbyTable{kRprStandby};
// Only word 1 reads as ON; 0, 2 and anything else give "OFF". Compare kNonZeroOnTable, where a 2
// gives "ON", so the two are not interchangeable.
constexpr TextTable kOnlyOneOnTable{kOne, Outside::Text, "OFF"};
constexpr TextTable kLevelTable{kOneHalf, Outside::Text, "0 %"};
// Zero is the single OFF value here; each other word shows "ON".
constexpr TextTable kNonZeroOnTable{kZeroOff, Outside::Text, "ON"};
constexpr TextTable kInOutDoorTable{kZeroIndoor, Outside::Text, "Out-door"};
constexpr TextTable kRatedTable{kZeroNoControl, Outside::Text, "Rated"};
constexpr TextTable kSwitchKindTable{kSwitchKind};
constexpr TextTable kAutoSwitchTable{kAutoSwitch};
constexpr TextTable kHybridDevicesTable{kHybridDevices};

// The labels of one single-phase panel, word by word (the older panel has
// the first twenty).
struct UserSetLabels {
    // The position in the array is the word's offset in the register block. A panel that fills
    // fewer entries leaves the rest as null member pointers, which must not be used on the window.
    LabelRef words[24];
};
// The order is that of the registers from 25344 on, so an entry moved here shows another setting's
// value. Entry 12 (RCMU) is register 25356 and entry 22 (ground fault) is 25366, the two that the
// protection reader fetches singly.
constexpr UserSetLabels kCurrentLabels{{
    &UI::Label_JapOVR, &UI::Label_JapUVR, &UI::Label_JapVST, &UI::Label_JapOFR60, &UI::Label_JapUFR60,
    &UI::Label_JapFST, &UI::Label_JapRT, &UI::Label_JapSuppVolt, &UI::Label_JapIslandPass, &UI::Label_JapSupLevel,
    &UI::Label_JapOFR50, &UI::Label_JapUFR50, &UI::Label_JapRCMU, &UI::Label_JapInOutDoor, &UI::Label_JapConstPF,
    &UI::Label_JapQU_PU, &UI::Label_JapQU_PF, &UI::Label_JapPMM, &UI::Label_JapAPP, &UI::Label_JapAPS,
    &UI::Label_JapActiveIslanding, &UI::Label_JapRPRStandbyTime, &UI::Label_JapGroundFault,
    &UI::Label_JapanSetMainLoadCal,
}};
// The same word order as the current panel, stopping after word 19; entries 20 to 23 stay null.
constexpr UserSetLabels kOldLabels{{
    &UI::Label_JapOVR_Old, &UI::Label_JapUVR_Old, &UI::Label_JapVST_Old, &UI::Label_JapOFR60_Old,
    &UI::Label_JapUFR60_Old, &UI::Label_JapFST_Old, &UI::Label_JapRT_Old, &UI::Label_JapSuppVolt_Old,
    &UI::Label_JapIslandPass_Old, &UI::Label_JapSupLevel_Old, &UI::Label_JapOFR50_Old, &UI::Label_JapUFR50_Old,
    &UI::Label_JapRCMU_Old, &UI::Label_JapInOutDoor_Old, &UI::Label_JapConstPF_Old, &UI::Label_JapQU_PU_Old,
    &UI::Label_JapQU_PF_Old, &UI::Label_JapPMM_Old, &UI::Label_JapAPP_Old, &UI::Label_JapAPS_Old,
}};

// Number of words requested from 25344 for each panel. userSetFields also compares against the
// smaller one to decide whether the last four rows exist.
constexpr int kWordsCurrent = 24, kWordsOld = 20;
// Runs parallel to kFreqRows: entry k gives the block word whose coding is row k, so word 10 is
// decoded as Ofr50. Both arrays must change together.
constexpr int kFreqWords[] = {3, 4, 10, 11};
constexpr JapanFreqRow kFreqRows[] = {JapanFreqRow::Ofr60, JapanFreqRow::Ufr60, JapanFreqRow::Ofr50,
                                      JapanFreqRow::Ufr50};

// The older panel's lists: the extended mode's starts without its appended
// entries.
JapanFreqCoding oldCoding(JapanFreqRow row)
{
    JapanFreqCoding c = JapanFreqCodingOf(row, true);
    c.split = 0;
    return c;
}

// The table rows of the block (the computed ones are decoded after them).
std::vector<Field> userSetFields(const UserSetLabels &l, int words, const TextTable &quPu)
{
    // Words 3, 4, 10, 11, 14 and 16 are absent because userSetComputed decodes them. The Q(U)
    // table is a parameter since the two panels name its choices differently.
    std::vector<Field> f = {
        TableField(0, l.words[0], kOvrTable),         TableField(1, l.words[1], kUvrTable),
        TableField(2, l.words[2], kSetTimeTable),     TableField(5, l.words[5], kSetTimeTable),
        TableField(6, l.words[6], kRecoveryTable),    TableField(7, l.words[7], kSuppVoltTable),
        TableField(8, l.words[8], kOnlyOneOnTable),   TableField(9, l.words[9], kLevelTable),
        TableField(12, l.words[12], kNonZeroOnTable), TableField(13, l.words[13], kInOutDoorTable),
        TableField(15, l.words[15], quPu),            TableField(17, l.words[17], kRatedTable),
        IntField(18, l.words[18], " %"),              IntField(19, l.words[19]),
    };
    // The older panel has neither the labels nor the reply words for these rows: its block ends at
    // word 19 and its label entries from 20 on are null.
    if (words > kWordsOld) {
        f.push_back(TableField(20, l.words[20], kActiveIslandingTable));
        f.push_back(TableField(21, l.words[21], kRprStandbyTable));
        f.push_back(TableField(22, l.words[22], kNonZeroOnTable));
        f.push_back(TableField(23, l.words[23], kNonZeroOnTable));
    }
    return Blue(f);
}

using FreqCodings = std::function<JapanFreqCoding(JapanFreqRow)>;

// Used both to paint the label and to list its possible texts, so the two cannot drift apart.
QString userSetFrequency(const JapanFreqCoding &coding, quint16 word)
{
    return FormatFloatN(float(JapanFrequency(coding, word)), 1) + QStringLiteral(" Hz");
}

// Steps of 0.01 up from 0.85: word 0 gives 0.85 and word 10 gives 0.95. The word is not
// range-checked, so the listed texts are taken at both ends of the 16-bit range.
QString quPowerFactor(quint16 word)
{
    return FormatFloatN(float(0.85 + 0.01 * word), 2);
}

// The highest word shown as a constant power factor. The decoder and the list of possible texts
// both stop here, so raising it extends both.
constexpr int kLastPowerFactor = 41;

// The frequency rows, the constant power factor and the Q(U) power factor.
Decode userSetComputed(const UserSetLabels &l, FreqCodings coding)
{
    // The labels are captured by reference, as the decoder lives on in the step after this
    // function returns. The argument must therefore have static lifetime, as kCurrentLabels and
    // kOldLabels do; a temporary would dangle. The coding is copied.
    return [&l, coding](Pass &p, const Reply &r) {
        // For k = 2 this takes word 10, decodes it under Ofr50 and paints the label at entry 10.
        for (size_t k = 0; k < std::size(kFreqWords); ++k) {
            const int word = kFreqWords[k];
            showBlue(p, l.words[word], userSetFrequency(coding(kFreqRows[k]), r.word(word)));
        }
        // Word 41 is still shown; 42 and above leave the label's text and colour as they were.
        if (r.word(14) <= kLastPowerFactor)
            showBlue(p, l.words[14], PowerFactorText(r.word(14)));
        showBlue(p, l.words[16], quPowerFactor(r.word(16)));
    };
}

// What userSetComputed paints: each frequency row under its coding (rising
// with the word, so widest at its ends), the listed power factors and the
// Q(U) factor's line.
std::vector<PaintedTexts> userSetComputedTexts(const UserSetLabels &l, FreqCodings coding)
{
    std::vector<PaintedTexts> out;
    // The coding is looked up now and copied into the entry, while the texts are produced when the
    // entry's function is called.
    for (size_t k = 0; k < std::size(kFreqWords); ++k)
        out.push_back({{l.words[kFreqWords[k]]}, [c = coding(kFreqRows[k])] {
                           return TextsAtWordEnds([c](quint16 v) { return userSetFrequency(c, v); });
                       }});
    out.push_back({{l.words[14]}, [] {
                       QStringList texts;
                       // The end words are not enough for this value, since it comes from a list
                       // rather than from a rising formula; each of the 42 accepted words is
                       // tried.
                       for (int v = 0; v <= kLastPowerFactor; ++v)
                           texts << PowerFactorText(quint16(v));
                       texts.removeDuplicates();
                       return texts;
                   }});
    out.push_back({{l.words[16]}, [] { return TextsAtWordEnds(quPowerFactor); }});
    return out;
}

// The two variants read the same registers into the same labels. They differ in the descriptor's
// name and in how the four frequency rows are decoded, so a step added here reaches both.
ReaderDesc makeJapanUserSetting(bool extended)
{
    ReaderDesc d = DescribeReader(extended ? "ReadJapanUserSetting/E" : "ReadJapanUserSetting", &UI::Group_JapUserSet,
                                  QStringLiteral("Japan User..."));
    // Static, so the lambdas below can use it without a capture and after this function has
    // returned.
    static const QString protocol = QStringLiteral("Korvo");
    // Set ahead of the reads, so the caption does not depend on a reply to the block.
    d.steps.push_back(Run([](Pass &p) { vcl::setCaption(p.w.Label_InvProtocol, protocol); }).showsConsoleState());
    const FreqCodings coding = [extended](JapanFreqRow row) { return JapanFreqCodingOf(row, extended); };
    d.painted = userSetComputedTexts(kCurrentLabels, coding);
    d.painted.push_back({{&UI::Label_InvProtocol}, [] { return QStringList{protocol}; }});
    // One request covers all 24 words. The table rows are declared as fields, the computed rows
    // are painted by the handler from the same reply.
    d.steps.push_back(
        ReadHR(25344, kWordsCurrent)
            .paint(userSetFields(kCurrentLabels, kWordsCurrent, kQuPuTable))
            .then([computed = userSetComputed(kCurrentLabels, coding)](
                      Pass &p, const Reply &r) {
                computed(p, r);
                // Marks the block as valid for the next step's condition. After a bad reply this
                // handler does not run and the delay time is not requested.
                p.flag = true;
            }));
    // Its set time is read only after a valid block.
    d.steps.push_back(ReadHR(48147, 1)
                          .onlyIf([](const Pass &p) { return p.flag; })
                          .paint(Blue({TableField(0, &UI::Label_JapUFRDelayTime, kSetTimeHundredthsTable)})));
    d.steps.push_back(ReadHR(44040, 1).paint(Blue({IntField(0, &UI::Label_JapIDsetting)})));
    // The mask keeps the low byte before the lookup: 0x0101 counts as 1 and shows "ON", 0x0100
    // counts as 0 and shows "OFF".
    d.steps.push_back(ReadHR(25368, 2).paint(Blue({TableField(0, &UI::Label_JapanCurrBackflowProtect, kOnlyOneOnTable, 0x00FF),
                                                   TableField(1, &UI::Label_JapanTraceLoad, kOnlyOneOnTable, 0x00FF)})));
    // The same two registers fill the anti-islanding panel, where the values carry a percent sign.
    d.steps.push_back(ReadHR(48235, 2).paint(
        Blue({IntField(0, &UI::Label_JapanFreqFBGain), IntField(1, &UI::Label_JapanMaxInjReactivePow)})));
    d.steps.push_back(
        ReadHR(25374, 1).paint(Blue({TableField(0, &UI::Label_JapanStandaloneOperation, kSwitchKindTable)})));
    d.steps.push_back(
        ReadHR(25409, 1).paint(Blue({TableField(0, &UI::Label_JapanStandaloneAutoSwitch, kAutoSwitchTable)})));
    d.steps.push_back(
        ReadHR(25374, 1).paint(Blue({TableField(0, &UI::Label_JapanStandaloneLineSet, kSwitchKindTable)})));
    // Register 25346 is word 2 of the block read above. This label uses the table for values read
    // alone, so an unlisted number is shown here while the block's own label keeps its old text.
    d.steps.push_back(
        ReadHR(25346, 1).paint(Blue({TableField(0, &UI::Label_JapanOVR_SetTime, kSetTimeAloneTable)})));
    // This register holds hundredths of a second, unlike the index in 25346: "1.5 sec" is 150 here
    // and 2 there.
    d.steps.push_back(
        ReadHR(48135, 1).paint(Blue({TableField(0, &UI::Label_JapanUVR_SetTime, kSetTimeHundredthsTable)})));
    d.steps.push_back(ReadHR(25659, 1).paint(
        Blue({TableField(0, &UI::Label_Hybrid_System_Device_Setting, kHybridDevicesTable)})));
    return d;
}

// Reads the first 20 words of the block the current panel uses, into its own labels. The frequency
// coding is fixed by oldCoding, so the variant in force has no influence on it.
ReaderDesc makeJapanUserSettingOld()
{
    ReaderDesc d =
        DescribeReader("ReadJapanUserSettingOld", &UI::Group_JapUserSet_Old, QStringLiteral("Japan User..."));
    // A bad reply to the block ends the pass, so the ID read below is skipped and its label keeps
    // what it shows.
    d.steps.push_back(ReadHR(25344, kWordsOld)
                          .paint(userSetFields(kOldLabels, kWordsOld, kQuPuOldTable))
                          .then(userSetComputed(kOldLabels, &oldCoding))
                          .endOnBadReply());
    d.painted = userSetComputedTexts(kOldLabels, &oldCoding);
    d.steps.push_back(ReadHR(44040, 1).paint(Blue({IntField(0, &UI::Label_JapIDsetting_Old)})));
    return d;
}

// ---- three-phase user settings

constexpr CodeText kRunStModes[] = {{0, "OFF"}, {1, "能動方式"}, {2, "受動方式"}, {3, "能動方式&&受動方式"}};
// Looked up after masking with 0x0003, which leaves 0 to 3; each of those has an entry, so a valid
// reply always finds a text.
constexpr TextTable kRunStModeTable{kRunStModes};
constexpr CodeText kZeroDisable[] = {{0, "Disable"}};
constexpr TextTable kEnableTable{kZeroDisable, Outside::Text, "Enable"};
// The codes are 0, 1 and 8. A word between them, such as 2, has no text and leaves the label
// alone.
constexpr CodeText kSuppressionModeTexts[] = {{0, "OFF"}, {1, "力率一定制御"}, {8, "系統電圧上昇抑"}};
constexpr TextTable kSuppressionModeTable{kSuppressionModeTexts};
constexpr quint16 kCountry50Hz = 45, kCountry60Hz = 46;

// Whole seconds from hundredths, with the remainder cut off by the integer division: 30000 gives
// "300 sec" and 150 gives "1 sec".
QString reclosureTime(quint16 word)
{
    return QString::number(word / 100) + QStringLiteral(" sec");
}

// The signed word: inductive from zero up, capacitive below.
QString powerSuppression(quint16 word)
{
    // The bit pattern is reread as two's complement: 0xFFFF becomes -1 and shows as "Cap" with the
    // magnitude 1. The sign is turned after the conversion to float, so -32768 has a magnitude
    // too.
    const qint16 s = qint16(word);
    return s >= 0 ? "Ind " + FormatFloat2(float(s)) : "Cap " + FormatFloat2(-float(s));
}

// Each step covers one register block and, up to the last, a bad reply costs just the controls of
// that block. Most values are fields; the handlers cover what a field cannot express, such as the
// button's state or the choice of frequency.
ReaderDesc makeJapanUserSet3P()
{
    ReaderDesc d = DescribeReader("ReadJapanUserSet3P", &UI::Group_UserSetJapan3P, QStringLiteral("J.U 3P..."));
    d.steps.push_back(ReadCoils(24641, 2).show(
        {PackedCoil(0, &UI::Radio_Japan3P_InsulationON, &UI::Radio_Japan3P_InsulationOFF),
         PackedCoil(1, &UI::Radio_Japan3P_GroundCurrentON, &UI::Radio_Japan3P_GroundCurrentOFF)}));
    d.steps.push_back(
        ReadHR(33648, 1).paint(Blue({TableField(0, &UI::Label_Japan3P_RunST_Mode, kRunStModeTable, 0x0003)})));
    d.steps.push_back(
        ReadCoils(24576, 1).show({CoilState(&UI::Radio_Japan3P_RemoteON, &UI::Radio_Japan3P_RemoteOFF)}));
    // Ten registers for three values: word 0 is the reclosure time, bit 0x0002 of word 4 the grid
    // lock and word 9 the inverter ID. All three come from one reply.
    d.steps.push_back(ReadHR(48154, 10)
                          .paint(Blue({IntField(9, &UI::Label_Japan3P_InvID)}))
                          .show({WordBits(4, 0x0002, &UI::Radio_Japan3P_GridLockON, &UI::Radio_Japan3P_GridLockOFF)})
                          .then([](Pass &p, const Reply &r) {
                              showBlue(p, &UI::Label_Japan3P_ReclosureTime, reclosureTime(r.word(0)));
                          }));
    // Bit 0 alone decides: word 3 enables the button, word 2 disables it. After a bad reply the
    // button keeps its state.
    d.steps.push_back(ReadHR(25411, 1).then(
        [](Pass &p, const Reply &r) { p.w.Btn_Japan3P_GridUnlock->setEnabled(r.word(0) & 0x0001); }));
    // The field numbers are offsets from 33552, so the upper frequency limit at 16 is register
    // 33568. The words in between are fetched and not shown.
    d.steps.push_back(ReadHR(33552, 21).paint(Blue({
        Float1Field(0, &UI::Label_Japan3P_UHighOff, " V"),
        Float2Field(1, &UI::Label_Japan3P_UHighOffTime, " Sec"),
        Float1Field(3, &UI::Label_Japan3P_ULowOff, " V"),
        Float2Field(4, &UI::Label_Japan3P_ULowOffTime, " Sec"),
        Float2Field(16, &UI::Label_Japan3P_FHighOff, " Hz"),
        Float2Field(17, &UI::Label_Japan3P_FHighOffTime, " Sec"),
        Float2Field(19, &UI::Label_Japan3P_FLowOff, " Hz"),
        Float2Field(20, &UI::Label_Japan3P_FLowOffTime, " Sec"),
    })));
    d.steps.push_back(ReadHR(797, 3)
                          .paint(Blue({TableField(1, &UI::Label_Japan3P_ActivePowerMode, kEnableTable),
                                       SignedField(2, &UI::Label_Japan3P_PowerManage, " %")}))
                          .then([](Pass &p, const Reply &r) {
                              // A code other than 45 or 46 checks neither button, so the earlier
                              // choice stays on screen.
                              if (r.word(0) == kCountry50Hz)
                                  vcl::setChecked(p.w.Radio_Japan3P_Country50Hz, true);
                              else if (r.word(0) == kCountry60Hz)
                                  vcl::setChecked(p.w.Radio_Japan3P_Country60Hz, true);
                          }));
    d.steps.push_back(ReadHR(48514, 1).paint(Blue({IntField(0, &UI::Label_Japan3P_PowerManageTime, " sec")})));
    d.steps.push_back(ReadHR(33616, 1).paint(
        Blue({TableField(0, &UI::Label_Japan3P_VoltageSuppressionMode, kSuppressionModeTable)})));
    d.steps.push_back(ReadHR(48790, 4).paint(Blue({
        FixedScaleField(0, &UI::Label_Japan3P_ReactiveStartVoltage, Value::Word, 10, " V"),
        Float2Field(1, &UI::Label_Japan3P_ReactivePF),
        FixedScaleField(2, &UI::Label_Japan3P_ReactiveSuppressVoltage, Value::Word, 10, " V"),
        IntField(3, &UI::Label_Japan3P_SuppressLevel, "%"),
    })));
    d.steps.push_back(ReadHR(48769, 1)
                          .then([](Pass &p, const Reply &r) {
                              showBlue(p, &UI::Label_Japan3P_PowerSuppress, powerSuppression(r.word(0)));
                          })
                          .endOnBadReply());
    // These two labels are written by handlers, so their texts are listed by hand, through the
    // same functions that paint them.
    d.painted = {{{&UI::Label_Japan3P_ReclosureTime}, [] { return TextsAtWordEnds(reclosureTime); }},
                 {{&UI::Label_Japan3P_PowerSuppress}, [] { return TextsAtWordEnds(powerSuppression); }}};
    return d;
}

// ---- the Japan Set pages and versions

// Model names: the first 13 data bytes up to the first zero byte.
constexpr int kModelNameBytes = 13;
// Seven registers of two characters each. It also bounds the filter below, which needs a reply
// part of at least 14 bytes.
constexpr int kJapanSerialBytes = 14;

// The name's eight registers carry 16 bytes; the last three are not looked at.
QString modelName(const Reply &r)
{
    return UpToZero(ByteText(r, kModelNameBytes));
}

// Only serial characters count, wherever a blank, a lower-case letter or a
// zero byte stands between them.
QString filteredSerial(const Reply &r)
{
    // A rejected byte is skipped and does not end the loop, so characters after a zero byte still
    // count. The result can be shorter than 14 characters, or empty.
    QString s;
    for (int i = 0; i < kJapanSerialBytes; ++i)
        if (IsSerialChar(r.byte(i)))
            s += QChar(r.byte(i));
    return s;
}

// Leaves the font colour alone, unlike showBlue.
void setText(Pass &p, LabelRef label, const QString &text)
{
    vcl::setCaption(p.w.*label, text);
}

// The grid state from coils 24576 and 24577; "??" after a bad reply to either.
QString gridStateText(bool badReply, int start, int standAlone)
{
    // Comes first because a coil whose reply was bad has put no value in its scratch field; judged
    // by that field, the state could come out as a definite one.
    if (badReply)
        return QStringLiteral("??");
    if (start == 1 && standAlone == 1)
        return QStringLiteral("Stand alone");
    // A stopped inverter shows "Stop" whatever the second coil holds.
    if (start == 0)
        return QStringLiteral("Stop");
    if (start == 1 && standAlone == 0)
        return QStringLiteral("On Grid");
    // Reached when a coil byte is neither 0 nor 1 where it matters, such as start 2, or start 1
    // with stand-alone 2.
    return QStringLiteral("??");
}

// Paints the page's radio pairs, then names, versions and times, and derives the grid state near
// the end from two coils read afresh for it. The handlers share the pass's scratch fields, so a
// step placed between those coil reads and the Run must not touch count, word or flag.
ReaderDesc makeJapanSet()
{
    ReaderDesc d = DescribeReader("ReadJapanSet", &UI::Group_JapanSet, QStringLiteral("Japan..."));
    // Some labels below belong to other groups, among them the model name and serial number that
    // the version reader writes as well.
    d.alsoPaints = {&UI::Group_Version, &UI::Group_JapanVersion};
    d.steps.push_back(ReadCoils(24576, 1).show({CoilState(&UI::Radio_StartON, &UI::Radio_StartOFF)}));
    d.steps.push_back(ReadCoils(24577, 1).show({NonZeroCoil(&UI::Radio_24577SA, &UI::Radio_24577GT)}));
    const std::pair<uint32_t, StateField> coils[] = {
        {24595, CoilState(&UI::Radio_RCMU1ON, &UI::Radio_RCMU1OFF)},
        {24642, CoilState(&UI::Radio_RCMU2ON, &UI::Radio_RCMU2OFF)},
        {24649, CoilState(&UI::Radio_ParllModeON, &UI::Radio_ParllModeOFF)},
        {24617, CoilState(&UI::Radio_ThermalDisON, &UI::Radio_ThermalDisOFF)},
        {24626, CoilState(&UI::Radio_DefaultON, &UI::Radio_DefaultOFF)},
        {24609, CoilState(&UI::Radio_RepairONJapan, &UI::Radio_RepairOFFJapan)},
        {24641, CoilState(&UI::Radio_GfONJapan, &UI::Radio_GfOFFJapan)},
    };
    // One request for each coil, as the addresses are scattered; a bad reply affects that coil's
    // pair alone.
    for (const auto &[coil, state] : coils)
        d.steps.push_back(ReadCoils(coil, 1).show({state}));
    d.steps.push_back(ReadHR(33597, 1).paint(Blue({IntField(0, &UI::Label_Rating)})));
    d.steps.push_back(ReadHR(44032, 8).then([](Pass &p, const Reply &r) {
        setText(p, &UI::Label_ModelName, modelName(r));
        setText(p, &UI::Label_ModelName2, modelName(r));
    }));
    // Register 40975 is word 12 of the identity block at 40963. Here the serial is cut at its
    // first zero byte and other characters are kept, unlike in filteredSerial.
    d.steps.push_back(ReadIR(40975, 7).then([](Pass &p, const Reply &r) {
        const QString serial = UpToZero(ByteText(r, kJapanSerialBytes));
        setText(p, &UI::Label_KorvoSN, serial);
        setText(p, &UI::Label_KorvoSN1, serial);
    }));
    d.steps.push_back(ReadIR(1040, 6).paint({RevisionField(0, &UI::Label_DSPVer), DateField(1, &UI::Label_DSPDate),
                                             RevisionField(2, &UI::Label_RedVer), DateField(3, &UI::Label_RedDate),
                                             RevisionField(4, &UI::Label_CommVer), DateField(5, &UI::Label_CommDate)}));
    d.steps.push_back(ReadIR(20840, 1).paint({IntField(0, &UI::Label_DeratingTime, " min")}));
    // The grid state from the two coils: pass.count holds coil 24576,
    // pass.word coil 24577, pass.flag a bad reply to either.
    d.steps.push_back(ReadCoils(24576, 1)
                          .then([](Pass &p, const Reply &r) { p.count = r.byte(0); })
                          .otherwise([](Pass &p) { p.flag = true; }));
    d.steps.push_back(ReadCoils(24577, 1)
                          .then([](Pass &p, const Reply &r) { p.word = r.byte(0); })
                          .otherwise([](Pass &p) { p.flag = true; }));
    d.steps.push_back(Run([](Pass &p) { setText(p, &UI::Label_JapanState, gridStateText(p.flag, p.count, p.word)); }));
    d.painted = {{{&UI::Label_ModelName, &UI::Label_ModelName2}, [] { return CharacterRuns(kModelNameBytes); }},
                 {{&UI::Label_KorvoSN, &UI::Label_KorvoSN1}, [] { return CharacterRuns(kJapanSerialBytes); }},
                 {{&UI::Label_JapanState}, [] {
                      // The value 2 stands for any byte other than 0 and 1. The 18 combinations
                      // give four different texts.
                      QStringList texts;
                      for (const bool bad : {false, true})
                          for (const int start : {0, 1, 2})
                              for (const int alone : {0, 1, 2})
                                  texts << gridStateText(bad, start, alone);
                      texts.removeDuplicates();
                      return texts;
                  }}};
    d.steps.push_back(ReadIR(1049, 1).paint({IntField(0, &UI::Label_JapanCountdown, " s")}));
    return d;
}

// One reply of 20 words gives both versions and serial: tail(24) skips 12 words, to register
// 40975, and leaves 16 bytes, enough for the 14 the filter looks at.
ReaderDesc makeJapanSet3P()
{
    ReaderDesc d = DescribeReader("ReadJapanSet3P", &UI::Group_JapanSet3P, QStringLiteral("Jap3..."));
    d.steps.push_back(
        ReadIR(40963, 20)
            .paint({RevisionField(0, &UI::Label_Version_COMM), DateField(1, &UI::Label_Date_COMM),
                    RevisionField(2, &UI::Label_Version_DSP), DateField(3, &UI::Label_Date_DSP),
                    RevisionField(4, &UI::Label_Version_RED), DateField(5, &UI::Label_Date_RED)})
            .then([](Pass &p, const Reply &r) { setText(p, &UI::Label_InvSN3, filteredSerial(r.tail(24))); }));
    d.steps.push_back(ReadHR(44032, 8)
                          .then([](Pass &p, const Reply &r) { setText(p, &UI::Label_Japan3P_ModelName, modelName(r)); })
                          .endOnBadReply());
    d.painted = {{{&UI::Label_InvSN3}, [] { return SerialRuns(kJapanSerialBytes); }},
                 {{&UI::Label_Japan3P_ModelName}, [] { return CharacterRuns(kModelNameBytes); }}};
    return d;
}

// Takes the serial from the same block and offset as the three-phase reader, but just the COM and
// DSP revisions. The two BMS revisions come from registers of their own, one holding and one input
// register.
ReaderDesc makeJapanVersion()
{
    ReaderDesc d = DescribeReader("ReadJapanVersion", &UI::Group_JapanVersion, QStringLiteral("Jap1 V..."));
    d.steps.push_back(
        ReadIR(40963, 20)
            .paint({RevisionField(0, &UI::Label_JapanVersionCOM), RevisionField(2, &UI::Label_JapanVersionDSP)})
            .then([](Pass &p, const Reply &r) { setText(p, &UI::Label_Japan1P_SN, filteredSerial(r.tail(24))); }));
    d.steps.push_back(ReadHR(44032, 8).then(
        [](Pass &p, const Reply &r) { setText(p, &UI::Label_Japan1P_MN, modelName(r)); }));
    d.steps.push_back(ReadHR(25665, 1).paint({RevisionField(0, &UI::Label_JapanVersionSBMS)}));
    d.steps.push_back(ReadIR(1615, 1).paint({RevisionField(0, &UI::Label_JapanVersionRBMS)}));
    d.painted = {{{&UI::Label_Japan1P_SN}, [] { return SerialRuns(kJapanSerialBytes); }},
                 {{&UI::Label_Japan1P_MN}, [] { return CharacterRuns(kModelNameBytes); }}};
    return d;
}

ReaderDesc makeShipmentTest()
{
    ReaderDesc d = DescribeReader("ReadShipmentTest", &UI::Group_ShipmentTest, QStringLiteral("Ship..."));
    d.steps.push_back(ReadCoils(24627, 1)
                          .show({PackedCoil(0, &UI::Radio_LEDTestON, &UI::Radio_LEDTestOFF)})
                          .endOnBadReply());
    return d;
}

// Zero means the function is off and is shown so, not as a frequency of zero.
QString popfText(quint16 word)
{
    return word == 0 ? QStringLiteral("OFF") : FormatFloat2(float(word)) + QStringLiteral(" Hz");
}

ReaderDesc makeJapanPopf()
{
    ReaderDesc d = DescribeReader("ReadJapanPopf", &UI::Group_JP_POPF, QStringLiteral("POPF..."));
    d.steps.push_back(ReadHR(25376, 1)
                          .then([](Pass &p, const Reply &r) {
                              showBlue(p, &UI::Label_JP_POPF, popfText(r.word(0)));
                          })
                          .endOnBadReply());
    d.painted = {{{&UI::Label_JP_POPF}, [] { return TextsAtWordEnds(popfText); }}};
    return d;
}

// ---- protection mask and anti-islanding gains

struct MaskBit {
    // One bit of a mask word and the radio pair that shows it.
    quint16 bit;
    RadioRef on, off;
};
// Bits 0x0200 to 0x0800, 0x4000 and 0x8000 have no pair. They are not shown, yet they remain in
// the word the reader stores.
constexpr MaskBit kMask1Bits[] = {
    {0x0001, &UI::Radio_JapanAntiActiveON, &UI::Radio_JapanAntiActiveOFF},
    {0x0002, &UI::Radio_JapanAntiPassiveON, &UI::Radio_JapanAntiPassiveOFF},
    {0x0004, &UI::Radio_JapanInherentON, &UI::Radio_JapanInherentOFF},
    {0x0008, &UI::Radio_JapanAdditionalON, &UI::Radio_JapanAdditionalOFF},
    {0x0010, &UI::Radio_JapanL1L2OVRON, &UI::Radio_JapanL1L2OVROFF},
    {0x0020, &UI::Radio_JapanL1L2UVRON, &UI::Radio_JapanL1L2UVROFF},
    {0x0040, &UI::Radio_JapanL1L2OFRON, &UI::Radio_JapanL1L2OFROFF},
    {0x0080, &UI::Radio_JapanL1L2UFRON, &UI::Radio_JapanL1L2UFROFF},
    {0x0100, &UI::Radio_JapanLNOVRON, &UI::Radio_JapanLNOVROFF},
    {0x1000, &UI::Radio_BrenloBatteryStandyON, &UI::Radio_BrenloBatteryStandyOFF},
    {0x2000, &UI::Radio_BrenloReverseDetectON, &UI::Radio_BrenloReverseDetectOFF},
};
constexpr MaskBit kMask2Bits[] = {
    {0x0001, &UI::Radio_JapanEnaBackToNormalModeON, &UI::Radio_JapanEnaBackToNormalModeOFF},
    {0x0002, &UI::Radio_JapanFlicker1_SWON, &UI::Radio_JapanFlicker1_SWOFF},
    {0x0004, &UI::Radio_JapanFlicker2_SWON, &UI::Radio_JapanFlicker2_SWOFF},
};

// The array's length is deduced, so both tables fit and a new row needs no count changed. Each
// state tests word 0 of a one-word reply: 0x0005 under kMask2Bits sets the first and third pairs
// on and the second off.
template <size_t N>
std::vector<StateField> maskStates(const MaskBit (&bits)[N])
{
    std::vector<StateField> out;
    for (const MaskBit &b : bits)
        out.push_back(WordBits(0, b.bit, b.on, b.off));
    return out;
}

ReaderDesc makeJapanProtectMask()
{
    ReaderDesc d =
        DescribeReader("ReadJapanProtectMask", &UI::Group_JapanProtectSet, QStringLiteral("Protect..."));
    // The handler keeps the whole word in the window, including bits without a radio pair, while
    // the states paint the known bits. The states come as a ready vector, so they are assigned to
    // the step directly.
    Step mask1 = ReadHR(33648, 1).then([](Pass &p, const Reply &r) { p.w.ProtectMaskWord1 = r.word(0); });
    mask1.states = maskStates(kMask1Bits);
    d.steps.push_back(mask1);
    Step mask2 = ReadHR(33658, 1).then([](Pass &p, const Reply &r) { p.w.ProtectMaskWord2 = r.word(0); });
    mask2.states = maskStates(kMask2Bits);
    d.steps.push_back(mask2);
    d.steps.push_back(ReadHR(33659, 1).then([](Pass &p, const Reply &r) {
        QRadioButton *const actions[] = {p.w.Radio_JapanInitAction1, p.w.Radio_JapanInitAction2,
                                         p.w.Radio_JapanInitAction3};
        // Words 0, 1 and 2 check actions 1, 2 and 3. The bound keeps a larger word from indexing
        // past the array; the buttons then stay as they are.
        if (r.word(0) < std::size(actions))
            vcl::setChecked(actions[r.word(0)], true);
    }));
    // This register and 25356 below are words 22 and 12 of the single-phase block. There a
    // non-zero word shows as "ON" in a label, here it checks the On button.
    d.steps.push_back(
        ReadHR(25366, 1).show({NonZeroWord(0, &UI::Radio_JapanGroundFaultOn, &UI::Radio_JapanGroundFaultOff)}));
    d.steps.push_back(ReadHR(25356, 1).show({NonZeroWord(0, &UI::Radio_JapanRCMUOn, &UI::Radio_JapanRCMUOff)}));
    d.steps.push_back(
        ReadCoils(24617, 1).show({NonZeroCoil(&UI::Radio_JapanThermalProtectOn, &UI::Radio_JapanThermalProtectOff)}));
    d.steps.push_back(
        ReadHR(33595, 1).paint(Blue({IntField(0, &UI::Label_JapanProtect_UserPowerLimit)})).endOnBadReply());
    return d;
}

// Shows the registers that the user settings page also reads, in labels of its own.
ReaderDesc makeAntiIslandingSetting()
{
    ReaderDesc d = DescribeReader("ReadAntiIslandingSetting", &UI::Group_AntiIslandingSetting,
                                  QStringLiteral("Anti Set..."));
    d.steps.push_back(ReadHR(48235, 2)
                          .paint(Blue({IntField(0, &UI::Label_JapanFreqFBGain1, " %"),
                                       IntField(1, &UI::Label_JapanMaxInjReactivePow1, " %")}))
                          .endOnBadReply());
    return d;
}

} // namespace

// A mode that is itself a Japanese variant decides; any other value falls back on the variant the
// window has in force. A caller can thus pass a mode without checking it first.
bool JapanExtendedCoding(const TForm_Main &w, int mode)
{
    const int variant = IsJapanVariant(mode) ? mode : w.JapanVariantInForce;
    return variant == kJapanVariantExtended;
}

// Both descriptors are built on the first call, whichever is asked for, and last until the program
// ends, so the returned reference may be kept.
const ReaderDesc &JapanUserSettingReader(bool extended)
{
    static const ReaderDesc designed = makeJapanUserSetting(false);
    static const ReaderDesc ext = makeJapanUserSetting(true);
    return extended ? ext : designed;
}

// The coding is chosen anew at each read, so a change of the variant in force takes effect with
// the next one.
int ReadJapanUserSetting(TForm_Main &w, Modbus &link, int mode, quint8 stop)
{
    return RunReader(JapanUserSettingReader(JapanExtendedCoding(w, mode)), w, link, stop);
}

// The current single-phase reader is missing from this list because it needs a mode to pick its
// descriptor; its two functions are written out above.
PV_READER(JapanUserSettingOld, makeJapanUserSettingOld)
PV_READER(JapanUserSet3P, makeJapanUserSet3P)
PV_READER(JapanSet, makeJapanSet)
PV_READER(JapanSet3P, makeJapanSet3P)
PV_READER(JapanVersion, makeJapanVersion)
PV_READER(ShipmentTest, makeShipmentTest)
PV_READER(JapanPopf, makeJapanPopf)
PV_READER(JapanProtectMask, makeJapanProtectMask)
PV_READER(AntiIslandingSetting, makeAntiIslandingSetting)

} // namespace pv::readers
