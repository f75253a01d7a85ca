// The battery panels: signed and unsigned temperatures with and without the
// blank, scaled values, the runtime and serial texts, the test state of the
// battery box, and which labels a bad reply marks.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_batteryinfo.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

using F = ui::TForm_Main;

// Has no blank of its own. The general panel's expected texts add one by hand, while the hybrid
// and module test panels show the unit right after the number.
const QString kDegTight = QString(QChar(0x00B0)) + u'C';

using readertest::Shown;

using BatteryInfo = readertest::UncolouredTest;

// Request n's labels, for the bad-reply checks.
struct Block {
    std::vector<Shown> shown;
};

TEST_F(BatteryInfo, GeneralPanel)
{
    readertest::ShowOnlyBlocks(w, {w.Group_BT_Info});
    // The scale is set to 10 so that a scaled word stands out. The first word of the second block
    // is 0xFFFF, or -1, and reads "-10 W", while the battery power beside it must stay "-3113 W".
    w.PowerScale = 10;
    w.PowerSigned = 0; // the panel's signed words do not follow the profile
    // The blocks stand in the order of the requests, so block i belongs to reply i + 1. The fault
    // loop below depends on that order.
    const std::vector<Block> blocks = {
        {{{&F::Label_BT_Status, "3"}, {&F::Label_BT_SOC, "85.6 %"}, {&F::Label_BT_SOH, "98 %"},
          {&F::Label_BT_Event, "7"}, {&F::Label_BT_MaxVolt, "3345 mV"}, {&F::Label_BT_MinVolt, "3321 mV"},
          {&F::Label_BT_MaxT, "-5 " + kDegTight}, {&F::Label_BT_MinT, "29 " + kDegTight}, {&F::Label_BT_Capacity, "51.2 KWh"},
          {&F::Label_BT_Mode, "1"}, {&F::Label_BT_RealSOC, "84.9 %"}}},
        {{{&F::Label_BT_RPRPwr, "-10 W"}, {&F::Label_BT_Voltage, "204.8 V"}, {&F::Label_BT_Current, "-15.20 A"},
          {&F::Label_BT_Power, "-3113 W"}}},
        {{{&F::Label_BT_MCCL, "50.0 A"}, {&F::Label_BT_MDCL, "-50.0 A"}}},
    };
    for (int bad : {0, 1, 2, 3}) {
        SCOPED_TRACE(bad);
        FakeLink link;
        // 111 fills the words the panel does not show, so a field reading a wrong offset would put
        // an unexpected 111 into a label. 0xFFFB is -5 and checks that the temperature is signed.
        link.setIr(1536, {3, 111, 856, 98, 111, 7, 3345, 111, 3321, 0xFFFB, 29, 111, 111, 512, 111, 111, 1, 111, 849});
        link.setIr(1564, {0xFFFF, 2048, quint16(-1520), quint16(-3113)});
        link.setHr(25614, {500, quint16(-500)});
        if (bad)
            link.checkFails.insert(bad);
        for (const Block &b : blocks)
            mark(b.shown);
        ASSERT_EQ(RunReader(BatteryInfoReader(), w, link, 0), 0);
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{1536, 19, 4}, {1564, 4, 4}, {25614, 2, 3}}));
        EXPECT_EQ(w.StatusBar->panelText(2), "BT Info...");
        for (int i = 0; i < 3; ++i)
            expectShown(blocks[i].shown, bad == i + 1 ? "??" : nullptr);
    }
}

