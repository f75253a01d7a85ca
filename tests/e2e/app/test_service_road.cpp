// The service pages and the grid-support switches against the simulated
// inverter on the serial bus: a control used at the end of a pass, what it
// queued, the writes and waits the inverter saw in the next pass, the label
// red until then and blue with its text after that pass's readers; passes
// without a user action write nothing, and the radios the readers set queue
// nothing.

#include "e2e/app/road.h"

#include "readers/reader_activepower.h"
#include "readers/reader_protectioninfo.h"
#include "readers/reader_servicepages.h"
#include "readers/reader_status.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace pv;
using namespace roadtest;

namespace {

// The single-phase inverter at ID 1, 9600 baud, with the service blocks.
class ServiceRoad : public Road {
public:
    // Runs before each test of this fixture. Both tables below count on what it sets up: the
    // register blocks their controls belong to are open, the fan word has a known value, and the
    // readers that repaint the labels are registered.
    void SetUp() override
    {
        // The callback gives register 807 a known start. 0x0050 is 80 with bit 15 clear, so the
        // "fan test on" leg can expect 32848, which is 32768 + 80: the test bit is added and the
        // duty kept. With another start value that number and the "80" in its label would not
        // match.
        open("inverter-1p.txt", 1, 1,
             {w.Group_EnterService, w.Group_MPPTSwitch, w.Group_Factory, w.Group_VDE4110Rescue, w.Group_FanTest,
              w.Group_FanNoiseCtrl, w.Group_FanCleanMode, w.Group_ShadowMPPT, w.Group_MaxApparentPowerK340TR,
              w.Group_PLC_Setting, w.Group_RideThroughCheck, w.Group_DarkCurrent, w.Group_ARCTest,
              w.Group_DC_SwitchState, w.Group_RapidShutdown, w.Group_DryContact, w.Group_AntiPid,
              w.Group_Islanding2, w.Group_AntiIsland},
             [this] { sim.setValue(dev, pvsim::Space::Holding, 807, 0x0050); }); // fan duty 80, test off
        using namespace readers;
        // A leg ends on text that one of these readers paints after the write. A control added to
        // the tables therefore needs its block's reader in this list as well as its group in the
        // call above, or its label has nothing to turn it blue again.
        readers = {ReadEnterService, ReadMpptSwitch, ReadFactory, ReadVde4110RescueMode, ReadVde4110RescueSettings,
                   ReadFanTest, ReadFanNoiseCtrl, ReadFanCleanMode, ReadShadowMppt, ReadMaxApparentPower,
                   ReadPlcSetting, ReadRideThrough, ReadDarkCurrent, ReadArcTest, ReadDcSwitchState,
                   ReadRapidShutdown, ReadDryContact, ReadAntiPid, ReadIslanding2, ReadAntiIsland};
    }
};

// Covers the different shapes a command can take: a plain register write, a coil, a word with bit
// 15 as a flag, a read before the write, and sequences with waits between the writes.
TEST_F(ServiceRoad, EachBlockKindTravelsToTheInverterAndBack)
{
    using T = Road;
    // The order of the legs matters, because the inverter keeps its state from one to the next.
    // "Fan noise off" reads 25426 and writes 60, the level the leg before left there as 32828
    // (32768 + 60). Scaling shows in the first leg, where 253 is written as 2530 in tenths of a
    // volt. The enter-service words are pairs with and without bit 15: 32770 is 2 with it, 32769
    // is 1 with it. A null label means the leg has radios or boxes to check but no label whose
    // colour is followed.
    const Leg legs[] = {
        {"edit", [](T &t) { usertest::TypeEnter(t.w.Edit_ES_VoltHighOFF, "253"); }, 6, {"HR 48188 := 2530"},
         [](T &t) { return t.w.Label_ES_VoltHighOFF; }, [](T &t) { return t.w.Label_ES_VoltHighOFF->text(); },
         "253.0 V"},
        {"cease to energize", [](T &t) { choose(t.w.Combo_EnterService_Mode, 2); }, 6, {"HR 48160 := 32770"},
         [](T &t) { return t.w.Label_EnterService_Mode; },
         [](T &t) { return t.w.Label_EnterService_Mode->text(); }, "Cease to Energize"},
        {"energize", [](T &t) { choose(t.w.Combo_EnterService_Mode, 1); }, 8160,
         {"HR 48160 := 2", "wait 500", "HR 48160 := 32769"}, [](T &t) { return t.w.Label_EnterService_Mode; },
         [](T &t) { return t.w.Label_EnterService_Mode->text(); }, "Energize"},
        {"enter service off", [](T &t) { choose(t.w.Combo_EnterService_Mode, 0); }, 6, {"HR 48160 := 1"},
         [](T &t) { return t.w.Label_EnterService_Mode; },
         [](T &t) { return t.w.Label_EnterService_Mode->text(); }, "OFF"},
        {"MPPT 3 off", [](T &t) { usertest::Press(t.w.Radio_MPPTSwitchOFF3); }, 5, {"coil 24580 := OFF"}, nullptr,
         [](T &t) { return checkedOf(t.w.Radio_MPPTSwitchOFF3) + ", " + checkedOf(t.w.Radio_MPPTSwitchON3); },
         "Radio_MPPTSwitchOFF3 checked, Radio_MPPTSwitchON3 unchecked"},
        {"grid lock on", [](T &t) { usertest::Press(t.w.Label_GridLockON); }, 6, {"HR 48158 := 32770"}, nullptr,
         [](T &t) { return checkedOf(t.w.Label_GridLockON); }, "Label_GridLockON checked"},
        {"continue with Q, auto unlock",
         [](T &t) {
             // Ticked before the radio is clicked, since the mode word depends on the box: Q is
             // written as 2 with the box ticked, and the next leg, which unticks it, expects 3.
             // Setting the tick must not queue a write of its own, as the expected list holds just
             // the radio's two writes.
             vcl::setChecked(t.w.Check_CommProtect_AutoUnlock, true);
             t.w.Radio_CommProtectMode_Q->click();
         },
         5412, {"HR 25412 := 2", "wait 500", "HR 25422 := 100"}, nullptr,
         [](T &t) {
             // Checks the two value boxes along with the radio, because the chosen mode also
             // decides which of them can be used: Q enables the Q box and disables the P box.
             return checkedOf(t.w.Radio_CommProtectMode_Q) + ", Q box " +
                    (t.w.Combo_COMMProtect_SetQ->isEnabled() ? "on" : "off") + ", P box " +
                    (t.w.Combo_COMMProtect_SetP->isEnabled() ? "on" : "off");
         },
         "Radio_CommProtectMode_Q checked, Q box on, P box off"},
        {"auto unlock box off", [](T &t) { t.w.Check_CommProtect_AutoUnlock->click(); }, 6, {"HR 25412 := 3"},
         nullptr, [](T &t) { return checkedOf(t.w.Check_CommProtect_AutoUnlock); },
         "Check_CommProtect_AutoUnlock unchecked"},
        {"fan test on", [](T &t) { usertest::Press(t.w.Radio_FanON); }, 8071,
         {"HR 824 := 32", "wait 200", "HR 807 := 32848"}, nullptr,
         [](T &t) { return checkedOf(t.w.Radio_FanON) + ", " + t.w.Label_FanDuty->text(); },
         "Radio_FanON checked, 80"},
        {"fan noise 60 % with on",
         [](T &t) {
             // The ON radio has to be set first so that the level goes out with bit 15: item 3 is
             // 60 %, written as 32768 + 60 = 32828.
             vcl::setChecked(t.w.Radio_FanNoiseCtrl_ON, true);
             choose(t.w.Combo_FanNoiseCtrl_Level, 3);
         },
         5426, {"HR 25426 := 32828"}, [](T &t) { return t.w.Label_FanNoiseCtrl_Level; },
         [](T &t) { return t.w.Label_FanNoiseCtrl_Level->text() + ", " + checkedOf(t.w.Radio_FanNoiseCtrl_ON); },
         "60 %, Radio_FanNoiseCtrl_ON checked"},
        {"fan noise off", [](T &t) { usertest::Press(t.w.Radio_FanNoiseCtrl_OFF); }, 5427,
         {"read HR 25426 x1", "HR 25426 := 60"}, nullptr,
         [](T &t) { return checkedOf(t.w.Radio_FanNoiseCtrl_OFF); }, "Radio_FanNoiseCtrl_OFF checked"},
        {"fan cleaning timer", [](T &t) { usertest::TypeEnter(t.w.Edit_FanCleanTimerSet, "40"); }, 6,
         {"HR 25428 := 32808"}, [](T &t) { return t.w.Label_FanCleanTimerSet; },
         [](T &t) { return t.w.Label_FanCleanTimerSet->text(); }, "40 Sec"},
        {"shadow slot 2",
         [](T &t) {
             // Mode, start, end and period are set first and go out together on the button's
             // click. Start item 12 is 06:00 and end item 21 is 11:00, so the end list runs half
             // an hour ahead of the start list. The first word is 32768 + 12 * 256 + 10 = 35850:
             // the ON bit, the start in half hours, and the length of ten half hours. Period item
             // 2 is written as 3.
             vcl::setChecked(t.w.Radio_ShadowMPPT2_ModeON, true);
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_Start2, 12);
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_End2, 21);
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_Period2, 2);
             t.w.Btn_ShadowMPPT_Set2->click();
         },
         8436, {"HR 48436 := 35850", "wait 200", "HR 48437 := 3"}, [](T &t) { return t.w.Label_ShadowMPPT_Time2; },
         [](T &t) { return t.w.Label_ShadowMPPT_Time2->text(); }, "06:00 ~ 11:00"},
        {"K340 preset", [](T &t) { choose(t.w.Combo_MaxApparentPowerK340TR, 1); }, 4858,
         {"coil 24593 := OFF", "wait 200", "coil 24594 := OFF", "wait 500", "HR 24858 := 1242", "wait 500",
          "coil 24593 := ON", "wait 200", "coil 24594 := ON"},
         [](T &t) { return t.w.Label_MaxApparentPowerK340TR; },
         [](T &t) { return t.w.Label_MaxApparentPowerK340TR->text(); }, "125KW/132KVA/127.5A"},
        {"PLC carrier", [](T &t) { choose(t.w.Combo_BR_INV_PLC, 3); }, 6, {"HR 33605 := 4"},
         [](T &t) { return t.w.Label_BR_INV_PLC; }, [](T &t) { return t.w.Label_BR_INV_PLC->text(); },
         "57600 & 750K"},
        {"ride-through page", [](T &t) { choose(t.w.Combo_RideThroughPage, 5); }, 6, {"HR 832 := 3105"},
         [](T &t) { return t.w.Label_RideThroughPage; },
         [](T &t) { return t.w.Label_RideThroughPage->text() + ", " + t.w.Label_RideThrough1121->text(); },
         "3105, 2310"},
    };
    travel(legs);
}

