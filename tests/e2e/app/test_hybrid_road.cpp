// The battery, hybrid, load and relay blocks against the simulated
// three-phase hybrid (ID 2, 19200 baud) on the serial bus: what the readers
// paint from it, each block kind's road from the control to the inverter and
// back, the fixed sequences with their waits, and what bad input, a refused
// read and a ripple frequency answered No leave behind.

#include "e2e/app/road.h"
#include "e2e/readers/datalogpairs.h"
#include "support/simfault.h"

#include "platform/installsettings.h"
#include "readers/reader_activepower.h"
#include "readers/reader_hybrid.h"

#include "common/datetime.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace pv;
using namespace roadtest;

namespace {

// Checks the console's battery, hybrid, load and relay controls from the user's gesture to the
// Modbus register and back to the label. A test either gives run() two callbacks, one that
// collects after a pass and one that makes the next input and returns whether to go on, or gives
// travel() a table of legs with the input, the command code, the expected writes and the text to
// be read afterwards. The readers listed in SetUp repaint the window from the simulator in
// between. Window, simulator and scripted dialogs are shared within a test, so a leg starts from
// the registers its predecessors left.
int readRelay(TForm_Main &w, Modbus &link, quint8 stop)
{
    // The readers list holds functions of window, link and stop, while this reader also needs a
    // relay index. Taking the index from the combo box at call time lets a new choice show in the
    // next pass without any write to the inverter.
    return readers::ReadMultiRelay(w, link, w.Combo_SelectRelay->currentIndex(), stop);
}

// Joins several labels into one string so that a whole block is compared at once.
QString texts(std::initializer_list<QLabel *> labels)
{
    QStringList out;
    for (QLabel *l : labels)
        out << l->text();
    // An empty label still gets its separator, so two filled labels and two blank ones give "0, 0,
    // , ". The count of commas therefore shows which label is blank.
    return out.join(", ");
}

// The top item of a one-row list box, as the user scrolls it.
void scrollTo(QListWidget *list, int row)
{
    // PositionAtTop matters: Qt's default hint stops as soon as the item is visible somewhere,
    // which could leave another row at the top.
    list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
}

// The guard word as decimal text, the form in which the expected "HR n := value" lines are
// compared. It comes from the install settings so that the tables hold for whichever value is
// configured there.
QString guardWord()
{
    return QString::number(InstallSettings::get().saveGuardWord);
}

class HybridRoad : public Road {
public:
    void SetUp() override
    {
        // The window shows thirteen groups but twelve readers follow: the battery box group
        // (QN42EX) has none of its own, so its legs below look at the simulator's registers
        // instead of a label.
        open("inverter-3p.txt", 2, 2,
             {w.Group_BT_CTRL, w.Group_HybridSystemSetKTN, w.Group_KTN_DebugMode, w.Group_AcCouplingTest,
              w.Group_Subsidy, w.Group_QN42EX_KTN, w.Group_LoadPower1, w.Group_LoadPower2, w.Group_LoadPower3,
              w.Group_RelayFunction1, w.Group_RPR_OVGR, w.Group_MaxMinFreqRecord, w.Group_RippleControl});
        using namespace readers;
        // In the pass's order.
        readers = {ReadMaxMinFreqRecord, ReadHybridSystemSet, ReadAcCouplingTest, ReadRippleControl,
                   ReadHybridDebugMode,  ReadBatteryControl,  ReadSubsidy,        ReadLoad1,
                   ReadLoad2,            ReadLoad3,           readRelay,          ReadRprOvgr};
        // These three writes to HR 800 are listed with the readers, not with a command, so no leg
        // or bad-input case below names them in its expected writes.
        readerWrites = {"HR 800 := 32", "HR 800 := 33", "HR 800 := 34"};
    }
};

TEST_F(HybridRoad, ReadersPaintWhatTheInverterHolds)
{
    // Nothing is queued, and the second callback already returns false for pass 0, so the labels
    // show the state of the data file itself.
    run([](int) {}, [](int pass) { return pass < 0; });
    constexpr quint32 kMaxAt = 1710003000; // IR 49304, low word first
    // 1710003000 is 0x65EC9338. Low word first and high byte first within each word, the four
    // bytes arrive as 93 38 65 EC, which is the order of the arguments here.
    const QString recorded = FormatTimestamp4(quint8(kMaxAt >> 8), quint8(kMaxAt), quint8(kMaxAt >> 24),
                                              quint8(kMaxAt >> 16), 0);
    struct Shown {
        const char *block;
        QString got, expected;
    };
    // The texts are taken while this table is being built, unlike the lambdas of a Leg, which run
    // later. The table must therefore stay below run(), or it would hold the labels from before
    // the first pass.
    const Shown shown[] = {
        {"hybrid system",
         texts({w.Label_HybridSystem_ModelType, w.Label_HybridSystem_BT_OperateMode, w.Label_HybridSystem_RecoverTime,
                w.Label_Hybrid_BackupPowerType, w.Label_Hybrid_SOCLimit}),
         "unknown, ??, 60 sec, External ATS, 20"},
        {"debug page", texts({w.Label_KTN_DebugSetting, w.Label_KTN_1120, w.Label_KTN_1120_Note, w.Label_KTN_1129_Note}),
         "0, 0, , "},
        {"AC coupling",
         texts({w.Label_AcCoupling_DcMode, w.Label_AcCoupling_C87152TestMode,
                w.Label_AcCoupling_ReleasePermanentFault, w.Label_JapanPowerRating, w.Label_ExtCommProtectMode}),
         "OFF, OFF, ON, ??, ON"},
        {"subsidy", texts({w.Label_Subsidy_Mode, w.Label_PV_Capacity, w.Label_Feedin_Percent}), "ON, 12.5 KWh, 70 %"},
        {"battery control",
         texts({w.Label_SOC_Limit, w.Label_Peak_Cut_Power, w.Label_ExtAcBreakerCap, w.Label_BtCtrl_SignCapacity,
                w.Label_BT_CtrlMode, w.Label_BT_Charge_T1Start, w.Label_BT_DCHG_T3Stop}),
         "20 %, 5 kW, 63 A, 0, Selfconsumption, 00:00, 00:00"},
        {"loads",
         texts({w.Label_Vload1, w.Label_Iload1, w.Label_Pload1, w.Label_Fload1, w.Label_Vload2, w.Label_Pload3,
                w.Label_PFload1}),
         "230.1 V, 5.12 A, 1178 W, 50.00 Hz, 229.9 V, 0 W, ??"},
        {"relay 1 chosen first",
         texts({w.Label_SelectRelay, w.Label_MultiRelay1, w.Label_PowerPro1, w.Label_RelayOP1, w.Label_Relay1Temp1}),
         "Relay 1, 1: Fault/Error/Warning, 0: Disable, 0.00 KW, 0.0 \u00B0C"},
        {"trip inputs",
         texts({w.Label_RPR1ReconnectTime, w.Label_RPR2CountdownTime, w.Label_RPR1Status, w.Label_RPR2Status}),
         QString::fromUtf8("300 sec, 12 sec, ノーマル, ノーマル")},
        {"trip input radios",
         checkedOf(w.Radio_RPR1Enabled) + ", " + checkedOf(w.Radio_RPR1NormalOpen) + ", " +
             checkedOf(w.Radio_RPR2ReconnectManual) + ", " + checkedOf(w.Radio_RPR2Disabled),
         "Radio_RPR1Enabled checked, Radio_RPR1NormalOpen checked, Radio_RPR2ReconnectManual checked, "
         "Radio_RPR2Disabled checked"},
        {"frequency record",
         texts({w.Label_MaxFreqOccur, w.Label_MinFreqOccur, w.Label_MaxFreqOccurTime}),
         "50.12 Hz, 49.87 Hz, " + recorded},
    };
    // EXPECT rather than ASSERT, so one wrong block does not hide the ones after it; the block's
    // name tells them apart in the output.
    for (const Shown &s : shown)
        EXPECT_EQ(s.got.toStdString(), s.expected.toStdString()) << s.block;
    // The mask 3 is bits 0 and 1, matching the two checked boxes, error and fault, with the
    // warning box clear.
    EXPECT_EQ(w.Relay1AllMask, 3);
    EXPECT_TRUE(w.Check_Relay1AllError->isChecked() && w.Check_Relay1AllFault->isChecked() &&
                !w.Check_Relay1AllWarning->isChecked());
}

// Both load blocks in the data log at their places, read back by Python's
// csv module: a value that split its field would shift every later column.
TEST_F(HybridRoad, DataLogHoldsBothLoadsAtTheirPlaces)
{
    run([](int) {}, [](int pass) { return pass < 0; });
    // With two blocks shown the log has to yield exactly the ten pairs built below. A further
    // visible block would add pairs and break the comparison.
    readertest::ShowOnlyBlocks(w, {w.Group_LoadPower1, w.Group_LoadPower2});
    const QLabel *const loads[2][5] = {
        {w.Label_Vload1, w.Label_Iload1, w.Label_Pload1, w.Label_Fload1, w.Label_PFload1},
        {w.Label_Vload2, w.Label_Iload2, w.Label_Pload2, w.Label_Fload2, w.Label_PFload2}};
    // The names must keep the order of the columns in the loads table, since both are indexed by
    // i.
    const char *const names[] = {"Volt", "Current", "Power", "Freq", "PF"};
    QStringList expected;
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("Load%1 %2=%3")
                            .arg(n + 1)
                            .arg(QLatin1String(names[i]), loads[n][i]->text().section(u' ', 0, 0));
    EXPECT_EQ(readertest::DataLogPairsByPython(w), expected);
    // Four literal pairs pin the values down. Without them, labels and log could agree on the same
    // wrong or blank text and the comparison above would still pass.
    EXPECT_EQ(expected.mid(0, 4), QStringList({"Load1 Volt=230.1", "Load1 Current=5.12", "Load1 Power=1178",
                                               "Load1 Freq=50.00"}));
}

TEST_F(HybridRoad, EachBlockKindTravelsToTheInverterAndBack)
{
    using T = Road;
    // Clearing a time slot writes the guard word to both its start and stop registers, and the
    // label then shows that word formatted as a time. Both expectations are derived from the
    // setting, not from a fixed number.
    const QString guard = guardWord();
    // The order counts. The two relay 2 edits depend on the leg that chooses relay 2, which itself
    // expects no write, and the clearing of slot 2 follows the leg that fills it. Scaled edits are
    // written as whole numbers: 8.4 in the capacity field becomes 84 in HR 25633 and reads back as
    // "8.4 KWh".
    const Leg legs[] = {
        {"edit", [](T &t) { usertest::TypeEnter(t.w.Edit_SOC_Limit, "80"); }, 6, {"HR 25617 := 80"},
         [](T &t) { return t.w.Label_SOC_Limit; }, [](T &t) { return t.w.Label_SOC_Limit->text(); }, "80 %"},
        {"time slot",
         [](T &t) {
             // A time is written as hour times 100 plus minutes. Row 7 of the hours with row 1 of
             // the minutes, which stands for 30, gives 730 and "07:30"; rows 16 and 0 give 1600
             // and "16:00".
             scrollTo(t.w.List_BTC_T2StartHour, 7);
             scrollTo(t.w.List_BTC_T2StartMin, 1);
             scrollTo(t.w.List_BTC_T2StopHour, 16);
             scrollTo(t.w.List_BTC_T2StopMin, 0);
             t.w.Btn_BTChargeT2Set->click();
         },
         36, {"HR 25637 := 730", "HR 25638 := 1600"}, [](T &t) { return t.w.Label_BT_Charge_T2Start; },
         [](T &t) { return texts({t.w.Label_BT_Charge_T2Start, t.w.Label_BT_Charge_T2Stop}); }, "07:30, 16:00"},
        {"time slot cleared", [](T &t) { t.w.Btn_BTChargeT2Clear->click(); }, 36,
         {"HR 25637 := " + guard, "HR 25638 := " + guard}, [](T &t) { return t.w.Label_BT_Charge_T2Stop; },
         [](T &t) { return t.w.Label_BT_Charge_T2Stop->text(); },
         FormatHourMinute(InstallSettings::get().saveGuardWord)},
        chooseLeg("model type by table", w.Combo_HybridSystem_ModelType, 4, 5659,
                  {"HR 33597 := 55403", "HR 25659 := 1", "HR 24896 := 30010"}, w.Label_HybridSystem_ModelType,
                  "TRP7.0C1"),
        {"debug page", [](T &t) { choose(t.w.Combo_KTN_DebugSetting, 0); }, 6, {"HR 832 := 4293"},
         [](T &t) { return t.w.Label_KTN_DebugSetting; },
         [](T &t) {
             // The page choice also changes what the rows below it mean, so their notes are read
             // too. They are blank before this leg, and afterwards the value 480 has its caption.
             return texts({t.w.Label_KTN_DebugSetting, t.w.Label_KTN_1120, t.w.Label_KTN_1120_Note,
                           t.w.Label_KTN_1129_Note});
         },
         "QN4.2 DD Info, 480, QN4.2 DD Max Cell Voltage, QN4.2 DD Status"},
        {"relay 2 chosen", [](T &t) { choose(t.w.Combo_SelectRelay, 1); }, 0, {}, nullptr,
         [](T &t) { return texts({t.w.Label_SelectRelay, t.w.Label_MultiRelay1, t.w.Label_RelayDuration1}); },
         "Relay 2, 3: External Load Control, 5 min"},
        {"relay 2 edit", [](T &t) { usertest::TypeEnter(t.w.Edit_RelayDuration1, "3"); }, 6, {"HR 52756 := 3"},
         [](T &t) { return t.w.Label_RelayDuration1; }, [](T &t) { return t.w.Label_RelayDuration1->text(); },
         "3 min"},
        {"relay 2 all-fault box", [](T &t) { usertest::Press(t.w.Check_Relay1AllFault); }, 6, {"HR 52760 := 1"},
         nullptr,
         [](T &t) {
             // Unchecking the fault box takes bit 1 out of the mask, so 1 is written and the error
             // box must stay checked. A command that sent just the pressed box's bit would fail
             // here.
             return checkedOf(t.w.Check_Relay1AllError) + ", " + checkedOf(t.w.Check_Relay1AllFault) + ", " +
                    checkedOf(t.w.Check_Relay1AllWarning);
         },
         "Check_Relay1AllError checked, Check_Relay1AllFault unchecked, Check_Relay1AllWarning unchecked"},
        chooseLeg("read-modify-write", w.Combo_AcCoupling_C87152TestMode, 1, 67501,
                  {"read HR 25675 x1", "HR 25675 := 34817"}, w.Label_AcCoupling_C87152TestMode, "ON"),
        chooseLeg("coil by an inverted item", w.Combo_AcCoupling_DcMode, 1, 5, {"coil 24594 := OFF"},
                  w.Label_AcCoupling_DcMode, "ON"),
        {"subsidy capacity", [](T &t) { usertest::TypeEnter(t.w.Edit_PV_Capacity, "8.4"); }, 6, {"HR 25633 := 84"},
         [](T &t) { return t.w.Label_PV_Capacity; }, [](T &t) { return t.w.Label_PV_Capacity->text(); }, "8.4 KWh"},
    };
    // The read-modify-write leg starts from 0x8001 in HR 25675 and expects 34817, which is 0x8801:
    // bit 11 is added and the two bits already set survive.
    travel(legs);
}

// The buttons whose codes are fixed sequences: every write in order with
// its waits (a wait after the last write belongs to the sequence but shows
// as the gap before the next pass).
TEST_F(HybridRoad, SequencesWriteTheirStepsInOrder)
{
    using T = Road;
    const QString guard = guardWord();
    // The register number is captured by value because the inner lambda runs long after held() has
    // returned. If the simulator lacks the register, the fallback turns into a number that none of
    // the legs expects, so the leg fails instead of passing by accident.
    auto held = [](int reg) {
        return [reg](T &t) { return QString::number(t.sim.value(t.dev, pvsim::Space::Holding, reg).value_or(-1)); };
    };
    // The battery box legs build on each other. Init leaves HR 32793 and HR 32788 at 0; the
    // communication test then raises the first to 1 and the relay test the second, so the watched
    // register shows the effect of its own sequence. The reset sets HR 33597 to 0 before the last
    // leg writes 45220 there.
    const Leg legs[] = {
        {"DC1/2 enable", [](T &t) { t.w.Btn_StrCurrentEnableDC12->click(); }, 1931,
         {"HR 48931 := 2313", "HR 48932 := 0", "HR 48933 := 0", "wait 2000", "HR 24665 := " + guard}, nullptr,
         held(48931), "2313"},
        {"battery box init", [](T &t) { t.w.Btn_QN42EX_InitSet->click(); }, 2780,
         {"HR 32785 := 1", "wait 200", "HR 32789 := 1", "wait 200", "HR 32790 := 1", "wait 200", "HR 32782 := 1",
          "wait 200", "HR 32781 := 0", "wait 200", "HR 32788 := 0", "wait 200", "HR 32793 := 0"},
         nullptr, held(32790), "1"},
        {"battery box communication test", [](T &t) { t.w.Btn_QN42EX_CommTest->click(); }, 2781,
         {"HR 32781 := 1", "wait 200", "HR 32782 := 1", "wait 200", "HR 32793 := 1", "wait 200", "HR 32788 := 0"},
         nullptr, held(32793), "1"},
        {"battery box relay test", [](T &t) { t.w.Btn_QN42EX_RelayTest->click(); }, 2782,
         {"HR 32781 := 0", "wait 200", "HR 32782 := 1", "wait 200", "HR 32793 := 0", "wait 200", "HR 32788 := 1"},
         nullptr, held(32788), "1"},
        {"battery reset", [](T &t) { t.w.Btn_QN42_Reset->click(); }, 3597,
         {"HR 33597 := 0", "HR 25617 := 0", "HR 25619 := 0", "HR 25620 := 1", "HR 25621 := 30000", "HR 48496 := 0",
          "HR 48497 := 0", "HR 48498 := 0", "HR 48499 := 0", "HR 25627 := 0", "HR 25367 := 1", "HR 25368 := 1",
          "HR 25369 := 1", "HR 25372 := 0", "HR 25374 := 0"},
         nullptr, [](T &t) { return t.w.Label_BT_CtrlMode->text(); }, "Standby"},
        chooseLeg("hybrid model type", w.Combo_HybridSystem_ModelType, 2, 5659,
                  {"HR 33597 := 45220", "HR 25659 := 0", "HR 24896 := 0"}, w.Label_HybridSystem_ModelType,
                  "QV8.4W_AC"),
    };
    travel(legs);
}

pvsim::Fault onceOnFlagWordRead(pvsim::FaultKind kind)
{
    // Function 3 is Modbus "read holding registers", so writes to HR 25675 are not touched by the
    // fault. It spoils a single read, which keeps one case from leaking into the next.
    return testsupport::SpoilOnce(kind, 3, 25675);
}

// Bad input and refusals: nothing reaches the inverter that the user did
// not mean, and what went wrong is said once.
TEST_F(HybridRoad, BadInputAndRefusalsWriteNothing)
{
    // An act is made at the end of one pass, and its writes and messages are collected after the
    // following one.
    struct Bad {
        const char *name;
        std::function<void(Road &)> act;
        QStringList writes;   // in the next pass
        QStringList messages; // shown by then
    };
    const Bad bad[] = {
        {"empty edit", [](Road &t) { usertest::TypeEnter(t.w.Edit_SOC_Limit, ""); }, {}, {"Please input a value"}},
        {"not a number", [](Road &t) { usertest::TypeEnter(t.w.Edit_RelayDuration1, "abc"); }, {},
         {"'abc' is not a valid whole number"}},
        {"combo without a choice", [](Road &t) { choose(t.w.Combo_HybridSystem_ModelType, -1); }, {}, {}},
        // No queues nothing and leaves the command queued before it.
        {"ripple answered No",
         [](Road &t) {
             // This edit is queued before the question appears, and its 55 must still go out. It
             // shows that answering No drops the ripple choice and not the whole queue.
             usertest::TypeEnter(t.w.Edit_Feedin_Percent, "55");
             // The answer has to be scripted before the choice, because the question is asked
             // while the choice is being handled.
             t.dialogs.answer(DialogResult::No);
             choose(t.w.Combo_RippleBandWidth, 8);
         },
         {"HR 25634 := 55"}, {"Are you sure to set 1050Hz?"}},
        {"ripple answered Yes",
         [](Road &t) {
             t.dialogs.answer(DialogResult::Yes);
             // The same row as in the No case, so the answer is the sole difference between a
             // write of 1050 and none.
             choose(t.w.Combo_RippleBandWidth, 8);
         },
         {"HR 48250 := 1050"}, {"Are you sure to set 1050Hz?"}},
        // A refused read of the flag word: no write, one line in the event log.
        {"flag word read refused",
         [](Road &t) {
             // The fault goes in before the command is queued, so that it is already waiting when
             // the command reads the flag word.
             t.sim.addFault(onceOnFlagWordRead(pvsim::FaultKind::Exception));
             choose(t.w.Combo_AcCoupling_ReleasePermanentFault, 0);
         },
         {}, {}},
        {"flag word read unanswered",
         [](Road &t) {
             // Here nothing comes back at all, in contrast to the exception reply above, yet the
             // outcome has to be the same.
             t.sim.addFault(onceOnFlagWordRead(pvsim::FaultKind::NoReply));
             choose(t.w.Combo_AcCoupling_ReleasePermanentFault, 0);
         },
         {}, {}},
    };
    const int kBad = int(std::size(bad));
    std::vector<QStringList> writes(size_t(kBad) + 1), messages(size_t(kBad) + 1);
    std::vector<int> eventLines(size_t(kBad) + 1);
    int shownBefore = 0;
    run([&](int pass) {
            // Pass 0 has no act before it. With seven cases, the act made at pass 0 is collected
            // at pass 1 into slot 0, and the last one at pass 7 into slot 6.
            if (pass >= 1 && pass <= kBad) {
                writes[size_t(pass - 1)] = heardSinceMark(false);
                // The dialogs keep their whole history, so the slice from shownBefore holds just
                // what this act caused.
                messages[size_t(pass - 1)] = dialogs.texts().mid(shownBefore);
                // This is a running total over the event log, turned into a count per case in the
                // loop below.
                eventLines[size_t(pass - 1)] = w.List_Event->toPlainText().count(QStringLiteral("HR 25675 not read"));
            }
        },
        [&](int pass) {
            if (pass < kBad) {
                // The message count and the mark are both taken before the act. Taken after it, a
                // message shown at once would be missed.
                shownBefore = int(dialogs.texts().size());
                mark();
                bad[pass].act(*this);
            }
            return pass < kBad;
        });
    int linesBefore = 0;
    for (int i = 0; i < kBad; ++i) {
        SCOPED_TRACE(bad[i].name);
        EXPECT_EQ(writes[size_t(i)], bad[i].writes);
        EXPECT_EQ(messages[size_t(i)], bad[i].messages);
        // The names decide which cases must log a failed read, so a new case of that kind needs a
        // name starting with "flag word". The totals then run 0 for the first five cases, then 1
        // and 2.
        const bool readFails = QByteArray(bad[i].name).startsWith("flag word");
        EXPECT_EQ(eventLines[size_t(i)] - linesBefore, readFails ? 1 : 0);
        linesBefore = eventLines[size_t(i)];
    }
    EXPECT_EQ(vcl::fontColor(w.Label_Feedin_Percent), vcl::clBlue);
    // The flag word still has its starting value after both failed reads. A command that went on
    // without the word it could not read would show here.
    EXPECT_EQ(sim.value(dev, pvsim::Space::Holding, 25675), std::optional<quint16>(0x8001));
}

} // namespace
