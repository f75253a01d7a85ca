// Battery and EV units: which registers each reader asks for, the texts of
// signed and scaled words, the serial texts, and which labels a bad reply
// leaves, reader by reader.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_battery.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

using F = ui::TForm_Main;

// The blank before the degree sign belongs to the text the module readers write, so -10 tenths
// must read "-1.0", a blank and the unit.
const QString kDeg = QStringLiteral(" ") + QChar(0x00B0) + u'C';

// Two characters a word, high byte first.
template <size_t N>
std::vector<quint16> chars(const char (&text)[N], int words = 8)
{
    // N counts the literal's closing zero, so N - 1 keeps a zero byte written inside the text
    // along with what follows it. Shorter texts are filled with zeros and longer ones cut, so the
    // result has exactly the requested number of words. A text of 16 characters fills eight words
    // and leaves no closing zero.
    std::vector<quint16> out;
    const QByteArray b = QByteArray(text, int(N) - 1).leftJustified(2 * words, '\0', true);
    // "BT" becomes 0x42 << 8 | 0x54, that is 0x4254. The casts to quint8 keep a byte above 0x7F
    // from spreading its sign into the high half of the word.
    for (int k = 0; k < words; ++k)
        out.push_back(quint16(quint8(b[2 * k]) << 8 | quint8(b[2 * k + 1])));
    return out;
}

using readertest::Shown;

using Battery = readertest::UncolouredTest;