// The panel gathers its labels from eleven small requests, and each is failed in turn to show that
// it marks its own labels and no others.
TEST_F(BatteryInfo, HybridPanel)
{
    readertest::ShowOnlyBlocks(w, {w.Group_HyBT_Info});
    w.PowerSigned = 0;
    const std::vector<Block> blocks = {
        {{{&F::Label_HyBT_Status, "1"}, {&F::Label_HyBT_MaxCell, "3.345 V"}, {&F::Label_HyBT_MinCell, "3.321 V"}}},
        {{{&F::Label_HyBT_SOC, "85.6 %"}}},
        {{{&F::Label_HyBT_Volt, "204.8 V"}, {&F::Label_HyBT_Current, "-15.20 A"}, {&F::Label_HyBT_Power, "-1 W"}}},
        // Signed, as the BTINFO block shows them, and no blank before the degree sign.
        {{{&F::Label_HyBT_MaxTemp, "-5" + kDegTight}, {&F::Label_HyBT_MinTemp, "27" + kDegTight}}},
        {{{&F::Label_HyBT_MaxTempINV, "61" + kDegTight}}},
        {{{&F::Label_HyBT_EnergyofCharge, "7250 WH"}}},
        {{{&F::Label_HyBT_Runtime, "25:1:1"}}},
        {{{&F::Label_HyBT_SBMS_FW, "V1.04"}, {&F::Label_HyBT_SBMS_Date, "Y35W05"}}},
        {{{&F::Label_HyBT_DDDSP_FW, "V1.255"}, {&F::Label_HyBT_DDDSP_Date, "Y0W00"}}},
        // Every byte up to the first zero, serial characters or not.
        {{{&F::Label_HyBT_DD_SN, "dd-23 x"}}},
        {{{&F::Label_HyBT_EX_SN, "EX2310A0005678"}}},
    };
    // Must keep the order of the blocks above. It is not in order of address: 1565 is asked before
    // 1545, and holding and input registers alternate.
    const std::vector<Asked> reads = {{25683, 3, 3}, {1538, 1, 4}, {1565, 3, 4}, {1545, 2, 4},
                                      {1152, 1, 4},  {1570, 1, 4}, {1074, 2, 4}, {25665, 2, 3},
                                      {1792, 2, 4},  {24864, 7, 3}, {25667, 7, 3}};
    // The count runs from 0, meaning no fault, up to and including the number of blocks, because
    // requests are numbered from 1.
    for (int bad = 0; bad <= int(blocks.size()); ++bad) {
        SCOPED_TRACE(bad);
        FakeLink link;
        link.setHr(25683, {1, 3345, 3321});
        link.setIr(1538, {856});
        link.setIr(1545, {0xFFFB, 27});
        link.setIr(1565, {2048, quint16(-1520), 0xFFFF});
        link.setIr(1152, {61});
        link.setIr(1570, {7250});
        // The running time is a 32-bit count of seconds with the low word first: 90061 is 1 *
        // 65536 + 24525, stored as 24525 and then 1. It reads 25 hours, 1 minute and 1 second.
        link.setIr(1074, {90061 & 0xFFFF, 90061 >> 16});
        link.setHr(25665, {0x0104, 0x2305});
        link.setIr(1792, {0x01FF, 0});
        // The low byte of the fourth word is zero and ends the text after "dd-23 x", so "yz" must
        // not appear. The next serial number fills all 14 bytes and ends with its block instead of
        // a zero.
        link.setHr(24864, {'d' << 8 | 'd', '-' << 8 | '2', '3' << 8 | ' ', 'x' << 8, 'y' << 8 | 'z', 0, 0});
        link.setHr(25667, {0x4558, 0x3233, 0x3130, 0x4130, 0x3030, 0x3536, 0x3738});
        if (bad)
            link.checkFails.insert(bad);
        for (const Block &b : blocks)
            mark(b.shown);
        ASSERT_EQ(RunReader(HybridBatteryInfoReader(), w, link, 0), 0);
        EXPECT_EQ(link.reads(), reads);
        EXPECT_EQ(w.StatusBar->panelText(2), "HyBT Info...");
        for (int i = 0; i < int(blocks.size()); ++i)
            expectShown(blocks[i].shown, bad == i + 1 ? "??" : nullptr);
    }
}

// IR 1567 is one register on both panels: the same signed watts whatever
// the inverter's power scale and sign flag say of its own power words.
TEST_F(BatteryInfo, BothPanelsShowTheBatteryPowerAlike)
{
    readertest::ShowOnlyBlocks(w, {w.Group_BT_Info, w.Group_HyBT_Info});
    // The values beside the sign change show the reading is 16-bit signed: 0x7FFF is 32767, and
    // the next word, 0x8000, is -32768.
    const std::pair<quint16, const char *> words[] = {
        {quint16(-3113), "-3113 W"}, {0x7FFF, "32767 W"}, {0x8000, "-32768 W"}, {0, "0 W"}};
    for (int scale : {1, 10, 100}) {
        for (quint8 sign : {0, 1}) {
            for (const auto &[word, text] : words) {
                SCOPED_TRACE(::testing::Message() << "scale " << scale << " signed " << int(sign) << " " << text);
                w.PowerScale = scale;
                w.PowerSigned = sign;
                FakeLink link;
                // The fourth word lands in register 1567. The general reader gets it as the last
                // word of its block from 1564 and the hybrid reader as the last of its block from
                // 1565, so one stored word feeds both labels.
                link.setIr(1564, {0, 2048, quint16(-1520), word});
                ASSERT_EQ(RunReader(BatteryInfoReader(), w, link, 0), 0);
                ASSERT_EQ(RunReader(HybridBatteryInfoReader(), w, link, 0), 0);
                EXPECT_EQ(vcl::caption(w.Label_BT_Power), text);
                EXPECT_EQ(vcl::caption(w.Label_HyBT_Power), text);
            }
        }
    }
}

