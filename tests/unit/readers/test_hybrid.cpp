// The hybrid, battery, load, relay, trip-input, P9Y and frequency-record
// readers on scripted replies: the requests of each in order, and one table
// of edge cases per reader (what a label shows, or keeps, and whether it
// turned blue).

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_hybrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <span>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using F = ui::TForm_Main;

namespace {

// One scripted case: replies, faults, then what the labels show.
struct Case {
    // Goes into the trace, so a failing check names its case.
    const char *name;
    // Runs after the replies common to the table's cases, so it needs to set only the registers,
    // coils and faults that differ. Faults are given as request numbers, counted from 1 within a
    // run.
    std::function<void(FakeLink &)> script;
    // Texts are in the form shown() gives: "20" means the reader painted it blue, "old (red)" that
    // neither text nor colour was touched.
    std::vector<std::pair<QLabel *F::*, QString>> expected;
};

class HybridReaders : public readertest::ReaderFixture {
protected:
    void old(std::initializer_list<QLabel *F::*> labels)
    {
        for (QLabel *F::*l : labels) {
            vcl::setCaption(w.*l, QStringLiteral("old"));
            vcl::setFontColor(w.*l, vcl::clRed);
        }
    }
    // Each case on a fresh link: the common replies, the case's script, the
    // labels marked old, one run of the reader; then what each label shows.
    void check(std::span<const Case> cases, const ReaderDesc &d, VclPanel *block,
               const std::function<void(FakeLink &)> &common, std::initializer_list<QLabel *F::*> marked,
               size_t requests);
    // "text" when blue, "text (red)" when left as MarkOld left it.
    QString shown(QLabel *F::*l) const
    {
        const QLabel *label = w.*l;
        const quint32 c = vcl::fontColor(label);
        // An empty caption left red comes out as " (red)", with the leading space. A label that
        // old() did not mark, and whose colour is neither blue nor red, ends in " (other)".
        return vcl::caption(label) + (c == vcl::clBlue ? "" : c == vcl::clRed ? " (red)" : " (other)");
    }
};


void HybridReaders::check(std::span<const Case> cases, const ReaderDesc &d, VclPanel *block,
                          const std::function<void(FakeLink &)> &common, std::initializer_list<QLabel *F::*> marked,
                          size_t requests)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new link drops the registers, coils, faults and request log of the case before. What a
        // script leaves unset then reads as 0 or off.
        link = FakeLink();
        // The common replies go first so that the case's script can overwrite them.
        common(link);
        c.script(link);
        old(marked);
        // 0 lets the cycle go on; a transport failure or the stop flag would give 1.
        EXPECT_EQ(run(d, {block}), 0);
        // One count serves the whole table, so a case whose reader stops early cannot be put in
        // it.
        EXPECT_EQ(link.asked.size(), requests) << "the reader goes on whatever the replies";
        for (const auto &[label, text] : c.expected)
            EXPECT_EQ(shown(label), text) << qPrintable((w.*label)->objectName());
    }
}

