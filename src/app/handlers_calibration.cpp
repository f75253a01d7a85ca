// The setting handlers of the calibration blocks: the gains of one measuring
// channel, the guided two-point calibration with its channel choices, repair
// mode and save, the string-current values (one row per edit, its tag the
// string) and the gain check; and the identity edits (serial number, model
// name, key serial number), whose executor codes read the edits themselves.

#include "app/settings.h"

#include "app/calibration.h"

namespace pv::settings {

namespace {

using K = ControlKind;

// Combo_GainIndex: the channel numbers of the measuring window by item.
constexpr qint32 kGainChannels[] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
                                    0x3B, 0,    1,    2,    0x40, 0x41, 0x10, 0x11, 0x12, 0x42};

// Queues the command that place makes of the typed number, scaled, as the
// signed word the executor reads it as; nothing (with the message) when it
// is no number or does not fit.
Outcome queueSigned(const SettingRow &row, const UserInput &in, Pending (*place)(const SettingRow &, quint16))
{
    Outcome o;
    const std::optional<double> typed = ParseNumber(in.text, &o.message);
    if (!typed)
        return o;
    const std::optional<quint16> word =
        FitWord(ScaleTyped(*typed, row.factor), KindOf(row), *typed, row.factor, &o.message);
    if (!word)
        return o;
    o.queue = true;
    o.cmd = place(row, *word);
    return o;
}

// A meter reading for a low or high point: the reference in CmdValue.
Outcome reference(const SettingRow &row, const UserInput &in, const FormState &)
{
    return queueSigned(row, in, [](const SettingRow &r, quint16 value) {
        return Pending{.value = value, .code = r.code};
    });
}

constexpr SettingRow referenceRow(const char *c, double factor, quint32 code, const char *label)
{
    return {.control = c, .kind = K::Edit, .event = Event::Enter, .input = Input::Float, .factor = factor,
            .code = code, .rule = Rule::Custom, .label = label, .compute = &reference, .word = WordKind::Signed};
}

// A string's measured current: the string number (the row's constant, the
// edit's tag) in CmdValue, the current in 0.01 A in CmdAux.
Outcome stringCurrent(const SettingRow &row, const UserInput &in, const FormState &)
{
    return queueSigned(row, in, [](const SettingRow &r, quint16 amps) {
        return Pending{.reg = r.reg, .value = quint16(r.constant), .aux = amps, .code = r.code};
    });
}

constexpr SettingRow stringRow(const char *edit, qint32 string, const char *label)
{
    return {.control = edit, .kind = K::Edit, .event = Event::Enter, .input = Input::Float, .factor = 100,
            .constant = string, .reg = 48930, .code = 1050, .rule = Rule::Custom, .label = label,
            .compute = &stringCurrent, .word = WordKind::Signed};
}

// An identity text is checked at Enter as well, so a wrong one never waits
// in the slot; the executor reads the edit again when it runs.
template <int MaxChars, bool Exact>
Outcome identityText(const SettingRow &row, const UserInput &in, const FormState &)
{
    Outcome o;
    o.message = IdentityTextProblem(in.text, MaxChars, Exact);
    if (!o.message.isEmpty())
        return o;
    o.queue = true;
    o.cmd = {.code = row.code};
    return o;
}

template <int MaxChars, bool Exact = false>
constexpr SettingRow identityRow(const char *edit, quint32 code, const char *label)
{
    return {.control = edit, .kind = K::Edit, .event = Event::Enter, .code = code, .rule = Rule::Custom,
            .label = label, .compute = &identityText<MaxChars, Exact>};
}

const SettingRow kCalibrationRows[] = {
    // Gains of one measuring channel.
    Mapped(ChangeIndex("Combo_GainIndex", 33536), kGainChannels),
    EnterInt("Edit_VoltHighGain", 33537),
    EnterInt("Edit_VoltBoundary", 33538),
    EnterInt("Edit_VoltLowGain", 33539),
    EnterInt("Edit_CurrHighGain", 33540),
    EnterInt("Edit_CurrBoundary", 33541),
    EnterInt("Edit_CurrLowGain", 33542),
    EnterInt("Edit_PowerHighGain", 33543),
    EnterInt("Edit_PowertBoundary", 33544),
    EnterInt("Edit_PowerLowGain", 33545),
    EnterInt("Edit_VoltHighGainRed", 33546),
    EnterInt("Edit_VoltBoundaryRed", 33547),
    EnterInt("Edit_VoltLowGainRed", 33548),
    ClickCode("Btn_ReadGainToFile", K::Button, 422),
    ClickCode("Btn_WriteGainFromFile", K::Button, 423),

    // Guided calibration.
    ClickCode("Btn_CalibrateSave", K::Button, 4665),
    referenceRow("Edit_GainCaliVdcHigh", 10, 1005, "Label_CalibrateVdc"),
    ChangeIndex("Combo_GainSelectInput", 0, 1000),
    referenceRow("Edit_GainCaliIdcHigh", 100, 1006, "Label_CalibrateIdc"),
    referenceRow("Edit_GainCaliPdcHigh", 0.1, 1007, "Label_CalibratePdc"),
    referenceRow("Edit_GainCaliVdcLow", 10, 1001, "Label_CalibrateVdc"),
    referenceRow("Edit_GainCaliIdcLow", 100, 1002, "Label_CalibrateIdc"),
    referenceRow("Edit_GainCaliPdcLow", 0.1, 1003, "Label_CalibratePdc"),
    referenceRow("Edit_GainCaliVacHigh", 10, 1015, "Label_CalibrateVac"),
    ChangeIndex("Combo_GainSelectOutput", 0, 1010),
    referenceRow("Edit_GainCaliIacHigh", 100, 1016, "Label_CalibrateIac"),
    referenceRow("Edit_GainCaliPacHigh", 0.1, 1017, "Label_CalibratePac"),
    referenceRow("Edit_GainCaliVacLow", 10, 1011, "Label_CalibrateVac"),
    referenceRow("Edit_GainCaliIacLow", 100, 1012, "Label_CalibrateIac"),
    referenceRow("Edit_GainCaliPacLow", 0.1, 1013, "Label_CalibratePac"),
    PressCode("Radio_Cali_RepairON", 1030),
    PressCode("Radio_Cali_RepairOFF", 1031),
    referenceRow("Edit_GainCaliPbusHigh", 10, 1025, "Label_CalibrateBusP"),
    ChangeIndex("Combo_GainSelectVbus", 0, 1020),
    referenceRow("Edit_GainCaliPbusLow", 10, 1021, "Label_CalibrateBusP"),

    // String currents: the "Low" column, strings 1 to 20 from the top.
    stringRow("Edit_CalibrateSC_Low", 1, "Label_CaliStringCurr1"),
    stringRow("Edit4", 2, "Label_CaliStringCurr2"),
    stringRow("Edit7", 3, "Label_CaliStringCurr3"),
    stringRow("Edit9", 4, "Label_CaliStringCurr4"),
    stringRow("Edit11", 5, "Label_CaliStringCurr5"),
    stringRow("Edit13", 6, "Label_CaliStringCurr6"),
    stringRow("Edit15", 7, "Label_CaliStringCurr7"),
    stringRow("Edit17", 8, "Label_CaliStringCurr8"),
    stringRow("Edit19", 9, "Label_CaliStringCurr9"),
    stringRow("Edit21", 10, "Label_CaliStringCurr10"),
    stringRow("Edit23", 11, "Label_CaliStringCurr11"),
    stringRow("Edit25", 12, "Label_CaliStringCurr12"),
    stringRow("Edit27", 13, "Label_CaliStringCurr13"),
    stringRow("Edit29", 14, "Label_CaliStringCurr14"),
    stringRow("Edit31", 15, "Label_CaliStringCurr15"),
    stringRow("Edit33", 16, "Label_CaliStringCurr16"),
    stringRow("Edit35", 17, "Label_CaliStringCurr17"),
    stringRow("Edit37", 18, "Label_CaliStringCurr18"),
    stringRow("Edit39", 19, "Label_CaliStringCurr19"),
    stringRow("Edit41", 20, "Label_CaliStringCurr20"),
    ClickCode("Btn_CheckScGain", K::Button, 928),

    // Identity.
    identityRow<kSerialChars>("Edit_CS_WriteSN", 24832, "Label_CS_ReadSN"),
    identityRow<kModelNameChars>("Edit_CS_WriteMN", 44032, "Label_CS_ReadMN"),
    identityRow<kKeySerialChars, true>("Edit_KeySN", 311, "Label_KorvoSN"),
};

} // namespace

std::span<const SettingRow> CalibrationRows()
{
    return kCalibrationRows;
}

} // namespace pv::settings
