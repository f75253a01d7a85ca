// The reactive-power readers: the signed text kinds under both sign
// conventions, the cos phi resolution choice, the VDE display variants,
// what a bad reply skips and what it still paints.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_reactive.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using F = ui::TForm_Main;

namespace {

// Formats one word for each row and compares the text. The convention swaps the two prefixes: 95
// reads "Ind 0.95" under 0 and "Cap 0.95" under 1. A zero cos phi or whole percent word takes the
// sign of a negative one, "Cap" under 0 and "Ind" under 1, while a zero QPoint word is "Cap 0"
// under both.
TEST(ReactiveTexts, SignedKindsUnderBothConventions)
{
    // Picks the field builder in the loop below. PPoint stands for a plain signed field without a
    // prefix, which is why the convention must not change its text.
    enum Kind { Cos100, Cos1000, QPercent, QPoint, PPoint };
    struct Case {
        Kind kind;
        // The raw register word. Negative values are written as their two's complement, so
        // quint16(-90) is 65446 and has to be read back as signed.
        quint16 word;
        int convention;
        const char *text;
    };
    // Worked examples: 65411 is 65411 - 65536 = -125, in tenths "Cap  12.5%". 0x8000 is -32768,
    // whose magnitude does not fit a signed 16-bit value, so its sign has to be dropped in a wider
    // type to give 3276.8. Full scale, 100 or 1000 in either sign, is just "1". The two spaces
    // after the prefix in the QPoint texts are part of the expected output.
    const Case cases[] = {
        {Cos100, 95, 0, "Ind 0.95"},          {Cos100, quint16(-90), 0, "Cap 0.90"},
        {Cos100, 100, 0, "1"},                {Cos100, quint16(-100), 0, "1"},
        {Cos100, 0, 0, "Cap 0.00"},           {Cos100, 95, 1, "Cap 0.95"},
        {Cos100, quint16(-90), 1, "Ind 0.90"}, {Cos1000, 950, 0, "Ind 0.950"},
        {Cos1000, 1000, 0, "1"},              {Cos1000, quint16(-1000), 1, "1"},
        {Cos1000, 0, 0, "Cap 0.000"},         {Cos1000, 0, 1, "Ind 0.000"},
        {QPercent, 30, 0, "Ind 30%"},         {QPercent, quint16(-25), 0, "Cap 25%"},
        {QPercent, 0, 0, "Cap 0%"},           {QPercent, 65506, 0, "Cap 30%"},
        {QPercent, 30, 1, "Cap 30%"},         {QPercent, 0, 1, "Ind 0%"},
        {QPoint, 250, 0, "Ind  25.0%"},       {QPoint, 65411, 0, "Cap  12.5%"},
        {QPoint, 0, 0, "Cap 0"},              {QPoint, 0, 1, "Cap 0"},
        {QPoint, 1, 0, "Ind  0.1%"},          {QPoint, 65535, 0, "Cap  0.1%"},
        {QPoint, 250, 1, "Cap  25.0%"},       {QPoint, 950, 0, "Ind  95.0%"},
        {QPoint, 0x8000, 0, "Cap  3276.8%"},  {PPoint, 500, 0, "50.0%"},
        {PPoint, quint16(-200), 0, "-20.0%"}, {PPoint, 65036, 1, "-50.0%"},
    };
    TForm_Main w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The convention is read from the window when the text is made, so it has to be set before
        // FieldText runs.
        w.ReactiveSignConvention = c.convention;
        const Field f = c.kind == Cos100    ? CosPhiField(0, &F::Label_FixCos, 100)
                        : c.kind == Cos1000 ? CosPhiField(0, &F::Label_FixCos, 1000)
                        : c.kind == QPercent ? QPercentField(0, &F::Label_FixCos)
                        : c.kind == QPoint   ? QofPPointField(0, &F::Label_FixCos)
                                             : FixedScaleField(0, &F::Label_FixCos, Value::Signed, 10, "%");
        // Registers arrive high byte first: 950 is 0x03B6 and goes in as 0x03, 0xB6.
        const uint8_t bytes[] = {uint8_t(c.word >> 8), uint8_t(c.word & 0xFF)};
        EXPECT_EQ(FieldText(f, w, Reply(bytes, 2)), QString::fromUtf8(c.text));
    }
}

