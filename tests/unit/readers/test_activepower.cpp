// The active-power and grid-support readers on the scripted link: their
// requests in order, the texts of every kind (gradients as a droop in the
// VDE variants, per-second forms, "--" where a divisor is 0, modes without a
// text), which labels turn blue, and what a bad reply leaves.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "readers/reader_activepower.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

// The scripted link holds one good word for every register the readers ask for, so a test changes
// only the word or the reply it is about. GoogleTest builds a new fixture for each test, so form
// variants, captions and injected faults never carry over from one test to the next, only between
// the runs inside one test.
class ActivePowerReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_ActivePower, w.Group_PUFunction, w.Group_PFCtrl, w.Group_FSM,
                                       w.Group_ROCOF, w.Group_RippleControl, w.Group_LVFR, w.Group_Islanding,
                                       w.Group_Islanding2, w.Group_AntiIsland, w.Group_JapanActivePower,
                                       w.Group_Japan_RemoteCtrl});
        // Signed words are written through quint16, so -100 is stored as 65436 and has to come
        // back as "-100 %". Many blocks mix scales: 48527 to 48530 hold 10 for "10 sec" and 1250
        // for "12.50 %".
        link.setHr(798, {2, quint16(-100)});
        link.setHr(864, {600});
        link.setHr(48514, {50});
        link.setHr(48527, {10, 0, 0, 1250});
        link.setHr(48544, {1, 300, 20, 5, 2530, 2420, 2530, 2600, 20, 2450, 0, 0, 0, 0, 150});
        // 5150 stands both here in the fourth word and in register 33568. The bad-reply test fails
        // this block and still expects "51.50 Hz" in Label_FHighOFF1, which shows that the label
        // is fed by the later read.
        link.setHr(48640, {1, 40, 5020, 5150, 5010, 0, 6000, 50, 200, 300, 4980, 4990, 20, 2, 3000});
        link.setHr(48659, {10});
        link.setHr(33568, {5150});
        link.setHr(48253, {1, 100, 20, 40});
        link.setHr(48238, {2, 12, 500});
        link.setHr(48250, {721, 10, 20});
        link.setHr(853, {2, 15, 20, 90, 90, 300, 500, 110, 25});
        link.setHr(48905, {1, 120, 125, 10, 20});
        link.setHr(48911, {2, 5, 100, 20});
        link.setHr(33580, {65535});
        link.setHr(33648, {0x0013});
        link.setHr(25361, {1, 50, 120});
        link.setHr(25409, {2});
    }
    // Empties the log before each run, so that reads() and the size of asked describe this run
    // alone. The tests also count on 1 in transportFails and checkFails meaning the first request
    // of the current run, however many runs came before it.
    int run(const ReaderDesc &d)
    {
        link.asked.clear();
        return RunReader(d, w, link, 0);
    }
    // Gives a label a text and a colour that no expected good result has. A reader that skips the
    // text leaves "old", and one that skips the colour leaves red, so the two can be told apart.
    static void mark(std::initializer_list<QLabel *> labels)
    {
        for (QLabel *l : labels) {
            vcl::setCaption(l, QStringLiteral("old"));
            vcl::setFontColor(l, vcl::clRed);
        }
    }
    static bool blue(const QLabel *l) { return vcl::fontColor(l) == vcl::clBlue; }
    // Checks text and colour together: a label counts as shown only if it is also blue. A label
    // that should turn blue but keep its text is therefore expected with "old".
    void expectShown(std::initializer_list<std::pair<QLabel *, const char *>> shown)
    {
        for (const auto &[label, t] : shown) {
            EXPECT_EQ(vcl::caption(label), QString::fromUtf8(t)) << qPrintable(label->objectName());
            EXPECT_TRUE(blue(label)) << qPrintable(label->objectName());
        }
    }

    TForm_Main w;
    FakeLink link;
};