// Pins the wire order, which the fault numbers in the other tests depend on: moving a request in a
// reader shifts which reply a number like {5} spoils.
TEST_F(HybridReaders, EachReaderSendsItsRequestsInOrder)
{
    // Each request is first register, count, function. For function 6, a write, the middle number
    // is the value written: load 2 writes page 33 to HR 800 and then reads five words from IR
    // 1056. The two relay reads overlap by one register: five words from 52738 end at 52742, where
    // the second read starts. Relay 2 lies 12 registers further on.
    const readertest::RequestOrder orders[] = {
        {HybridSystemSetReader(), w.Group_HybridSystemSetKTN, "Hy Set...",
         {{33597, 1, 3}, {25659, 1, 3}, {24896, 1, 3}, {25627, 1, 3}, {25350, 1, 3}, {25374, 1, 3}, {25617, 1, 3}}},
        {HybridDebugModeReader(), w.Group_KTN_DebugMode, "Debug...", {{1120, 12, 4}, {832, 1, 3}}},
        {AcCouplingTestReader(), w.Group_AcCouplingTest, "AC C...",
         {{24594, 1, 1}, {25675, 1, 3}, {33597, 1, 3}, {25412, 1, 3}}},
        {SubsidyReader(), w.Group_Subsidy, "Subsidy...", {{25632, 3, 3}}},
        {BatteryControlReader(), w.Group_BT_CTRL, "BT CTRL...",
         {{25617, 5, 3}, {48498, 1, 3}, {25627, 1, 3}, {25635, 12, 3}}},
        {LoadReader(1), w.Group_LoadPower1, "Load1...", {{800, 32, 6}, {1056, 5, 4}}},
        {LoadReader(2), w.Group_LoadPower2, "Load2...", {{800, 33, 6}, {1056, 5, 4}}},
        {LoadReader(3), w.Group_LoadPower3, "Load3...", {{800, 34, 6}, {1056, 5, 4}}},
        {MultiRelayReader(0), w.Group_RelayFunction1, "Relay...", {{52738, 5, 3}, {52742, 7, 3}}},
        {MultiRelayReader(1), w.Group_RelayFunction1, "Relay...", {{52750, 5, 3}, {52754, 7, 3}}},
        {RprOvgrReader(), w.Group_RPR_OVGR, "RPR...", {{52672, 6, 3}, {25411, 1, 3}}},
        {EuSettingReader(), w.Group_P9YSetting, "EU Set...",
         {{24649, 1, 1}, {24619, 1, 1}, {832, 31920, 6}, {1128, 1, 4}, {1046, 1, 4}, {48432, 2, 3}}},
        {MaxMinFreqRecordReader(), w.Group_MaxMinFreqRecord, "Freq...", {{49227, 2, 4}, {49304, 4, 4}}},
    };
    // The first word of a load page must repeat the page number, or the reply is taken as another
    // page's.
    readertest::ExpectRequestOrders(w, link, orders, [](FakeLink &l) {
        l.setPage(32, 1056, {32});
        l.setPage(33, 1056, {33});
        l.setPage(34, 1056, {34});
    });
}

// The model type is looked up from three separate reads together, so it is painted only when the
// three replies are good. A good set without a row shows "unknown", while a bad reply keeps the
// old text.
TEST_F(HybridReaders, HybridSystemSettings)
{
    using L = FakeLink;
    const Case cases[] = {
        {"all three model words bad: the type is kept",
         [](L &l) { l.checkFails = {1, 2, 3}; },
         {{&F::Label_HybridSystem_ModelType, "old (red)"}, {&F::Label_Hybrid_SOCLimit, "20"}}},
        {"one model word bad: kept as well", [](L &l) { l.setHr(33597, {55403}); l.wrongFunction = {2}; },
         {{&F::Label_HybridSystem_ModelType, "old (red)"}}},
        {"no row for 55403, 1, 0", [](L &l) { l.setHr(33597, {55403}); l.setHr(25659, {1}); },
         {{&F::Label_HybridSystem_ModelType, "unknown"}}},
        {"all zero is the default model", [](L &) {}, {{&F::Label_HybridSystem_ModelType, "QN4.2W_AC Default"}}},
        {"TRP7.0C2", [](L &l) { l.setHr(33597, {55403}); l.setHr(25659, {1}); l.setHr(24896, {60020}); },
         {{&F::Label_HybridSystem_ModelType, "TRP7.0C2"}}},
        {"recover time 2 is not in the table", [](L &l) { l.setHr(25350, {2}); l.setHr(25627, {5}); },
         {{&F::Label_HybridSystem_RecoverTime, "old (red)"}, {&F::Label_HybridSystem_BT_OperateMode, "Discharge"}}},
        {"tables", [](L &l) { l.setHr(25350, {3}); l.setHr(25374, {1}); l.setHr(25627, {4}); },
         {{&F::Label_HybridSystem_RecoverTime, "300 sec"}, {&F::Label_Hybrid_BackupPowerType, "N//A"},
          {&F::Label_HybridSystem_BT_OperateMode, "Charge"}}},
        {"a bad later reply marks its label only", [](L &l) { l.setHr(25374, {2}); l.shortReplies = {5}; },
         {{&F::Label_HybridSystem_RecoverTime, "?? (red)"}, {&F::Label_Hybrid_BackupPowerType, "Internal ATS(JP)"}}},
    };
    // HR 25617 is the seventh and last request. Its 20 in the first case shows that three bad
    // replies at the start do not end the reader.
    check(cases, HybridSystemSetReader(), w.Group_HybridSystemSetKTN, [](L &l) { l.setHr(25617, {20}); },
          {&F::Label_HybridSystem_ModelType, &F::Label_HybridSystem_RecoverTime, &F::Label_HybridSystem_BT_OperateMode,
           &F::Label_Hybrid_BackupPowerType, &F::Label_Hybrid_SOCLimit},
          7);
}