// Samples of the mode table with its upper edge: 15 is the last mode named here and 16 gives an
// empty string. The reader relies on that empty string to leave the label's text alone, which
// ModeAbove15KeepsItsTextAndTheRadiosFollowTheVariant checks.
TEST(ReactiveTexts, ModeNames)
{
    EXPECT_EQ(ReactiveModeText(0), "Disable");
    EXPECT_EQ(ReactiveModeText(8), "Voltage suppression");
    EXPECT_EQ(ReactiveModeText(11), QString::fromUtf8("Extend Cos(φ) of P Control"));
    EXPECT_EQ(ReactiveModeText(12), "Q(P) 24/7");
    EXPECT_EQ(ReactiveModeText(15), "Q of Pac 24/7");
    EXPECT_TRUE(ReactiveModeText(16).isEmpty());
}

// The fixture builds a new window and link for each test, so a register or window member changed
// in one test does not reach the next. Within a test they do carry over from case to case, and the
// loops therefore set again what they depend on.
class ReactiveReaders : public ::testing::Test {
protected:
    // Loads one register image that the tests share. The readers overlap in it, so a changed word
    // can alter the expected texts of more than one test.
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_ReactivePower, w.Group_NightTimeReactive, w.Group_QbyNight,
                                       w.Group_QUCtrl, w.Group_CosphiOfU, w.Group_QofP, w.Group_QofP_247,
                                       w.Group_ExtendCosphiP, w.Group_CosPCtrl, w.Group_VoltageSuppression});
        // Two readers use this run: 33616 and 33617 are the mode and the fixed cos phi in
        // hundredths, and 33619 to 33622 are the cos phi limits and power limits of
        // CosPCtrlReader.
        link.setHr(33616, {4, 95, 0, 100, quint16(-90), quint16(-20), 50, 0});
        // 33624 is the fixed reactive power, -30, and the words from 33626 on feed QofUReader.
        // 33633, the tenth word, is the delay of 150 shown as "1.50 sec".
        link.setHr(33624, {quint16(-30), 0, 30, quint16(-30), 2070, 2530, 2200, 2300, 25, 150, 0, 0, 20, 5, 250});
        link.setHr(33645, {1000, 1000});
        link.setHr(48688, {10, quint16(-10), 3, quint16(-3), 900, 900});
        link.setHr(48766, {13});
        link.setHr(48786, {2300, 2400});
        link.setHr(48790, {2530, 90, 2600, 50});
        // The same three settings with finer steps: 950 here stands beside 95 at 33617. CosPhiSet
        // 1 makes the readers take these words.
        link.setHr(48795, {950, 1000, quint16(-950)});
        link.setHr(48798, {1, quint16(-10), 30, quint16(-30), 50, 20, 2300, 2400, 40, quint16(-40), 2070, 2530, 2200,
                           2300, 20, 5, 25, 150});
        link.setHr(48817, {1000, 0, 2070, 2530, 2200, 2300, 20, 5});
        // Mode, point count, then ten pairs of P and Q, 22 words in all. Points count from 0, so
        // 100 and 250 are P1 and Q1.
        link.setHr(48826, {1, 10, 0, 0, 100, 250, 200, quint16(-125), 300, 1, 400, 65535, 500, 0, quint16(-200), 300,
                           600, quint16(-300), 800, 450, 1000, quint16(-450)});
        // Here there is no mode word and the points count from 1: a count of 8, then eight pairs
        // of P and cos phi, 17 words.
        link.setHr(48848, {8, 200, 950, 400, 0, quint16(-200), quint16(-950), 600, 1000, 700, quint16(-1000), 800, 10,
                           900, quint16(-10), 1000, 0});
        link.setHr(48865, {0, 4, 0, 0, 100, 250});
        link.setHr(48888, {2, 300});
        link.setHr(48890, {2300, 2400});
    }
    int run(const ReaderDesc &d)
    {
        // The request numbers in checkFails and transportFails count from an empty list. Without
        // this clear, a case's numbers would be off by the requests of the cases before it.
        link.asked.clear();
        return RunReader(d, w, link, 0);
    }
    void mark(std::initializer_list<QLabel *> labels)
    {
        for (QLabel *l : labels) {
            vcl::setCaption(l, QStringLiteral("old"));
            vcl::setFontColor(l, vcl::clRed);
        }
    }
    static QString text(const QLabel *l) { return vcl::caption(l); }
    static bool blue(const QLabel *l) { return vcl::fontColor(l) == vcl::clBlue; }
    // Compares texts only, so colours need their own check. The object name in the message tells
    // which label of a long list failed.
    static void expectTexts(std::initializer_list<std::pair<QLabel *, const char *>> shown)
    {
        for (const auto &[label, t] : shown)
            EXPECT_EQ(text(label), QString::fromUtf8(t)) << qPrintable(label->objectName());
    }

    TForm_Main w;
    FakeLink link;
};

