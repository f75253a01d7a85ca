#include "designer/optionappliers.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace pv {

namespace {

// The first three rows of the Q(U) grid: 0 the display names, 1 HECO's.
void applyQofUCaptions(TForm_Main &w, int mode)
{
    struct Caption {
        QLabel *label;
        const char *display, *heco;
    };
    if (mode != 0 && mode != 1)
        return;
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
    const bool japan = mode == 1, vde = mode >= 2;
    vcl::setVisible(w.Combo_ReactiveMode, !japan);
    vcl::setVisible(w.Combo_ReactiveModeForJapan, japan);
    const QString gradient = vde ? QStringLiteral("s (%)") : QStringLiteral("Gradient (%)");
    for (QLabel *l : {w.Label_PROFRGradient_Name, w.Label_PROFRGradient_Under_Name, w.Label_FSM_Gradient_Name})
        vcl::setCaption(l, gradient);
    for (QWidget *c : std::initializer_list<QWidget *>{w.Label_PF_PoutRecoverySlope_Name, w.Label_PF_PoutRecoverySlope,
                                                       w.Edit_PF_PoutRecoverySlope, w.Radio_VDE_QofU_Qref,
                                                       w.Radio_VDE_QofU})
        vcl::setVisible(c, vde);
    for (QWidget *c : std::initializer_list<QWidget *>{w.Label_QU_Qref_Name, w.Label_QU_Qref, w.Edit_QU_Qref})
        vcl::setVisible(c, mode == 2);
    vcl::setVisible(w.Edit_QofU_Q2, mode == 0);
    vcl::setVisible(w.Edit_QofU_Q3, mode == 0);
    vcl::setVisible(w.Group_QU_IEEE1547, !vde);
}

// One caption per value of a caption set.
struct CaptionSet {
    QLabel *label;
    const char *byValue[3];
};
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
    vcl::setHeight(w.Group_FreqProtection, kHeight);
}

// Caption set 0 display names, 1 RULE 21, 2 HECO: the left column and the
// low-voltage "Slow 2" rows of the right one.
void applyVoltProtectCaptions(TForm_Main &w, int set)
{
    if (set < 0 || set > 2)
        return;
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
    constexpr int kOneColumn = 150;
    vcl::setWidth(w.Group_ActivePower, kOneColumn);
    const std::initializer_list<QWidget *> normal = {w.Label1420, w.Label_ActiveSlopeFall, w.Edit_ActiveSlopeFall,
                                                     w.Label1367, w.Label_ActiveNormalRampRate,
                                                     w.Edit_ActiveNormalRampRate};
    const std::initializer_list<QWidget *> vde = {w.Label_2001, w.Label_RampUp_Sec, w.Edit_RampUp_Sec,
                                                  w.Label1645, w.Label_ActiveSlope_Percent,
                                                  w.Edit_ActiveSlope_Percent};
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
    const char *const titles[2][3] = {{"Output 1", "Output 2", "Output 3"}, {"VAB", "VBC", "VAC"}};
    QLabel *const labels[] = {w.Label_GetAC1, w.Label_GetAC2, w.Label_GetAC3};
    for (int i = 0; i < 3; ++i)
        vcl::setCaption(labels[i], QString::fromLatin1(titles[mode][i]));
}

void showAll(std::initializer_list<QWidget *> controls, int show)
{
    for (QWidget *c : controls)
        vcl::setVisible(c, show == 1);
}

} // namespace

void ApplyVacProtectVariant(TForm_Main &w, int set)
{
    if (set < 0 || set > 3)
        return;
    // 0 is the left column alone; its cut-off second stage keeps whatever
    // visibility it had.
    const int width = set == 0 ? 255 : 520;
    vcl::setWidth(w.Group_UacProtection, width);
    vcl::setWidth(w.Label_UacProtection, width);
    ApplyOption(w, OptionApplier::VoltProtectCaptions, set == 0 ? 0 : set - 1);
    if (set != 0)
        vcl::setVisible(w.GroupBox39, set == 1);
}

void ApplyPowerMeterMode(TForm_Main &w, int mode)
{
    if (mode != 3 && mode != 1)
        return;
    const bool three = mode == 3;
    vcl::setVisible(w.Group_PowerMeterOutput2, three);
    vcl::setVisible(w.Group_PowerMeterOutput3, three);
    vcl::setWidth(w.Group_PowerMeterGainReocrd, three ? 370 : 120);
    vcl::setWidth(w.Label_PowerMeterInfo, three ? 500 : 270);
    vcl::setWidth(w.Group_PowerMeterInfo, three ? 500 : 270);
}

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

std::array<OptionApplierFn, kOptionApplierCount> OptionAppliers = {
    nullptr, // JapanUserSettingMode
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
    if (const OptionApplierFn fn = OptionAppliers[std::size_t(which)])
        fn(window, value);
}

} // namespace pv