// The values come from request 1 (IR 1120) and the page from request 2 (HR 832). The notes beside
// the values depend on the page word, so a bad page reply spoils the notes but not the values.
TEST_F(HybridReaders, DebugPage)
{
    using L = FakeLink;
    const Case cases[] = {
        {"the converter's information page is named", [](L &l) { l.setHr(832, {4293}); },
         {{&F::Label_KTN_DebugSetting, "QN4.2 DD Info"}, {&F::Label_KTN_1120, "480 (red)"},
          {&F::Label_KTN_1122_Note, "QN4.2 EX Max Cell Voltage (red)"}, {&F::Label_KTN_1124_Note, " (red)"},
          {&F::Label_KTN_1129_Note, "QN4.2 DD Status (red)"}}},
        {"another page shows its number and no names", [](L &l) { l.setHr(832, {31920}); },
         {{&F::Label_KTN_DebugSetting, "31920"}, {&F::Label_KTN_1122_Note, " (red)"}, {&F::Label_KTN_1129_Note, " (red)"}}},
        {"a bad page reply marks page and names", [](L &l) { l.setHr(832, {31920}); l.checkFails = {2}; },
         {{&F::Label_KTN_DebugSetting, "?? (red)"}, {&F::Label_KTN_1120, "480 (red)"},
          {&F::Label_KTN_1129_Note, "?? (red)"}}},
        {"a bad window reply marks the values", [](L &l) { l.setHr(832, {4293}); l.checkFails = {1}; },
         {{&F::Label_KTN_1120, "?? (red)"}, {&F::Label_KTN_DebugSetting, "QN4.2 DD Info"}}},
    };
    // Three of the twelve words are set; the others read 0.
    check(cases, HybridDebugModeReader(), w.Group_KTN_DebugMode, [](L &l) { l.setIr(1120, {480, 12, 250}); },
          {&F::Label_KTN_DebugSetting, &F::Label_KTN_1120, &F::Label_KTN_1122_Note, &F::Label_KTN_1124_Note,
           &F::Label_KTN_1129_Note},
          2);
}