// CosPhiSet decides where the fixed cos phi comes from: 0 takes the second word of the first read,
// 1 adds a read of 48795 between the two others, and 2 leaves the label as it was.
TEST_F(ReactiveReaders, ReactivePowerByCosPhiResolution)
{
    struct Case {
        int cosPhiSet;
        std::set<int> checkFails; // request numbers
        // Register, word count and function code in the order they are asked; 3 is the Modbus code
        // for reading holding registers.
        std::vector<Asked> asked;
        const char *mode, *cos, *kvar;
        bool modeBlue, cosBlue;
    };
    // In the last row the bad first reply marks both the mode and the cos phi, because with
    // CosPhiSet 0 they share that reply. The reactive power stays "Cap 30%" in all rows, since the
    // read of 33624 follows even after a bad reply.
    const Case cases[] = {
        {0, {}, {{33616, 2, 3}, {33624, 10, 3}}, "Q(U) Control", "Ind 0.95", "Cap 30%", true, true},
        {1, {}, {{33616, 2, 3}, {48795, 1, 3}, {33624, 10, 3}}, "Q(U) Control", "Ind 0.950", "Cap 30%", true, true},
        // The mode's own read was valid: it is blue whatever the cos phi read
        // brought; a bad read marks what it painted before.
        {1, {2}, {{33616, 2, 3}, {48795, 1, 3}, {33624, 10, 3}}, "Q(U) Control", "??", "Cap 30%", true, false},
        {2, {}, {{33616, 2, 3}, {33624, 10, 3}}, "Q(U) Control", "old", "Cap 30%", true, false},
        {0, {1}, {{33616, 2, 3}, {33624, 10, 3}}, "??", "??", "Cap 30%", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "CosPhiSet " << c.cosPhiSet << " bad " << c.checkFails.size());
        // The labels keep what the case before painted. Without a new mark the CosPhiSet 2 row
        // could not show that its cos phi label is left alone.
        mark({w.Label_ReactiveMode, w.Label_FixCos, w.Label_FixKvar, w.Label_ReDelayT});
        w.CosPhiSet = c.cosPhiSet;
        link.checkFails = c.checkFails;
        // A reply that fails its check does not fail the reader: it still returns 0, and the fault
        // shows only in the labels.
        EXPECT_EQ(run(ReactivePowerReader()), 0);
        EXPECT_EQ(link.reads(), c.asked);
        EXPECT_EQ(text(w.Label_ReactiveMode), c.mode);
        EXPECT_EQ(text(w.Label_FixCos), c.cos);
        EXPECT_EQ(text(w.Label_FixKvar), c.kvar);
        EXPECT_EQ(text(w.Label_ReDelayT), "1.50 sec");
        EXPECT_EQ(blue(w.Label_ReactiveMode), c.modeBlue);
        EXPECT_EQ(blue(w.Label_FixCos), c.cosBlue);
        EXPECT_TRUE(blue(w.Label_FixKvar));
    }
}

