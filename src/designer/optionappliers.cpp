#include "designer/optionappliers.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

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

} // namespace

std::array<OptionApplierFn, kOptionApplierCount> OptionAppliers = {
    nullptr, // JapanUserSettingMode
    nullptr, // VoltProtectCaptions
    nullptr, // FreqProtectCaptions
    &applyQofUCaptions,      // QofUCaptions
    &applyReactivePowerMode, // ReactivePowerMode
    nullptr, // ActivePowerMode
    nullptr, // FanFailOption
    [](TForm_Main &w, int mode) { w.ApplyAcVoltageCaptions(mode); }, // AcVoltageCaptions
    nullptr, // AcTitle
};

void ApplyOption(TForm_Main &window, OptionApplier which, int value)
{
    if (const OptionApplierFn fn = OptionAppliers[std::size_t(which)])
        fn(window, value);
}

} // namespace pv
