// The insulation, ground-current, DC-injection, communication-protection and
// dry-contact readers: where the present leakage resistances come from, what
// a bad reply skips and what is painted blue regardless, the switch rule
// (only 1 is ON) and the texts of the limits, readings and modes.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_protectioninfo.h"

#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

// The fake answers a coil read with 0 or 1; a real reply may carry any byte.
class ByteLink : public FakeLink {
public:
    // Empty leaves the fake's own answer; otherwise this byte replaces the data of coil replies
    // only.
    std::optional<quint8> coilByte;
    uint32_t request(uint32_t reg, uint16_t v, int fc) override
    {
        // The base class builds the reply, and its frame is copied through qualified calls: a
        // plain frame() would reach the override below and return the copy itself. In a Modbus
        // reply the data starts at byte 3, after slave, function code and byte count; the size
        // check skips replies too short to hold data.
        const uint32_t rc = FakeLink::request(reg, v, fc);
        m_copy.assign(FakeLink::frame(), FakeLink::frame() + FakeLink::frameLength());
        if (fc == 1 && coilByte && m_copy.size() > 3)
            m_copy[3] = *coilByte;
        return rc;
    }
    const uint8_t *frame() const override { return m_copy.data(); }
    int frameLength() const override { return int(m_copy.size()); }

private:
    // Three zero bytes from the start, so frame() has something to point at before the first
    // request.
    std::vector<uint8_t> m_copy = std::vector<uint8_t>(3, 0);
};

class ProtectionInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_Insulation, w.Group_GroundCurr, w.Group_DcInj,
                                       w.Group_CommProtection, w.Group_DryContact});
        // Words 0 and 4 are the two resistances. The 1, 2 and 3 between them would show up if a
        // wrong word were taken.
        link.setIr(53288, {2850, 1, 2, 3, 2710});
        link.setIr(1131, {3200});
        link.setIr(53504, {4100, 1980, 3950, 1875});
        link.setHr(33584, {1000});
        // Tenths of an ampere and of a second here, 2.5 A and 30.0 Sec, but the DC-injection
        // current at 33576 counts in hundredths: 50 is 0.50 A.
        link.setHr(33593, {25, 300});
        // The same word twice: 65526 when read as unsigned, 65526 - 65536 = -10 when read as
        // signed.
        link.setIr(1150, {65526, 65526});
        link.setHr(33576, {50, 20});
        link.setHr(25412, {0x0101, 60});
        link.setHr(48173, {0x0003, 0x0004});
    }
    int run(const ReaderDesc &d)
    {
        // Fault numbers count from the last emptying of this record, so in these tests request 1
        // is the first of the current run, however many runs came before.
        link.asked.clear();
        return RunReader(d, w, link, 0);
    }
    static QString text(const QLabel *l) { return vcl::caption(l); }
    void mark(std::initializer_list<QLabel *> labels)
    {
        for (QLabel *l : labels) {
            vcl::setCaption(l, QStringLiteral("old"));
            vcl::setFontColor(l, vcl::clRed);
        }
    }

    TForm_Main w;
    ByteLink link;
};

