// The readers of the Japanese pages on the scripted link: the choice-list
// and computed texts of the user settings (the frequency rows by the coding
// of the lists in force), the set times, versions, serial numbers and model
// names, the grid state, the protection mask with its kept words, and what
// a bad reply or a value without a text leaves.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "readers/reader_activepower.h"
#include "readers/reader_japan.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>

using namespace pv;
using namespace pv::readers;
using readertest::FakeLink;

namespace {

using T = TForm_Main;

// One window and one scripted link serve a whole test, so register values, failures and painted
// labels stay in place between runs unless a test resets them.
class JapanReaders : public ::testing::Test {
protected:
    // Scripts a full set of plausible values, so that a test only has to override the registers it
    // is about.
    void SetUp() override
    {
        readertest::ShowOnlyBlocks(w, {w.Group_JapUserSet, w.Group_JapUserSet_Old, w.Group_UserSetJapan3P,
                                       w.Group_JapanSet, w.Group_JapanSet3P, w.Group_JapanVersion,
                                       w.Group_ShipmentTest, w.Group_JP_POPF, w.Group_JapanProtectSet,
                                       w.Group_AntiIslandingSetting, w.Group_Islanding2, w.Group_AntiIsland});
        // 24 words in a row from 25344, most of them list indexes rather than quantities. The
        // first word, 5, selects the OVR text "115 V"; the word at 25360, 15, selects the Q(U)
        // power factor "1.00".
        link.setHr(25344, {5, 0, 1, 7, 14, 0, 3, 5, 1, 1, 5, 15, 1, 1, 16, 5, 15, 1, 80, 300, 1, 2, 1, 0});
        link.setHr(25368, {0x0301, 2});
        link.setHr(48147, {150});
        link.setHr(44040, {7});
        link.setHr(48235, {50, 30});
        link.setHr(25374, {2});
        link.setHr(25409, {4});
        link.setHr(48135, {100});
        link.setHr(25659, {1});
        link.setHr(25376, {50});
    }
    // Runs one reader and returns its result, 0 also after a bad reply.
    int run(const ReaderDesc &d)
    {
        // Clearing the log restarts the request count, so the numbers in checkFails refer to the
        // requests of this run only.
        link.asked.clear();
        return RunReader(d, w, link, 0);
    }
    // Sets both text and colour, since these readers turn a label blue when they paint it. A label
    // still red was not painted, even if its text happened to match.
    void mark(QLabel *l)
    {
        vcl::setCaption(l, QStringLiteral("old"));
        vcl::setFontColor(l, vcl::clRed);
    }
    static bool blue(const QLabel *l) { return vcl::fontColor(l) == vcl::clBlue; }

