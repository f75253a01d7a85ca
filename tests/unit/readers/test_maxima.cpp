// The maximum-value record on a scripted link: which words land in which
// label, the power that ignores the sign flag on the DC side and honours it
// on the AC side, the line-to-line factor behind the connection coil, and
// the time pairs.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_maxima.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using F = ui::TForm_Main;

namespace {

// Low word first: 0x0100 x 65536 + 0x5F5E = 16801630 seconds after 1970/01/01, which is 194 days
// and 40030 seconds, hence 14 July at 11:07:10.
const QString kTime = QStringLiteral("1970/07/14 11:07:10"); // the pair 0x5F5E, 0x0100

class Maxima : public ::testing::Test {
protected:
    void SetUp() override { readertest::SetStartScales(w); }
    void show(VclPanel *block) { readertest::ShowOnlyBlocks(w, {block}); }
    int run(const ReaderDesc &d) { return RunReader(d, w, link, 0); }
    QString text(LabelRef l) const { return vcl::caption(w.*l); }

    TForm_Main w;
    FakeLink link;
};

TEST(MaximaTimes, PairText)
{
    struct Case {
        quint16 low, high;
        const char *text;
    };
    // Both ends of the range are pinned: all zeros and all ones give an empty text, while
    // 0x7FFFFFFF, the largest signed 32-bit count, is still shown as a date.
    const Case cases[] = {
        {0x5F5E, 0x0100, "1970/07/14 11:07:10"},
        {0x0000, 0x0001, "1970/01/01 18:12:16"}, // the high word counts 65536 s
        {0x0001, 0x0000, "1970/01/01 00:00:01"},
        {0x0000, 0x0000, ""},
        {0xFFFF, 0xFFFF, ""},
        {0xFFFF, 0x7FFF, "2038/01/19 03:14:07"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordTimeText(c.low, c.high), c.text) << std::hex << c.low << " " << c.high;
}

// One request brings 18 words, three per input in the order voltage, current, power. Input n of
// the block therefore starts at word 3(n - 1): the second at word 3, the sixth at word 15 with its
// power at word 17.
TEST_F(Maxima, DcReadersPutEachInputsWordsInItsLabelsAndPowerIsUnsigned)
{
    struct Case {
        const ReaderDesc &reader;
        VclPanel *F::*block;
        int reg;
        int firstInput;
        LabelRef v, i, p;  // the labels of the reader's second input
        LabelRef lastP;    // the power of its sixth
    };
    const Case cases[] = {
        {MaxInput1to6Reader(), &F::Group_MaxInputValue, 45075, 1, &F::Label_MaxVdc2, &F::Label_MaxIdc2,
         &F::Label_MaxPdc2, &F::Label_MaxPdc6},
        {MaxInput7to12Reader(), &F::Group_MaxInputValue2, 45111, 7, &F::Label_MaxVdc8, &F::Label_MaxIdc8,
         &F::Label_MaxPdc8, &F::Label_MaxPdc12},
    };
    // With the flag at 0 an unsigned power would prove nothing. At 1 the same run has to show
    // 0xFF38 as -200, so -2.00 A, and 0x9C40 as 40000 rather than -25536.
    w.PowerSigned = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader.name);
        link = FakeLink();
        show(w.*c.block);
        // Second input: words 3, 4, 5; sixth input's power: word 17.
        link.setIr(c.reg, {4010, 1050, 4200, 3990, 0xFF38, 0x9C40});
        link.setIr(c.reg + 17, {0xFFFF});
        ASSERT_EQ(run(c.reader), 0);
        EXPECT_EQ(link.asked, (std::vector<Asked>{{c.reg, 18, 4}}));
        EXPECT_EQ(text(c.v), "399.0 V");
        EXPECT_EQ(text(c.i), "-2.00 A") << "the current follows the sign flag";
        EXPECT_EQ(text(c.p), "40000 W") << "the recorded power is a magnitude";
        EXPECT_EQ(text(c.lastP), "65535 W");
    }
    EXPECT_EQ(text(&F::Label_MaxVdc1), "401.0 V");
    EXPECT_EQ(text(&F::Label_MaxIdc1), "10.50 A");
    EXPECT_EQ(text(&F::Label_MaxPdc1), "4200 W");
}