TEST_F(ProtectionInfo, InsulationTakesThePresentLeakageWhereTheInverterStateSays)
{
    // For a register write, function 6, the middle number is the value written and not a count:
    // {832, 1111, 6} puts 1111 into register 832.
    const Asked coil{24641, 1, 1}, limits{53504, 4, 4}, rLimit{33584, 1, 3};
    struct Case {
        int state;
        std::vector<Asked> asked;
        const char *r1, *r2;
    };
    // State 0 reads both resistances at 53288. State 1 has to select the debug page before it
    // reads 1131, which gives only the first, and the second is emptied. States 2 and -1 send no
    // request for them, so both keep what they showed. The extremes and the limit are read in all
    // four rows.
    const Case cases[] = {
        {0, {coil, {53288, 5, 4}, limits, rLimit}, "2850", "2710"},
        {1, {coil, {832, 1111, 6}, {1131, 1, 4}, limits, rLimit}, "3200", ""},
        {2, {coil, limits, rLimit}, "old", "old"},
        {-1, {coil, limits, rLimit}, "old", "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        w.InverterState = c.state;
        mark({w.Label_LeakageR1_Avg, w.Label_LeakageR2_Avg, w.Label_RLimit});
        // Reset so that a 1111 found afterwards was written in this pass.
        link.hr[832] = 0;
        ASSERT_EQ(run(InsulationReader()), 0);
        EXPECT_EQ(link.asked, c.asked);
        EXPECT_EQ(text(w.Label_LeakageR1_Avg), c.r1);
        EXPECT_EQ(text(w.Label_LeakageR2_Avg), c.r2);
        EXPECT_EQ(text(w.Label_LeakageR1_Max), "4100");
        EXPECT_EQ(text(w.Label_LeakageR1_Min), "1980");
        EXPECT_EQ(text(w.Label_LeakageR2_Max), "3950");
        EXPECT_EQ(text(w.Label_LeakageR2_Min), "1875");
        EXPECT_EQ(text(w.Label_RLimit), "1000");
        EXPECT_EQ(vcl::fontColor(w.Label_RLimit), vcl::clBlue);
        // Measurements keep their colour.
        EXPECT_EQ(vcl::fontColor(w.Label_LeakageR1_Avg), vcl::clRed);
        // The debug page stays selected for the rest of the pass.
        EXPECT_EQ(link.hr[832], c.state == 1 ? 1111 : 0);
    }
}

// The limit turns blue after its code step whatever the other replies; only
// its own bad reply marks it.
TEST_F(ProtectionInfo, InsulationBadReplyMarksOnlyItsOwnLabels)
{
    // State 1 has the longest sequence, five requests, so the replies for the resistance, the
    // extremes and the limit can be spoiled one at a time.
    w.InverterState = 1;
    ASSERT_EQ(run(InsulationReader()), 0); // every label painted once
    link.asked.clear();
    // Request numbers: 1 coil, 2 page write, 3 IR 1131, 4 IR 53504, 5 HR 33584.
    struct Case {
        int bad;
        std::vector<QLabel *TForm_Main::*> marked;
    };
    using M = TForm_Main;
    // A bad reply to request 3 marks the second resistance too, though a good one would only empty
    // it.
    const Case cases[] = {
        {3, {&M::Label_LeakageR1_Avg, &M::Label_LeakageR2_Avg}},
        {4, {&M::Label_LeakageR1_Max, &M::Label_LeakageR1_Min, &M::Label_LeakageR2_Max, &M::Label_LeakageR2_Min}},
        {5, {&M::Label_RLimit}},
    };
    const std::vector<QLabel *M::*> all = {&M::Label_LeakageR1_Avg, &M::Label_LeakageR2_Avg, &M::Label_LeakageR1_Max,
                                           &M::Label_LeakageR1_Min, &M::Label_LeakageR2_Max, &M::Label_LeakageR2_Min,
                                           &M::Label_RLimit};
    for (const Case &c : cases) {
        for (auto fault : {&FakeLink::checkFails, &FakeLink::wrongFunction, &FakeLink::shortReplies}) {
            SCOPED_TRACE(c.bad);
            for (QLabel *M::*l : all)
                mark({w.*l});
            link.checkFails.clear();
            link.wrongFunction.clear();
            link.shortReplies.clear();
            (link.*fault) = {c.bad};
            link.asked.clear();
            ASSERT_EQ(run(InsulationReader()), 0);
            EXPECT_EQ(link.asked.size(), 5u) << "the reader goes on";
            for (QLabel *M::*l : all) {
                const QString shown = text(w.*l);
                // The unmarked labels must have been written again. An empty text passes, which
                // the second resistance needs in state 1.
                if (std::find(c.marked.begin(), c.marked.end(), l) != c.marked.end())
                    EXPECT_EQ(shown, "??") << qPrintable((w.*l)->objectName());
                else
                    EXPECT_TRUE(shown != "old" && shown != "??") << qPrintable((w.*l)->objectName());
            }
            EXPECT_EQ(vcl::fontColor(w.Label_RLimit), c.bad == 5 ? vcl::clRed : vcl::clBlue);
        }
    }
}

TEST_F(ProtectionInfo, TransportFailureEndsAtOnceAndPaintsNothingAfter)
{
    struct Case {
        const ReaderDesc *reader;
        int failing;
        size_t asked;
        QLabel *TForm_Main::*notBlue;
    };
    // The reader stops at the failing request, so the count asked equals its number. In the
    // insulation reader the limit is the last thing read, so failures at 2 and at 5 alike leave
    // the red from mark().
    const Case cases[] = {
        {&InsulationReader(), 2, 2, &TForm_Main::Label_RLimit}, // the debug-page write
        {&InsulationReader(), 5, 5, &TForm_Main::Label_RLimit},
        {&CommProtectionReader(), 1, 1, &TForm_Main::Label_CommProDisTime},
        {&GroundCurrentReader(), 2, 2, &TForm_Main::Label_GroundCurrAmp},
    };
    w.InverterState = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader->name);
        mark({w.Label_LeakageR1_Max, w.*c.notBlue});
        link.transportFails = {c.failing};
        EXPECT_EQ(run(*c.reader), 1);
        EXPECT_EQ(link.asked.size(), c.asked);
        EXPECT_EQ(vcl::fontColor(w.*c.notBlue), vcl::clRed);
    }
    // Labels painted before the failure keep their new text.
    EXPECT_EQ(text(w.Label_LeakageR1_Avg), "3200");
}

