/*
 * Turns option values into what the setting blocks show: captions, visible controls, widths,
 * heights and row positions. ApplyProfileOptions takes the values from the window's members, so
 * these must be filled first, as LoadMonitorSet does. It passes them to functions such as
 * ApplyPowerMeterMode or, through ApplyOption, to the function that the OptionAppliers table holds
 * for that kind; ApplyVacProtectVariant sets its own widths and then goes through the table for
 * its captions. What was applied lives on in the controls themselves, so an applier that returns
 * early on a value it does not know leaves the earlier variant on screen.
 */
#include "designer/optionappliers.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/japanfrequency.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace pv {

namespace {

using UI = ui::TForm_Main;

// The first three rows of the Q(U) grid: 0 the display names, 1 HECO's.
void applyQofUCaptions(TForm_Main &w, int mode)
{
    struct Caption {
        QLabel *label;
        const char *display, *heco;
    };
    if (mode != 0 && mode != 1)
        return;
    // The digits of the two naming schemes do not line up: the row shown as "Upper(V2)" in mode 0
    // is "V3" in mode 1, and "Lower(V1)" is "V2". Match rows by label, not by number.
    for (const Caption &c : {Caption{w.Label63, "Q_Vmax", "Q4"}, Caption{w.Label70, "Q_Vmin", "Q1"},
                             Caption{w.Label75, "Vmax", "V4"}, Caption{w.Label74, "Vmin", "V1"},
                             Caption{w.Label79, "Upper(V2)", "V3"}, Caption{w.Label77, "Lower(V1)", "V2"}})
        vcl::setCaption(c.label, QString::fromLatin1(mode == 0 ? c.display : c.heco));
}

// 0 normal, 1 Japanese (the short mode list), 2 VDE with the Qref row,
// 3 VDE without it.
void applyReactivePowerMode(TForm_Main &w, int mode)
{
    if (mode < 0 || mode > 3)
        return;
    // Mode 0 sets neither flag, mode 1 only japan, modes 2 and 3 only vde. The range check above
    // is what lets "mode >= 2" stand for the two VDE modes.
    const bool japan = mode == 1, vde = mode >= 2;
    // The two mode lists replace each other, so exactly one of them is switched on for every
    // accepted mode.
    vcl::setVisible(w.Combo_ReactiveMode, !japan);
    vcl::setVisible(w.Combo_ReactiveModeForJapan, japan);
    const QString gradient = vde ? QStringLiteral("s (%)") : QStringLiteral("Gradient (%)");
    for (QLabel *l : {w.Label_PROFRGradient_Name, w.Label_PROFRGradient_Under_Name, w.Label_FSM_Gradient_Name})
        vcl::setCaption(l, gradient);
    for (QWidget *c : std::initializer_list<QWidget *>{w.Label_PF_PoutRecoverySlope_Name, w.Label_PF_PoutRecoverySlope,
                                                       w.Edit_PF_PoutRecoverySlope, w.Radio_VDE_QofU_Qref,
                                                       w.Radio_VDE_QofU})
        vcl::setVisible(c, vde);
    // The Qref row is the one difference between modes 2 and 3: both show the recovery slope and
    // the two VDE radio buttons, but only 2 shows this row.
    for (QWidget *c : std::initializer_list<QWidget *>{w.Label_QU_Qref_Name, w.Label_QU_Qref, w.Edit_QU_Qref})
        vcl::setVisible(c, mode == 2);
    // The Q2 and Q3 inputs belong to mode 0 alone, while the IEEE 1547 group below stays for mode
    // 1 as well. Each control is set for every accepted mode, so switching from any mode to any
    // other leaves nothing behind.
    vcl::setVisible(w.Edit_QofU_Q2, mode == 0);
    vcl::setVisible(w.Edit_QofU_Q3, mode == 0);
    vcl::setVisible(w.Group_QU_IEEE1547, !vde);
}

// One caption per value of a caption set.
struct CaptionSet {
    QLabel *label;
    const char *byValue[3];
};
// Does not check value, which indexes a three-element array directly. Both callers let only 0 to 2
// through; a caller with a wider range has to filter first, as applyFreqProtectCaptions does with
// its mode 3.
void applyCaptionSet(std::initializer_list<CaptionSet> captions, int value)
{
    for (const CaptionSet &c : captions)
        vcl::setCaption(c.label, QString::fromLatin1(c.byValue[value]));
}

// 0 display names, 1 USA, 2 HECO: the twelve rows and the height; 3 only
// uncovers "After Grid Fault" below them.
void applyFreqProtectCaptions(TForm_Main &w, int mode)
{
    constexpr int kHeight = 440, kWithAfterGridFault = 540;
    // Mode 3 has to leave before the captions are set, because there is no fourth text in the
    // sets. The twelve rows keep the names of whichever mode was applied before.
    if (mode == 3) {
        vcl::setHeight(w.Group_FreqProtection, kWithAfterGridFault);
        return;
    }
    if (mode < 0 || mode > 2)
        return;
    applyCaptionSet({{w.Label76, {"F High Off:", "HF2", "OF2"}},
                     {w.Label80, {"F High Off Time:", "HF2T", "Maximun trip time"}},
                     {w.Label85, {"F High On:", "HF2H", "CO"}},
                     {w.Label103, {"F High Off Slow:", "HF1", "OF1"}},
                     {w.Label113, {"F High Off Slow Time:", "HF1T", "Maximun trip time"}},
                     {w.Label114, {"F High On Slow:", "HF1H", "CO"}},
                     {w.Label100, {"F Low Off:", "LF2", "UF2"}},
                     {w.Label101, {"F Low Off Time:", "LF2T", "Maximun trip time"}},
                     {w.Label102, {"F Low On:", "LF2H", "CO"}},
                     {w.Label108, {"F Low Off Slow:", "LF1", "UF1"}},
                     {w.Label111, {"F Low Off Slow Time:", "LF1T", "Maximun trip time"}},
                     {w.Label116, {"F Low On Slow:", "LF1H", "CO"}}},
                    mode);
    // Sets the height back for modes 0 to 2, so that going from 3 (540) to another mode covers the
    // extra part again.
    vcl::setHeight(w.Group_FreqProtection, kHeight);
}

// Caption set 0 display names, 1 RULE 21, 2 HECO: the left column and the
// low-voltage "Slow 2" rows of the right one.
void applyVoltProtectCaptions(TForm_Main &w, int set)
{
    if (set < 0 || set > 2)
        return;
    // The stage numbers do not follow the row names: "U Low Off Slow" is stage 1, "U Low Off Slow
    // 2" is stage 2 and plain "U Low Off" is stage 3. In set 1 they read "LV1", "LV2" and "LV3".
    applyCaptionSet({{w.Label71, {"U High Off:", "HV2", "OV2"}},
                     {w.Label78, {"U High Off Time:", "HV2T", "Maximun trip time"}},
                     {w.Label82, {"U High On:", "HV2H", "CO"}},
                     {w.Label87, {"U High Off Slow:", "HV1", "OV1"}},
                     {w.Label90, {"U High Off Slow Time:", "HV1T", "Maximun trip time"}},
                     {w.Label92, {"U High On Slow:", "HV1H", "CO"}},
                     {w.Label94, {"U Low Off:", "LV3", "UV3"}},
                     {w.Label95, {"U Low Off Time:", "LV3T", "Maximun trip time"}},
                     {w.Label96, {"U Low On:", "LV3H", "CO"}},
                     {w.Label97, {"U Low Off Slow:", "LV1", "UV1"}},
                     {w.Label98, {"U Low Off Slow Time:", "LV1T", "Maximun trip time"}},
                     {w.Label99, {"U Low On Slow:", "LV1H", "CO"}},
                     {w.Label594, {"U Low Off Slow 2:", "LV2", "UV2"}},
                     {w.Label601, {"U Low Off Slow Time 2:", "LV2T", "Maximun trip time"}},
                     {w.Label603, {"U Low On Slow 2:", "LV2H", "CO"}}},
                    set);
}

// One column for every value, the VDE pair over the normal one; 0 shows
// the normal pair, 1 the VDE pair, another value leaves both as they are.
void applyActivePowerMode(TForm_Main &w, int mode)
{
    constexpr int kOneColumn = 200;
    // The width and the alignment below are applied before the mode is checked, so even an unknown
    // mode narrows the block and lines up the two sets; only their visibility then stays as it
    // was.
    vcl::setWidth(w.Group_ActivePower, kOneColumn);
    const std::initializer_list<QWidget *> normal = {w.Label1420, w.Label_ActiveSlopeFall, w.Edit_ActiveSlopeFall,
                                                     w.Label1367, w.Label_ActiveNormalRampRate,
                                                     w.Edit_ActiveNormalRampRate};
    const std::initializer_list<QWidget *> vde = {w.Label_2001, w.Label_RampUp_Sec, w.Edit_RampUp_Sec,
                                                  w.Label1645, w.Label_ActiveSlope_Percent,
                                                  w.Edit_ActiveSlope_Percent};
    // Pairs the lists by position: the nth VDE control takes the left edge of the nth normal one.
    // The loop ends on normal alone, so both lists must have the same length and the same order of
    // title, value and input. Tops are not changed.
    for (auto n = normal.begin(), v = vde.begin(); n != normal.end(); ++n, ++v)
        vcl::setLeft(*v, vcl::left(*n));
    if (mode != 0 && mode != 1)
        return;
    for (QWidget *c : normal)
        vcl::setVisible(c, mode == 0);
    for (QWidget *c : vde)
        vcl::setVisible(c, mode == 1);
}

// The fan-fail block's widths: 0 shows fans F00 to F15 (the left half of
// each grid), 1 all 32. The member is read, not the argument: both callers
// set it first.
void applyFanFailOption(TForm_Main &w, int)
{
    struct Widths {
        int block, title, grids;
    };
    // Because the argument is ignored, calling ApplyOption with a value that is not yet in
    // FanFailOption shows the old value's widths. Set the member before the call.
    const int option = w.FanFailOption;
    if (option != 0 && option != 1)
        return;
    const Widths widths = option == 0 ? Widths{150, 155, 140} : Widths{280, 280, 265};
    vcl::setWidth(w.Group_FanFail, widths.block);
    vcl::setWidth(w.Label_FanFailTitle, widths.title);
    vcl::setWidth(w.Group_FanInt, widths.grids);
    vcl::setWidth(w.Group_FanOut, widths.grids);
}

// The three output blocks' titles: 0 "Output 1" to "Output 3", 1 the line
// pairs.
void applyAcTitle(TForm_Main &w, int mode)
{
    if (mode != 0 && mode != 1)
        return;
    // The mode picks the row of titles directly, which is why anything but 0 and 1 is turned away
    // first.
    const char *const titles[2][3] = {{"Output 1", "Output 2", "Output 3"}, {"VAB", "VBC", "VAC"}};
    QLabel *const labels[] = {w.Label_GetAC1, w.Label_GetAC2, w.Label_GetAC3};
    for (int i = 0; i < 3; ++i)
        vcl::setCaption(labels[i], QString::fromLatin1(titles[mode][i]));
}

// Only 1 shows the controls; any other value, 2 or -1 included, hides them. There is no value that
// leaves them as they are, unlike in the appliers with a range check.
void showAll(std::initializer_list<QWidget *> controls, int show)
{
    for (QWidget *c : controls)
        vcl::setVisible(c, show == 1);
}

// ---- the Japanese user-setting variants

// Variants in the order of the row table's columns.
enum JapanVariant { kVariantA, kVariantN, kVariantO, kVariantAc, kVariantE, kJapanVariants };

// The option value is not the column number: option 10 stands in column 0 and option 0 in column
// 1. The entries must keep the order of JapanVariant, since their index also selects the column in
// kJapanRows.
struct JapanVariantText {
    int option;
    const char *title;
    const char *frequencyTimeCaption; // Label_JapFST_Name
};
const JapanVariantText kJapanVariantTexts[kJapanVariants] = {
    {10, "Japan User Setting(A)", "OFR・UFR 整定時間"},
    {0, "Japan User Setting(N)", "OFR 整定時間"},
    {1, "Japan User Setting(O)", "OFR・UFR 整定時間"},
    {2, "Japan User Setting(AC Coupling)", "OFR 整定時間"},
    {3, "Japan User Setting(E)", "OFR整定時間"},
};

// A row: its name label, value label and input; the Top of the labels per
// variant, 0 where the variant leaves the row out.
struct JapanRow {
    // Either combo or edit is set in a row and the other is null; applyJapanUserSettingMode takes
    // edit whenever combo is null, so a row needs one of them.
    QLabel *UI::*name;
    QLabel *UI::*value;
    QComboBox *UI::*combo;
    QLineEdit *UI::*edit;
    short top[kJapanVariants];
};
// The table's order is not the order on screen. Label_JapUFRDelayTime stands at 830 in variant A,
// but at 260 in N, between the rows at 230 and 290. In each column the tops in use start at 50 and
// go up in steps of 30 without a gap, so a row put in the middle means moving every later row of
// that variant.
const JapanRow kJapanRows[] = {
    {&UI::Label_JapOVR_Name, &UI::Label_JapOVR, &UI::Combo_JapOVR, nullptr, {50, 50, 50, 50, 50}},
    {&UI::Label_JapUVR_Name, &UI::Label_JapUVR, &UI::Combo_JapUVR, nullptr, {80, 80, 80, 80, 80}},
    {&UI::Label_JapVST_Name, &UI::Label_JapVST, &UI::Combo_JapVST, nullptr, {110, 0, 110, 110, 110}},
    {&UI::Label_JapOFR60_Name, &UI::Label_JapOFR60, &UI::Combo_JapOFR60, nullptr, {140, 170, 140, 140, 170}},
    {&UI::Label_JapUFR60_Name, &UI::Label_JapUFR60, &UI::Combo_JapUFR60, nullptr, {170, 200, 170, 170, 230}},
    {&UI::Label_JapFST_Name, &UI::Label_JapFST, &UI::Combo_JapFST, nullptr, {200, 230, 200, 200, 260}},
    {&UI::Label_JapRT_Name, &UI::Label_JapRT, &UI::Combo_JapRT, nullptr, {230, 290, 230, 260, 350}},
    {&UI::Label_JapSuppVolt_Name, &UI::Label_JapSuppVolt, &UI::Combo_JapSuppVolt, nullptr, {260, 320, 260, 0, 560}},
    {&UI::Label_JapOFR50_Name, &UI::Label_JapOFR50, &UI::Combo_JapOFR50, nullptr, {290, 350, 290, 290, 140}},
    {&UI::Label_JapUFR50_Name, &UI::Label_JapUFR50, &UI::Combo_JapUFR50, nullptr, {320, 380, 320, 320, 200}},
    {&UI::Label_JapRCMU_Name, &UI::Label_JapRCMU, &UI::Combo_JapRCMU, nullptr, {350, 410, 350, 350, 680}},
    {&UI::Label_JapConstPF_Name, &UI::Label_JapConstPF, &UI::Combo_JapConstPF, nullptr, {380, 440, 380, 0, 470}},
    {&UI::Label_JapQU_PU_Name, &UI::Label_JapQU_PU, &UI::Combo_JapQU_PU, nullptr, {410, 470, 410, 0, 500}},
    {&UI::Label_JapQU_PF_Name, &UI::Label_JapQU_PF, &UI::Combo_JapQU_PF, nullptr, {440, 500, 440, 0, 530}},
    {&UI::Label_JapPMM_Name, &UI::Label_JapPMM, &UI::Combo_JapPMM, nullptr, {470, 530, 470, 380, 380}},
    {&UI::Label_JapAPP_Name, &UI::Label_JapAPP, nullptr, &UI::Edit_JapAPP, {500, 560, 500, 410, 410}},
    {&UI::Label_JapAPS_Name, &UI::Label_JapAPS, &UI::Combo_JapAPS, nullptr, {530, 590, 530, 440, 440}},
    {&UI::Label_JapIDsetting_Name, &UI::Label_JapIDsetting, nullptr, &UI::Edit_JapIDsetting, {560, 620, 560, 0, 620}},
    {&UI::Label_JapRPRStandbyTime_Name, &UI::Label_JapRPRStandbyTime, &UI::Combo_JapRPRStandbyTime, nullptr, {590, 710, 0, 470, 710}},
    {&UI::Label_JapGroundFault_Name, &UI::Label_JapGroundFault, &UI::Combo_JapGroundFault, nullptr, {620, 740, 0, 500, 0}},
    {&UI::Label_JapanSetMainLoadCal_Name, &UI::Label_JapanSetMainLoadCal, &UI::Combo_JapanSetMainLoadCal, nullptr, {650, 770, 0, 530, 800}},
    {&UI::Label_JapIslandPass_Name, &UI::Label_JapIslandPass, &UI::Combo_JapIslandPass, nullptr, {680, 0, 590, 0, 320}},
    {&UI::Label_JapSupLevel_Name, &UI::Label_JapSupLevel, &UI::Combo_JapSupLevel, nullptr, {710, 0, 620, 0, 590}},
    {&UI::Label_JapInOutDoor_Name, &UI::Label_JapInOutDoor, &UI::Combo_JapInOutDoor, nullptr, {740, 0, 650, 0, 650}},
    {&UI::Label_JapanCurrBackflowProtect_Name, &UI::Label_JapanCurrBackflowProtect, &UI::Combo_JapanCurrBackflowProtect, nullptr, {770, 800, 0, 560, 830}},
    {&UI::Label_JapanTraceLoad_Name, &UI::Label_JapanTraceLoad, &UI::Combo_JapanTraceLoad, nullptr, {800, 830, 0, 590, 860}},
    {&UI::Label_JapUFRDelayTime_Name, &UI::Label_JapUFRDelayTime, &UI::Combo_JapUFRDelayTime, nullptr, {830, 260, 0, 230, 290}},
    {&UI::Label_JapanFreqFBGain_Name, &UI::Label_JapanFreqFBGain, nullptr, &UI::Edit_JapanFreqFBGain, {860, 650, 0, 620, 740}},
    {&UI::Label_JapanMaxInjReactivePow_Name, &UI::Label_JapanMaxInjReactivePow, nullptr, &UI::Edit_JapanMaxInjReactivePow, {890, 680, 0, 650, 770}},
    {&UI::Label_JapanStandaloneOperation_Name, &UI::Label_JapanStandaloneOperation, &UI::Combo_JapanStandaloneOperation, nullptr, {920, 0, 0, 680, 0}},
    {&UI::Label_JapanStandaloneAutoSwitch_Name, &UI::Label_JapanStandaloneAutoSwitch, &UI::Combo_JapanStandaloneAutoSwitch, nullptr, {950, 860, 0, 0, 0}},
    {&UI::Label_JapanStandaloneLineSet_Name, &UI::Label_JapanStandaloneLineSet, &UI::Combo_JapanStandaloneLineSet, nullptr, {980, 890, 0, 0, 0}},
    {&UI::Label_Hybrid_System_Device_Setting_Name, &UI::Label_Hybrid_System_Device_Setting, &UI::Combo_Hybrid_System_Device_Setting, nullptr, {1010, 920, 0, 0, 0}},
    {&UI::Label_JapanOVR_SetTime_Name, &UI::Label_JapanOVR_SetTime, &UI::Combo_JapanOVR_SetTime, nullptr, {0, 110, 0, 0, 0}},
    {&UI::Label_JapanUVR_SetTime_Name, &UI::Label_JapanUVR_SetTime, &UI::Combo_JapanUVR_SetTime, nullptr, {0, 140, 0, 0, 0}},
};

// Below the block's full height (its Tag), where the block clips them.
constexpr int kParkedTop = 1160;
// The inputs stand 2 px higher than their labels.
constexpr int kInputRaise = 2;

// The four frequency-trip lists: the texts of the coding's items, one
// decimal each except the whole numbers a list writes without one.
struct FreqList {
    // Variants A, N and AC Coupling use designedWhole, O uses oWhole, and E writes every item with
    // its decimal. An item of 58.0 in the Ufr60 list therefore reads "58" in A but "58.0" in O.
    QComboBox *UI::*combo;
    JapanFreqRow row;
    std::initializer_list<double> designedWhole, oWhole;
};
const FreqList kFreqLists[] = {
    {&UI::Combo_JapOFR60, JapanFreqRow::Ofr60, {62.0}, {}},
    {&UI::Combo_JapUFR60, JapanFreqRow::Ufr60, {57.0, 58.0}, {57.0}},
    {&UI::Combo_JapOFR50, JapanFreqRow::Ofr50, {52.0}, {}},
    {&UI::Combo_JapUFR50, JapanFreqRow::Ufr50, {47.0, 48.0}, {}},
};

QStringList freqItems(const FreqList &list, int variant)
{
    // Only variant E asks for a different coding; the other four share one and can differ only in
    // how whole numbers are written.
    const JapanFreqCoding coding = JapanFreqCodingOf(list.row, variant == kVariantE);
    const std::initializer_list<double> &whole =
        variant == kVariantO ? list.oWhole : variant == kVariantE ? std::initializer_list<double>{} : list.designedWhole;
    QStringList items;
    for (int i = 0; i < coding.items; ++i) {
        const double f = JapanFrequency(coding, i);
        // The frequency is a computed double, so it is compared with a margin of 0.01 instead of
        // for equality. A match is rounded and written without a decimal: 57.0 becomes "57" if it
        // is listed, while 57.5 stays "57.5".
        const bool plain = std::any_of(whole.begin(), whole.end(), [f](double w) { return std::abs(f - w) < 0.01; });
        items << (plain ? QString::number(qRound(f)) : QString::number(f, 'f', 1));
    }
    return items;
}

// Stacks the rows of the variant, titles the block and gives the four
// frequency boxes the lists whose items code their registers in that
// variant (A, N and AC Coupling the designed ones, so no list left by E
// disagrees with what the reader shows).
void applyJapanUserSettingMode(TForm_Main &w, int mode)
{
    // Translates the option value into a column: 10 gives 0 (A), 0 gives 1 (N), 3 gives 4 (E). A
    // value such as 4 finds none, and the function returns with rows, lists and
    // JapanVariantInForce untouched.
    int variant = -1;
    for (int v = 0; v < kJapanVariants; ++v)
        if (kJapanVariantTexts[v].option == mode)
            variant = v;
    if (variant < 0)
        return;
    // These texts contain Japanese characters stored as UTF-8, so the fromLatin1 used for the
    // other captions would garble them.
    vcl::setCaption(w.Label_JapanUserSet, QString::fromUtf8(kJapanVariantTexts[variant].title));
    vcl::setCaption(w.Label_JapFST_Name, QString::fromUtf8(kJapanVariantTexts[variant].frequencyTimeCaption));
    for (const JapanRow &r : kJapanRows) {
        // Rows left out are moved, not hidden. In variant N the Label_JapVST row has a top of 0,
        // so its labels go to 1160 and its input to 1158; choosing variant A brings them back to
        // 110 and 108.
        const int top = r.top[variant] > 0 ? r.top[variant] : kParkedTop;
        vcl::setTop(w.*r.name, top);
        vcl::setTop(w.*r.value, top);
        QWidget *input = r.combo ? static_cast<QWidget *>(w.*r.combo) : static_cast<QWidget *>(w.*r.edit);
        vcl::setTop(input, top - kInputRaise);
    }
    for (const FreqList &list : kFreqLists) {
        QComboBox *combo = w.*list.combo;
        const QStringList items = freqItems(list, variant);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // A list that already has the right texts is left alone, which keeps its current
        // selection. Without this test, applying the same variant again would clear the box.
        if (shown == items)
            continue;
        // Keeps the box from signalling while it is rebuilt, so that handlers of its index change
        // do not take the clearing and refilling for a choice by the user. The block ends with
        // each pass of the loop.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(items);
        // Adding items to an empty combo box makes Qt select the first one, so the selection is
        // cleared last. An index from the old list could mean another frequency in the new one.
        combo->setCurrentIndex(-1);
    }
    // Keeps the option value, for example 10 for A, and not the column. It is set last, once the
    // rows and lists match it.
    w.JapanVariantInForce = mode;
}

} // namespace