// The coil is read first because its answer picks the factor for the voltages that follow: 2300
// gives 230.0 V with factor 1 and 2300 x 1.73205 / 10 = 398.4 V with the line-to-line factor.
TEST_F(Maxima, OutputVoltagesAreLineToLineOnlyWhenTheCoilIsOne)
{
    struct Case {
        const char *what;
        bool coil;
        bool coilReplyBad;
        const char *vac1, *vac3;
    };
    // In the third row the coil is set but its reply is rejected. The reader then goes on with
    // factor 1, so a rejected reply reads as four-wire and does not end the run.
    const Case cases[] = {
        {"three-wire", true, false, "398.4 V", "0.0 V"},
        {"four-wire", false, false, "230.0 V", "0.0 V"},
        {"coil reply failed its checks", true, true, "230.0 V", "0.0 V"},
    };
    show(w.Group_MaxOutputValue);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link = FakeLink();
        link.coils[24649] = c.coil;
        if (c.coilReplyBad)
            link.checkFails = {1};
        // Four words per phase: voltage, current, power, frequency. The ninth word is the third
        // phase's voltage, so the 0 there is what the expected 0.0 V checks.
        link.setIr(49215, {2300, 1234, 0x9C40, 5012, 2301, 0, 0, 0, 0});
        ASSERT_EQ(run(MaxOutputReader()), 0);
        EXPECT_EQ(link.asked, (std::vector<Asked>{{24649, 1, 1}, {49215, 12, 4}}));
        EXPECT_EQ(text(&F::Label_MaxVac1), c.vac1);
        EXPECT_EQ(text(&F::Label_MaxVac3), c.vac3);
    }
    // The product of a word and the factor: 2301 x 1.73205 / 10.
    link = FakeLink();
    link.coils[24649] = true;
    link.setIr(49215, {0, 0, 0, 0, 2301});
    ASSERT_EQ(run(MaxOutputReader()), 0);
    EXPECT_EQ(text(&F::Label_MaxVac2), "398.5 V");
}

TEST_F(Maxima, OutputCurrentPowerAndFrequencyOfEachPhase)
{
    show(w.Group_MaxOutputValue);
    // 0x9C40 is -25536 signed and 40000 unsigned, 0xFFFE is -2 or 65534, and 0x8000 is the lowest
    // signed word, so the sign rule shows in the texts.
    link.setIr(49215, {2300, 1234, 0x9C40, 5012, 2301, 0xFFFE, 100, 4998, 2302, 50, 0x8000, 6000});
    w.PowerSigned = 1;
    w.PowerScale = 1;
    ASSERT_EQ(run(MaxOutputReader()), 0);
    EXPECT_EQ(text(&F::Label_MaxIac1), "12.34 A");
    EXPECT_EQ(text(&F::Label_MaxPac1), "-25536 W") << "the AC power follows the sign flag";
    EXPECT_EQ(text(&F::Label_MaxFac1), "50.12 Hz");
    EXPECT_EQ(text(&F::Label_MaxIac2), "-0.02 A");
    EXPECT_EQ(text(&F::Label_MaxFac2), "49.98 Hz");
    EXPECT_EQ(text(&F::Label_MaxPac3), "-32768 W");
    EXPECT_EQ(text(&F::Label_MaxFac3), "60.00 Hz");

    // Same registers, other settings: the power becomes 40000 x 10 and the second current 65534 /
    // 100. The power scale does not touch the current.
    w.PowerSigned = 0;
    w.PowerScale = 10;
    ASSERT_EQ(run(MaxOutputReader()), 0);
    EXPECT_EQ(text(&F::Label_MaxPac1), "400000 W");
    EXPECT_EQ(text(&F::Label_MaxIac2), "655.34 A");
}

TEST_F(Maxima, FailuresOfTheOutputReader)
{
    show(w.Group_MaxOutputValue);
    link.setIr(49215, {2300, 1234, 1000, 5012});
    vcl::setCaption(w.Label_MaxVac1, QStringLiteral("old"));
    vcl::setCaption(w.Label_MaxFac1, QStringLiteral("old"));

    // A transport failure makes the reader return 1 at that request, while a short reply returns 0
    // and only leaves the labels; the three parts of this test tell these outcomes apart.
    link.transportFails = {1};
    EXPECT_EQ(run(MaxOutputReader()), 1);
    EXPECT_EQ(link.asked.size(), 1u) << "a failed coil read ends the cycle";

    link = FakeLink();
    link.setIr(49215, {2300, 1234, 1000, 5012});
    link.shortReplies = {2};
    EXPECT_EQ(run(MaxOutputReader()), 0);
    EXPECT_EQ(text(&F::Label_MaxVac1), "old");
    EXPECT_EQ(text(&F::Label_MaxFac1), "old");

    link = FakeLink();
    link.transportFails = {2};
    EXPECT_EQ(run(MaxOutputReader()), 1);
    EXPECT_EQ(text(&F::Label_MaxVac1), "old");
}

