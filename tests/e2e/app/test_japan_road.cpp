// The Japanese pages against simulated Japanese inverters on the serial
// bus and on the Wi-Fi link: a list index, an index with an offset, a scaled three-phase edit, a
// coil radio pair, the grid-lock bit commands, the re-paralleling
// frequency, the variant E coding, and the protection mask, whose radios
// change one bit of the word the inverter holds when the command runs.

#include "e2e/app/road.h"
#include "support/simfault.h"

#include "designer/optionappliers.h"
#include "forms/logviews.h"
#include "platform/clock.h"
#include "readers/reader_activepower.h"
#include "readers/reader_hybrid.h"
#include "readers/reader_japan.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace pv;
using namespace roadtest;

namespace {

// Sends Japanese settings from their controls to a simulated inverter and checks the words written
// and the controls repainted from them. The fixtures choose the data file, the visible groups, the
// readers and a few prepared registers, and a virtual transport() lets the same leg tables run
// over Wi-Fi. HR 33648 gets the most attention: its command reads the word, changes it and writes
// it back, so tests alter the word behind the window, spoil that read or select broadcast.
// Expected words and texts depend on the prepared registers and on the order of the legs.
int readUserSetting(TForm_Main &w, Modbus &link, quint8 stop)
{
    // The mode is taken from the window at each read, so a test can switch the variant after SetUp
    // and the next pass follows it.
    return readers::ReadJapanUserSetting(w, link, w.JapanUserSettingMode, stop);
}

class JapanRoad : public Road {
public:
    void SetUp() override
    {
        using namespace readers;
        // The lambda prepares registers whose starting values the tables rely on, and transport()
        // is asked here, in SetUp, where the override of a derived fixture already applies.
        open("inverter-japan-1p.txt", 1, 1,
             {w.Group_JapUserSet, w.Group_JapanProtectSet, w.Group_JP_POPF, w.Group_JapanSet, w.Group_AntiIsland},
             [this] {
                 sim.setValue(dev, pvsim::Space::Holding, 25344, 0); // OVR 110 V
                 sim.setValue(dev, pvsim::Space::Holding, 25376, 0); // re-paralleling OFF
                 // 0x1005 is 4101, with bits 0, 2 and 12 set. The mask words expected below are
                 // worked out from it.
                 sim.setValue(dev, pvsim::Space::Holding, 33648, 0x1005);
             },
             transport());
        readers = {readUserSetting, ReadJapanProtectMask, ReadJapanPopf, ReadJapanSet, ReadAntiIsland};
    }
    virtual Transport transport() const { return Transport::Serial; }
    // A register the simulator does not hold reads as 0, which fails the comparisons made with it,
    // as they expect nonzero words.
    quint16 hr(int reg) { return sim.value(dev, pvsim::Space::Holding, reg).value_or(0); }
    void eachRowKindTravels();
};

// Changes nothing but the link, so the serial run's expected writes, codes and texts apply
// unchanged.
class JapanRoadOnWifi : public JapanRoad {
    Transport transport() const override { return Transport::Wifi; }
};

class Japan3PRoad : public Road {
public:
    void SetUp() override
    {
        using namespace readers;
        // The mask word is prepared here as well, because the islanding combo box changes bits in
        // the same HR 33648.
        open("inverter-japan-3p.txt", 1, 1, {w.Group_UserSetJapan3P},
             [this] { sim.setValue(dev, pvsim::Space::Holding, 33648, 0x1005); }, transport());
        readers = {ReadJapanUserSet3P};
    }
    virtual Transport transport() const { return Transport::Serial; }
    void eachRowKindTravels();
};

class Japan3PRoadOnWifi : public Japan3PRoad {
    Transport transport() const override { return Transport::Wifi; }
};

void JapanRoad::eachRowKindTravels()
{
    using T = Road;
    // The rows differ in how an item becomes a number. Item 5 of the voltage list is sent as 5,
    // item 0 of the switch list as 3 because of its offset, and item 3 of the delay list as 200
    // hundredths, shown as "2.0 sec". For the mask, switching the active method off clears bit 0:
    // 4101 becomes 4100.
    const Leg legs[] = {
        chooseLeg("list index", w.Combo_JapOVR, 5, 6, {"HR 25344 := 5"}, w.Label_JapOVR, "115 V"),
        chooseLeg("index plus offset", w.Combo_JapanStandaloneAutoSwitch, 0, 6, {"HR 25409 := 3"},
                  w.Label_JapanStandaloneAutoSwitch, "手動切替"),
        chooseLeg("set time in hundredths", w.Combo_JapUFRDelayTime, 3, 6, {"HR 48147 := 200"},
                  w.Label_JapUFRDelayTime, "2.0 sec"),
        chooseLeg("re-paralleling frequency", w.Combo_JP_POPF, 5, 6, {"HR 25376 := 50"}, w.Label_JP_POPF, "0.50 Hz"),
        {"typed number", [](T &t) { usertest::TypeEnter(t.w.Edit_JapAPP, "75"); }, 6, {"HR 25362 := 75"},
         [](T &t) { return t.w.Label_JapAPP; }, [](T &t) { return t.w.Label_JapAPP->text(); }, "75 %"},
        pressLeg("coil radio", w.Radio_StartOFF, 5, "coil 24576 := OFF", w.Radio_StartON, false),
        pressLeg("coil radio back", w.Radio_StartON, 5, "coil 24576 := ON", w.Radio_StartOFF, false),
        // The mask word read as the command runs, one bit changed, then the
        // settling wait of the protection commands.
        {"mask bit off", [](T &t) { usertest::Press(t.w.Radio_JapanAntiActiveOFF); }, 6500,
         {"read HR 33648 x1", "HR 33648 := 4100"}, nullptr,
         [](T &t) { return checkedOf(t.w.Radio_JapanAntiActiveOFF) + ", " + checkedOf(t.w.Radio_JapanInherentON); },
         "Radio_JapanAntiActiveOFF checked, Radio_JapanInherentON checked"},
        {"mask bit on a word changed behind the console's back",
         [](T &t) {
             // The word becomes 0x1105 after the window last read it. Setting bit 4 on the fresh
             // word gives 0x1115, or 4373; working from the window's older 0x1004 would give 4116
             // and lose the bits changed meanwhile.
             t.sim.setValue(t.dev, pvsim::Space::Holding, 33648, 0x1105);
             usertest::Press(t.w.Radio_JapanL1L2OVRON);
         },
         6500, {"read HR 33648 x1", "HR 33648 := 4373"}, nullptr,
         [](T &t) { return checkedOf(t.w.Radio_JapanL1L2OVRON) + ", " + checkedOf(t.w.Radio_JapanLNOVRON); },
         "Radio_JapanL1L2OVRON checked, Radio_JapanLNOVRON checked"},
        pressLeg("protection setting", w.Radio_JapanRCMUOff, 6500, "HR 25356 := 0", w.Radio_JapanRCMUOn, false),
    };
    travel(legs);
    // The window's own copy ends on the word from the second mask leg, as the protection setting
    // after it writes another register.
    EXPECT_EQ(w.ProtectMaskWord1, 0x1115);
}

TEST_F(JapanRoad, EachRowKindTravelsToTheInverterAndBack)
{
    eachRowKindTravels();
}

TEST_F(JapanRoadOnWifi, EachRowKindTravelsToTheInverterAndBack)
{
    eachRowKindTravels();
}

// Profile option 3 shows variant E: its lists code the frequency rows.
TEST_F(JapanRoad, VariantEWritesAndShowsItsOwnCoding)
{
    ApplyOption(w, OptionApplier::JapanUserSettingMode, 3);
    // Set separately because the reader takes its variant from this field; without it the pass
    // could decode the registers by another variant's coding.
    w.JapanUserSettingMode = 3;
    // Item 0 is written as plain 0, and the label must turn it back into 60.6 Hz. The item's own
    // text is part of the result, so list and label are checked against each other.
    const Leg legs[] = {
        {"OFR 60 Hz first item", [](Road &t) { choose(t.w.Combo_JapOFR60, 0); }, 6, {"HR 25347 := 0"},
         [](Road &t) { return t.w.Label_JapOFR60; },
         [](Road &t) { return t.w.Combo_JapOFR60->itemText(0) + ": " + t.w.Label_JapOFR60->text() + ", " +
                              t.w.Label_JapUFR60->text(); },
         "60.6: 60.6 Hz, 57.0 Hz"},
    };
    travel(legs);
}

// The mask write's order on the wire and in time: the read, the write,
// 500 ms; no pass that shows the result queues anything.
TEST_F(JapanRoad, TheMaskCommandWaitsAfterItsWrite)
{
    int writeFrame = -1;
    run([](int) {},
        [&](int pass) {
            if (pass == 1) {
                mark();
                // The frame number is worked out before the press, from the frames already seen.
                // If another frame came between, the wait would be looked for after the wrong one.
                writeFrame = clk.framesSeen() + 2; // the read, then the write
                usertest::Press(w.Radio_JapanAntiActiveOFF);
            }
            // Pass 1 makes the input and pass 2 is the one that shows its result, so the run ends
            // there.
            return pass < 2;
        });
    EXPECT_EQ(hr(33648), 0x1004);
    bool waited = false;
    // The wait is searched for by frame number and length, not by position, since the clock's list
    // may hold other waits too.
    for (const auto &wait : clk.waits)
        waited = waited || (wait.afterFrames == writeFrame && wait.ms == 500);
    EXPECT_TRUE(waited);
}

// The next read of the mask word spoilt.
pvsim::Fault onTheMaskRead(pvsim::FaultKind kind)
{
    // Holding-register reads alone are hit, and just once, so the passes that follow can read the
    // mask again.
    return testsupport::SpoilOnce(kind, 3, 33648);
}

// A read that brings no word writes nothing of the mask and says so once.
void expectNoMaskWriteAfter(JapanRoad &t, pvsim::FaultKind kind)
{
    // The fault is added right before the press. It is spent on the first matching read, which has
    // to be the command's own for the test to mean anything.
    const QStringList writes = t.writesAfter([&] {
        t.sim.addFault(onTheMaskRead(kind));
        usertest::Press(t.w.Radio_JapanAntiPassiveON);
    });
    EXPECT_EQ(writes, QStringList());
    // Checks the register as well as the list of writes, so a changed mask is noticed in either
    // place.
    EXPECT_EQ(t.hr(33648), 0x1005);
    // The count is exact: a second line would mean that the failure was reported twice.
    EXPECT_EQ(t.w.List_Event->toPlainText().count("HR 33648 not read"), 1) << qPrintable(t.w.List_Event->toPlainText());
    EXPECT_TRUE(t.w.StatusBar->panelText(10).contains("HR 33648 not read")) << qPrintable(t.w.StatusBar->panelText(10));
}

TEST_F(JapanRoad, AnExceptionToTheMaskReadWritesNothing)
{
    expectNoMaskWriteAfter(*this, pvsim::FaultKind::Exception);
}

// No reply frame arrives in this case, so the command has to give up by itself instead of reacting
// to an error answer.
TEST_F(JapanRoad, SilenceToTheMaskReadWritesNothing)
{
    expectNoMaskWriteAfter(*this, pvsim::FaultKind::NoReply);
}

// "Broadcast": the mask was read from the selected inverter, so nothing is
// written and the user is told.
TEST_F(JapanRoad, MasksGoToTheSelectedInverterOnly)
{
    // Broadcast is selected before the press, so the command already finds it set.
    vcl::setChecked(w.Radio_CmdBroadcast, true);
    EXPECT_EQ(writesAfter([&] { usertest::Press(w.Radio_JapanAntiActiveOFF); }), QStringList());
    EXPECT_TRUE(w.List_Event->toPlainText().contains("selected inverter only"));
}

TEST_F(JapanRoad, BadInputWritesNothing)
{
    struct Bad {
        std::function<void(Road &)> act;
        const char *message;
    };
    // The range cases sit one step outside the limits: 101 for 0 to 100, 0 and 33 for 1 to 32, and
    // -1 and 5921 for 0 to 5920. "-1" is still a whole number and so gets the range message, while
    // "ab" and the empty text get messages of their own.
    const Bad bad[] = {
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapAPP, "101"); }, "Please input 0~100"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapIDsetting, "0"); }, "Please input 1~32"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapIDsetting, "33"); }, "Please input 1~32"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapanProtect_UserPowerLimit, "5921"); }, "Please input 0~5920"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapanProtect_UserPowerLimit, "-1"); }, "Please input 0~5920"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapanFreqFBGain, "ab"); }, "'ab' is not a valid whole number"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_JapanMaxInjReactivePow, ""); }, "Please input a value"},
    };
    // The seven inputs are made back to back in one go, so a single command slipping through would
    // already make the list nonempty.
    EXPECT_EQ(writesAfter([&] {
                  for (const Bad &b : bad)
                      b.act(*this);
              }),
              QStringList());
    QStringList expected;
    for (const Bad &b : bad)
        expected << QString::fromUtf8(b.message);
    // Comparing the whole list checks the order as well, and that no input brings up two messages.
    EXPECT_EQ(dialogs.texts(), expected);
}