TEST_F(ReactiveReaders, ModeAbove15KeepsItsTextAndTheRadiosFollowTheVariant)
{
    // Mode 16 has no name, so the caption stays "old", yet the label turns blue because the read
    // itself was valid.
    link.hr[33616] = 16;
    mark({w.Label_ReactiveMode});
    run(ReactivePowerReader());
    EXPECT_EQ(text(w.Label_ReactiveMode), "old");
    EXPECT_TRUE(blue(w.Label_ReactiveMode));

    // Every reply bad, no transport failure: the radio of the variant is set.
    link.checkFails = {1, 2, 3};
    // The radio follows the window's ReactivePowerMode and not a register, so it is set even when
    // all three replies are bad: 2 checks the Qref button, 3 the other. Variant 0 leaves the
    // choice from the step before.
    w.ReactivePowerMode = 2;
    run(ReactivePowerReader());
    EXPECT_TRUE(w.Radio_VDE_QofU_Qref->isChecked());
    w.ReactivePowerMode = 3;
    run(ReactivePowerReader());
    EXPECT_TRUE(w.Radio_VDE_QofU->isChecked());
    w.ReactivePowerMode = 0;
    run(ReactivePowerReader());
    EXPECT_TRUE(w.Radio_VDE_QofU->isChecked()) << "neither is touched";

    // Request 1 is also still listed in checkFails. The transport failure decides the outcome: the
    // reader returns 1 and asks nothing more, where a bad reply would have let it go on.
    link.transportFails = {1};
    EXPECT_EQ(run(ReactivePowerReader()), 1);
    EXPECT_EQ(link.asked.size(), 1u);
}

TEST_F(ReactiveReaders, NightTimeModes)
{
    struct Case {
        quint16 word;
        const char *text;
    };
    // Words 13 to 15 have names of their own, 0 and 16 both read "Disable", and 65535 is "No
    // Function". The word 5 has no text, so the caption stays, but the label still turns blue as
    // the reply was valid.
    for (const Case c : {Case{13, "Fixed Kvar Night Time"}, Case{14, "Q(U) Night Time"},
                         Case{15, "Q of Pac Night Time"}, Case{0, "Disable"}, Case{16, "Disable"}, Case{5, "old"},
                         Case{65535, "No Function"}}) {
        SCOPED_TRACE(c.word);
        mark({w.Label_ReactiveNightMode});
        link.hr[48766] = c.word;
        run(NightTimeReactiveReader());
        EXPECT_EQ(text(w.Label_ReactiveNightMode), c.text);
        EXPECT_TRUE(blue(w.Label_ReactiveNightMode));
    }
}

TEST_F(ReactiveReaders, QbyNightTexts)
{
    mark({w.Label_QTMode, w.Label_QU247_MiniCosphi});
    // 65526 is -10 as a signed word, which the label must show as "-10 %".
    link.hr[48799] = 65526;
    EXPECT_EQ(run(QbyNightReader()), 0);
    // The settings of this reader lie in four places. The starts at 48690, the word at 33646 and
    // the word at 48693 sit next to the ones QofUReader asks for, so an address off by one would
    // fetch the other reader's value.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{48798, 18, 3}, {48690, 2, 3}, {33646, 1, 3}, {48693, 1, 3}}));
    // These voltages have no space before the unit, "230.0V", unlike those of the other readers.
    // The two starts are whole percent, 3 and -3, while 1000 and 900 are tenths, 100.0% and 90.0%.
    expectTexts({{w.Label_QTMode, "Enable"}, {w.Label_ConstQ_Percent, "-10 %"}, {w.Label_QP_Q_Lower, "-30 %"},
                 {w.Label_QP_Lockin_V, "230.0V"}, {w.Label_QU_Vmax, "253.0V"}, {w.Label_QU_Hysteresis, "2.5V"},
                 {w.Label_Response_Delay, "1.50 sec"}, {w.Label_QU_Upper_Start, "3 %"},
                 {w.Label_QU_Lower_Start, "-3 %"}, {w.Label_QU247_UQ0, "100.0%"}, {w.Label_QU247_MiniCosphi, "90.0%"}});
    for (QLabel *l : {w.Label_QTMode, w.Label_ConstQ_Percent, w.Label_Response_Delay, w.Label_QU_Lower_Start,
                      w.Label_QU247_MiniCosphi})
        EXPECT_TRUE(blue(l)) << qPrintable(l->objectName());
}