    TForm_Main w;
    FakeLink link;
};

// One row of the table: a reader, the registers changed for it, and the label to look at
// afterwards.
struct JapanCase {
    const char *what;
    // A function rather than a descriptor, so that readers with and without an argument fit the
    // same column.
    std::function<const ReaderDesc &()> reader;
    std::vector<std::pair<int, std::vector<quint16>>> hr; // set before the read
    // A pointer to member keeps the table free of a particular window; the loop applies it to the
    // fixture's own.
    QLabel *T::*label;
    const char *shown;      // "old": left as it was
    bool blue = true;       // turned blue ("old" rows: left red)
};

// These two bind the coding argument, which gives JapanUserSettingReader the parameterless form
// the table needs.
const ReaderDesc &designed() { return JapanUserSettingReader(false); }
const ReaderDesc &extended() { return JapanUserSettingReader(true); }

// Checks one label per row. The same index can name different texts: UFR 60 Hz index 13 is 58.3 Hz
// in the designed coding and 59.5 Hz in the extended one, and index 14 is 57.0 Hz extended but
// 59.6 Hz on the older panel.
TEST_F(JapanReaders, UserSettingTextsByTheCodingInForce)
{
    const JapanCase cases[] = {
        {"OVR index", designed, {}, &T::Label_JapOVR, "115 V"},
        {"OVR outside its list", designed, {{25344, {11}}}, &T::Label_JapOVR, "old", false},
        {"UVR", designed, {}, &T::Label_JapUVR, "80 V"},
        {"OFR 60 Hz index 0, designed", designed, {{25347, {0}}}, &T::Label_JapOFR60, "60.5 Hz"},
        {"OFR 60 Hz index 0, extended", extended, {{25347, {0}}}, &T::Label_JapOFR60, "60.6 Hz"},
        {"UFR 60 Hz 13, designed", designed, {{25348, {13}}}, &T::Label_JapUFR60, "58.3 Hz"},
        {"UFR 60 Hz 13, extended", extended, {{25348, {13}}}, &T::Label_JapUFR60, "59.5 Hz"},
        {"UFR 60 Hz 14, extended", extended, {{25348, {14}}}, &T::Label_JapUFR60, "57.0 Hz"},
        {"UFR 50 Hz 10, extended", extended, {{25355, {10}}}, &T::Label_JapUFR50, "49.5 Hz"},
        {"UFR 50 Hz 11, extended", extended, {{25355, {11}}}, &T::Label_JapUFR50, "47.0 Hz"},
        {"UFR 50 Hz 11, designed", designed, {{25355, {11}}}, &T::Label_JapUFR50, "48.1 Hz"},
        {"recovery", designed, {}, &T::Label_JapRT, "300 sec"},
        {"suppression voltage", designed, {}, &T::Label_JapSuppVolt, "109 V"},
        {"passive islanding 1", designed, {}, &T::Label_JapIslandPass, "ON"},
        {"passive islanding 2", designed, {{25352, {2}}}, &T::Label_JapIslandPass, "OFF"},
        {"level", designed, {}, &T::Label_JapSupLevel, "50 %"},
        {"in or out door", designed, {}, &T::Label_JapInOutDoor, "Out-door"},
        {"constant power factor", designed, {}, &T::Label_JapConstPF, "Ind 0.95"},
        {"Q(U)/P(U)", designed, {}, &T::Label_JapQU_PU, "106.0/109.0V"},
        {"Q(U) power factor 0", designed, {{25360, {0}}}, &T::Label_JapQU_PF, "0.85"},
        {"Q(U) power factor 15", designed, {}, &T::Label_JapQU_PF, "1.00"},
        {"output control", designed, {{25361, {2}}}, &T::Label_JapPMM, "Rated"},
        {"adjustment", designed, {}, &T::Label_JapAPP, "80 %"},
        {"time", designed, {}, &T::Label_JapAPS, "300"},
        {"active islanding", designed, {}, &T::Label_JapActiveIslanding, "Gain A"},
        {"RPR standby", designed, {}, &T::Label_JapRPRStandbyTime, "2400"},
        {"UFR set time 150", designed, {}, &T::Label_JapUFRDelayTime, "1.5 sec"},
        {"UFR set time 120", designed, {{48147, {120}}}, &T::Label_JapUFRDelayTime, "120??"},
        {"OVR set time alone 3", designed, {{25346, {3}}}, &T::Label_JapanOVR_SetTime, "2.0 sec"},
        {"OVR set time in the block 3", designed, {{25346, {3}}}, &T::Label_JapVST, "2.0 sec"},
        {"OVR set time alone 4", designed, {{25346, {4}}}, &T::Label_JapanOVR_SetTime, "4??"},
        {"OVR set time in the block 4", designed, {{25346, {4}}}, &T::Label_JapVST, "old", false},
        {"backflow low byte 1", designed, {}, &T::Label_JapanCurrBackflowProtect, "ON"},
        {"load following 2", designed, {}, &T::Label_JapanTraceLoad, "OFF"},
        {"feedback gain", designed, {}, &T::Label_JapanFreqFBGain, "50"},
        {"backup supply", designed, {}, &T::Label_JapanStandaloneOperation, "內部切替器"},
        {"stand-alone to grid", designed, {}, &T::Label_JapanStandaloneLineSet, "內部切替器"},
        {"backup supply 1", designed, {{25374, {1}}}, &T::Label_JapanStandaloneOperation, "old", false},
        {"automatic switch", designed, {}, &T::Label_JapanStandaloneAutoSwitch, "自動切替"},
        {"UVR set time", designed, {}, &T::Label_JapanUVR_SetTime, "1.0 sec"},
        {"devices", designed, {}, &T::Label_Hybrid_System_Device_Setting, "PV+BS"},
        {"device ID", designed, {}, &T::Label_JapIDsetting, "7"},
        {"older OFR 60 Hz 0", JapanUserSettingOldReader, {{25347, {0}}}, &T::Label_JapOFR60_Old, "60.6 Hz"},
        {"older UFR 60 Hz 14", JapanUserSettingOldReader, {{25348, {14}}}, &T::Label_JapUFR60_Old, "59.6 Hz"},
        {"older Q(U)/P(U)", JapanUserSettingOldReader, {}, &T::Label_JapQU_PU_Old, "Index5"},
        {"older device ID", JapanUserSettingOldReader, {}, &T::Label_JapIDsetting_Old, "7"},
        {"re-paralleling 50", JapanPopfReader, {}, &T::Label_JP_POPF, "0.50 Hz"},
        {"re-paralleling 0", JapanPopfReader, {{25376, {0}}}, &T::Label_JP_POPF, "OFF"},
        {"anti-islanding gain", AntiIslandingSettingReader, {}, &T::Label_JapanFreqFBGain1, "50 %"},
    };
    for (const JapanCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Holds the words a row overwrites. They are put back at the end of the row, so each row
        // starts from the SetUp values whatever its order in the table.
        std::map<int, quint16> saved;
        for (const auto &[reg, words] : c.hr)
            for (size_t k = 0; k < words.size(); ++k) {
                saved[reg + int(k)] = link.hr[reg + int(k)];
                link.hr[reg + int(k)] = words[k];
            }
        // Marking has to come before the run: several rows share a label, and an earlier row's
        // blue text would otherwise hide a reader that painted nothing.
        mark(w.*c.label);
        EXPECT_EQ(run(c.reader()), 0);
        // Some expected texts are Chinese, so the literals are converted as UTF-8.
        EXPECT_EQ(vcl::caption(w.*c.label), QString::fromUtf8(c.shown));
        EXPECT_EQ(blue(w.*c.label), c.blue);
        for (const auto &[reg, v] : saved)
            link.hr[reg] = v;
    }
}

// Mode 3 decodes the extended coding; a value naming no variant keeps the
// coding of the variant in force, so the lists and the values never part.
TEST_F(JapanReaders, TheCycleModePicksTheCoding)
{
    // At this point the designed lists are in force, so mode 5, which names no variant, answers
    // false.
    EXPECT_FALSE(JapanExtendedCoding(w, 0));
    EXPECT_TRUE(JapanExtendedCoding(w, 3));
    EXPECT_FALSE(JapanExtendedCoding(w, 5));
    // Puts the extended lists in force, which turns the answer for mode 5 to true although the
    // mode itself is the same.
    ApplyOption(w, OptionApplier::JapanUserSettingMode, 3);
    EXPECT_TRUE(JapanExtendedCoding(w, 5));
    // Mode 10 stays false with the extended lists in force, so it selects the designed coding
    // itself and is not treated as an unknown value.
    EXPECT_FALSE(JapanExtendedCoding(w, 10));
}

// When the block reply is bad, the reader leaves the block's labels alone and does not ask for the
// UFR set time at 48147, but it carries on with its later requests.
TEST_F(JapanReaders, ABadFirstReplySkipsTheBlockAndItsSetTime)
{
    mark(w.Label_JapOVR);
    mark(w.Label_JapUFRDelayTime);
    // Emptied first, so that the "Korvo" found afterwards must have been set by this run, despite
    // the bad block reply.
    vcl::setCaption(w.Label_InvProtocol, QString());
    link.checkFails = {1};
    EXPECT_EQ(run(designed()), 0);
    EXPECT_EQ(vcl::caption(w.Label_InvProtocol), "Korvo");
    EXPECT_EQ(vcl::caption(w.Label_JapOVR), "old");
    EXPECT_FALSE(blue(w.Label_JapOVR));
    EXPECT_FALSE(blue(w.Label_JapUFRDelayTime));
    for (const readertest::Asked &a : link.reads())
        EXPECT_NE(a.reg, 48147);
    // The device ID comes from a later request, which shows that the reader did not stop at the
    // failure.
    EXPECT_EQ(vcl::caption(w.Label_JapIDsetting), "7");
    // The older panel ends at once.
    link.checkFails = {1};
    // Still 0: ending early after a bad reply is not reported as a transport failure.
    EXPECT_EQ(run(JapanUserSettingOldReader()), 0);
    EXPECT_EQ(link.asked.size(), 1u);
}

// Covers the scaling of the three-phase page. Voltages are in tenths (2500 is 250.0 V),
// frequencies and switch-off times in hundredths (5850 is 58.50 Hz, 100 is 1.00 Sec).
TEST_F(JapanReaders, ThreePhaseRows)
{
    link.coils[24641] = true;
    link.coils[24642] = false;
    link.coils[24576] = true;
    link.setHr(33648, {0x1005});
    link.setHr(48154, {150, 0, 0, 0, 0x0002, 0, 0, 30, 0, 2});
    link.setHr(25411, {0});
    link.setHr(33552, {2500, 100, 0, 800, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6100, 100, 0, 5850, 200});
    // The last word is a signed 16-bit value: 65535 reads as -1 and shows "-1 %".
    link.setHr(797, {46, 1, 65535});
    link.setHr(48514, {30});
    link.setHr(33616, {8});
    // Start voltage in tenths, power factor in hundredths, and the level in the fourth word as a
    // plain percentage: 1070 gives 107.0 V, 95 gives 0.95 and 80 gives 80%.
    link.setHr(48790, {1070, 95, 1090, 80});
    // 65531 is -5 as a signed word. The sign becomes the prefix and the rest is hundredths, hence
    // "Cap 0.05".
    link.setHr(48769, {65531});
    EXPECT_EQ(run(JapanUserSet3PReader()), 0);
    const std::pair<QLabel *, const char *> shown[] = {
        {w.Label_Japan3P_RunST_Mode, "能動方式"},      {w.Label_Japan3P_ReclosureTime, "1 sec"},
        {w.Label_Japan3P_InvID, "2"},                 {w.Label_Japan3P_UHighOff, "250.0 V"},
        {w.Label_Japan3P_UHighOffTime, "1.00 Sec"},   {w.Label_Japan3P_FLowOff, "58.50 Hz"},
        {w.Label_Japan3P_ActivePowerMode, "Enable"},  {w.Label_Japan3P_PowerManage, "-1 %"},
        {w.Label_Japan3P_PowerManageTime, "30 sec"},  {w.Label_Japan3P_VoltageSuppressionMode, "系統電圧上昇抑"},
        {w.Label_Japan3P_ReactiveStartVoltage, "107.0 V"}, {w.Label_Japan3P_ReactivePF, "0.95"},
        {w.Label_Japan3P_SuppressLevel, "80%"},       {w.Label_Japan3P_PowerSuppress, "Cap 0.05"},
    };
    // The object name is added to both checks because a failure inside this loop would not
    // otherwise say which label it concerns.
    for (const auto &[label, text] : shown) {
        EXPECT_EQ(vcl::caption(label), QString::fromUtf8(text)) << qPrintable(label->objectName());
        EXPECT_TRUE(blue(label)) << qPrintable(label->objectName());
    }
    EXPECT_TRUE(w.Radio_Japan3P_InsulationON->isChecked());
    EXPECT_TRUE(w.Radio_Japan3P_GroundCurrentOFF->isChecked());
    EXPECT_TRUE(w.Radio_Japan3P_RemoteON->isChecked());
    EXPECT_TRUE(w.Radio_Japan3P_GridLockON->isChecked());
    EXPECT_TRUE(w.Radio_Japan3P_Country60Hz->isChecked());
    EXPECT_FALSE(w.Btn_Japan3P_GridUnlock->isEnabled());
    // Zero is the edge between the two prefixes and falls on the "Ind" side. The other registers
    // keep their values from the first run.
    link.setHr(48769, {0});
    run(JapanUserSet3PReader());
    EXPECT_EQ(vcl::caption(w.Label_Japan3P_PowerSuppress), "Ind 0.00");
}

// Identity texts: revisions, model names cut at 13 characters or a zero
// byte, the filtered and the plain serial number.
TEST_F(JapanReaders, VersionsSerialNumbersAndModelNames)
{
    // A revision word holds the major number in its high byte and the minor in its low byte,
    // printed in decimal with two digits: 0x0117 is 1 and 23, so "V1.23", and 0x0105 is "V1.05".
    std::vector<quint16> identity(20, 0);
    identity[0] = 0x0117;
    identity[2] = 0x0105;
    // "AB c1 2" then zero bytes, a lower-case letter and a blank among them.
    const char serial[14] = {'A', 'B', ' ', 'c', '1', 0, '2', 'Z', 0, 0, 'x', '9', 0, 0};
    // Packs two characters into each word, the first in the high byte, from word 12 on. The cast
    // to quint8 keeps a negative char from spreading its sign bits over the upper byte.
    for (int k = 0; k < 7; ++k)
        identity[size_t(12 + k)] = quint16(quint8(serial[2 * k]) << 8 | quint8(serial[2 * k + 1]));
    link.setIr(40963, identity);
    link.setHr(44032, {0x4142, 0x4344, 0x4546, 0x4748, 0x494A, 0x4B4C, 0x4D4E, 0x4F50}); // 16 letters
    link.setHr(25665, {0x0203});
    link.setIr(1615, {0x0100});
    EXPECT_EQ(run(JapanVersionReader()), 0);
    EXPECT_EQ(vcl::caption(w.Label_JapanVersionCOM), "V1.23");
    EXPECT_EQ(vcl::caption(w.Label_JapanVersionDSP), "V1.05");
    // The filter keeps digits and capital letters and drops the rest. It does not stop at a zero
    // byte, so the Z and the 9 behind the zeros still appear.
    EXPECT_EQ(vcl::caption(w.Label_Japan1P_SN), "AB12Z9");
    // Sixteen letters, A to P, are sent and the name ends at M, the thirteenth.
    EXPECT_EQ(vcl::caption(w.Label_Japan1P_MN), "ABCDEFGHIJKLM");
    link.setHr(44032, {0x4A50, 0x5834, 0x4B36, 0x2D31, 0, 0, 0, 0}); // "JPX4K6-1" and zeros
    // 40975 is 40963 + 12, the same place the serial number had inside the identity block above.
    link.setIr(40975, {0x4A34, 0x366B, 0x3150, 0, 0, 0, 0});        // "J46k1P" then zeros
    EXPECT_EQ(run(JapanSetReader()), 0);
    EXPECT_EQ(vcl::caption(w.Label_ModelName), "JPX4K6-1");
    EXPECT_EQ(vcl::caption(w.Label_ModelName2), "JPX4K6-1");
    // This label takes the plain serial number: the lower-case k survives, which the filter would
    // have dropped.
    EXPECT_EQ(vcl::caption(w.Label_KorvoSN), "J46k1P");
    // No serial character at all: an empty label.
    link.setIr(40963, std::vector<quint16>(20, 0x6161));
    // 0x6161 is "aa" in each word, so the filter leaves nothing over.
    run(JapanSet3PReader());
    EXPECT_EQ(vcl::caption(w.Label_InvSN3), "");
}

TEST_F(JapanReaders, GridStateOfTheTwoCoils)
{
    struct State {
        bool c24576, c24577;
        std::set<int> bad; // requests (1-based) with a bad reply
        const char *shown;
    };
    // The two grid-state reads are the 15th and 16th requests.
    const State states[] = {
        {true, true, {}, "Stand alone"}, {false, true, {}, "Stop"}, {true, false, {}, "On Grid"},
        {true, false, {15}, "??"},       {true, true, {16}, "??"},
    };
    for (const State &s : states) {
        SCOPED_TRACE(s.shown);
        link.coils[24576] = s.c24576;
        link.coils[24577] = s.c24577;
        // Assigned for each state, also when empty, so a failure set for one row does not reach
        // the next.
        link.checkFails = s.bad;
        EXPECT_EQ(run(JapanSetReader()), 0);
        EXPECT_EQ(vcl::caption(w.Label_JapanState), QString::fromUtf8(s.shown));
    }
    // The last state left request 16 failing, so the set is emptied before the countdown is
    // tested.
    link.checkFails.clear();
    // The countdown is unsigned: 65535 shows as it is and not as -1, unlike the power value on the
    // three-phase page.
    link.setIr(1049, {65535});
    run(JapanSetReader());
    EXPECT_EQ(vcl::caption(w.Label_JapanCountdown), "65535 s");
}

// 0x0013: both islanding bits and the line-to-line OVR.
TEST_F(JapanReaders, TheMaskSelectsItsRadiosAndIsKept)
{
    link.setHr(33648, {0x0013});
    link.setHr(33658, {0x0004});
    link.setHr(33659, {2});
    link.setHr(25366, {3});
    link.setHr(25356, {0});
    link.coils[24617] = true;
    link.setHr(33595, {5920});
    EXPECT_EQ(run(JapanProtectMaskReader()), 0);
    // Both mask words are kept whole in the window, not just as the radios they select.
    EXPECT_EQ(w.ProtectMaskWord1, 0x0013);
    EXPECT_EQ(w.ProtectMaskWord2, 0x0004);
    for (QRadioButton *r : {w.Radio_JapanAntiActiveON, w.Radio_JapanAntiPassiveON, w.Radio_JapanL1L2OVRON,
                            w.Radio_JapanInherentOFF, w.Radio_JapanLNOVROFF, w.Radio_BrenloBatteryStandyOFF,
                            w.Radio_JapanFlicker2_SWON, w.Radio_JapanFlicker1_SWOFF, w.Radio_JapanInitAction3,
                            w.Radio_JapanGroundFaultOn, w.Radio_JapanRCMUOff, w.Radio_JapanThermalProtectOn})
        EXPECT_TRUE(r->isChecked()) << qPrintable(r->objectName());
    // The power limit is shown unscaled and without a unit.
    EXPECT_EQ(vcl::caption(w.Label_JapanProtect_UserPowerLimit), "5920");
    run(Islanding2Reader());
    run(AntiIslandReader());
    EXPECT_EQ(vcl::caption(w.Label_IslandingMode2), "Active + Passive");
    EXPECT_EQ(vcl::caption(w.Label_AntiIslandMode), "ON");
    // A bad reply to the mask keeps the earlier word.
    link.setHr(33648, {0x1005});
    // The mask is the reader's first request, so failing number 1 spoils exactly that word.
    link.checkFails = {1};
    run(JapanProtectMaskReader());
    EXPECT_EQ(w.ProtectMaskWord1, 0x0013);
    link.checkFails.clear();
    // With a good reply the new word replaces the old one in full, which shows that only the bad
    // reply had held it back.
    run(JapanProtectMaskReader());
    EXPECT_EQ(w.ProtectMaskWord1, 0x1005);
}

} // namespace