void Japan3PRoad::eachRowKindTravels()
{
    using T = Road;
    // The edit is sent in tenths: 250 becomes 2500 and is shown as "250.0 V". The grid-lock
    // commands name bit 1, and the top bit says whether to set it: 2 for off, 32770 (0x8002) for
    // on. Item 2 of the islanding list turns 0x1005 into 0x1006, so bit 0 goes off, bit 1 goes on,
    // and bits 2 and 12 stay.
    const Leg legs[] = {
        {"scaled edit", [](T &t) { usertest::TypeEnter(t.w.Edit_Japan3P_UHighOff, "250"); }, 6, {"HR 33552 := 2500"},
         [](T &t) { return t.w.Label_Japan3P_UHighOff; }, [](T &t) { return t.w.Label_Japan3P_UHighOff->text(); },
         "250.0 V"},
        pressLeg("grid lock off", w.Radio_Japan3P_GridLockOFF, 6, "HR 48158 := 2", w.Radio_Japan3P_GridLockON,
                 false),
        pressLeg("grid lock on", w.Radio_Japan3P_GridLockON, 6, "HR 48158 := 32770", w.Radio_Japan3P_GridLockOFF,
                 false),
        pressLeg("coil radio", w.Radio_Japan3P_GroundCurrentON, 5, "coil 24642 := ON",
                 w.Radio_Japan3P_GroundCurrentOFF, false),
        chooseLeg("islanding methods keep the other bits", w.Combo_Japan3P_RunST_Mode, 2, 648,
                  {"read HR 33648 x1", "HR 33648 := 4102"}, w.Label_Japan3P_RunST_Mode, "受動方式"),
        pressLeg("country", w.Radio_Japan3P_Country50Hz, 6, "HR 797 := 45", w.Radio_Japan3P_Country60Hz, false),
    };
    travel(legs);
}