TEST_F(ProtectionInfo, OnlyACoilByteOfOneChecksOn)
{
    using M = TForm_Main;
    struct Reader {
        const ReaderDesc *desc;
        QRadioButton *M::*on;
        QRadioButton *M::*off;
    };
    const Reader readers[] = {
        {&InsulationReader(), &M::Radio_InsulatON, &M::Radio_InsulatOFF},
        {&GroundCurrentReader(), &M::Radio_GroundCurrON, &M::Radio_GroundCurrOFF},
        {&DcInjectionReader(), &M::Radio_DcInjON, &M::Radio_DcInjOFF},
    };
    for (const Reader &r : readers) {
        // 2 and 255 would count as ON under a test for non-zero, and 255 also under one for the
        // lowest bit; the rule is equality with 1.
        for (quint8 byte : {quint8(1), quint8(0), quint8(2), quint8(0xFF)}) {
            SCOPED_TRACE(testing::Message() << r.desc->name << " byte " << int(byte));
            link.coilByte = byte;
            // Start from the opposite state so that a wrong rule shows.
            vcl::setChecked(w.*(byte == 1 ? r.off : r.on), true);
            ASSERT_EQ(run(*r.desc), 0);
            EXPECT_EQ(vcl::checked(w.*r.on), byte == 1);
            EXPECT_EQ(vcl::checked(w.*r.off), byte != 1);
        }
        // A bad coil reply leaves the pair and the reader goes on.
        SCOPED_TRACE(r.desc->name);
        // Had the spoiled reply been used, its 0 would switch the pair to OFF; ON surviving shows
        // that it was ignored.
        link.coilByte = 0;
        vcl::setChecked(w.*r.on, true);
        link.checkFails = {1};
        EXPECT_EQ(run(*r.desc), 0);
        EXPECT_TRUE(vcl::checked(w.*r.on));
        EXPECT_GT(link.asked.size(), 1u);
        link.checkFails.clear();
    }
}

TEST_F(ProtectionInfo, GroundCurrentLimitsAndMonitorReadings)
{
    mark({w.Label_GroundCurrAmp, w.Label_GroundCurrTime, w.Label_RCMU_RMS, w.Label_RCMU_AVG});
    ASSERT_EQ(run(GroundCurrentReader()), 0);
    EXPECT_EQ(link.asked, (std::vector<Asked>{{24642, 1, 1}, {33593, 2, 3}, {1150, 2, 4}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "GroundCurr...");
    EXPECT_EQ(text(w.Label_GroundCurrAmp), "2.5 A");
    EXPECT_EQ(text(w.Label_GroundCurrTime), "30.0 Sec");
    EXPECT_EQ(vcl::fontColor(w.Label_GroundCurrAmp), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_GroundCurrTime), vcl::clBlue);
    // The average is signed, the RMS value is not.
    EXPECT_EQ(text(w.Label_RCMU_RMS), "65526 mA");
    EXPECT_EQ(text(w.Label_RCMU_AVG), "-10 mA");
    EXPECT_EQ(vcl::fontColor(w.Label_RCMU_RMS), vcl::clRed);
    EXPECT_EQ(vcl::fontColor(w.Label_RCMU_AVG), vcl::clRed);

    // A bad limit reply marks the limits; the readings follow.
    mark({w.Label_GroundCurrAmp, w.Label_RCMU_RMS});
    // New readings, so the 7 and 3 can only come from the request after the spoiled one.
    link.setIr(1150, {7, 3});
    link.checkFails = {2};
    ASSERT_EQ(run(GroundCurrentReader()), 0);
    EXPECT_EQ(text(w.Label_GroundCurrAmp), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_GroundCurrAmp), vcl::clRed);
    EXPECT_EQ(text(w.Label_RCMU_RMS), "7 mA");
    EXPECT_EQ(text(w.Label_RCMU_AVG), "3 mA");
}

