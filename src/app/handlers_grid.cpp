// The setting handlers of the grid-protection and country blocks: voltage
// and frequency trip limits and times, enter-service limits, country,
// language, ID, baud rate, reclosure and start-up times, the AU/NZ stage,
// AC terminal, EPO inputs, night mode, error counters and log, strings per
// MPP tracker, maximum apparent power, the PV-array wiring and the IV-curve
// block (the sweep and the strings of each DC input).

#include "app/settings.h"

namespace pv::settings {

namespace {

using K = ControlKind;

constexpr qint64 kReclosureScaledBelow = 301;

// "OFF" and "Cease to energize" are plain writes; "Energize" is the
// executor's own sequence and leaves the register as it is.
Outcome enterServiceChange(const SettingRow &, const UserInput &in, const FormState &)
{
    Outcome o;
    switch (in.index) {
    case 0:
        o.cmd.reg = 48160;
        o.cmd.value = 1;
        o.cmd.code = 6;
        break;
    case 1:
        o.cmd.value = 0x8001;
        o.cmd.code = 8160;
        break;
    case 2:
        o.cmd.reg = 48160;
        o.cmd.value = 0x8002;
        o.cmd.code = 6;
        break;
    default:
        return o;
    }
    o.queue = true;
    return o;
}

// Seconds: up to 300 in hundredths to HR 48154, longer unscaled to HR 48153.
// Both together hold 0 to 65535 s: a number outside goes to the unscaled
// row, which names that range in its refusal.
Outcome reclosureEnter(const SettingRow &row, const UserInput &in, const FormState &form)
{
    // A text that is no whole number is refused by either row alike.
    const auto seconds = ParseWhole(in.text, nullptr);
    const bool scaled = seconds && *seconds >= 0 && *seconds < kReclosureScaledBelow;
    SettingRow plain = row;
    plain.input = Input::Int;
    plain.factor = scaled ? 100 : 1;
    plain.reg = scaled ? 48154 : 48153;
    plain.code = 6;
    plain.rule = Rule::Plain;
    return Evaluate(plain, in, form);
}

// Strings per MPP tracker n: the tracker count StringNumTotal / n, where a
// single tracker is sent as 0.
Outcome stringNumChange(const SettingRow &, const UserInput &in, const FormState &form)
{
    Outcome o;
    if (in.index < 0)
        return o;
    const auto n = ParseWhole(in.text, &o.message);
    if (!n)
        return o;
    if (*n == 0) {
        o.message = DivisionByZeroMessage();
        return o;
    }
    qint64 count = form.stringNumTotal / *n;
    if (count == 1)
        count = 0;
    o.cmd.value = FitWord(count, WordKind::Unsigned, double(count), 1, &o.message);
    if (!o.cmd.value)
        return o;
    o.queue = true;
    o.cmd.reg = 822;
    o.cmd.code = 6;
    return o;
}

// The strings of a DC input: one byte of its count register, the odd input
// (row constant 1) the low byte, the even one (2) the high byte.
Outcome stringCountEnter(const SettingRow &row, const UserInput &in, const FormState &form)
{
    SettingRow plain = row;
    plain.rule = Rule::Plain;
    Outcome o = Evaluate(plain, in, form);
    if (o.queue)
        o.cmd.aux = quint16(row.constant);
    return o;
}

constexpr SettingRow stringCountEdit(const char *c, int input)
{
    return {.control = c, .kind = K::Edit, .event = Event::Enter, .input = Input::Int,
            .constant = input % 2 == 1 ? 1 : 2, .reg = quint32(48931 + (input - 1) / 2), .code = 8931,
            .rule = Rule::Custom, .min = 0, .max = 255, .rangeMessage = "Please input 0~255",
            .compute = &stringCountEnter};
}

const SettingRow kGridRows[] = {
    // Voltage protection: volts x10, seconds x100.
    EnterFloat("Edit_UHighOFF", 10, 33552),
    EnterFloat("Edit_UHighOFFTime", 100, 33553),
    EnterFloat("Edit_UHighON", 10, 33554),
    EnterFloat("Edit_ULowOFF", 10, 33555),
    EnterFloat("Edit_ULowOFFTime", 100, 33556),
    EnterFloat("Edit_ULowON", 10, 33557),
    EnterFloat("Edit_UHighOFFSlow", 10, 33558),
    EnterFloat("Edit_UHighOFFSlowTime", 100, 33559),
    EnterFloat("Edit_UHighONSlow", 10, 33560),
    EnterFloat("Edit_ULowOFFSlow", 10, 33561),
    EnterFloat("Edit_ULowOFFSlowTime", 100, 33562),
    EnterFloat("Edit_ULowONSlow", 10, 33563),
    EnterFloat("Edit_UHighOFFSlow2", 10, 48176),
    EnterFloat("Edit_UHighOFFSlowTime2", 100, 48177),
    EnterFloat("Edit_UHighONSlow2", 10, 48178),
    EnterFloat("Edit_ULowOFFSlow2", 10, 48179),
    EnterFloat("Edit_ULowOFFSlowTime2", 100, 48180),
    EnterFloat("Edit_ULowONSlow2", 10, 48181),

    // Frequency protection: hertz x100, trip times by the 601-second rule.
    EnterFloat("Edit_FHighOFF", 100, 33568),
    EnterFloat("Edit_FHighOFFTime", 100, 33569, Rule::Time601),
    EnterFloat("Edit_FHighON", 100, 33570),
    EnterFloat("Edit_FLowOFF", 100, 33571),
    EnterFloat("Edit_FLowOFFTime", 100, 33572, Rule::Time601),
    EnterFloat("Edit_FLowON", 100, 33573),
    EnterFloat("Edit_FHighOFFSlow", 100, 33610),
    EnterFloat("Edit_FHighOFFSlowTime", 100, 33611, Rule::Time601),
    EnterFloat("Edit_FHighONSlow", 100, 33612),
    EnterFloat("Edit_FLowOFFSlow", 100, 33613),
    EnterFloat("Edit_FLowOFFSlowTime", 100, 33614, Rule::Time601),
    EnterFloat("Edit_FLowONSlow", 100, 33615),
    EnterFloat("Edit_FHighON_AGF", 100, 48169),
    EnterFloat("Edit_FLowON_AGF", 100, 48170),

    // Enter service.
    CustomRow("Combo_EnterService_Mode", K::Combo, Event::Change, &enterServiceChange),
    EnterFloat("Edit_ES_VoltHighOFF", 10, 48188),
    EnterFloat("Edit_ES_VoltHighON", 10, 48190),
    EnterFloat("Edit_ES_VoltLowOFF", 10, 48191),
    EnterFloat("Edit_ES_VoltLowON", 10, 48193),
    EnterFloat("Edit_ES_FreqHighOFF", 100, 48194),
    EnterFloat("Edit_ES_FreqHighON", 100, 48196),
    EnterFloat("Edit_ES_FreqLowOFF", 100, 48197),
    EnterFloat("Edit_ES_FreqLowON", 100, 48199),

    // Country set. The country box sends its position; code 161 turns it
    // into the country code.
    EnterFloat("Edit_StartUpTime", 100, 33592),
    ChangeIndex("Combo_Baudrate", 33821, 6, 2),
    CustomRow("Edit_ReclosureSet", K::Edit, Event::Enter, &reclosureEnter),
    ChangeIndex("Combo_Country", 48161, 161),
    ChangeIndex("Combo_LanguageSelect", 48162),
    EnterInt("Edit_InverterID", 48163),
    ClickCode("Button3", K::Button, 162),

    // AU/NZ: the second over-voltage stage and P(U).
    EnterFloat("Edit_UHighOff2", 10, 33564),
    EnterFloat("Edit_UHighOffTime2", 100, 33565),
    EnterFloat("Edit_UHighOn2", 10, 33566),
    EnterFloat("Edit_PuStartVolt", 10, 48550),
    EnterFloat("Edit_PuStopVolt", 10, 48551),

    // AC terminal: one coil, also the parallel-mode coil.
    PressCoil("Radio_3P4W", 24649, false),
    PressCoil("Radio_3P3W", 24649, true),

    // EPO inputs.
    ChangeIndex("Combo_EPO1_Mode", 33603),
    ChangeIndex("Combo_EPO2_Mode", 33604),

    // Night mode: bit commands of HR 48158 (bit 0x0040, bit 15 = set).
    PressWord("Radio_NightModeON", 48158, 0x8040),
    PressWord("Radio_NightModeOFF", 48158, 0x0040),

    // Error counters and log.
    ChangeIndex("Combo_ErrorCountIndex", 24240),
    {.control = "Btn_ClearLog", .kind = K::Button, .event = Event::Click, .input = Input::Const,
     .constant = 0xFF00, .reg = 24624, .code = 5},

    // Strings per MPP tracker; HR 822 also makes the executor clear the
    // parallel-MPPT coil.
    CustomRow("Combo_StringNumSet", K::Combo, Event::Change, &stringNumChange),

    // Maximum apparent power.
    ChangeIndex("Combo_MaxApparentPowerK340TR", 24858, 4858),

    // PV-array wiring.
    EnterFloat("Edit_PVArray_TripTime", 1, 48948),
    ClickCode("Btn_Wiring_K73C419", K::Button, 8931),

    // IV curve: the sweep, and the strings of each DC input.
    ClickCode("Btn_IVCurve_Run", K::Button, 9936),
    stringCountEdit("Edit_IVCurve_DC1", 1),
    stringCountEdit("Edit_IVCurve_DC2", 2),
    stringCountEdit("Edit_IVCurve_DC3", 3),
    stringCountEdit("Edit_IVCurve_DC4", 4),
    stringCountEdit("Edit_IVCurve_DC5", 5),
    stringCountEdit("Edit_IVCurve_DC6", 6),
    stringCountEdit("Edit_IVCurve_DC7", 7),
    stringCountEdit("Edit_IVCurve_DC8", 8),
    stringCountEdit("Edit_IVCurve_DC9", 9),
    stringCountEdit("Edit_IVCurve_DC10", 10),
    stringCountEdit("Edit_IVCurve_DC11", 11),
    stringCountEdit("Edit_IVCurve_DC12", 12),
};

} // namespace

std::span<const SettingRow> GridPageRows()
{
    return kGridRows;
}

} // namespace pv::settings
