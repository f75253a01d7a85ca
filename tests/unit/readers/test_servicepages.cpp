// The service-page readers on scripted replies: the new engine pieces (text
// tables, states from bits, colour-only fields, bit fields) and each group's
// edge cases, one table per group.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/modbus.h"
#include "readers/reader_servicepages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using F = ui::TForm_Main;

namespace {

// clBtnFace as a label reads it back: the palette's button colour.
quint32 faceColour()
{
    // The constant names a system colour, so it goes through QColor and back to get the value that
    // a label's font colour can be compared with.
    return vcl::fromQColor(vcl::toQColor(vcl::clBtnFace));
}

// Adds label helpers to the shared reader fixture. The window and the scripted link last for one
// whole test, so register values, label texts and checkFails carry over from one step to the next
// unless a step sets them again.
class ServicePages : public readertest::ReaderFixture {
protected:
    QString text(const QLabel *l) const { return vcl::caption(l); }
    // Gives the labels a text and a colour that a good read replaces, so an untouched label can be
    // told from a painted one.
    void old(std::initializer_list<QLabel *> labels)
    {
        for (QLabel *l : labels) {
            vcl::setCaption(l, QStringLiteral("old"));
            vcl::setFontColor(l, vcl::clRed);
        }
    }
    bool blue(const QLabel *l) const { return vcl::fontColor(l) == vcl::clBlue; }
};

// Each row ties a reader to its block and to the exact requests it sends, as register, count and
// Modbus function code: 1 for coils, 3 for holding and 4 for input registers. Repeated reads are
// part of the contract: dark current asks HR 48980 again after its block, and the rescue settings
// read HR 25412 first alone and then with the word after it. A changed order also shifts the
// request numbers that checkFails uses in the other tests.
TEST_F(ServicePages, EveryReaderSendsItsRequestsInOrder)
{
    const readertest::RequestOrder cases[] = {
        {RideThroughReader(), w.Group_RideThroughCheck, "Ride...", {{832, 1, 3}, {1120, 10, 4}}},
        {RepoweringModeReader(), w.Group_RepoweringMode, "Repower...", {{48165, 2, 3}}},
        {InvRelayTimesReader(), w.Group_InvRelayTimes, "Relay...", {{23050, 10, 4}}},
        {Vde4110RescueModeReader(), w.Group_VDE4110Rescue, "VDE41...", {{25412, 13, 3}}},
        {MaxApparentPowerReader(), w.Group_MaxApparentPowerK340TR, "Appa...", {{24858, 1, 3}}},
        {PlcSettingReader(), w.Group_PLC_Setting, "PLC...", {{60858, 3, 3}, {33605, 1, 3}}},
        {EnterServiceReader(), w.Group_EnterService, "ES...", {{48160, 1, 3}, {48188, 12, 3}}},
        {FanFailReader(), w.Group_FanFail, "Fan Fail...", {{53297, 4, 4}}},
        {FanCleanModeReader(), w.Group_FanCleanMode, "Fan cle...", {{25428, 4, 3}}},
        {FanTestReader(), w.Group_FanTest, "Fan Test...", {{807, 1, 3}}},
        {FanNoiseCtrlReader(), w.Group_FanNoiseCtrl, "Fan Noi...", {{25426, 1, 3}}},
        {CalibrateAllReader(), w.Group_CalibrateAll, "Cali...", {{24609, 1, 1}}},
        {FactoryReader(), w.Group_Factory, "Factory...", {{24609, 1, 1}, {24693, 1, 1}, {24665, 1, 3}, {48158, 1, 3}}},
        {AcTerminalReader(), w.Group_AcTerminal, "AcTerminal...", {{24649, 1, 1}}},
        {MpptSwitchReader(), w.Group_MPPTSwitch, "MPPT...", {{24578, 6, 1}}},
        {VipGainReader(), w.Group_VIPGain, "Gain...", {{33536, 13, 3}}},
        {ArcTestReader(), w.Group_ARCTest, "ARC...", {{24652, 1, 1}, {48384, 1, 3}}},
        {DcSwitchStateReader(), w.Group_DC_SwitchState, "DC S...", {{24635, 1, 1}}},
        {DcRelayAccTimesReader(), w.Group_DcRelayAccTimes, "DC Relay...", {{24256, 10, 4}}},
        {AntiPidReader(), w.Group_AntiPid, "PID...", {{25419, 2, 3}}},
        {DarkCurrentReader(), w.Group_DarkCurrent, "Dark C...", {{48976, 5, 3}, {49255, 4, 4}, {48980, 1, 3}}},
        {EpoReader(), w.Group_EPO, "EPO...", {{33603, 2, 3}}},
        {DeratingTypeReader(), w.Group_K340TR_DeratingType, "340D...", {{33599, 1, 3}}},
        {ShadowMpptReader(), w.Group_ShadowMPPT, "Shadow...", {{48432, 2, 3}, {48436, 2, 3}, {48440, 2, 3}}},
        {Vde4110RescueSettingsReader(), w.Group_VDE4110Rescue, "Resc...", {{25422, 3, 3}, {25412, 1, 3}, {25412, 2, 3}}},
        {DeratingFlagsReader(), w.Group_DeratingRecords, "Derating...", {{20991, 1, 4}}},
        {ErrorCodeCountersReader(), w.Group_ErrorCodes, "Error Codes...", {{1152, 30, 4}}},
    };
    readertest::ExpectRequestOrders(w, link, cases);
}

// ---- The engine: text tables and bit fields

TEST_F(ServicePages, TextTablesShowKeepOrFallBack)
{
    struct Case {
        quint16 word;
        const char *shown; // nullptr: kept
    };
    // Keep: outside the table the label keeps its text and colour.
    for (const Case &c : {Case{1241, "125KW/140KVA/135.0A"}, Case{1243, "125KW/125KVA/120.0A"}, Case{1240, nullptr}}) {
        SCOPED_TRACE(c.word);
        // Reset for each word. Otherwise the kept case 1240 would show the text of the row before
        // it, and the check could not tell "kept" from "painted again".
        old({w.Label_MaxApparentPowerK340TR});
        link.setHr(24858, {c.word});
        run(MaxApparentPowerReader(), {w.Group_MaxApparentPowerK340TR});
        EXPECT_EQ(text(w.Label_MaxApparentPowerK340TR), c.shown ? c.shown : "old");
        EXPECT_EQ(blue(w.Label_MaxApparentPowerK340TR), c.shown != nullptr);
    }
    // A fixed text outside the table.
    for (const Case &c : {Case{5, "115200"}, Case{0, "38400"}, Case{9, "38400"}}) {
        // The tested word goes into the first and third registers of this read, and HR 33605
        // changes along with it, so all three labels switch between their two texts together.
        link.setHr(60858, {c.word, 0, c.word});
        link.setHr(33605, {quint16(c.word == 5 ? 1 : 6)});
        run(PlcSettingReader(), {w.Group_PLC_Setting});
        EXPECT_EQ(text(w.Label_BR_MasterToQTX734), c.shown);
        EXPECT_EQ(text(w.Label_BR_QTX734ToINV), c.word == 5 ? "115200 & 1.2M" : "38400 & 500K");
        EXPECT_EQ(text(w.Label_BR_INV_PLC), c.word == 5 ? "9600 & 250K" : "38400 & 500K");
        EXPECT_TRUE(blue(w.Label_BR_INV_PLC));
    }
    // A prefix and the number.
    for (const Case &c : {Case{12, "Unknown:12"}, Case{16, "No support Dark current Function"},
                          Case{9, "CS Communication Fail"}, Case{17, "Unknown:17"}}) {
        // The state is the second word. 12 lies between the known states 9 and 16, so a gap inside
        // the table falls back to the prefix and number just as 17 does.
        link.setHr(48976, {0, c.word, 0, 0, 0});
        run(DarkCurrentReader(), {w.Group_DarkCurrent});
        EXPECT_EQ(text(w.Label_DarkCurrentState), c.shown);
    }
}

// ---- Ride-through, repowering, relay counters, rescue mode and enter service

TEST_F(ServicePages, ServiceReadersEdgeCases)
{
    link.setHr(832, {3105});
    link.setIr(1120, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF});
    run(RideThroughReader(), {w.Group_RideThroughCheck});
    EXPECT_EQ(text(w.Label_RideThroughPage), "3105");
    EXPECT_TRUE(blue(w.Label_RideThroughPage));
    EXPECT_EQ(text(w.Label_RideThrough1120), "1");
    // The last of the ten words is shown unsigned, so 0xFFFF is 65535 and not -1.
    EXPECT_EQ(text(w.Label_RideThrough1129), "65535");