TEST_F(ProtectionInfo, DcInjectionLimits)
{
    mark({w.Label_DcInjAmp, w.Label_DcInjTime});
    ASSERT_EQ(run(DcInjectionReader()), 0);
    EXPECT_EQ(link.asked, (std::vector<Asked>{{24640, 1, 1}, {33576, 2, 3}}));
    EXPECT_EQ(text(w.Label_DcInjAmp), "0.50 A");
    EXPECT_EQ(text(w.Label_DcInjTime), "2.0 Sec");
    EXPECT_EQ(vcl::fontColor(w.Label_DcInjAmp), vcl::clBlue);
    EXPECT_EQ(vcl::fontColor(w.Label_DcInjTime), vcl::clBlue);

    mark({w.Label_DcInjAmp, w.Label_DcInjTime});
    link.shortReplies = {2};
    EXPECT_EQ(run(DcInjectionReader()), 0);
    EXPECT_EQ(text(w.Label_DcInjAmp), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_DcInjTime), vcl::clRed);
}

TEST_F(ProtectionInfo, CommProtectionComparesOnlyTheLowByteAndABadReplyMarksTheTime)
{
    struct Case {
        quint16 mode;
        bool on;
    };
    // 0x0100 has its 1 in the high byte and is OFF; 0x0101 is ON since its low byte is 1. 0x0002
    // is OFF, so the low byte is compared with 1 and not merely tested for non-zero.
    for (const Case &c : {Case{0x0101, true}, Case{0x0001, true}, Case{0x0100, false}, Case{0x0002, false},
                          Case{0, false}}) {
        SCOPED_TRACE(c.mode);
        link.setHr(25412, {c.mode, 60});
        // Starting from the opposite button means the reader itself has to move the pair.
        vcl::setChecked(c.on ? w.Radio_CommProtectionOFF : w.Radio_CommProtectionON, true);
        mark({w.Label_CommProDisTime});
        ASSERT_EQ(run(CommProtectionReader()), 0);
        EXPECT_EQ(vcl::checked(w.Radio_CommProtectionON), c.on);
        EXPECT_EQ(vcl::checked(w.Radio_CommProtectionOFF), !c.on);
        EXPECT_EQ(text(w.Label_CommProDisTime), "60 Sec");
        EXPECT_EQ(vcl::fontColor(w.Label_CommProDisTime), vcl::clBlue);
    }
    mark({w.Label_CommProDisTime});
    // Mode and time share one reply. When it is spoiled the buttons stay, the time is marked and
    // the 90 does not appear.
    link.setHr(25412, {0, 90});
    link.checkFails = {1};
    ASSERT_EQ(run(CommProtectionReader()), 0);
    EXPECT_TRUE(vcl::checked(w.Radio_CommProtectionOFF)) << "unchanged";
    EXPECT_EQ(text(w.Label_CommProDisTime), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_CommProDisTime), vcl::clRed) << "though it turns blue after any other reply";
}

TEST_F(ProtectionInfo, DryContactModes)
{
    struct Case {
        quint16 first, second;
        const char *shown1, *shown2; // "old": the text as it was
    };
    // The low four bits choose the text: 0x0018 and 0x0008 are both mode 8, which the first
    // contact names and the second does not know. Mode 9 on the first and 15 on the second are
    // unknown too. An unknown mode leaves the text but still paints it blue, so blue does not mean
    // that the text was refreshed.
    const Case cases[] = {
        {0x0018, 0x0008, "Rapid Shut-down", "old"},
        {0x0000, 0x0007, "Disable", "Warning"},
        {0x00F3, 0xFFF1, "Insulation", "On Grid"}, // the bits above bit 3 do not count
        {0x0009, 0x000F, "old", "old"},
        {0x0006, 0x0005, "Fault", "Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        link.setHr(48173, {c.first, c.second});
        mark({w.Label_DryContact1_Mode, w.Label_DryContact2_Mode});
        ASSERT_EQ(run(DryContactReader()), 0);
        EXPECT_EQ(text(w.Label_DryContact1_Mode), c.shown1);
        EXPECT_EQ(text(w.Label_DryContact2_Mode), c.shown2);
        EXPECT_EQ(vcl::fontColor(w.Label_DryContact1_Mode), vcl::clBlue);
        EXPECT_EQ(vcl::fontColor(w.Label_DryContact2_Mode), vcl::clBlue);
    }
    // Both modes come from one request, so a single bad reply marks the two labels.
    mark({w.Label_DryContact1_Mode, w.Label_DryContact2_Mode});
    link.checkFails = {1};
    ASSERT_EQ(run(DryContactReader()), 0);
    EXPECT_EQ(text(w.Label_DryContact1_Mode), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_DryContact2_Mode), vcl::clRed);
}

} // namespace