TEST_F(ReactiveReaders, QofUInTheDisplayVariants)
{
    struct Case {
        int variant;
        // Voltage limits typed by the user, in tenths of a volt. Empty means that nothing has been
        // typed yet, which is different from a typed 0.
        std::optional<int> typedLow, typedUp;
        const char *low, *up, *hysteresis, *q2, *q3, *qref;
        bool lowBlue;
    };
    // The hysteresis register holds 25 throughout. Variant 0 shows it as 2.5 V, while variants 2
    // and 3 show 1.2 V, half of it cut to a whole tenth. In variant 2 the 10 from 48688 appears in
    // the Qref label, and Q2 and Q3 read 0 %.
    const Case cases[] = {
        {0, {}, {}, "220.0 V", "230.0 V", "2.5 V", "10 %", "-10 %", "old", true},
        {3, {}, {}, "220.0 V", "230.0 V", "1.2 V", "10 %", "-10 %", "old", true},
        // What was typed in variant 2, never the register; nothing until then.
        {2, {}, {}, "old", "old", "1.2 V", "0 %", "0 %", "10 %", false},
        {2, 2200, 2400, "220.0 V", "240.0 V", "1.2 V", "0 %", "0 %", "10 %", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        mark({w.Label_UacLow, w.Label_UacUp, w.Label_QU_Qref});
        w.ReactivePowerMode = c.variant;
        w.QofUUmin = c.typedLow;
        w.QofUUmax = c.typedUp;
        EXPECT_EQ(run(QofUReader()), 0);
        // The six requests are the same in each variant; the variant changes only what is painted
        // from them.
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{33624, 14, 3}, {48688, 2, 3}, {33638, 1, 3}, {33645, 1, 3},
                                                    {48888, 2, 3}, {48692, 1, 3}}));
        EXPECT_EQ(text(w.Label_UacLow), c.low);
        EXPECT_EQ(text(w.Label_UacUp), c.up);
        // With nothing typed, the label keeps its colour as well as its text, even though all
        // replies were valid.
        EXPECT_EQ(blue(w.Label_UacLow), c.lowBlue);
        EXPECT_EQ(text(w.Label_Hystersis), c.hysteresis);
        EXPECT_EQ(text(w.Label_QofU_Q2), c.q2);
        EXPECT_EQ(text(w.Label_QofU_Q3), c.q3);
        EXPECT_EQ(text(w.Label_QU_Qref), c.qref);
        EXPECT_TRUE(blue(w.Label_QU_Qref)) << "blue in every variant";
    }
    // These texts do not depend on the typed limits. The response delay of 250 shows as "2 sec"
    // here: the fraction is dropped, unlike the "1.50 sec" of ReactivePowerReader.
    expectTexts({{w.Label_KvarUp, "Ind 30%"}, {w.Label_KvarLow, "Cap 30%"}, {w.Label_UacMin, "207.0 V"},
                 {w.Label_UacMax, "253.0 V"}, {w.Label_UacLockIn, "20 %"}, {w.Label_ResponseDelay, "2 sec"},
                 {w.Label_QofU_UQ0, "100.0%"}, {w.Label_QofU_Vref_Mode, "OFF"}, {w.Label_QofU_Vref_Val, "300sec"},
                 {w.Label_QofU_MiniCosphi, "90.0%"}});
}

TEST_F(ReactiveReaders, ABadResponseDelayReplyHidesItsRowUntilTheNextValidOne)
{
    // The third request is the single word at 33638, the response delay. Its row is hidden instead
    // of marked, and the next good reply has to show it again.
    link.checkFails = {3};
    run(QofUReader());
    EXPECT_FALSE(vcl::visible(w.Item_ResponseDelay));
    EXPECT_EQ(link.reads().size(), 6u) << "the reader goes on";
    link.checkFails = {};
    run(QofUReader());
    EXPECT_TRUE(vcl::visible(w.Item_ResponseDelay));
}