// One request feeds each of these readers, so every label of a case stands or falls with the same
// reply.
TEST_F(Battery, VersionsAndEvUnit)
{
    struct Case {
        const ReaderDesc &reader;
        BlockRef block;
        const char *progress;
        int reg;
        std::vector<quint16> words;
        std::vector<Shown> shown;
    };
    // Each byte of a version or date word is read as a decimal number: 0x0105 is "V1.05", 0x1523
    // is "Y21W35" and 0x01FF is "V1.255". Only the second number is filled to two digits, so a
    // zero date reads "Y0W00". In the EV values the voltage is unsigned and the other two are
    // signed: 65535 reads 6553.5 V, but -0.01 A and -1 W.
    const Case cases[] = {
        {BatteryDcDcVersionReader(), &F::Group_Version_BTDD, "DD Ver...", 1792, {0x0105, 0x1523, 0x0A00, 0x0000},
         {{&F::Label_BTVersion_DD1, "V1.05"}, {&F::Label_BTDate_DD1, "Y21W35"},
          {&F::Label_BTVersion_DD2, "V10.00"}, {&F::Label_BTDate_DD2, "Y0W00"}}},
        {EvVersionReader(), &F::Group_Version_EV, "EV Ver...", 1808, {0x01FF, 0x1505},
         {{&F::Label_Version_EV, "V1.255"}, {&F::Label_Date_EV, "Y21W05"}}},
        {EvInfoReader(), &F::Group_Information_EV, "EV Info...", 1811, {3985, 65535, 65535},
         {{&F::Label_EVInformation_Volt, "398.5 V"}, {&F::Label_EVInformation_Curr, "-0.01 A"},
          {&F::Label_EVInformation_Power, "-1 W"}}},
        {EvInfoReader(), &F::Group_Information_EV, "EV Info...", 1811, {65535, 1250, 32767},
         {{&F::Label_EVInformation_Volt, "6553.5 V"}, {&F::Label_EVInformation_Curr, "12.50 A"},
          {&F::Label_EVInformation_Power, "32767 W"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader.name);
        readertest::ShowOnlyBlocks(w, {w.*c.block});
        // A good reply paints the labels; a bad one returns 0 and marks them.
        for (bool bad : {false, true}) {
            // A new link for each pass starts with an empty log and no faults, so request 1 is the
            // reader's only request.
            FakeLink link;
            link.setIr(c.reg, c.words);
            if (bad)
                link.checkFails.insert(1);
            mark(c.shown);
            ASSERT_EQ(RunReader(c.reader, w, link, 0), 0);
            // The count asked must equal the number of words scripted, which ties the length of
            // each word list to the reader's request. Function 4 reads input registers.
            EXPECT_EQ(link.reads(), (std::vector<Asked>{{c.reg, int(c.words.size()), 4}}));
            EXPECT_EQ(w.StatusBar->panelText(2), c.progress);
            // With a second argument, that text is expected in every label of the list in place of
            // its own, so one list serves both the good and the bad pass.
            expectShown(c.shown, bad ? "??" : nullptr);
        }
    }
}

// Holds the first register of the values and of the serial number, then the labels in the order in
// which the rows fill them. The label members all have the same type, so a swapped pair would
// compile and show up only as a wrong text.
struct ModuleCase {
    int module;
    BlockRef block;
    int values, serial;
    LabelRef status, alarm, error, soc, soh, maxVolt, minVolt, current, maxT, minT, inputCap, outputCap, sn;
};
// Both blocks of the second module lie 16 registers above those of the first: 1616 after 1600, and
// 1682 after 1666.
const ModuleCase kModules[] = {
    {1, &F::Group_BT_Module1, 1600, 1666, &F::Label_BTM1_Status, &F::Label_BTM1_Alarm, &F::Label_BTM1_Error,
     &F::Label_BTM1_SOC, &F::Label_BTM1_SOH, &F::Label_BTM1_MaxVolt, &F::Label_BTM1_MinVolt, &F::Label_BTM1_Current,
     &F::Label_BTM1_MaxT, &F::Label_BTM1_MinT, &F::Label_BTM1_InputCap, &F::Label_BTM1_OutputCap, &F::Label_BTM1_SN},
    {2, &F::Group_BT_Module2, 1616, 1682, &F::Label_BTM2_Status, &F::Label_BTM2_Alarm, &F::Label_BTM2_Error,
     &F::Label_BTM2_SOC, &F::Label_BTM2_SOH, &F::Label_BTM2_MaxVolt, &F::Label_BTM2_MinVolt, &F::Label_BTM2_Current,
     &F::Label_BTM2_MaxT, &F::Label_BTM2_MinT, &F::Label_BTM2_InputCap, &F::Label_BTM2_OutputCap, &F::Label_BTM2_SN},
};

TEST_F(Battery, ModuleValuesAndSerialNumber)
{
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.module);
        readertest::ShowOnlyBlocks(w, {w.*m.block});
        FakeLink link;
        // Words 10 and 11 are not shown; 65436 and 65526 are -100 and -10.
        link.setIr(m.values, {3, 65535, 2, 856, 1000, 3345, 3321, 65436, 65526, 285, 7, 7, 152, 0});
        // Only '0'..'Z' are kept, up to the first zero byte.
        link.setIr(m.serial, chars("BT-01 ab:Z9\0XY"));
        // The alarm word is unsigned, so 65535 stays 65535, while the current and the temperatures
        // are signed. In the serial text the dash, the blank and the small letters fall outside
        // the kept range. The colon lies between '9' and 'A' and stays, and the zero byte cuts off
        // "XY".
        const std::vector<Shown> shown = {
            {m.status, "3"},           {m.alarm, "65535"},      {m.error, "2"},
            {m.soc, "85.6 %"},         {m.soh, "100.0 %"},      {m.maxVolt, "3345 mV"},
            {m.minVolt, "3321 mV"},    {m.current, "-1.00 A"},  {m.maxT, "-1.0" + kDeg},
            {m.minT, "28.5" + kDeg},   {m.inputCap, "152kWh"},  {m.outputCap, "0kWh"},
            {m.sn, "BT01:Z9"},
        };
        mark(shown);
        ASSERT_EQ(RunReader(BatteryModuleReader(m.module), w, link, 0), 0);
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{m.values, 14, 4}, {m.serial, 8, 4}}));
        EXPECT_EQ(w.StatusBar->panelText(2), m.module == 1 ? "BTM1..." : "BTM2...");
        expectShown(shown);
    }
}