void ApplyVacProtectVariant(TForm_Main &w, int set)
{
    if (set < 0 || set > 3)
        return;
    // 0 is the left column alone; its cut-off second stage keeps whatever
    // visibility it had.
    const int width = set == 0 ? 270 : 545;
    vcl::setWidth(w.Group_UacProtection, width);
    vcl::setWidth(w.Label_UacProtection, width);
    // The sets 0, 1, 2 and 3 become the caption sets 0, 0, 1 and 2. Sets 0 and 1 thus share the
    // display names and differ in the block's width and in GroupBox39, which only set 1 shows.
    ApplyOption(w, OptionApplier::VoltProtectCaptions, set == 0 ? 0 : set - 1);
    if (set != 0)
        vcl::setVisible(w.GroupBox39, set == 1);
}

void ApplyPowerMeterMode(TForm_Main &w, int mode)
{
    // The mode is the number of outputs itself, not an index, so 0 and 2 are turned away and the
    // last layout stays.
    if (mode != 3 && mode != 1)
        return;
    const bool three = mode == 3;
    vcl::setVisible(w.Group_PowerMeterOutput2, three);
    vcl::setVisible(w.Group_PowerMeterOutput3, three);
    // The gain group is narrowed further than the block around it: 500 to 168, against 510 to 270.
    // Hidden outputs and widths have to change together, or the block would keep empty room or cut
    // off an output.
    vcl::setWidth(w.Group_PowerMeterGainReocrd, three ? 500 : 168);
    vcl::setWidth(w.Label_PowerMeterInfo, three ? 510 : 270);
    vcl::setWidth(w.Group_PowerMeterInfo, three ? 510 : 270);
}