TEST_F(ActivePowerReaders, EveryReaderAsksItsRegistersInOrder)
{
    // The third number of each expected request is the Modbus function, 3 for holding registers,
    // after the first register and the word count. The variant is the form's ReactivePowerMode,
    // which is set before the reader runs.
    struct Case {
        const ReaderDesc *reader;
        int variant;
        std::vector<Asked> asked;
    };
    // P(f) is listed three times because variants 2 and 3 put a read of 48659 between the other
    // two. A new variant that changes the requests needs a row of its own, since the lists are
    // compared whole and in order.
    const Case cases[] = {
        {&ActivePowerReader(), 0, {{798, 2, 3}, {864, 1, 3}, {48514, 1, 3}, {48527, 4, 3}}},
        {&PofUReader(), 0, {{48544, 15, 3}}},
        {&PfCtrlReader(), 0, {{48640, 15, 3}, {33568, 1, 3}}},
        {&PfCtrlReader(), 2, {{48640, 15, 3}, {48659, 1, 3}, {33568, 1, 3}}},
        {&PfCtrlReader(), 3, {{48640, 15, 3}, {48659, 1, 3}, {33568, 1, 3}}},
        {&FsmReader(), 0, {{48253, 4, 3}}},
        {&RocofReader(), 0, {{48238, 3, 3}}},
        {&RippleControlReader(), 0, {{48250, 3, 3}}},
        {&FrtReader(), 0, {{853, 9, 3}, {48905, 5, 3}, {48911, 4, 3}}},
        {&IslandingReader(), 0, {{33580, 1, 3}}},
        {&Islanding2Reader(), 0, {{33648, 1, 3}}},
        {&AntiIslandReader(), 0, {{33648, 1, 3}}},
        {&JapanActivePowerReader(), 0, {{25361, 3, 3}}},
        {&JapanRemoteCtrlReader(), 0, {{25409, 1, 3}}},
    };
    // Each reader runs twice, first on good replies and then with its first request lost. The
    // fault must be cleared at the end of the round, or the next reader's good run would return 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reader->name << " variant " << c.variant);
        w.ReactivePowerMode = c.variant;
        EXPECT_EQ(run(*c.reader), 0);
        EXPECT_EQ(link.reads(), c.asked);
        // A transport failure ends the reader at once.
        link.transportFails = {1};
        EXPECT_EQ(run(*c.reader), 1);
        // Exactly one request shows that nothing was asked after the failure, even by a reader
        // such as the active-power one, which otherwise makes four.
        EXPECT_EQ(link.asked.size(), 1u);
        link.transportFails.clear();
    }
}

// Runs on the fixture's own words and the form's starting variant. The labels are not marked
// first, so the stored words must give texts that differ from the starting captions for a check to
// mean anything.
TEST_F(ActivePowerReaders, TextsOfEveryKind)
{
    // Some words feed two labels. 600 in register 864 reads "600 %" and, divided by 60, "10.00"
    // per second. 50 in 48514 reads "50 sec" and, as 100 / 50, "2.00".
    run(ActivePowerReader());
    expectShown({{w.Label_PowerManageMode, "Actual"}, {w.Label_PowerManage, "-100 %"}, {w.Label_RampUp, "600 %"},
                 {w.Label_RampUp_Sec, "10.00"}, {w.Label_ActiveSlope, "50 sec"},
                 {w.Label_ActiveSlope_Percent, "2.00"}, {w.Label_ActiveSlopeFall, "10 sec"},
                 {w.Label_ActiveNormalRampRate, "12.50 %"}});
    run(PofUReader());
    expectShown({{w.Label_ProvrMode, "Enable"}, {w.Label_ProvrRecTime, "300 sec"}, {w.Label_ProvrLockInV, "253.0 V"},
                 {w.Label_PofU_Pend, "20 %"}, {w.Label_PofU_ResponseTime, "1.50 Sec"}});
    // The scale differs from word to word within one block: 5020 gives "50.20 Hz", 6000 gives
    // "60.00 sec" and 50 gives "5.0 %". The two mode words hold 1 and 2, so exchanging them would
    // show as the wrong text.
    run(PfCtrlReader());
    expectShown({{w.Label_PROFRMode, "Limit via Rated Power"}, {w.Label_PROFRGradient, "40 %"},
                 {w.Label_FacStart, "50.20 Hz"}, {w.Label_PF_ReocveryTime, "60.00 sec"}, {w.Label_Statism, "5.0 %"},
                 {w.Label_PROFRGradient_Under, "300 %"}, {w.Label_PminPercent, "20 %"},
                 {w.Label_PROFRMode_Under, "Limit via Current Power"}, {w.Label_FHighOFF1, "51.50 Hz"}});
    run(FsmReader());
    expectShown({{w.Label_FSM_Mode, "Enable"}, {w.Label_FSM_LockinPowerPercent, "10.0 %"},
                 {w.Label_FSM_FreqDeadband, "0.20 Hz"}, {w.Label_FSM_Gradient, "40 %"}});
    // Here the mode word 2 reads "Enable", while the FSM and HVRT modes use 1 for the same text,
    // so the mode tables cannot be shared blindly.
    run(RocofReader());
    expectShown({{w.Label_ROCOF_Mode, "Enable"}, {w.Label_ROCOF_FreqSlope, "1.2 Hz"}, {w.Label_ROCOF_TripTime, "500 ms"}});
    run(RippleControlReader());
    expectShown({{w.Label_RippleBandWidth, "721 Hz"}, {w.Label_RippleGain, "10"}, {w.Label_RipplePhase, "20"}});
    run(FrtReader());
    expectShown({{w.Label_FRTMode, "Enable(Limit Grid Supprt)"}, {w.Label_T1Time, "0.15 sec"}, {w.Label_KFactor, "2.5"},
                 {w.Label_HVRT_Mode, "Enable"}, {w.Label_HVRT_T2, "0.20 sec"}, {w.Label_FRT_VunbalThreshold, "2.0 %"}});
    run(IslandingReader());
    run(Islanding2Reader());
    run(JapanActivePowerReader());
    run(JapanRemoteCtrlReader());
    expectShown({{w.Label_IslandingMode, "ON"}, {w.Label_IslandingMode2, "Active + Passive"},
                 {w.Label_JapanPowerManage, "RATED"}, {w.Label_JapanActivePercentage, "50"},
                 {w.Label_JapanActiveSlope, "120"}, {w.Label_Japan_RemoteCtrlMode, "Stand Alone"}});
}