// The two modules differ on purpose here. After a short first reply module 1 still asks for its
// serial number, while module 2 stops after one request. Both return 0, so the caller cannot tell
// the difference from the result.
TEST_F(Battery, ABadValueBlockStopsOnlyTheSecondModule)
{
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.module);
        readertest::ShowOnlyBlocks(w, {w.*m.block});
        FakeLink link;
        link.setIr(m.values, std::vector<quint16>(14, 5));
        link.setIr(m.serial, chars("SN123"));
        link.shortReplies.insert(1);
        mark({{m.status, ""}, {m.sn, ""}});
        ASSERT_EQ(RunReader(BatteryModuleReader(m.module), w, link, 0), 0);
        EXPECT_EQ(vcl::caption(w.*m.status), "old");
        EXPECT_EQ(link.reads().size(), m.module == 1 ? 2u : 1u);
        EXPECT_EQ(vcl::caption(w.*m.sn), m.module == 1 ? "SN123" : "old");
    }
}

// The pack and the boxes: three requests, the first two skipped on a bad
// reply, the last one ending the reader either way.
struct ThreeSteps {
    // The entry of reads at index 0, 1 and 2 belongs to first, second and last in that order.
    // fill() scripts the replies from those same entries, so changing a register there moves both
    // the scripted words and the expected request.
    const ReaderDesc &reader;
    BlockRef block;
    const char *progress;
    std::vector<Asked> reads;
    std::vector<Shown> first, second, last;
};

void fill(FakeLink &link, const ThreeSteps &c)
{
    // The pack's serial number is a holding register block.
    if (c.reads[0].fc == 3)
        link.setHr(c.reads[0].reg, chars("QN51X2309A000777"));
    else
        link.setIr(c.reads[0].reg, chars("DCB2310M00004521"));
    // The same words serve two readings. The pack asks for two of them and shows 0x0110 and 0x1718
    // as "V1.16" and "Y23W24". The boxes ask for all three and show plain decimals: 272, 5912 and
    // 9.
    link.setIr(c.reads[1].reg, {0x0110, 0x1718, 9});
    std::vector<quint16> last(c.reads[2].valueOrCount);
    // Word k holds 1000 + k, so a text names the offset it came from: "1017" in the pack's list is
    // register 31026 + 17. A field reading the wrong word is seen at once.
    for (int k = 0; k < int(last.size()); ++k)
        last[k] = quint16(1000 + k);
    last[0] = 65535; // flags and counts are unsigned
    link.setIr(c.reads[2].reg, last);
}