    // 13500 unsigned is 135.00 A; the power times PowerScale.
    w.PowerSigned = 0;
    w.PowerScale = 10;
    link.setHr(48165, {13500, 14000});
    run(RepoweringModeReader(), {w.Group_RepoweringMode});
    EXPECT_EQ(text(w.Label_MaxIacPhase), "135.00 A");
    // 14000 x 10 = 140000 no longer fits in 16 bits, so the scaling has to be done in a wider
    // type.
    EXPECT_EQ(text(w.Label_MaxApparentPower), "140000 VA");
    EXPECT_TRUE(blue(w.Label_MaxIacPhase) && blue(w.Label_MaxApparentPower));

    // Each counter is two words, low word first and unsigned: 2 and 1 give 1 x 65536 + 2 = 65538.
    link.setIr(23050, {0xFFFF, 0xFFFF, 2, 1, 0, 0, 0, 0, 7, 0});
    run(InvRelayTimesReader(), {w.Group_InvRelayTimes});
    EXPECT_EQ(text(w.Label_TimesDCRelayP1), "4294967295");
    EXPECT_EQ(text(w.Label_TimesDCRelayN1), "65538");
    EXPECT_EQ(text(w.Label_TimesACRelay), "7");

    // The mode and the time are the first two words, and P, Q and cos phi the last three. The
    // latter two are signed here: 0xFFF6 is -10, and 0xFC18 is -1000, shown in thousandths as
    // -1.000.
    link.setHr(25412, {3, 30, 0, 0, 0, 0, 0, 0, 0, 0, 80, 0xFFF6, 0xFC18});
    run(Vde4110RescueModeReader(), {w.Group_VDE4110Rescue});
    // The table keeps the escaped "&&"; the label shows one "&".
    EXPECT_EQ(text(w.Label_VDE4110RescueMode), "P% & Q% (Manual unlock)");
    EXPECT_EQ(text(w.Label_VDE4110RescueDisConnectTime), "30 sec");
    EXPECT_EQ(text(w.Label_VDE4110RescueP), "80 %");
    EXPECT_EQ(text(w.Label_VDE4110RescueQ), "-10 %");
    EXPECT_EQ(text(w.Label_VDE4110RescueCosphi), "-1.000");
    // Mode 7 has no text: kept and not blue; the others still blue.
    old({w.Label_VDE4110RescueMode, w.Label_VDE4110RescueP});
    link.setHr(25412, {7});
    run(Vde4110RescueModeReader(), {w.Group_VDE4110Rescue});
    EXPECT_EQ(text(w.Label_VDE4110RescueMode), "old");
    EXPECT_FALSE(blue(w.Label_VDE4110RescueMode));
    EXPECT_TRUE(blue(w.Label_VDE4110RescueP));