TEST_F(HybridReaders, AcCouplingSubsidyAndBatteryControl)
{
    using L = FakeLink;
    // 0x8800 has bits 15 and 11 set. The last case sets 0x0800 alone and still gets "ON" for the
    // test mode, so that label follows bit 11. The DC mode label runs against its coil: coil on
    // shows "OFF", coil off shows "ON".
    const Case cases[] = {
        {"both flags on", [](L &l) { l.setHr(25675, {0x8800}); l.coils[24594] = true; },
         {{&F::Label_AcCoupling_C87152TestMode, "ON"}, {&F::Label_AcCoupling_ReleasePermanentFault, "ON"},
          {&F::Label_AcCoupling_DcMode, "OFF"}}},
        {"both flags off", [](L &l) { l.setHr(25675, {0x0001}); },
         {{&F::Label_AcCoupling_C87152TestMode, "OFF"}, {&F::Label_AcCoupling_ReleasePermanentFault, "OFF"},
          {&F::Label_AcCoupling_DcMode, "ON"}}},
        {"protect mode 2 is OFF; an unknown rating is kept", [](L &l) { l.setHr(25412, {2}); l.setHr(33597, {20000}); },
         {{&F::Label_ExtCommProtectMode, "OFF"}, {&F::Label_JapanPowerRating, "old (red)"}}},
        {"a rating in the table", [](L &l) { l.setHr(25412, {1}); l.setHr(33597, {45220}); },
         {{&F::Label_ExtCommProtectMode, "ON"}, {&F::Label_JapanPowerRating, "QV8.4WAC"}}},
        {"a bad coil reply marks its label, the rest goes on",
         [](L &l) {
             l.checkFails = {1};
             l.setHr(25675, {0x0800});
         },
         {{&F::Label_AcCoupling_DcMode, "?? (red)"}, {&F::Label_AcCoupling_C87152TestMode, "ON"}}},
    };
    // No common replies: a script that sets nothing for a register gets 0 from it.
    check(cases, AcCouplingTestReader(), w.Group_AcCouplingTest, [](L &) {},
          {&F::Label_AcCoupling_C87152TestMode, &F::Label_AcCoupling_ReleasePermanentFault, &F::Label_AcCoupling_DcMode,
           &F::Label_ExtCommProtectMode, &F::Label_JapanPowerRating},
          4);

    link = FakeLink();
    // One read brings three words: mode, capacity and percentage. An unlisted mode holds back its
    // own label but not the other two.
    link.setHr(25632, {7, 55, 100});
    old({&F::Label_Subsidy_Mode, &F::Label_PV_Capacity, &F::Label_Feedin_Percent});
    run(SubsidyReader(), {w.Group_Subsidy});
    EXPECT_EQ(shown(&F::Label_Subsidy_Mode), "old (red)") << "a mode outside the table is kept";
    // The word counts tenths: 55 is 5.5.
    EXPECT_EQ(shown(&F::Label_PV_Capacity), "5.5 KWh");
    EXPECT_EQ(shown(&F::Label_Feedin_Percent), "100 %");

    // Time words: hours x 100 + minutes; a mode outside the table is kept.
    link = FakeLink();
    // The limit is word 0, the peak cut power word 3 and the breaker capacity word 4; the two
    // zeros between them are not checked here.
    link.setHr(25617, {80, 0, 0, 12, 40});
    link.setHr(25627, {9});
    // Twelve words make six start and stop pairs, the charge slots before the discharge slots.
    // Word 2 is 5, so 0 hours and 5 minutes, "00:05" with both parts padded; word 11, at HR 25646,
    // is 1430, the stop of the third discharge slot, "14:30".
    link.setHr(25635, {0, 2359, 5, 730, 1600, 0, 0, 0, 0, 0, 0, 1430});
    old({&F::Label_BT_CtrlMode, &F::Label_BT_Charge_T1Start, &F::Label_BtCtrl_SignCapacity});
    EXPECT_EQ(run(BatteryControlReader(), {w.Group_BT_CTRL}), 0);
    EXPECT_EQ(shown(&F::Label_SOC_Limit), "80 %");
    EXPECT_EQ(shown(&F::Label_Peak_Cut_Power), "12 kW");
    EXPECT_EQ(shown(&F::Label_ExtAcBreakerCap), "40 A");
    EXPECT_EQ(shown(&F::Label_BT_CtrlMode), "old (red)");
    EXPECT_EQ(shown(&F::Label_BT_Charge_T1Start), "00:00");
    EXPECT_EQ(shown(&F::Label_BT_Charge_T1Stop), "23:59");
    EXPECT_EQ(shown(&F::Label_BT_Charge_T2Start), "00:05");
    EXPECT_EQ(shown(&F::Label_BT_DCHG_T3Stop), "14:30");
    // A bad reply marks its labels; the reader goes on to the slots.
    old({&F::Label_BtCtrl_SignCapacity, &F::Label_BT_Charge_T1Start});
    // Request 2 is HR 48498, the capacity, and request 4 the slots at HR 25635. Both labels were
    // painted by the run above, so they are marked.
    link.checkFails = {2, 4};
    EXPECT_EQ(run(BatteryControlReader(), {w.Group_BT_CTRL}), 0);
    EXPECT_EQ(link.asked.size(), 4u);
    EXPECT_EQ(shown(&F::Label_BtCtrl_SignCapacity), "?? (red)");
    EXPECT_EQ(shown(&F::Label_BT_Charge_T1Start), "?? (red)");
}

