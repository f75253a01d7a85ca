// The reactive-power blocks on the real window: the sign list box's top
// item reaches the write, the VDE radios change the display variant
// without a command, and the two appliers re-caption and show or hide the
// rows their variants name.

#include "programfolder.h"
#include "support/useractions.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace pv;

namespace {

class ReactiveWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three different start values, so a test can tell a queued command from an untouched
        // link.
        w.ModbusLink.CmdCode = 0;
        w.ModbusLink.CmdRegister = 1;
        w.ModbusLink.CmdValue = 2;
    }
    // The user scrolls the one-row list until the item is at its top.
    static void scrollTo(QListWidget *list, int row)
    {
        // The list is made small because a list whose rows all fit has nothing to scroll, and the
        // item could not reach the top.
        list->resize(40, 20);
        list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
    }

    // Members are built in this order and destroyed in reverse, so the folder and the scripted
    // dialogs are there for the window's whole life.
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    TForm_Main w;
};

TEST_F(ReactiveWindow, TheSignListsTopItemSignsTheWrite)
{
    // The typed text is 30 both times, so only the list's top item can change the sign. Row 1
    // gives -30, which travels as the unsigned 16-bit value 65506; row 0 gives 30.
    for (const auto &[row, expected] : {std::pair{1, quint16(-30)}, std::pair{0, quint16(30)}}) {
        scrollTo(w.List_FixKvar, row);
        usertest::TypeEnter(w.Edit_FixKvar, QStringLiteral("30"));
        EXPECT_EQ(w.ModbusLink.CmdCode, 6u);
        EXPECT_EQ(w.ModbusLink.CmdRegister, 33624u);
        EXPECT_EQ(w.ModbusLink.CmdValue, expected) << "top item " << row;
        EXPECT_EQ(vcl::fontColor(w.Label_FixKvar), vcl::clRed);
    }
}

TEST_F(ReactiveWindow, TheVdeRadiosChooseTheVariantAndQueueNothing)
{
    // The rows are put in variant 3 and the field is set to match, so the first press has to
    // change both.
    ApplyOption(w, OptionApplier::ReactivePowerMode, 3);
    w.ReactivePowerMode = 3;
    usertest::Press(w.Radio_VDE_QofU_Qref);
    EXPECT_EQ(w.ReactivePowerMode, 2);
    EXPECT_TRUE(vcl::visible(w.Edit_QU_Qref));
    // Code 0 and register 1 are still the values from SetUp, which shows that the press queued no
    // command.
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    EXPECT_EQ(w.ModbusLink.CmdRegister, 1u);

    usertest::Press(w.Radio_VDE_QofU);
    EXPECT_EQ(w.ReactivePowerMode, 3);
    EXPECT_FALSE(vcl::visible(w.Edit_QU_Qref));
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    EXPECT_EQ(w.ModbusLink.CmdValue, 2u);
}

TEST_F(ReactiveWindow, TheReactivePowerVariantShowsItsRows)
{
    struct Shown {
        QWidget *control;
        // Indexed directly by the variant number, so the columns must stay in the order 0 to 3.
        bool in[4]; // variants 0 to 3
    };
    const Shown table[] = {
        {w.Combo_ReactiveMode, {true, false, true, true}},
        {w.Combo_ReactiveModeForJapan, {false, true, false, false}},
        {w.Label_PF_PoutRecoverySlope_Name, {false, false, true, true}},
        {w.Label_PF_PoutRecoverySlope, {false, false, true, true}},
        {w.Edit_PF_PoutRecoverySlope, {false, false, true, true}},
        {w.Label_QU_Qref_Name, {false, false, true, false}},
        {w.Label_QU_Qref, {false, false, true, false}},
        {w.Edit_QU_Qref, {false, false, true, false}},
        {w.Edit_QofU_Q2, {true, false, false, false}},
        {w.Edit_QofU_Q3, {true, false, false, false}},
        {w.Group_QU_IEEE1547, {true, true, false, false}},
        {w.Radio_VDE_QofU_Qref, {false, false, true, true}},
        {w.Radio_VDE_QofU, {false, false, true, true}},
    };
    // The order makes rows both appear and disappear: Edit_QofU_Q2 is hidden in 2, shown in 0 and
    // hidden again in 3. Variant 1 comes last because the check after the loop relies on it.
    for (int variant : {2, 0, 3, 1}) {
        SCOPED_TRACE(variant);
        ApplyOption(w, OptionApplier::ReactivePowerMode, variant);
        for (const Shown &s : table)
            EXPECT_EQ(vcl::visible(s.control), s.in[variant]) << qPrintable(s.control->objectName());
        const char *gradient = variant >= 2 ? "s (%)" : "Gradient (%)";
        for (QLabel *l : {w.Label_PROFRGradient_Name, w.Label_PROFRGradient_Under_Name, w.Label_FSM_Gradient_Name})
            EXPECT_EQ(vcl::caption(l), QLatin1String(gradient)) << qPrintable(l->objectName());
    }
    // A value the applier does not handle changes nothing.
    ApplyOption(w, OptionApplier::ReactivePowerMode, 7);
    // Of the four variants only 1 shows this box, so finding it still visible means that 7 left
    // variant 1 in place.
    EXPECT_TRUE(vcl::visible(w.Combo_ReactiveModeForJapan));
}

TEST_F(ReactiveWindow, TheQofUCaptionsFollowTheirOption)
{
    struct Caption {
        QLabel *label;
        const char *display, *heco;
    };
    // Each label has two captions: the first as laid out and for option 0, the second for option
    // 1.
    const Caption table[] = {{w.Label63, "Q_Vmax", "Q4"}, {w.Label70, "Q_Vmin", "Q1"},
                             {w.Label75, "Vmax", "V4"},   {w.Label74, "Vmin", "V1"},
                             {w.Label79, "Upper(V2)", "V3"}, {w.Label77, "Lower(V1)", "V2"}};
    for (const Caption &c : table)
        EXPECT_EQ(vcl::caption(c.label), QLatin1String(c.display)) << "as laid out";
    ApplyOption(w, OptionApplier::QofUCaptions, 1);
    for (const Caption &c : table)
        EXPECT_EQ(vcl::caption(c.label), QLatin1String(c.heco));
    // Tried while the second captions are showing. After option 0, a value wrongly treated as a
    // reset to the first captions would go unnoticed.
    ApplyOption(w, OptionApplier::QofUCaptions, 2);
    for (const Caption &c : table)
        EXPECT_EQ(vcl::caption(c.label), QLatin1String(c.heco)) << "kept";
    // Option 0 must write the first captions back, since the labels no longer hold them.
    ApplyOption(w, OptionApplier::QofUCaptions, 0);
    for (const Caption &c : table)
        EXPECT_EQ(vcl::caption(c.label), QLatin1String(c.display));
}

} // namespace