// The gradient text and the reciprocal by variant, and the words no text
// belongs to: the label keeps its text and still turns blue.
TEST_F(ActivePowerReaders, DroopsReciprocalsAndModesWithoutAText)
{
    // The label is a pointer to member, so the table can name labels without a form and the loop
    // applies each one to the fixture's w. The register is the single word that is replaced, not
    // the start of the block it is read in.
    struct Case {
        const ReaderDesc *reader;
        int reg;
        quint16 word;
        int variant;
        QLabel *TForm_Main::*label;
        const char *shown;
        bool keepsColour = false; // a value without a text leaves the colour too
    };
    using T = TForm_Main;
    // In variants 2 and 3 the gradient is shown as 200 / word, cut to a whole number: 40 gives 5,
    // 80 gives 2 from 2.5, and 300 gives 0 from 0.67. A word of 0 gives "--" there but a plain "0
    // %" in variant 0. The reciprocals behave likewise: 0 in 48514 gives "--", and 1 in 864 gives
    // "0.02".
    const Case cases[] = {
        {&FsmReader(), 48256, 40, 2, &T::Label_FSM_Gradient, "5 %"},
        {&FsmReader(), 48256, 40, 0, &T::Label_FSM_Gradient, "40 %"},
        {&FsmReader(), 48256, 0, 3, &T::Label_FSM_Gradient, "--"},
        {&FsmReader(), 48256, 0, 0, &T::Label_FSM_Gradient, "0 %"},
        {&PfCtrlReader(), 48641, 300, 3, &T::Label_PROFRGradient, "0 %"},
        {&PfCtrlReader(), 48641, 0, 2, &T::Label_PROFRGradient, "--"},
        {&PfCtrlReader(), 48649, 80, 2, &T::Label_PROFRGradient_Under, "2 %"},
        {&ActivePowerReader(), 48514, 0, 0, &T::Label_ActiveSlope_Percent, "--"},
        {&ActivePowerReader(), 864, 1, 0, &T::Label_RampUp_Sec, "0.02"},
        {&ActivePowerReader(), 798, 6, 0, &T::Label_PowerManageMode, "old"},
        {&PfCtrlReader(), 48640, 3, 0, &T::Label_PROFRMode, "old"},
        {&FrtReader(), 853, 3, 0, &T::Label_FRTMode, "old"},
        {&PofUReader(), 48544, 2, 0, &T::Label_ProvrMode, "Disable"},
        {&IslandingReader(), 33580, 1, 0, &T::Label_IslandingMode, "old", true},
        // Anti-islanding is judged by the two islanding bits of the mask.
        {&AntiIslandReader(), 33648, 0x0013, 0, &T::Label_AntiIslandMode, "ON"},
        {&AntiIslandReader(), 33648, 0x0010, 0, &T::Label_AntiIslandMode, "OFF"},
        {&AntiIslandReader(), 33648, 0x0011, 0, &T::Label_AntiIslandMode, "old", true},
        {&Islanding2Reader(), 33648, 0x0012, 0, &T::Label_IslandingMode2, "Passive"},
        {&JapanActivePowerReader(), 25361, 2, 0, &T::Label_JapanPowerManage, "old", true},
        {&JapanRemoteCtrlReader(), 25409, 3, 0, &T::Label_Japan_RemoteCtrlMode, "old", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "HR " << c.reg << " = " << c.word << " variant " << c.variant);
        // The rows share one register map, so the good word is kept and put back after the checks.
        // Without that, a later row reading the same block would run on the words of earlier rows.
        const quint16 saved = link.hr[c.reg];
        link.hr[c.reg] = c.word;
        w.ReactivePowerMode = c.variant;
        mark({w.*c.label});
        EXPECT_EQ(run(*c.reader), 0);
        if (c.keepsColour) {
            EXPECT_EQ(vcl::caption(w.*c.label), QString::fromUtf8(c.shown));
            EXPECT_FALSE(blue(w.*c.label));
        } else {
            expectShown({{w.*c.label, c.shown}});
        }
        link.hr[c.reg] = saved;
    }
}