TEST_F(ReactiveReaders, CosphiOfUAlwaysInTenthsOfAPercent)
{
    // With CosPhiSet 0 other readers take hundredths. This one must not: 1000 still reads "1" and
    // 0 keeps three decimals, "Cap 0.000".
    w.CosPhiSet = 0;
    EXPECT_EQ(run(CosphiOfUReader()), 0);
    expectTexts({{w.Label_CosphiOfU_UpperLimit, "1"}, {w.Label_CosphiOfU_LowerLimit, "Cap 0.000"},
                 {w.Label_CosphiOfU_Vmin, "207.0 V"}, {w.Label_CosphiOfU_Lockout, "5 %"}});
    EXPECT_TRUE(blue(w.Label_CosphiOfU_Lockout));
}

// Runs the three curve readers through one table, as they share a shape: a block with the count
// and the points, and for two of them a second read with the lock-in voltages.
TEST_F(ReactiveReaders, CurveFamily)
{
    struct Case {
        const ReaderDesc *reader;
        std::set<int> checkFails;
        std::vector<Asked> asked;
        // lockIn is null for QofP247Reader, which makes no second read; the loop tests for that
        // before it uses the pointer.
        QLabel *count, *firstP, *secondQ, *lockIn;
        const char *countText, *firstPText, *secondQText, *lockText;
        bool curveBlue, lockBlue;
    };
    // A bad second reply marks only the lock-in voltage. A bad curve block ends the reader after
    // one request and marks the lock-in label too, although its own read was never made. Both
    // still return 0.
    const Case cases[] = {
        {&QofPReader(), {}, {{48826, 22, 3}, {48890, 2, 3}}, w.Label_QofP_SetPoint, w.Label_QofP_P0,
         w.Label_QofP_Q1, w.Label_QofP_LockinV, "10", "0.0%", "Ind  25.0%", "230.0 V", true, true},
        {&QofPReader(), {2}, {{48826, 22, 3}, {48890, 2, 3}}, w.Label_QofP_SetPoint, w.Label_QofP_P0,
         w.Label_QofP_Q1, w.Label_QofP_LockinV, "10", "0.0%", "Ind  25.0%", "??", true, false},
        {&QofPReader(), {1}, {{48826, 22, 3}}, w.Label_QofP_SetPoint, w.Label_QofP_P0, w.Label_QofP_Q1,
         w.Label_QofP_LockinV, "??", "??", "??", "??", false, false},
        {&QofP247Reader(), {}, {{48865, 22, 3}}, w.Label_QofP_SetPoint_247, w.Label_QofP_P0_247,
         w.Label_QofP_Q1_247, nullptr, "4", "0.0%", "Ind  25.0%", "", true, false},
        {&ExtendCosphiPReader(), {}, {{48848, 17, 3}, {48786, 2, 3}}, w.Label_ExtendCosphiP_SetPoint,
         w.Label_ExtendCosphiP_P1, w.Label_ExtendCosphiP_CosP2, w.Label_CosLockInVolt_Ext, "8", "20.0%", "Cap 0",
         "230.0 V", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader->name);
        mark({c.count, c.firstP, c.secondQ});
        if (c.lockIn)
            mark({c.lockIn});
        link.checkFails = c.checkFails;
        EXPECT_EQ(run(*c.reader), 0);
        EXPECT_EQ(link.reads(), c.asked);
        EXPECT_EQ(text(c.count), c.countText);
        EXPECT_EQ(text(c.firstP), c.firstPText);
        EXPECT_EQ(text(c.secondQ), c.secondQText);
        for (QLabel *l : {c.count, c.firstP, c.secondQ})
            EXPECT_EQ(blue(l), c.curveBlue) << qPrintable(l->objectName());
        if (c.lockIn) {
            EXPECT_EQ(text(c.lockIn), c.lockText);
            EXPECT_EQ(blue(c.lockIn), c.lockBlue);
        }
    }
    link.checkFails = {};
    run(QofPReader());
    // Checks the pairing of the words. Q3 is 1 and Q4 is 65535, or -1, so they differ only in the
    // prefix. P6 is -200 and keeps a minus sign, as P has no Ind or Cap.
    expectTexts({{w.Label_QofP_Mode, "Actual"}, {w.Label_QofP_Q0, "Cap 0"}, {w.Label_QofP_Q2, "Cap  12.5%"},
                 {w.Label_QofP_Q3, "Ind  0.1%"}, {w.Label_QofP_Q4, "Cap  0.1%"}, {w.Label_QofP_P6, "-20.0%"},
                 {w.Label_QofP_LockoutV, "240.0 V"}});
    EXPECT_TRUE(blue(w.Label_QofP_Mode));
    run(QofP247Reader());
    EXPECT_EQ(text(w.Label_QofP_Mode_247), "Rated");
    run(ExtendCosphiPReader());
    // The extended curve shows cos phi as a percentage: 950 is "Ind  95.0%" here, where the fixed
    // cos phi prints 0.950.
    expectTexts({{w.Label_ExtendCosphiP_CosP1, "Ind  95.0%"}, {w.Label_ExtendCosphiP_CosP3, "Cap  95.0%"},
                 {w.Label_ExtendCosphiP_P3, "-20.0%"}});
}