// The switches of the grid-support blocks: the radios and combo boxes of
// the dark-current mode, arc detection, the DC switch, rapid shut-down, the
// dry contacts, anti-PID and the islanding bits of the protection mask. The
// dark-current word takes bit commands, so the bit not pressed stays as it
// was; arc detection and the DC switch write their coil with no wait.
TEST_F(ServiceRoad, GridSupportSwitchesTravelToTheInverterAndBack)
{
    using T = Road;
    // Rapid shut-down shares register 48173 with the mode of dry contact 1, so its two legs check
    // the radio and the contact's label together. The button is captured as a pointer and its
    // state is read when the leg asks for it, not when the table is built.
    auto contact1 = [](QAbstractButton *b) {
        return [b](T &t) { return checkedOf(b) + ", " + t.w.Label_DryContact1_Mode->text(); };
    };
    // The last two arguments of a pressLeg name a second radio and the state it should have
    // afterwards: true where the other bit of the dark-current word must survive, false where the
    // two radios exclude each other. The power-on time is written in seconds, 90 * 60 = 5400, and
    // the string current in hundredths, 150 for 1.50 A. The arc-detection coil is inverted, ON
    // meaning disabled, while the DC switch coil is not.
    const Leg legs[] = {
        pressLeg("dark current on", w.Radio_DarkCurrentEnable, 6, "HR 48976 := 32769", w.Radio_DarkCurrentPowerOFF,
                 true),
        pressLeg("dark current power on", w.Radio_DarkCurrentPowerON, 6, "HR 48976 := 32770",
                 w.Radio_DarkCurrentEnable, true),
        pressLeg("dark current off", w.Radio_DarkCurrentDisable, 6, "HR 48976 := 1", w.Radio_DarkCurrentPowerON,
                 true),
        pressLeg("dark current power-on time", w.Radio_DarkCurrentTime90Min, 6, "HR 48980 := 5400",
                 w.Radio_DarkCurrentTime30Min, false),
        chooseLeg("dark current strings", w.Combo_DarkCurrentStringSelect, 4, 6, {"HR 48978 := 4"},
                  w.Label_DarkCurrentStringSelect, "4"),
        chooseLeg("dark current string current", w.Combo_DarkCurrentStringCurrent, 3, 6, {"HR 48979 := 150"},
                  w.Label_DarkCurrentStringCurrent, "1.50 A"),
        pressLeg("arc detection off", w.Radio_ARC_Disable, 5, "coil 24652 := ON", w.Radio_ARC_Enable, false),
        pressLeg("arc detection on", w.Radio_ARC_Enable, 5, "coil 24652 := OFF", w.Radio_ARC_Disable, false),
        pressLeg("DC switch off", w.Radio_DC_SwitchOFF, 5, "coil 24635 := OFF", w.Radio_DC_SwitchON, false),
        pressLeg("DC switch on", w.Radio_DC_SwitchON, 5, "coil 24635 := ON", w.Radio_DC_SwitchOFF, false),
        // Rapid shut-down is the ninth mode of dry contact 1.
        {"rapid shut-down on", [](T &t) { usertest::Press(t.w.Radio_RapidShutdownON); }, 6, {"HR 48173 := 8"},
         nullptr, contact1(w.Radio_RapidShutdownON), "Radio_RapidShutdownON checked, Rapid Shut-down"},
        {"rapid shut-down off", [](T &t) { usertest::Press(t.w.Radio_RapidShutdownOFF); }, 6, {"HR 48173 := 0"},
         nullptr, contact1(w.Radio_RapidShutdownOFF), "Radio_RapidShutdownOFF checked, Disable"},
        chooseLeg("dry contact 2", w.Combo_DryContact2_Mode, 4, 6, {"HR 48174 := 4"}, w.Label_DryContact2_Mode,
                  "Alarm"),
        {"anti-PID trip time", [](T &t) { usertest::TypeEnter(t.w.Edit_AntiPidTripTime, "90"); }, 6,
         {"HR 25419 := 90"}, [](T &t) { return t.w.Label_AntiPidTripTime; },
         [](T &t) { return t.w.Label_AntiPidTripTime->text(); }, "90"},
        // The islanding bits 0-1 of the mask word, the others kept.
        chooseLeg("islanding passive", w.Combo_IslandingMode2, 2, 3648, {"read HR 33648 x1", "HR 33648 := 18"},
                  w.Label_IslandingMode2, "Passive"),
        {"anti-islanding on",
         [](T &t) {
             // The leg before left 18 in the mask: mode 2 in bits 0-1 plus a 16 that was kept.
             // Clearing the word in the simulator makes the expected 3 consist of nothing but the
             // bits this switch sets. The command reads the register before it writes, so it picks
             // up the zero.
             t.sim.setValue(t.dev, pvsim::Space::Holding, 33648, 0);
             choose(t.w.Combo_AntiIslandMode, 1);
         },
         648, {"read HR 33648 x1", "HR 33648 := 3"}, [](T &t) { return t.w.Label_AntiIslandMode; },
         [](T &t) { return t.w.Label_AntiIslandMode->text(); }, "ON"},
    };
    travel(legs);
}