TEST_F(HybridReaders, LoadsRelayAndTripInputs)
{
    // A page-33 echo to a page-32 request paints nothing; power is unsigned.
    const std::vector<readertest::Shown> load1 = {{&F::Label_Vload1, "230.1 V"}, {&F::Label_Iload1, "5.12 A"},
                                                  {&F::Label_Pload1, "65535 W"}, {&F::Label_Fload1, "50.01 Hz"}};
    link.setPage(32, 1056, {33, 2301, 512, 65535, 5001});
    readertest::MarkOld(w, load1);
    EXPECT_EQ(run(LoadReader(1), {w.Group_LoadPower1}), 0);
    readertest::ExpectShownUncoloured(w, load1, "old");
    // Replaces just the echo word; the four values set before stay on the link and are now
    // accepted.
    link.setPage(32, 1056, {32});
    EXPECT_EQ(run(LoadReader(1), {w.Group_LoadPower1}), 0);
    readertest::ExpectShownUncoloured(w, load1);

    // Nothing chosen: relay 1 is chosen and named first.
    vcl::setItemIndex(w.Combo_SelectRelay, -1);
    link.setHr(52738, {7, 11, 12, 13});
    // Starts at HR 52742, the register both reads cover. 250 shows as 2.50 KW, and -55 is sent as
    // its 16-bit pattern and must be read back as signed, -5.5 °C. The last word, at HR 52748, is
    // the mask.
    link.setHr(52742, {2, 250, 5, 10, quint16(-55), 0, 5});
    EXPECT_EQ(run(MultiRelayReader(-1), {w.Group_RelayFunction1}), 0);
    EXPECT_EQ(link.asked.front(), (Asked{52738, 5, 3}));
    EXPECT_EQ(w.Combo_SelectRelay->currentIndex(), 0);
    EXPECT_EQ(shown(&F::Label_SelectRelay), "Relay 1 (other)");
    EXPECT_EQ(shown(&F::Label_MultiRelay1), "??");
    EXPECT_EQ(shown(&F::Label_Relay1_FEW3), "13");
    EXPECT_EQ(shown(&F::Label_PowerPro1), "??");
    EXPECT_EQ(shown(&F::Label_RelayOP1), "2.50 KW");
    EXPECT_EQ(shown(&F::Label_RelayMD1), "10 min");
    EXPECT_EQ(shown(&F::Label_Relay1Temp1), QString::fromUtf8("-5.5 °C"));
    // 5 has bits 0 and 2 set and bit 1 clear: the Error and Warning boxes are ticked, the Fault
    // box is not.
    EXPECT_EQ(w.Relay1AllMask, 5);
    EXPECT_EQ(w.Relay1AllMaskRelay, 0);
    EXPECT_TRUE(w.Check_Relay1AllError->isChecked());
    EXPECT_FALSE(w.Check_Relay1AllFault->isChecked());
    EXPECT_TRUE(w.Check_Relay1AllWarning->isChecked());
    // A bad first block: no second request, labels and mask kept.
    old({&F::Label_MultiRelay1, &F::Label_RelayOP1});
    // Clears the mask register on the link, so a mask still at 5 below proves that the window's
    // value was not refreshed.
    link.setHr(52748, {0});
    link.checkFails = {1};
    EXPECT_EQ(run(MultiRelayReader(0), {w.Group_RelayFunction1}), 0);
    // Unlike the readers run through check(), this one ends at a bad first block.
    EXPECT_EQ(link.asked.size(), 1u);
    // The run above painted this label, yet it stays "old": this reader keeps its labels on a bad
    // reply where others mark them.
    EXPECT_EQ(shown(&F::Label_MultiRelay1), "old (red)");
    EXPECT_EQ(w.Relay1AllMask, 5);
    // A bad second block keeps the mask and its boxes too.
    link.checkFails = {2};
    // Changes the function word, so the new text below can only come from the first block of this
    // run, accepted although the second is bad.
    link.setHr(52738, {3});
    EXPECT_EQ(run(MultiRelayReader(0), {w.Group_RelayFunction1}), 0);
    EXPECT_EQ(shown(&F::Label_MultiRelay1), "3: External Load Control");
    EXPECT_EQ(shown(&F::Label_RelayOP1), "old (red)");
    EXPECT_EQ(w.Relay1AllMask, 5);
    EXPECT_TRUE(w.Check_Relay1AllWarning->isChecked());
    link.checkFails.clear();

    // Trip inputs: 0x0006 is disabled, normally open, manual; lock 0x0010.
    link.setHr(52672, {0x0006, 30, 4, 0x0001, 60, 0});
    // Bit 4 locks input 2 and leaves input 1 normal, as the two status labels below show.
    link.setHr(25411, {0x0010});
    EXPECT_EQ(run(RprOvgrReader(), {w.Group_RPR_OVGR}), 0);
    EXPECT_TRUE(w.Radio_RPR1Disabled->isChecked());
    EXPECT_TRUE(w.Radio_RPR1NormalOpen->isChecked());
    EXPECT_TRUE(w.Radio_RPR1ReconnectManual->isChecked());
    // Input 2 has the flags 0x0001: bit 0 enables it, and bits 1 and 2, being clear, give normally
    // closed and automatic reconnection.
    EXPECT_TRUE(w.Radio_RPR2Enabled->isChecked());
    EXPECT_TRUE(w.Radio_RPR2NormalClose->isChecked());
    EXPECT_TRUE(w.Radio_RPR2ReconnectAuto->isChecked());
    EXPECT_EQ(shown(&F::Label_RPR1ReconnectTime), "30 sec");
    EXPECT_EQ(shown(&F::Label_RPR1CountdownTime), "4 sec");
    EXPECT_EQ(shown(&F::Label_RPR1Status), QString::fromUtf8("ノーマル"));
    EXPECT_EQ(shown(&F::Label_RPR2Status), QString::fromUtf8("ロック"));
    // A bad flags reply keeps the radios and marks the times; the lock word
    // is still read.
    old({&F::Label_RPR1ReconnectTime});
    // Would enable input 1 if it were taken; the radio still at Disabled shows that the spoilt
    // reply was not used.
    link.setHr(52672, {0x0001});
    link.checkFails = {1};
    EXPECT_EQ(run(RprOvgrReader(), {w.Group_RPR_OVGR}), 0);
    // The second request is the lock word.
    EXPECT_EQ(link.asked.size(), 2u);
    EXPECT_TRUE(w.Radio_RPR1Disabled->isChecked());
    EXPECT_EQ(shown(&F::Label_RPR1ReconnectTime), "?? (red)");
}