std::vector<ThreeSteps> threeStepCases()
{
    // Builds the case for either box, since they differ only in reader, block, progress text and a
    // register offset. The slave lies 128 higher, so its serial number is read from 35209 + 128 =
    // 35337. The label list must hold 13 entries in the order used below: the serial, three flag
    // words, then nine values.
    auto box = [](const ReaderDesc &reader, BlockRef block, const char *progress, int offset, const char *serial,
                  std::vector<LabelRef> l) {
        return ThreeSteps{reader,
                          block,
                          progress,
                          {{35209 + offset, 8, 4}, {35122 + offset, 3, 4}, {35139 + offset, 22, 4}},
                          {{l[0], serial}},
                          {{l[1], "272"}, {l[2], "5912"}, {l[3], "9"}},
                          {{l[4], "65535"},
                           {l[5], "1001"},
                           {l[6], "1002"},
                           {l[7], "1003"},
                           {l[8], "1007"},
                           {l[9], "1008"},
                           {l[10], "1014"},
                           {l[11], "1015"},
                           {l[12], "1021"}}};
    };
    // The highest numbers expected, 1025 for the pack and 1021 for the boxes, are the last words
    // of their requests of 26 and 22 words. Shortening a request would therefore lose a label.
    return {
        {BatteryPackInfoReader(),
         &F::Group_Qn51Info,
         "QN51...",
         {{24832, 8, 3}, {1044, 2, 4}, {31026, 26, 4}},
         {{&F::Label_QN51_SN, "QN51X2309A000777"}},
         {{&F::Label_QN51_FwVersion, "V1.16"}, {&F::Label_QN51_FwDate, "Y23W24"}},
         {{&F::Label_QN51_WarnFlags, "65535"},
          {&F::Label_QN51_AlarmFlags, "1001"},
          {&F::Label_QN51_ErrorFlags, "1002"},
          {&F::Label_QN51_SOC, "1017"},
          {&F::Label_QN51_SOH, "1018"},
          {&F::Label_QN51_TotalVolt, "1020"},
          {&F::Label_QN51_MaxCellVolt, "1024"},
          {&F::Label_QN51_MinCellVolt, "1025"}}},
        box(MasterDcbReader(), &F::Group_MasterDCB, "M_DCB...", 0, "DCB2310M00004521",
            {&F::Label_MasterDCB_BarcodeLabel, &F::Label_MasterDCB_WarnFlags, &F::Label_MasterDCB_AlarmFlags,
             &F::Label_MasterDCB_ErrorFlags, &F::Label_MasterDCB_SOC, &F::Label_MasterDCB_SOH,
             &F::Label_MasterDCB_CycleCount, &F::Label_MasterDCB_DCBVolt, &F::Label_MasterDCB_MaxCellVolt,
             &F::Label_MasterDCB_MinCellVolt, &F::Label_MasterDCB_MaxCellTemper, &F::Label_MasterDCB_MinCellTemper,
             &F::Label_MasterDCB_OutputCapacity}),
        box(SlaveDcbReader(), &F::Group_SlaveDCB, "S_DCB...", 128, "DCB2310M00004521",
            {&F::Label_SlaveDCB_BarcodeLabel, &F::Label_SlaveDCB_WarnFlags, &F::Label_SlaveDCB_AlarmFlags,
             &F::Label_SlaveDCB_ErrorFlags, &F::Label_SlaveDCB_SOC, &F::Label_SlaveDCB_SOH,
             &F::Label_SlaveDCB_CycleCount, &F::Label_SlaveDCB_DCBVolt, &F::Label_SlaveDCB_MaxCellVolt,
             &F::Label_SlaveDCB_MinCellVolt, &F::Label_SlaveDCB_MaxCellTemper, &F::Label_SlaveDCB_MinCellTemper,
             &F::Label_SlaveDCB_OutputCapacity}),
    };
}

TEST_F(Battery, PackAndBoxesShowWhatEachRequestBrought)
{
    for (const ThreeSteps &c : threeStepCases()) {
        SCOPED_TRACE(c.reader.name);
        readertest::ShowOnlyBlocks(w, {w.*c.block});
        // The flag words of the boxes are 0x0110 and 0x1718 here.
        struct Faults {
            // The numbers are request positions counted from 1, and the three flags say which
            // label groups must still be painted with such replies.
            std::set<int> bad;
            bool first, second, last;
        };
        // The four cases cover no fault, the first two requests bad, only the last bad, and only
        // the middle one bad. The last case shows that a good reply after a bad one is still
        // painted. The faultless case must stay first, because the later ones build on the labels
        // it painted.
        for (const Faults &f : {Faults{{}, true, true, true}, Faults{{1, 2}, false, false, true},
                                Faults{{3}, true, true, false}, Faults{{2}, true, false, true}}) {
            FakeLink link;
            fill(link, c);
            link.checkFails = f.bad;
            mark(c.first);
            mark(c.second);
            mark(c.last);
            ASSERT_EQ(RunReader(c.reader, w, link, 0), 0);
            EXPECT_EQ(link.reads(), c.reads) << "every request is made whatever the replies";
            EXPECT_EQ(w.StatusBar->panelText(2), c.progress);
            // The first case painted every label: a bad reply marks its own.
            auto check = [&](const std::vector<Shown> &shown, bool painted) {
                expectShown(shown, painted ? nullptr : "??");
            };
            check(c.first, f.first);
            check(c.second, f.second);
            check(c.last, f.last);
        }
        // A transport failure on the second request ends the cycle and keeps
        // what the first painted.
        FakeLink link;
        fill(link, c);
        link.transportFails.insert(2);
        mark(c.first);
        mark(c.second);
        EXPECT_EQ(RunReader(c.reader, w, link, 0), 1);
        EXPECT_EQ(link.reads().size(), 2u);
        expectShown(c.first);
        EXPECT_EQ(vcl::caption(w.*c.second[0].label), "old");
    }
}

} // namespace