// Bad input shows its message and nothing reaches the inverter.
TEST_F(ServiceRoad, BadInputWritesNothing)
{
    struct Bad {
        std::function<void(Road &)> act;
        // Null means the action should be ignored without a dialog, as when the page box has no
        // item selected.
        const char *message;
    };
    // The limits are tried from just outside, 0 and 61 for a range of 1 to 60. The order of the
    // rows is also the order in which the dialogs are expected.
    const Bad bad[] = {
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_FanCleanTimerSet, "0"); }, "Please input 1~60"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_FanCleanTimerSet, "61"); }, "Please input 1~60"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_FanCleanTimerSet, "abc"); },
         "'abc' is not a valid whole number"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_FanDuty, "300"); }, "Please input 0~255"},
        {[](Road &t) { usertest::TypeEnter(t.w.Edit_ES_VoltHighOFF, ""); }, "Please input a value"},
        {[](Road &t) {
             vcl::setChecked(t.w.Radio_ShadowMPPT1_ModeON, true);
             // Start item 24 and end item 23 both stand for 12:00, as the end list is half an hour
             // ahead. The slot would have no length, so this checks that an end equal to the start
             // is refused, not just an earlier one.
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_Start1, 24);
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_End1, 23);
             vcl::setItemIndex(t.w.Combo_ShadowMPPT_Period1, 0);
             t.w.Btn_ShadowMPPT_Set1->click();
         },
         "Please set End Time > Start Time"},
        {[](Road &t) { choose(t.w.Combo_RideThroughPage, -1); }, nullptr},
    };
    // All the actions run in one batch, so a single stray write from one of them is enough to make
    // the list non-empty.
    const QStringList writes = writesAfter([&] {
        for (const Bad &b : bad)
            b.act(*this);
    });
    // Comparing with an empty list instead of checking the size makes a failure print the writes
    // that got through.
    EXPECT_EQ(writes, QStringList());
    QStringList expected;
    for (const Bad &b : bad)
        if (b.message)
            expected << QString::fromUtf8(b.message);
    // Comparing whole lists checks order and number too: a message shown twice, or a dialog from
    // the row with the null message, fails here.
    EXPECT_EQ(dialogs.texts(), expected);
}

} // namespace