void ApplyProfileOptions(TForm_Main &w)
{
    ShowConstVoltRow(w, w.ConstVoltShow);
    ApplyOption(w, OptionApplier::JapanUserSettingMode, w.JapanUserSettingMode);
    ApplyPowerMeterMode(w, w.PowerMeterMode);
    // The voltage captions are reached only through this call, which works out the caption set
    // from VacProtectSet. Calling the VoltProtectCaptions applier with the raw member would pick
    // the wrong set: 2 would give the HECO names instead of the RULE 21 ones.
    ApplyVacProtectVariant(w, w.VacProtectSet);
    ApplyOption(w, OptionApplier::FreqProtectCaptions, w.ShowGsFacMode);
    ApplyOption(w, OptionApplier::QofUCaptions, w.ShowQofUMode);
    ApplyOption(w, OptionApplier::ReactivePowerMode, w.ReactivePowerMode);
    ApplyOption(w, OptionApplier::ActivePowerMode, w.ActivePowerMode);
    ApplyOption(w, OptionApplier::FanFailOption, w.FanFailOption);
    ShowLanguageRow(w, w.LanguageSelect);
    ShowStartUpTimeRow(w, w.StartUpTimeSelect);
}

// ConstVoltShow, like the language and start-up flags, is 0 or 1 after readOption, which fits the
// strict test for 1 in showAll.
void ShowConstVoltRow(TForm_Main &w, int show)
{
    showAll({w.Group_ConstVolt}, show);
}

