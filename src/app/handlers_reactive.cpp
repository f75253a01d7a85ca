// The setting handlers of the reactive-power blocks: the mode with its fixed
// cos phi, fixed Q and response time, cos phi(P) control, Q(U) control,
// cos phi(U) control, the night-time reactive mode and voltage suppression.
// Reactive values take their sign from the "Ind"/"Cap" list beside them (the
// kvar values as whole numbers); the power and Q percentages that the
// inverter keeps signed without a list are SignedWord rows. The Q(U) points
// that the VDE variants pair up go through code 4120, the Q reference
// through code 4868.

#include "app/settings.h"

#include "app/mainwindow.h"
#include "designer/optionappliers.h"

namespace pv::settings {

namespace {

using K = ControlKind;

// The short mode list of the Japanese profiles: its third item is mode 8.
constexpr qint32 kJapanModes[] = {0, 1, 8};
// Night-time modes: "Disable", then the 24/7 mode numbers 13 to 15.
constexpr qint32 kNightModes[] = {0, 13, 14, 15};

// The VDE radios choose the display variant; the inverter is not told.
void chooseVariant(TForm_Main &w, const SettingRow &, const Outcome &done)
{
    w.ReactivePowerMode = done.cmd.value.value_or(0);
    ApplyOption(w, OptionApplier::ReactivePowerMode, w.ReactivePowerMode);
}

constexpr SettingRow chooseVariantRow(const char *c, qint32 variant)
{
    return {.control = c, .kind = K::Radio, .event = Event::Press, .input = Input::Const, .constant = variant,
            .rule = Rule::WindowOnly, .after = &chooseVariant};
}

const SettingRow kReactiveRows[] = {
    // Reactive power.
    ChangeIndex("Combo_ReactiveMode", 33616),
    Labelled(Mapped(ChangeIndex("Combo_ReactiveModeForJapan", 33616), kJapanModes), "Label_ReactiveMode"),
    EnterCosPhi("Edit_FixCos", 33617, 48795, "List_CosRange"),
    EnterSignedWhole("Edit_FixKvar", 33624, "List_FixKvar"),
    EnterFloat("Edit_ReDelayT", 100, 33633),
    chooseVariantRow("Radio_VDE_QofU", 3),
    chooseVariantRow("Radio_VDE_QofU_Qref", 2),

    // cos phi(P) control.
    EnterCosPhi("Edit_CosUp", 33619, 48796, "List_CosUp"),
    EnterCosPhi("Edit_CosLow", 33620, 48797, "List_CosLow"),
    SignedWord(EnterInt("Edit_PowerLow", 33621)),
    SignedWord(EnterInt("Edit_PowerUp", 33622)),
    EnterFloat("Edit_CosLockInVolt", 10, 48786),
    EnterFloat("Edit_CosLockOutVolt", 10, 48787),

    // Q(U) control.
    EnterSignedWhole("Edit_KvarUp", 33626, "List_KvarUp"),
    EnterSignedWhole("Edit_KvarLow", 33627, "List_KvarLow", 4120),
    EnterFloat("Edit_UacMin", 10, 33628),
    WithCode(EnterFloat("Edit_UacMax", 10, 33629), 4120),
    WithCode(EnterFloat("Edit_UacLow", 10, 33630), 4120),
    WithCode(EnterFloat("Edit_UacUp", 10, 33631), 4120),
    EnterFloat("Edit_Hystersis", 10, 33632, Rule::DoubledInVde),
    EnterInt("Edit_UacLockIn", 33636),
    EnterInt("Edit_UacLockOut", 33637),
    {.control = "Combo_ResponseDelay", .kind = K::Combo, .event = Event::Change, .input = Input::Item,
     .factor = 100, .reg = 33638, .code = 6},
    EnterFloat("Edit_QofU_UQ0", 10, 33645),
    SignedWord(EnterInt("Edit_QofU_Q2", 48688)),
    SignedWord(WithCode(EnterInt("Edit_QU_Qref", 48688), 4868)),
    SignedWord(EnterInt("Edit_QofU_Q3", 48689)),
    EnterFloat("Edit_QofU_MiniCosphi", 10, 48692),
    ChangeIndex("Combo_QofU_Vref_Mode", 48888),
    EnterInt("Edit_QofU_Vref_Val", 48889),

    // cos phi(U) control: limits always in 0.1 % steps.
    EnterSigned("Edit_CosphiOfU_UpperLimit", 1000, 48817, "List_CosphiOfU_UpperLimit"),
    EnterSigned("Edit_CosphiOfU_LowerLimit", 1000, 48818, "List_CosphiOfU_LowerLimit"),
    EnterFloat("Edit_CosphiOfU_Vmin", 10, 48819),
    EnterFloat("Edit_CosphiOfU_Vmax", 10, 48820),
    EnterFloat("Edit_CosphiOfU_V1", 10, 48821),
    EnterFloat("Edit_CosphiOfU_V2", 10, 48822),
    EnterInt("Edit_CosphiOfU_Lockin", 48823),
    EnterInt("Edit_CosphiOfU_Lockout", 48824),

    // Night-time reactive power.
    Mapped(ChangeIndex("Combo_ReactiveNightMode", 48766), kNightModes),

    // Voltage suppression.
    EnterFloat("Edit_VoltageSuppression_V1", 10, 48790),
    EnterFloat("Edit_VoltageSuppression_PF", 100, 48791),
    EnterFloat("Edit_VoltageSuppression_V2", 10, 48792),
    EnterInt("Edit_VoltageSuppression_PL", 48793),
};

} // namespace

std::span<const SettingRow> ReactivePowerRows()
{
    return kReactiveRows;
}

} // namespace pv::settings