// A reply that fails its check does not stop these readers: they return 0 and make their remaining
// requests. Only the labels fed by the bad reply must stay as they were.
TEST_F(ActivePowerReaders, ABadReplyLeavesItsLabelsAndTheReaderGoesOn)
{
    // P(f): the recovery slope turns blue with its own read only.
    w.ReactivePowerMode = 2;
    // Variant 2 is needed for the recovery slope, because variant 0 does not read 48659. The three
    // labels belong to the three requests, so each fault can be traced to its own label.
    mark({w.Label_PROFRGradient, w.Label_PF_PoutRecoverySlope, w.Label_FHighOFF1});
    link.checkFails = {1};
    EXPECT_EQ(run(PfCtrlReader()), 0);
    EXPECT_EQ(link.reads().size(), 3u);
    EXPECT_EQ(vcl::caption(w.Label_PROFRGradient), "old");
    EXPECT_FALSE(blue(w.Label_PROFRGradient));
    expectShown({{w.Label_PF_PoutRecoverySlope, "10 %"}, {w.Label_FHighOFF1, "51.50 Hz"}});
    link.checkFails = {2};
    mark({w.Label_PF_PoutRecoverySlope});
    run(PfCtrlReader());
    EXPECT_FALSE(blue(w.Label_PF_PoutRecoverySlope));
    // This label was marked before the first run and has not been marked since. That run left it
    // red, so the blue seen here can only come from the second run, whose first reply was good.
    EXPECT_TRUE(blue(w.Label_PROFRGradient));

    // Ripple control keeps a handler's red mark through a bad reply.
    link.checkFails = {1};
    mark({w.Label_RippleBandWidth});
    run(RippleControlReader());
    EXPECT_EQ(vcl::caption(w.Label_RippleBandWidth), "old");
    EXPECT_FALSE(blue(w.Label_RippleBandWidth));

    // So do the Japanese active-power labels.
    mark({w.Label_JapanActiveSlope});
    // The fault set for ripple control is still in force here and in the FRT run below, so the
    // first reply of each reader is the bad one.
    run(JapanActivePowerReader());
    EXPECT_EQ(vcl::caption(w.Label_JapanActiveSlope), "old");
    EXPECT_FALSE(blue(w.Label_JapanActiveSlope));

    // FRT: a bad first reply, the others still read and shown.
    mark({w.Label_FRTMode, w.Label_HVRT_V1});
    EXPECT_EQ(run(FrtReader()), 0);
    EXPECT_EQ(link.reads().size(), 3u);
    EXPECT_EQ(vcl::caption(w.Label_FRTMode), "old");
    expectShown({{w.Label_HVRT_V1, "120 %"}});
    link.checkFails.clear();
}

} // namespace