// Time k comes from words 2k and 2k + 1 and lands in the k-th label only.
TEST_F(Maxima, TimeReadersPutPairKInLabelK)
{
    struct Case {
        const ReaderDesc &reader;
        VclPanel *F::*block;
        int reg, count;
        // k counts from 0. Inputs have three pairs in the order Vdc, Idc, Pdc, so k = 3 is the
        // second input's voltage. Outputs have four pairs per phase, and pairs 12 and 13 hold the
        // two remaining frequency times.
        int k;
        LabelRef target, neighbour;
    };
    const Case cases[] = {
        {MaxInputOccurTime1to6Reader(), &F::Group_MaxInputOccurTime1, 45312, 36, 3, &F::Label_MaxOccurTime_Vdc2,
         &F::Label_MaxOccurTime_Pdc1},
        {MaxInputOccurTime1to6Reader(), &F::Group_MaxInputOccurTime1, 45312, 36, 17, &F::Label_MaxOccurTime_Pdc6,
         &F::Label_MaxOccurTime_Idc6},
        {MaxInputOccurTime7to12Reader(), &F::Group_MaxInputOccurTime2, 45348, 36, 3, &F::Label_MaxOccurTime_Vdc8,
         &F::Label_MaxOccurTime_Idc8},
        {MaxInputOccurTime7to12Reader(), &F::Group_MaxInputOccurTime2, 45348, 36, 0, &F::Label_MaxOccurTime_Vdc7,
         &F::Label_MaxOccurTime_Pdc12},
        {MaxOutputOccurTimeReader(), &F::Group_MaxOutputOccurTime, 49280, 28, 7, &F::Label_MaxOccurTime2_Fac,
         &F::Label_MaxOccurTime2_Pac},
        {MaxOutputOccurTimeReader(), &F::Group_MaxOutputOccurTime, 49280, 28, 12, &F::Label_MaxOccurTimeDSP_MaxFac,
         &F::Label_MaxOccurTime3_Fac},
        {MaxOutputOccurTimeReader(), &F::Group_MaxOutputOccurTime, 49280, 28, 13, &F::Label_MaxOccurTimeDSP_MinFac,
         &F::Label_MaxOccurTimeDSP_MaxFac},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reader.name << " k=" << c.k);
        link = FakeLink();
        show(w.*c.block);
        // The old text makes the empty result meaningful: the neighbour's pair is zero, so the
        // reader must have overwritten it.
        vcl::setCaption(w.*c.neighbour, QStringLiteral("old"));
        link.setIr(c.reg + 2 * c.k, {0x5F5E, 0x0100});
        ASSERT_EQ(run(c.reader), 0);
        EXPECT_EQ(link.asked, (std::vector<Asked>{{c.reg, quint16(c.count), 4}}));
        EXPECT_EQ(text(c.target), kTime);
        EXPECT_EQ(text(c.neighbour), "") << "a pair of zeros is empty";
    }
}

TEST_F(Maxima, BadTimeReplyLeavesTheLabels)
{
    show(w.Group_MaxOutputOccurTime);
    link.setIr(49280, {0x5F5E, 0x0100});
    vcl::setCaption(w.Label_MaxOccurTime1_Vac, QStringLiteral("old"));
    for (auto fault : {&FakeLink::checkFails, &FakeLink::wrongFunction, &FakeLink::shortReplies}) {
        // Fault numbers count from the last emptying of the record. Without this the second pass
        // would be request 2, the fault for request 1 would not strike and the label would take
        // the time.
        link.asked.clear();
        link.checkFails.clear();
        link.wrongFunction.clear();
        link.shortReplies.clear();
        (link.*fault) = {1};
        EXPECT_EQ(run(MaxOutputOccurTimeReader()), 0);
        EXPECT_EQ(text(&F::Label_MaxOccurTime1_Vac), "old");
    }
}

} // namespace