TEST_F(ReactiveReaders, CosPCtrlPaintsTheCosPhiLabelsAfterTheirOwnRead)
{
    struct Case {
        int cosPhiSet;
        std::set<int> checkFails;
        std::vector<Asked> asked;
        const char *up, *low;
        bool cosBlue;
    };
    // With CosPhiSet 0 the limits are the first two words of the block at 33619, so a bad first
    // reply marks them. With 1 they come from 48796 and follow that reply instead: -950 gives "Cap
    // 0.950". The lock-in read is made in all four rows.
    const Case cases[] = {
        {0, {}, {{33619, 4, 3}, {48786, 2, 3}}, "1", "Cap 0.90", true},
        {1, {}, {{33619, 4, 3}, {48796, 2, 3}, {48786, 2, 3}}, "1", "Cap 0.950", true},
        {1, {2}, {{33619, 4, 3}, {48796, 2, 3}, {48786, 2, 3}}, "??", "??", false},
        {0, {1}, {{33619, 4, 3}, {48786, 2, 3}}, "??", "??", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cosPhiSet << " " << c.checkFails.size());
        mark({w.Label_CosUp, w.Label_CosLow});
        w.CosPhiSet = c.cosPhiSet;
        link.checkFails = c.checkFails;
        run(CosPCtrlReader());
        EXPECT_EQ(link.reads(), c.asked);
        EXPECT_EQ(text(w.Label_CosUp), c.up);
        EXPECT_EQ(text(w.Label_CosLow), c.low);
        EXPECT_EQ(blue(w.Label_CosUp), c.cosBlue);
        EXPECT_EQ(blue(w.Label_CosLow), c.cosBlue);
    }
    // The last row left request 1 failing, which would spoil the power limits read from that same
    // block.
    link.checkFails = {};
    run(CosPCtrlReader());
    expectTexts({{w.Label_PowerLow, "-20 %"}, {w.Label_PowerUp, "50 %"}, {w.Label_CosLockInVolt, "230.0 V"}});
}

TEST_F(ReactiveReaders, VoltageSuppression)
{
    // Four words from 48790: two voltages in tenths, a power factor in hundredths without an Ind
    // or Cap prefix, so 90 is "0.90", and a whole percentage.
    EXPECT_EQ(run(VoltageSuppressionReader()), 0);
    expectTexts({{w.Label_VoltageSuppression_V1, "253.0 V"}, {w.Label_VoltageSuppression_PF, "0.90"},
                 {w.Label_VoltageSuppression_V2, "260.0 V"}, {w.Label_VoltageSuppression_PL, "50 %"}});
    EXPECT_TRUE(blue(w.Label_VoltageSuppression_PL));
}

} // namespace
