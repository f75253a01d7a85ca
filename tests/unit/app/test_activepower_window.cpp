// The active-power and protection appliers on the real window: captions by
// value, the frequency block's height, the active-power block in one column
// with one pair of rows shown, and values they do not handle.

#include "programfolder.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"
#include "platform/scripteddialogs.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// Runs ApplyOption on a real TForm_Main and reads the results back from its widgets; the window is
// never shown. One test walks a table of option values and compares captions and a group height,
// the other switches the active-power mode and compares two sets of controls position by position.
// Within a test every step acts on the same window, so a step starts from what the one before it
// left, and the order of the values is part of the check.
class ActivePowerWindow : public ::testing::Test {
protected:
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    // Declared last, so the window is built after the temporary program folder and the scripted
    // dialogs are in place, and destroyed before they go.
    TForm_Main w;
};

TEST_F(ActivePowerWindow, ProtectionCaptionsFollowTheirValue)
{
    struct Case {
        OptionApplier which;
        int value;
        QLabel *first, *last;
        const char *firstText, *lastText;
        int freqHeight; // 0: not checked
    };
    // Order matters: the frequency row for 3 expects the captions set by the row for 2 just above
    // it, and the row for 0 after it expects the height to come back from 540 to 440.
    const Case cases[] = {
        {OptionApplier::FreqProtectCaptions, 1, w.Label76, w.Label116, "HF2", "LF1H", 440},
        {OptionApplier::FreqProtectCaptions, 2, w.Label80, w.Label108, "Maximun trip time", "UF1", 440},
        // 3 only uncovers "After Grid Fault": the captions stay.
        {OptionApplier::FreqProtectCaptions, 3, w.Label80, w.Label108, "Maximun trip time", "UF1", 540},
        {OptionApplier::FreqProtectCaptions, 0, w.Label76, w.Label116, "F High Off:", "F Low On Slow:", 440},
        {OptionApplier::FreqProtectCaptions, 4, w.Label76, w.Label116, "F High Off:", "F Low On Slow:", 440},
        {OptionApplier::VoltProtectCaptions, 1, w.Label71, w.Label603, "HV2", "LV2H", 0},
        {OptionApplier::VoltProtectCaptions, 2, w.Label94, w.Label601, "UV3", "Maximun trip time", 0},
        {OptionApplier::VoltProtectCaptions, 0, w.Label71, w.Label594, "U High Off:", "U Low Off Slow 2:", 0},
        {OptionApplier::VoltProtectCaptions, 3, w.Label71, w.Label594, "U High Off:", "U Low Off Slow 2:", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.which) << " value " << c.value);
        ApplyOption(w, c.which, c.value);
        EXPECT_EQ(vcl::caption(c.first), c.firstText);
        EXPECT_EQ(vcl::caption(c.last), c.lastText);
        if (c.freqHeight) {
            EXPECT_EQ(w.Group_FreqProtection->height(), c.freqHeight);
        }
    }
    // The low-voltage "Slow 2" rows stand outside the box that "RULE 21"
    // and "HECO" hide.
    for (QWidget *c : std::initializer_list<QWidget *>{w.Label594, w.Edit_ULowOFFSlow2, w.Label_ULowONSlow2})
        EXPECT_FALSE(w.GroupBox39->isAncestorOf(c)) << qPrintable(c->objectName());
    EXPECT_TRUE(w.GroupBox39->isAncestorOf(w.Edit_UHighOFFSlow2));
}

TEST_F(ActivePowerWindow, TheActivePowerVariantShowsOnePairInOneColumn)
{
    const std::initializer_list<QWidget *> normal = {w.Label1420, w.Label_ActiveSlopeFall, w.Edit_ActiveSlopeFall,
                                                     w.Label1367, w.Label_ActiveNormalRampRate,
                                                     w.Edit_ActiveNormalRampRate};
    // Same length and order as the list above, since the two are paired by position: the third
    // pair is Edit_ActiveSlopeFall with Edit_RampUp_Sec.
    const std::initializer_list<QWidget *> vde = {w.Label_2001, w.Label_RampUp_Sec, w.Edit_RampUp_Sec,
                                                  w.Label1645, w.Label_ActiveSlope_Percent,
                                                  w.Edit_ActiveSlope_Percent};
    // 2 has to come after 0; straight after 1 it would start from the other set of controls.
    for (int mode : {1, 0, 2}) {
        SCOPED_TRACE(mode);
        ApplyOption(w, OptionApplier::ActivePowerMode, mode);
        EXPECT_EQ(w.Group_ActivePower->width(), 200);
        // Only the first list's end is tested, so a shorter second list would be read past its
        // end.
        for (auto n = normal.begin(), v = vde.begin(); n != normal.end(); ++n, ++v) {
            EXPECT_EQ(vcl::left(*v), vcl::left(*n)) << qPrintable((*v)->objectName());
            // 2 leaves the pairs as 0 left them.
            EXPECT_EQ(vcl::visible(*n), mode != 1) << qPrintable((*n)->objectName());
            EXPECT_EQ(vcl::visible(*v), mode == 1) << qPrintable((*v)->objectName());
        }
    }
}

} // namespace