TEST_F(Japan3PRoad, EachRowKindTravelsToTheInverterAndBack)
{
    eachRowKindTravels();
}

TEST_F(Japan3PRoadOnWifi, EachRowKindTravelsToTheInverterAndBack)
{
    eachRowKindTravels();
}

// The reverse-power relay inputs: bit commands on each input's flags word
// that the radios read back, the reconnect time, and the lock release.
class JapanRprRoad : public Road {
public:
    void SetUp() override
    {
        // Input 2 locked (bit 4), the grid lock free (bit 0).
        open("inverter-japan-3p.txt", 1, 1, {w.Group_RPR_OVGR},
             [this] { sim.setValue(dev, pvsim::Space::Holding, 25411, 0x0011); });
        readers = {readers::ReadRprOvgr};
    }
};

TEST_F(JapanRprRoad, EachRowTravelsToTheInverterAndBack)
{
    using T = Road;
    // The flag commands carry a bit and, in the top bit, its new state: 1 disables input 1 and
    // 32769 (0x8001) enables it, while 4 and 32772 (0x8004) switch the reconnect mode of input 2.
    // The second radio of a leg belongs to another setting in the same flags and must remain
    // checked. The release sends 32784, which is 0x8010 and so names bit 4, the lock prepared in
    // SetUp.
    const Leg legs[] = {
        pressLeg("input 1 disabled", w.Radio_RPR1Disabled, 6, "HR 52672 := 1", w.Radio_RPR1NormalOpen, true),
        pressLeg("input 1 enabled", w.Radio_RPR1Enabled, 6, "HR 52672 := 32769", w.Radio_RPR1NormalOpen, true),
        pressLeg("input 1 normally closed", w.Radio_RPR1NormalClose, 6, "HR 52672 := 2", w.Radio_RPR1Enabled, true),
        pressLeg("input 2 automatic", w.Radio_RPR2ReconnectAuto, 6, "HR 52675 := 4", w.Radio_RPR2NormalOpen, true),
        pressLeg("input 2 manual", w.Radio_RPR2ReconnectManual, 6, "HR 52675 := 32772", w.Radio_RPR2NormalOpen,
                 true),
        {"reconnect time", [](T &t) { usertest::TypeEnter(t.w.Edit_RPR1ReconnectTime, "120"); }, 6,
         {"HR 52673 := 120"}, [](T &t) { return t.w.Label_RPR1ReconnectTime; },
         [](T &t) { return t.w.Label_RPR1ReconnectTime->text(); }, "120 sec"},
        {"input 2 released", [](T &t) { usertest::Press(t.w.Btn_RPR2TrigUnlock); }, 6, {"HR 25411 := 32784"},
         nullptr, [](T &t) { return t.w.Label_RPR1Status->text() + ", " + t.w.Label_RPR2Status->text(); },
         "ノーマル, ノーマル"},
    };
    travel(legs);
}

// Code 648 after a read that failed writes nothing either.
TEST_F(Japan3PRoad, AFailedReadBefore648WritesNothing)
{
    // The fault for the mask read fits here too, because code 648 reads the same register before
    // changing its islanding bits.
    const QStringList writes = writesAfter([&] {
        sim.addFault(onTheMaskRead(pvsim::FaultKind::Exception));
        choose(w.Combo_Japan3P_RunST_Mode, 1);
    });
    EXPECT_EQ(writes, QStringList());
    EXPECT_TRUE(w.StatusBar->panelText(10).contains("HR 33648 not read")) << qPrintable(w.StatusBar->panelText(10));
}

} // namespace