    struct Mode {
        quint16 word;
        const char *shown;
    };
    // 0x8001 still reads as "Energize", so the top bit does not take part in the choice of text. A
    // mode without an entry writes its own text here, unlike the rescue mode above, which keeps
    // the old one.
    for (const Mode &m : {Mode{0x0106, "unkonwn"}, Mode{0x0003, "Cease to Energize"}, Mode{0x8001, "Energize"},
                          Mode{0x0000, "OFF"}}) {
        link.setHr(48160, {m.word});
        // Voltages are in tenths and frequencies in hundredths: 2530 is 253.0 V and 6050 is 60.50
        // Hz. The four labels checked below take words 0, 5, 6 and 11 of the twelve, counted from
        // 0.
        link.setHr(48188, {2530, 0, 2400, 1900, 0, 2000, 6050, 0, 6020, 4950, 0, 4980});
        run(EnterServiceReader(), {w.Group_EnterService});
        EXPECT_EQ(text(w.Label_EnterService_Mode), m.shown);
    }
    EXPECT_EQ(text(w.Label_ES_VoltHighOFF), "253.0 V");
    EXPECT_EQ(text(w.Label_ES_VoltLowON), "200.0 V");
    EXPECT_EQ(text(w.Label_ES_FreqHighOFF), "60.50 Hz");
    EXPECT_EQ(text(w.Label_ES_FreqLowON), "49.80 Hz");
    EXPECT_TRUE(blue(w.Label_ES_FreqLowON));
    // A bad first reply marks its label and goes on with the second.
    old({w.Label_EnterService_Mode, w.Label_ES_VoltHighOFF});
    link.checkFails = {1};
    run(EnterServiceReader(), {w.Group_EnterService});
    EXPECT_EQ(text(w.Label_EnterService_Mode), "??");
    // The label was set to "old" just before, so the voltage proves that the second request was
    // sent and its reply used.
    EXPECT_EQ(text(w.Label_ES_VoltHighOFF), "253.0 V");
}

// ---- Fans

TEST_F(ServicePages, FanReadersEdgeCases)
{
    // The first two words hold the internal fans and the last two the external ones, 16 fans to a
    // word, lowest bit first. Bit 0 of the first word is fan 00, and bit 15 of the second is fan
    // 16 + 15 = 31.
    link.setIr(53297, {0x0001, 0x8000, 0x0000, 0x0000});
    run(FanFailReader(), {w.Group_FanFail});
    int red = 0, face = 0;
    for (QLabel *l : w.Group_FanFail->findChildren<QLabel *>()) {
        // Other labels in the group are left out of the count. With 2 red and 62 in the face
        // colour, each of the 64 fans has one of the two colours.
        if (!l->objectName().startsWith("Label_FanInt") && !l->objectName().startsWith("Label_FanExt"))
            continue;
        const quint32 c = vcl::fontColor(l);
        red += c == kAlarmRed;
        face += c == faceColour();
    }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(face, 62);
    EXPECT_EQ(vcl::fontColor(w.Label_FanInt00), kAlarmRed);
    EXPECT_EQ(vcl::fontColor(w.Label_FanInt31), kAlarmRed);
    link.setIr(53297, {0, 0, 0x0002, 0x4000});
    run(FanFailReader(), {w.Group_FanFail});
    // Fan 00 was red after the reply before, so a cleared bit must actively give the face colour
    // back.
    EXPECT_EQ(vcl::fontColor(w.Label_FanInt00), faceColour());
    EXPECT_EQ(vcl::fontColor(w.Label_FanExt01), kAlarmRed);
    EXPECT_EQ(vcl::fontColor(w.Label_FanExt30), kAlarmRed);

    // Duration 5, countdown 3, scheduled and manual on; last time empty for 0.
    link.setHr(25428, {0x60C5, 7, 0, 0});
    // In 0x60C5 the low six bits, 000101, are the 5 seconds, the two set bits above them give the
    // countdown 3, and bits 13 and 14 are the two switches.
    run(FanCleanModeReader(), {w.Group_FanCleanMode});
    EXPECT_EQ(text(w.Label_FanCleanTimerSet), "5 Sec");
    EXPECT_EQ(text(w.Label_FanManualCleanCountdown), "3 Sec");
    EXPECT_EQ(text(w.Label_FanReverse_RepeatCycle), "7 Day");
    EXPECT_TRUE(w.Radio_FanAutoCleanON->isChecked());
    EXPECT_TRUE(w.Radio_FanManualCleanStartON->isChecked());
    EXPECT_EQ(text(w.Label_FanReverse_LastTime), "");
    EXPECT_TRUE(blue(w.Label_FanCleanTimerSet) && blue(w.Label_FanReverse_RepeatCycle));
    // 40 seconds in the six bits; 2024/03/08 12:30:00 UTC = 1709901000.
    link.setHr(25428, {0x0028, 1, 1709901000 & 0xFFFF, 1709901000 >> 16});
    run(FanCleanModeReader(), {w.Group_FanCleanMode});
    EXPECT_EQ(text(w.Label_FanCleanTimerSet), "40 Sec");
    EXPECT_TRUE(w.Radio_FanAutoCleanOFF->isChecked());
    EXPECT_TRUE(w.Radio_FanManualCleanStartOFF->isChecked());
    // The time is in seconds since 1970, low word first, and is shown in UTC, so the result must
    // not depend on the time zone of the machine.
    EXPECT_EQ(text(w.Label_FanReverse_LastTime), "2024/03/08 12:30:00");

    // Bit 15 is the switch and the low bits are the duty: 0x8050 is on with 0x50 = 80.
    link.setHr(807, {0x8050});
    run(FanTestReader(), {w.Group_FanTest});
    EXPECT_TRUE(w.Radio_FanON->isChecked());
    EXPECT_EQ(text(w.Label_FanDuty), "80");
    EXPECT_EQ(w.FanDutyCache, 80);
    link.setHr(807, {0x0050});
    run(FanTestReader(), {w.Group_FanTest});
    EXPECT_TRUE(w.Radio_FanOFF->isChecked());
    // Switching off leaves the duty in place: 0x0050 still shows 80.
    EXPECT_EQ(text(w.Label_FanDuty), "80");

    link.setHr(25426, {0x8014});
    run(FanNoiseCtrlReader(), {w.Group_FanNoiseCtrl});
    EXPECT_TRUE(w.Radio_FanNoiseCtrl_ON->isChecked());
    EXPECT_EQ(text(w.Label_FanNoiseCtrl_Level), "20 %");
    // A missing reply leaves the radios and marks the level: blue only
    // after a valid read.
    old({w.Label_FanNoiseCtrl_Level});
    // Had this reply been used, it would have switched the radio to OFF and shown 48, so the
    // checks below can tell a refused reply from an accepted one.
    link.setHr(25426, {0x0030});
    link.checkFails = {1};
    run(FanNoiseCtrlReader(), {w.Group_FanNoiseCtrl});
    EXPECT_EQ(text(w.Label_FanNoiseCtrl_Level), "??");
    EXPECT_FALSE(blue(w.Label_FanNoiseCtrl_Level));
    EXPECT_TRUE(w.Radio_FanNoiseCtrl_ON->isChecked());
}