void ShowLanguageRow(TForm_Main &w, int show)
{
    showAll({w.Label_ShowLang, w.Label_LanguageSelect, w.Combo_LanguageSelect}, show);
}

void ShowStartUpTimeRow(TForm_Main &w, int show)
{
    showAll({w.Label_StartUpTime_Title, w.Label_StartUpTime, w.Edit_StartUpTime}, show);
}

// The order must be that of OptionApplier, because ApplyOption indexes by the enumerator's number;
// the compiler does not notice two swapped entries. Too few entries would compile as well, with
// the last ones null and skipped. The lambda is there because ApplyAcVoltageCaptions is a member
// function and does not fit the plain function pointer type.
std::array<OptionApplierFn, kOptionApplierCount> OptionAppliers = {
    &applyJapanUserSettingMode, // JapanUserSettingMode
    &applyVoltProtectCaptions, // VoltProtectCaptions
    &applyFreqProtectCaptions, // FreqProtectCaptions
    &applyQofUCaptions,      // QofUCaptions
    &applyReactivePowerMode, // ReactivePowerMode
    &applyActivePowerMode,   // ActivePowerMode
    &applyFanFailOption, // FanFailOption
    [](TForm_Main &w, int mode) { w.ApplyAcVoltageCaptions(mode); }, // AcVoltageCaptions
    &applyAcTitle, // AcTitle
};

void ApplyOption(TForm_Main &window, OptionApplier which, int value)
{
    // Only a null entry is caught here. The index itself is not checked, so which must be one of
    // the named enumerators. The value is passed on as it is, and each applier decides what it
    // accepts.
    if (const OptionApplierFn fn = OptionAppliers[std::size_t(which)])
        fn(window, value);
}

} // namespace pv
