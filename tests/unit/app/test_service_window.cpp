// The service-page handlers with the window: what they do to the window
// beside the command (the set-point boxes, the shadow-MPPT window kind, the
// labels painted red), the controls they read, and the fan-fail widths.

#include "programfolder.h"
#include "support/useractions.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "platform/scripteddialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// Each test gets its own window. Members are built in declaration order, so the program folder and
// the scripted dialogs are in place before TForm_Main is constructed, and they are torn down only
// after it. Keep w last.
class ServiceWindow : public ::testing::Test {
protected:
    // The tests read 0 here as no command pending.
    quint32 code() { return w.ModbusLink.PendingCode(); }
    bool red(QWidget *label) const { return vcl::fontColor(label) == vcl::clRed; }
    void choose(QComboBox *c, int index) { usertest::Choose(c, index); }

    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    TForm_Main w;
};

TEST_F(ServiceWindow, ContinueWithPOrQEnablesItsOwnSetPointBox)
{
    // The tick and the radio feed separate parts of the command: the value follows the tick (2
    // ticked, 3 unticked), while the aux word and CommProtectSubMode follow the radio (2 for Q, 1
    // for P).
    vcl::setChecked(w.Check_CommProtect_AutoUnlock, true);
    w.Radio_CommProtectMode_Q->click();
    EXPECT_EQ(w.ModbusLink.CmdValue, 2);
    EXPECT_EQ(w.ModbusLink.CmdAux, 2);
    EXPECT_EQ(w.CommProtectSubMode, 2);
    EXPECT_TRUE(w.Combo_COMMProtect_SetQ->isEnabled());
    EXPECT_FALSE(w.Combo_COMMProtect_SetP->isEnabled());

    // Tick and radio both change here, so this half also shows that the box enabled before is
    // disabled again.
    vcl::setChecked(w.Check_CommProtect_AutoUnlock, false);
    w.Radio_CommProtectMode_P->click();
    EXPECT_EQ(w.ModbusLink.CmdValue, 3);
    EXPECT_EQ(w.ModbusLink.CmdAux, 1);
    EXPECT_EQ(w.CommProtectSubMode, 1);
    EXPECT_TRUE(w.Combo_COMMProtect_SetP->isEnabled());
    EXPECT_FALSE(w.Combo_COMMProtect_SetQ->isEnabled());
}

TEST_F(ServiceWindow, AutoUnlockBoxActsOnItsClickAfterTheChange)
{
    w.CommProtectMode = 2;
    vcl::setChecked(w.Check_CommProtect_AutoUnlock, true);
    // click() flips the box before its click handler runs, so the handler reads the unticked state
    // and queues 3.
    w.Check_CommProtect_AutoUnlock->click(); // now unchecked
    EXPECT_EQ(code(), 6u);
    EXPECT_EQ(w.ModbusLink.CmdRegister, 25412u);
    EXPECT_EQ(w.ModbusLink.CmdValue, 3);

    w.ModbusLink.SetPendingCode(0);
    vcl::setChecked(w.Check_CommProtect_AutoUnlock, false); // a reader's tick queues nothing
    EXPECT_EQ(code(), 0u);
}

TEST_F(ServiceWindow, FanDutyReadsTheTestRadio)
{
    vcl::setChecked(w.Radio_FanON, true);
    usertest::TypeEnter(w.Edit_FanDuty, "100");
    // 100 is 0x64; with the ON radio checked the top bit 0x8000 is added, giving 0x8064. With OFF
    // the same text goes out as plain 100.
    EXPECT_EQ(w.ModbusLink.CmdValue, 0x8064);
    EXPECT_TRUE(red(w.Label_FanDuty));
    vcl::setChecked(w.Radio_FanOFF, true);
    usertest::TypeEnter(w.Edit_FanDuty, "100");
    EXPECT_EQ(w.ModbusLink.CmdValue, 100);
}

TEST_F(ServiceWindow, ShadowSetReadsItsSlotAndPaintsItsThreeLabels)
{
    vcl::setChecked(w.Radio_ShadowMPPT2_ModeON, true);
    vcl::setItemIndex(w.Combo_ShadowMPPT_Start2, 12);
    vcl::setItemIndex(w.Combo_ShadowMPPT_End2, 21);
    vcl::setItemIndex(w.Combo_ShadowMPPT_Period2, 2);
    w.Btn_ShadowMPPT_Set2->click();
    EXPECT_EQ(code(), 8436u);
    EXPECT_EQ(w.ModbusLink.CmdValue, 0x8C0A);
    EXPECT_EQ(w.ModbusLink.CmdAux, 3);
    // Slot 1's time label, checked after the loop, is the neighbour that must keep its colour.
    for (QLabel *l : {w.Label_ShadowMPPT_Mode2, w.Label_ShadowMPPT_Time2, w.Label_ShadowMPPT_Period2})
        EXPECT_TRUE(red(l)) << qPrintable(l->objectName());
    EXPECT_FALSE(red(w.Label_ShadowMPPT_Time1));

    // The accepted command is still pending, so it is cleared first; otherwise code 0 could not
    // show that the refused click queued nothing.
    w.ModbusLink.SetPendingCode(0);
    // End item 10 now lies before start item 12, so the handler shows its message instead of
    // queuing.
    vcl::setItemIndex(w.Combo_ShadowMPPT_End2, 10);
    w.Btn_ShadowMPPT_Set2->click();
    EXPECT_EQ(code(), 0u);
    EXPECT_EQ(dialogs.texts(), QStringList{"Please set End Time > Start Time"});
}

TEST_F(ServiceWindow, ShadowModeBoxChoosesTheWindowKindAndQueuesNothing)
{
    choose(w.Combo_ShadowMPPT_Mode3, 1);
    EXPECT_EQ(code(), 0u);
    // ShadowMpptMode counts from 0, so slot 3 is element 2. Item 1 swaps the Normal list for the
    // start and end lists; item 0 swaps them back.
    EXPECT_EQ(w.ShadowMpptMode[2], 1);
    EXPECT_TRUE(vcl::visible(w.Combo_ShadowMPPT_Start3));
    EXPECT_TRUE(vcl::visible(w.Combo_ShadowMPPT_End3));
    EXPECT_FALSE(vcl::visible(w.Combo_ShadowMPPT_Normal3));
    choose(w.Combo_ShadowMPPT_Mode3, 0);
    EXPECT_EQ(w.ShadowMpptMode[2], 0);
    EXPECT_FALSE(vcl::visible(w.Combo_ShadowMPPT_Start3));
    EXPECT_TRUE(vcl::visible(w.Combo_ShadowMPPT_Normal3));
    EXPECT_FALSE(vcl::visible(w.Combo_ShadowMPPT_Start1)) << "only its own slot";
}

TEST_F(ServiceWindow, FanFailOptionSetsTheFourWidths)
{
    struct Case {
        int option;
        std::array<int, 4> widths;
    };
    // Option 7 must land on the same widths as 0, so only 1 selects the wide set among these
    // cases.
    for (const Case &c : {Case{1, {280, 280, 265, 265}}, Case{0, {150, 155, 140, 140}}, Case{7, {150, 155, 140, 140}}}) {
        SCOPED_TRACE(c.option);
        w.FanFailOption = c.option;
        ApplyOption(w, OptionApplier::FanFailOption, -1); // the member counts, not the argument
        EXPECT_EQ((std::array<int, 4>{vcl::width(w.Group_FanFail), vcl::width(w.Label_FanFailTitle),
                                      vcl::width(w.Group_FanInt), vcl::width(w.Group_FanOut)}),
                  c.widths);
    }
}

} // namespace