// Both readers run on one link, the frequency record after the faults have been cleared.
TEST_F(HybridReaders, P9YSettingsAndFrequencyRecord)
{
    // Coil 24619 is left unset, so the parallel radio goes on while the efficiency radio goes off.
    link.coils[24649] = true;
    link.setIr(1128, {3});
    link.setIr(1046, {7});
    // Mode 5 is shown as "Error"; the second word is the interval, shown as it is.
    link.setHr(48432, {5, 15});
    EXPECT_EQ(run(EuSettingReader(), {w.Group_P9YSetting}), 0);
    EXPECT_TRUE(w.Radio_EUParallelON->isChecked());
    EXPECT_TRUE(w.Radio_EUEffOFF->isChecked());
    // The reader itself wrote this with its third request and does not put the earlier page back.
    EXPECT_EQ(link.hr[832], 31920) << "the arc page stays selected";
    EXPECT_EQ(shown(&F::Label_AFCICount), "3");
    EXPECT_EQ(shown(&F::Label487), "7");
    EXPECT_EQ(shown(&F::Label_EUShadowMode), "Error");
    EXPECT_EQ(shown(&F::Label_EUShadowInterval), "15");
    // A bad shadow reply ends the reader with 0 and marks both labels; a bad
    // count reply marks the count and the reader goes on.
    old({&F::Label_EUShadowMode, &F::Label_EUShadowInterval, &F::Label_AFCICount});
    // The page write counts as request 3, so 4 is IR 1128, the count, and 6 is HR 48432, the
    // shadow pair.
    link.checkFails = {4, 6};
    EXPECT_EQ(run(EuSettingReader(), {w.Group_P9YSetting}), 0);
    EXPECT_EQ(shown(&F::Label_AFCICount), "?? (red)");
    EXPECT_EQ(shown(&F::Label487), "7");
    EXPECT_EQ(shown(&F::Label_EUShadowMode), "?? (red)");
    EXPECT_EQ(shown(&F::Label_EUShadowInterval), "?? (red)");
    link.checkFails.clear();

    // Four zero bytes empty the time; no colour is set.
    const std::vector<readertest::Shown> record = {{&F::Label_MaxFreqOccur, "50.12 Hz"},
                                                   {&F::Label_MinFreqOccur, "49.87 Hz"},
                                                   {&F::Label_MaxFreqOccurTime, ""}};
    readertest::MarkOld(w, record);
    // Frequencies come in hundredths: 5012 is 50.12 Hz.
    link.setIr(49227, {5012, 4987});
    // Two words per time: the first pair belongs to the maximum and is zero, the second to the
    // minimum.
    link.setIr(49304, {0, 0, 0x6D38, 0x65EE});
    EXPECT_EQ(run(MaxMinFreqRecordReader(), {w.Group_MaxMinFreqRecord}), 0);
    readertest::ExpectShownUncoloured(w, record);
    // Only the presence of a text is checked, not its form.
    EXPECT_FALSE(vcl::caption(w.Label_MinFreqOccurTime).isEmpty());
}

} // namespace