// ---- Service switches, MPPT switch, factory and arc test

TEST_F(ServicePages, SwitchReadersEdgeCases)
{
    struct Coil {
        const ReaderDesc &d;
        VclPanel *block;
        int coil;
        QRadioButton *on, *off;
    };
    // The first button of a row is the one checked when the coil is set, whatever its name says.
    // For the arc test a set coil checks Disable, and for the AC terminal it checks 3P3W.
    const Coil coils[] = {
        {CalibrateAllReader(), w.Group_CalibrateAll, 24609, w.Radio_Cali_RepairON, w.Radio_Cali_RepairOFF},
        {AcTerminalReader(), w.Group_AcTerminal, 24649, w.Radio_3P3W, w.Radio_3P4W},
        {ArcTestReader(), w.Group_ARCTest, 24652, w.Radio_ARC_Disable, w.Radio_ARC_Enable},
        {DcSwitchStateReader(), w.Group_DC_SwitchState, 24635, w.Radio_DC_SwitchON, w.Radio_DC_SwitchOFF},
    };
    for (const Coil &c : coils) {
        SCOPED_TRACE(c.d.name);
        // Goes both ways and ends on a set coil, so the bad reply that follows, with the coil
        // cleared, would show up if it moved the button.
        for (bool on : {true, false, true}) {
            link.coils[c.coil] = on;
            run(c.d, {c.block});
            EXPECT_TRUE((on ? c.on : c.off)->isChecked());
            EXPECT_FALSE((on ? c.off : c.on)->isChecked());
        }
        // A bad reply changes no radio.
        link.coils[c.coil] = false;
        link.checkFails = {1};
        run(c.d, {c.block});
        EXPECT_TRUE(c.on->isChecked());
        // The failure would otherwise stay in force and spoil the first read of the next row.
        link.checkFails.clear();
    }

    // MPPT coil byte 0x05: 1 and 3 on.
    for (int k = 0; k < 6; ++k)
        link.coils[24578 + k] = k == 0 || k == 2;
    // The six switches come in one coil read, so the pattern below also checks that each coil
    // reaches the button pair of its own number.
    run(MpptSwitchReader(), {w.Group_MPPTSwitch});
    const QRadioButton *on[] = {w.Radio_MPPTSwitchON1, w.Radio_MPPTSwitchON2, w.Radio_MPPTSwitchON3,
                                w.Radio_MPPTSwitchON4, w.Radio_MPPTSwitchON5, w.Radio_MPPTSwitchON6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(on[k]->isChecked(), k == 0 || k == 2) << k;
    EXPECT_TRUE(w.Radio_MPPTSwitchOFF2->isChecked() && w.Radio_MPPTSwitchOFF6->isChecked());

    // Factory: repair and parallel coils, the save word, grid lock from bit 1.
    link.coils[24609] = true;
    link.coils[24693] = false;
    link.setHr(24665, {0});
    link.setHr(48158, {0x0042});
    run(FactoryReader(), {w.Group_Factory});
    EXPECT_TRUE(w.Radio_RepairON->isChecked());
    EXPECT_TRUE(w.Radio_MpptParallelOFF->isChecked());
    EXPECT_EQ(text(w.Label_SaveData), "0");
    EXPECT_TRUE(blue(w.Label_SaveData));
    EXPECT_TRUE(w.Label_GridLockON->isChecked());
    // 0x0042 and 0x8040 both have bit 6 set, and this one adds bit 15. With bit 1 clear the lock
    // still shows OFF, so the other bits do not count.
    link.setHr(48158, {0x8040});
    run(FactoryReader(), {w.Group_Factory});
    EXPECT_TRUE(w.Label_GridLockOFF->isChecked());

    // Arc status: 2 leaves the text; no colour.
    old({w.Label_ARC_FaultStatus});
    link.setHr(48384, {1});
    run(ArcTestReader(), {w.Group_ARCTest});
    EXPECT_EQ(text(w.Label_ARC_FaultStatus), "Lock");
    link.setHr(48384, {2});
    run(ArcTestReader(), {w.Group_ARCTest});
    // The text is still that of the reply before, because status 2 writes nothing.
    EXPECT_EQ(text(w.Label_ARC_FaultStatus), "Lock");
    // The red comes from the reset above. This reader changed the text to "Lock" without touching
    // the colour, so the label must not be expected to turn blue.
    EXPECT_EQ(vcl::fontColor(w.Label_ARC_FaultStatus), vcl::clRed);

    struct Gain {
        quint16 index, word1;
        const char *shown;
    };
    // The first word names the channel, but with 812 in the second word the label shows an error
    // with that number instead of a name.
    for (const Gain &g : {Gain{3, 812, "Error(812)"}, Gain{66, 1, "Total Bus"}, Gain{17, 0, "Output2(out)"},
                          Gain{59, 0, "Input12"}}) {
        // From the third word on, each value equals its position counted from 0, so the number in
        // a label tells which word it came from: "8" is word 8 and "12" is word 12.
        link.setHr(33536, {g.index, g.word1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        run(VipGainReader(), {w.Group_VIPGain});
        EXPECT_EQ(text(w.Label_GainIndex), g.shown);
    }
    EXPECT_EQ(text(w.Label_PowertBoundary), "8");
    EXPECT_EQ(text(w.Label_VoltLowGainRed), "12");
    EXPECT_TRUE(blue(w.Label_GainIndex) && blue(w.Label_VoltLowGainRed));

    // Low word first, as with the relay counters above: 0x0002 and 0x0001 give 65538.
    link.setIr(24256, {0x0002, 0x0001, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 9, 0});
    run(DcRelayAccTimesReader(), {w.Group_DcRelayAccTimes});
    EXPECT_EQ(text(w.Label_DCRelayTimesP1), "65538");
    EXPECT_EQ(text(w.Label_DCRelayTimesN1), "4294967295");
    EXPECT_EQ(text(w.Label_AcRelayTimes), "9");

    struct Pid {
        quint16 state;
        const char *shown;
    };
    // The trip time is the first word and the state the second. The time stays at 120 in all rows,
    // so checking it once after the loop is enough.
    for (const Pid &p : {Pid{9, ""}, Pid{5, "Unknow"}, Pid{8, "NO_DC_Fail"}, Pid{0, "Ready"}}) {
        link.setHr(25419, {120, p.state});
        run(AntiPidReader(), {w.Group_AntiPid});
        EXPECT_EQ(text(w.Label_AntiPidState), p.shown);
    }
    EXPECT_EQ(text(w.Label_AntiPidTripTime), "120");
    EXPECT_TRUE(blue(w.Label_AntiPidTripTime));
}

// The three labels follow CalibChannel in the window's own link object, not the coil that the
// reader asks for. That is why the right texts are expected although the reply fails in each row.
TEST_F(ServicePages, CalibrationSelectionLabels)
{
    struct Case {
        int channel;
        const char *input, *output, *bus;
    };
    // Outputs count from channel 0, so 2 shows "3". Inputs show the channel minus 47, so 49 shows
    // "2" and 63 shows "16". 64 and 65 are the two bus sides. The labels a channel does not belong
    // to show "OFF".
    const Case cases[] = {
        // Before any selection none of the three shows a channel.
        {Modbus::kNoCalibChannel, "OFF", "OFF", "OFF"},
        {0, "OFF", "1", "OFF"},
        {2, "OFF", "3", "OFF"},
        {49, "2", "OFF", "OFF"},
        {63, "16", "OFF", "OFF"},
        {64, "OFF", "OFF", "P"},
        {65, "OFF", "OFF", "N"},
    };
    EXPECT_EQ(w.ModbusLink.CalibChannel, Modbus::kNoCalibChannel);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        w.ModbusLink.CalibChannel = c.channel;
        // Shown whatever the coil's reply.
        link.checkFails = {1};
        run(CalibrateAllReader(), {w.Group_CalibrateAll});
        EXPECT_EQ(text(w.Label_GainSelectInput), c.input);
        EXPECT_EQ(text(w.Label_GainSelectOutput), c.output);
        EXPECT_EQ(text(w.Label_GainSelectVbus), c.bus);
        EXPECT_TRUE(blue(w.Label_GainSelectVbus));
        // The bus label stays black in each row, also when channel 64 selects P.
        EXPECT_EQ(vcl::fontColor(w.Label_CalibrateBusP), vcl::clBlack);
    }
}

// ---- Gains, relay times, anti-PID, dark current, EPO, derating type and shadow MPPT

TEST_F(ServicePages, FeatureReadersEdgeCases)
{
    // HR 48980 is word 4 of the block read, read again with all six times.
    link.setHr(48976, {0x0003, 6, 4, 0xFF38, 3600});
    // The running time is the second pair of words in seconds, low word first: 0x0E10 is 3600 and
    // shows as 1:0:0, without padding zeros.
    link.setIr(49255, {1234, 0, 0x0E10, 0x0000});
    // Starts on another button, so the check for 60 minutes proves that the reader moved it.
    vcl::setChecked(w.Radio_DarkCurrentTime10Min, true);
    run(DarkCurrentReader(), {w.Group_DarkCurrent});
    EXPECT_TRUE(w.Radio_DarkCurrentEnable->isChecked());
    EXPECT_TRUE(w.Radio_DarkCurrentPowerON->isChecked());
    EXPECT_EQ(text(w.Label_DarkCurrentState), "Dark Current achieve setting");
    EXPECT_EQ(text(w.Label_DarkCurrentStringSelect), "4");
    // The current is signed and in hundredths: 0xFF38 is -200, shown as -2.00 A.
    EXPECT_EQ(text(w.Label_DarkCurrentStringCurrent), "-2.00 A");
    EXPECT_EQ(text(w.Label_DarkCurrentEnergy), "12340");
    EXPECT_EQ(text(w.Label_DarkCurrentRuntime), "1:0:0");
    EXPECT_TRUE(w.Radio_DarkCurrentTime60Min->isChecked());
    // 3600 checks 60 min even when only the second read is valid.
    vcl::setChecked(w.Radio_DarkCurrentTime10Min, true);
    // The block read fails, so its last word cannot be used, and the later single read of HR 48980
    // must move the button on its own.
    link.checkFails = {1};
    run(DarkCurrentReader(), {w.Group_DarkCurrent});
    EXPECT_TRUE(w.Radio_DarkCurrentTime60Min->isChecked());
    link.checkFails.clear();
    // 900 checks nothing.
    link.setHr(48976, {0, 0, 0, 0, 900});
    link.setIr(49255, {0, 0, 3725, 0});
    run(DarkCurrentReader(), {w.Group_DarkCurrent});
    // 900 seconds matches none of the buttons, so the choice of the run before stays.
    EXPECT_TRUE(w.Radio_DarkCurrentTime60Min->isChecked());
    EXPECT_TRUE(w.Radio_DarkCurrentDisable->isChecked());
    EXPECT_TRUE(w.Radio_DarkCurrentPowerOFF->isChecked());
    // 3725 = 1 x 3600 + 2 x 60 + 5.
    EXPECT_EQ(text(w.Label_DarkCurrentRuntime), "1:2:5");
    link.setHr(48976, {0, 0, 0, 0, 1800});
    run(DarkCurrentReader(), {w.Group_DarkCurrent});
    EXPECT_TRUE(w.Radio_DarkCurrentTime30Min->isChecked());

    link.setHr(33603, {0, 5});
    run(EpoReader(), {w.Group_EPO});
    EXPECT_EQ(text(w.Label_EPO1_Mode), "Normal Close");
    // The second word is 5, so "Normal Open" is not tied to the value 1.
    EXPECT_EQ(text(w.Label_EPO2_Mode), "Normal Open");
    EXPECT_TRUE(blue(w.Label_EPO1_Mode) && blue(w.Label_EPO2_Mode));

    link.setHr(33599, {3});
    run(DeratingTypeReader(), {w.Group_K340TR_DeratingType});
    EXPECT_EQ(text(w.Label_K340TR_DeratingType), "3");
    // A missing reply marks the number, and it is not painted blue.
    old({w.Label_K340TR_DeratingType});
    link.checkFails = {1};
    run(DeratingTypeReader(), {w.Group_K340TR_DeratingType});
    EXPECT_EQ(text(w.Label_K340TR_DeratingType), "??");
    EXPECT_FALSE(blue(w.Label_K340TR_DeratingType));
}

// Each slot is read on its own as two words, the time window and the period in minutes. The rows
// drive slot 2, and the last part checks that a failure in one slot leaves the others alone.
TEST_F(ServicePages, ShadowMpptSlots)
{
    struct Case {
        quint16 window;
        const char *mode, *time;
    };
    // Bit 15 switches the slot on, the next seven bits are the start in half hours and the low
    // byte is the length in half hours. 0x9104 has start 0x11 = 17, which is 08:30, and length 4,
    // so it ends at 10:30. The end does not wrap at midnight: 23:00 plus two hours is 25:00. With
    // bit 15 clear the time text is empty.
    const Case cases[] = {
        {0x8000, "ON", "00:00 ~ 00:00"}, {0x0A11, "OFF", ""},          {0x9104, "ON", "08:30 ~ 10:30"},
        {0xAE04, "ON", "23:00 ~ 25:00"}, {0x8C0A, "ON", "06:00 ~ 11:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        // The text function is also called directly, so a wrong text can be told from a wrong
        // label.
        EXPECT_EQ(ShadowMpptTimeText(c.window), c.time);
        link.setHr(48436, {c.window, 3});
        run(ShadowMpptReader(), {w.Group_ShadowMPPT});
        EXPECT_EQ(text(w.Label_ShadowMPPT_Mode2), c.mode);
        EXPECT_EQ(text(w.Label_ShadowMPPT_Time2), c.time);
        EXPECT_EQ(text(w.Label_ShadowMPPT_Period2), "3 min");
    }
    // A bad reply of slot 1 marks slot 1 (not blue); slots 2 and 3 are shown.
    old({w.Label_ShadowMPPT_Mode1, w.Label_ShadowMPPT_Time1, w.Label_ShadowMPPT_Period1, w.Label_ShadowMPPT_Mode3});
    // The first of the three requests belongs to slot 1.
    link.checkFails = {1};
    run(ShadowMpptReader(), {w.Group_ShadowMPPT});
    EXPECT_EQ(text(w.Label_ShadowMPPT_Mode1), "??");
    EXPECT_FALSE(blue(w.Label_ShadowMPPT_Time1));
    EXPECT_EQ(text(w.Label_ShadowMPPT_Mode3), "OFF");
    EXPECT_TRUE(blue(w.Label_ShadowMPPT_Mode3) && blue(w.Label_ShadowMPPT_Time3) && blue(w.Label_ShadowMPPT_Period2));
}

// ---- Communication-loss settings

TEST_F(ServicePages, CommLossSettingsFollowOnlyValidReplies)
{
    // A row holds the replies, the state left by an earlier choice (subMode) and the controls
    // expected afterwards. The set points are P, Q and cos phi in that order.
    struct Case {
        const char *what;
        std::vector<quint16> setPoints; // HR 25422..25424
        quint16 mode;
        int subMode;
        bool firstBad;
        QRadioButton *checked; // nullptr: the radio state set before stays
        bool autoUnlock;
        bool pEnabled, qEnabled;
    };
    // In modes 2 and 3 the set points pick the button: P below 100 with Q at 0 means P, and P at
    // 100 with Q not 0 means Q. At 100 and 0 both would fit, so the earlier sub-mode decides, 2
    // for Q and 1 for P. When neither fits, or the set points are bad, the button stays. Modes 2
    // and 4 tick automatic unlock, 3 and 5 clear it.
    const Case cases[] = {
        {"P", {80, 0, 950}, 2, 0, false, w.Radio_CommProtectMode_P, true, true, false},
        {"Q", {100, 20, 0}, 3, 0, false, w.Radio_CommProtectMode_Q, false, false, true},
        {"full P after Q", {100, 0, 0}, 2, 2, false, w.Radio_CommProtectMode_Q, true, true, true},
        {"full P after P", {100, 0, 0}, 2, 1, false, w.Radio_CommProtectMode_P, true, true, true},
        {"neither", {50, 10, 0}, 3, 0, false, nullptr, false, true, true},
        {"bad set points", {80, 0, 0}, 2, 0, true, nullptr, true, true, true},
        {"cos phi auto", {0, 0, 0}, 4, 0, false, w.Radio_CommProtectMode_CosPhi, true, true, true},
        {"cos phi manual", {0, 0, 0}, 5, 0, false, w.Radio_CommProtectMode_CosPhi, false, true, true},
        {"off", {0, 0, 0}, 1, 0, false, w.Radio_CommProtectMode_OFF, false, true, true},
        {"last set point", {0, 0, 0}, 0, 0, false, w.Radio_CommProtectMode_Setpoint, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This button is also what a row with a null button expects, since nothing may have moved
        // it.
        vcl::setChecked(w.Radio_CommProtectMode_Setpoint, true);
        // Starts opposite to the expected state, so a match proves that the reader set the box.
        vcl::setChecked(w.Check_CommProtect_AutoUnlock, !c.autoUnlock);
        // Both boxes are enabled again for each row, because the P and Q rows each disable one,
        // and that would otherwise leak into the rows after them.
        w.Combo_COMMProtect_SetP->setEnabled(true);
        w.Combo_COMMProtect_SetQ->setEnabled(true);
        w.CommProtectSubMode = c.subMode;
        link.setHr(25422, c.setPoints);
        link.setHr(25412, {c.mode, 45});
        // Request 1 reads the set points. Requests 2 and 3 both start at the mode register, so the
        // mode still arrives when the first one fails.
        link.checkFails = c.firstBad ? std::set<int>{1} : std::set<int>{};
        ASSERT_EQ(run(Vde4110RescueSettingsReader(), {w.Group_VDE4110Rescue}), 0);
        EXPECT_TRUE((c.checked ? c.checked : w.Radio_CommProtectMode_Setpoint)->isChecked());
        // Modes 0 and 1 leave the box as it was.
        if (c.mode >= 2) {
            EXPECT_EQ(w.Check_CommProtect_AutoUnlock->isChecked(), c.autoUnlock);
        }
        EXPECT_EQ(w.Combo_COMMProtect_SetP->isEnabled(), c.pEnabled);
        EXPECT_EQ(w.Combo_COMMProtect_SetQ->isEnabled(), c.qEnabled);
        // The mode is kept as read in each row, also in the one with bad set points.
        EXPECT_EQ(w.CommProtectMode, c.mode);
        EXPECT_EQ(text(w.Label_CommProDisTime1), "45 Sec");
        // Reading writes nothing to the inverter.
        for (const Asked &a : link.asked)
            EXPECT_LE(a.fc, 4);
    }
    link.checkFails.clear();
    // P and Q are shown as read, with 0xFFF6 as -10. Cos phi is divided by ten and cut toward
    // zero: 0xFFF1 is -15 and shows -1%, while 950 shows 95%.
    link.setHr(25422, {80, 0xFFF6, 0xFFF1});
    run(Vde4110RescueSettingsReader(), {w.Group_VDE4110Rescue});
    EXPECT_EQ(text(w.Label_COMMProtect_SetP), "80%");
    EXPECT_EQ(text(w.Label_COMMProtect_SetQ), "-10%");
    EXPECT_EQ(text(w.Label_COMMProtect_SetCosPhi), "-1%");
    link.setHr(25424, {950});
    run(Vde4110RescueSettingsReader(), {w.Group_VDE4110Rescue});
    EXPECT_EQ(text(w.Label_COMMProtect_SetCosPhi), "95%");
    EXPECT_TRUE(blue(w.Label_COMMProtect_SetCosPhi) && blue(w.Label_CommProDisTime1));

    // Mode 7 changes no control but is kept; a bad mode reply keeps the member.
    vcl::setChecked(w.Radio_CommProtectMode_Q, true);
    link.setHr(25412, {7, 45});
    run(Vde4110RescueSettingsReader(), {w.Group_VDE4110Rescue});
    EXPECT_EQ(w.CommProtectMode, 7);
    EXPECT_TRUE(w.Radio_CommProtectMode_Q->isChecked());
    link.setHr(25412, {2, 45});
    // Request 2 is the mode read alone. Request 3 brings the same register again with the time and
    // is valid here, yet the member stays at 7, so it follows request 2.
    link.checkFails = {2};
    run(Vde4110RescueSettingsReader(), {w.Group_VDE4110Rescue});
    EXPECT_EQ(w.CommProtectMode, 7);
}

// ---- Derating flags and error-code counters

TEST_F(ServicePages, DeratingFlagsAndErrorCodes)
{
    // Listed in the order of the kinds, so index n in the checks below is kind n + 1.
    const QLabel *names[] = {w.Label_DerateRecord1, w.Label_DerateRecord2, w.Label_DerateRecord3,
                             w.Label_DerateRecord4, w.Label_DerateRecord5, w.Label_DerateRecord6,
                             w.Label_DerateRecord7, w.Label_DerateRecord8};
    for (const QLabel *l : names)
        EXPECT_EQ(vcl::fontColor(l), vcl::clSilver) << "until the first valid reply";
    struct Case {
        quint16 flags;
        quint8 redMask; // bit n-1 for kind n
    };
    // Kind n has bit n of the word, and bit 0 and bits 9 to 15 belong to no kind: 0x0001 and
    // 0xFE00 light nothing. 0x0012 has bits 1 and 4, so kinds 1 and 4 are red, which is 0x09 in
    // the mask.
    for (const Case &c : {Case{0x0001, 0x00}, Case{0x01FE, 0xFF}, Case{0xFE00, 0x00}, Case{0x0012, 0x09}}) {
        SCOPED_TRACE(c.flags);
        link.setIr(20991, {c.flags});
        run(DeratingFlagsReader(), {w.Group_DeratingRecords});
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(vcl::fontColor(names[n]), (c.redMask >> n) & 1 ? kAlarmRed : faceColour()) << n + 1;
    }
    // A bad reply marks the kinds, shown by their colour alone; the next
    // reply brings back their names with its colours.
    QStringList shownNames;
    // The names must be taken before the bad reply, because the mark overwrites them.
    for (const QLabel *l : names)
        shownNames << text(l);
    link.setIr(20991, {0x01FE});
    link.checkFails = {1};
    run(DeratingFlagsReader(), {w.Group_DeratingRecords});
    for (const QLabel *l : names) {
        EXPECT_EQ(text(l), "??") << qPrintable(l->objectName());
        EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
    }
    link.checkFails.clear();
    // The same word as before is now accepted, so the names and the colours must come back
    // together from one good read.
    run(DeratingFlagsReader(), {w.Group_DeratingRecords});
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(text(names[n]), shownNames[n]) << n + 1;
        EXPECT_EQ(vcl::fontColor(names[n]), kAlarmRed) << n + 1;
    }

    std::vector<quint16> counts(30);
    for (int k = 0; k < 30; ++k)
        counts[size_t(k)] = quint16(k + 1);
    // The last counter takes the largest word, to show that counts are unsigned. The others equal
    // their position counted from 1, so "5" in a label means the fifth register, whatever the
    // number in the label's name.
    counts[29] = 0xFFFF;
    link.setIr(1152, counts);
    run(ErrorCodeCountersReader(), {w.Group_ErrorCodes});
    EXPECT_EQ(text(w.Label_Codes_F00), "1");
    EXPECT_EQ(text(w.Label_Codes_F06), "5");
    EXPECT_EQ(text(w.Label_Codes_P11), "9");
    EXPECT_EQ(text(w.Label_Codes_E18), "16");
    EXPECT_EQ(text(w.Label_Codes_d19), "17");
    EXPECT_EQ(text(w.Label_Codes_E26), "25");
    EXPECT_EQ(text(w.Label_Codes_d40), "65535");
    // A short reply is bad: the counts, in whatever colour, show "??" in
    // red until the next reply gives them their own colour again.
    const quint32 own = vcl::fontColor(w.Label_Codes_F00);
    // The new count 3 differs from the 1 shown before, so after the recovery the label can hold
    // "3" only through a new read, not through a restored text.
    link.setIr(1152, std::vector<quint16>(30, 3));
    link.shortReplies = {1};
    run(ErrorCodeCountersReader(), {w.Group_ErrorCodes});
    EXPECT_EQ(text(w.Label_Codes_F00), "??");
    EXPECT_EQ(vcl::fontColor(w.Label_Codes_F00), vcl::clRed);
    link.shortReplies.clear();
    run(ErrorCodeCountersReader(), {w.Group_ErrorCodes});
    EXPECT_EQ(text(w.Label_Codes_F00), "3");
    EXPECT_EQ(vcl::fontColor(w.Label_Codes_F00), own);
}

} // namespace