TEST_F(BatteryInfo, Runtime)
{
    // The parts are not filled to two digits, so 3725 seconds read "1:2:5". Hours run on past 24.
    // All bits set is taken as -1 second, which gives "0:0:-1" and fixes the count as signed.
    const std::pair<quint32, const char *> cases[] = {
        {0, "0:0:0"}, {3725, "1:2:5"}, {90061, "25:1:1"}, {0xFFFFFFFFu, "0:0:-1"}};
    readertest::ShowOnlyBlocks(w, {w.Group_HyBT_Info});
    for (const auto &[seconds, text] : cases) {
        FakeLink link;
        link.setIr(1074, {quint16(seconds & 0xFFFF), quint16(seconds >> 16)});
        ASSERT_EQ(RunReader(HybridBatteryInfoReader(), w, link, 0), 0);
        EXPECT_EQ(vcl::caption(w.Label_HyBT_Runtime), text) << seconds;
    }
}

TEST_F(BatteryInfo, ModuleTestPanel)
{
    struct Case {
        quint16 comm, setUp, relay;
        const char *status; // nullptr: the label keeps its text
    };
    // The status has a text only when setUp is 1 and at most one of the other two words is 1, the
    // other being 0. Both at 1, or a 2 in any of them as the last rows show, leaves the label
    // alone.
    const Case cases[] = {
        {0, 1, 0, "Stand by"},      {1, 1, 0, "Communication Test"}, {0, 1, 1, "Relay Test"},
        {1, 1, 1, nullptr},         {0, 0, 0, nullptr},              {1, 0, 0, nullptr},
        {2, 1, 0, nullptr},         {0, 2, 1, nullptr},
    };
    readertest::ShowOnlyBlocks(w, {w.Group_QN42EX_KTN});
    EXPECT_EQ(vcl::caption(w.Label_QN42EX_TestStatus), "??");
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.comm << c.setUp << c.relay);
        FakeLink link;
        // The three state words are the first, fifth and eighth of the block. The nines between
        // them match no state, so reading a neighbour by mistake would lose the text.
        link.setHr(32781, {c.comm, 9, 9, 9, c.setUp, 9, 9, c.relay});
        link.setIr(1049, {4012});
        // The last word checks that this panel's temperatures are unsigned: 0xFFFF must read 65535
        // here, where the general and hybrid panels would show a battery temperature as negative.
        link.setHr(31051, {3352, 3318, 0, 0, 0, 0, 0, 31, 0xFFFF});
        vcl::setCaption(w.Label_QN42EX_TestStatus, QStringLiteral("old"));
        ASSERT_EQ(RunReader(BatteryModuleTestReader(), w, link, 0), 0);
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{32781, 8, 3}, {1049, 1, 4}, {31051, 9, 3}}));
        EXPECT_EQ(w.StatusBar->panelText(2), "QN42...");
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_TestStatus), c.status ? c.status : "old");
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_BT_Volt), "401.2 V");
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_MaxCell), "3.352 V");
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_MinCell), "3.318 V");
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_MaxTemp), "31" + kDegTight);
        EXPECT_EQ(vcl::caption(w.Label_QN42EX_MinTemp), "65535" + kDegTight);
    }
}

// Losing the second request lets one good reply through first, so the test covers a failure in
// mid-cycle. Two entries in the log show that the rest, up to nine more requests in the hybrid
// reader, were not made.
TEST_F(BatteryInfo, TransportFailureEndsTheCycle)
{
    readertest::ShowOnlyBlocks(w, {w.Group_BT_Info, w.Group_HyBT_Info, w.Group_QN42EX_KTN});
    for (const ReaderDesc *r : {&BatteryInfoReader(), &HybridBatteryInfoReader(), &BatteryModuleTestReader()}) {
        SCOPED_TRACE(r->name);
        FakeLink link;
        link.transportFails.insert(2);
        EXPECT_EQ(RunReader(*r, w, link, 0), 1);
        EXPECT_EQ(link.asked.size(), 2u);
    }
}

} // namespace
