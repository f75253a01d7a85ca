// What every typed setting may send: each row's word kind against how the
// readers show its register, each edit row of every table against the word
// its register holds (no negative into an unsigned register, no
// 32768..65535 into a signed one), the signed rows at both ends, the
// division rules, the whole-number rows and the relay selector with no item.

#include "settingrows.h"

#include "app/settings.h"
#include "unit/readers/fieldkinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

using namespace pv;
using namespace pv::settings;

namespace {

using namespace settingrowstest;

// The largest number a row takes, in its own units, and the step of its
// typing; nullopt for the edits that take a text, not a number.
struct Limit {
    std::optional<double> max;
    double step = 1;
};

// The rows whose handler scales by a rule of its own: what they take.
const std::map<std::string, Limit> kCustomLimits = {
    {"Edit_MaxPower", {65535}},      // "Single" at power scale 1
    {"Edit_ReclosureSet", {65535}},  // above 300 s unscaled
    {"Edit_Relay1Temp1", {3276.7, 0.1}},
    {"Edit_LifeEnergy", {2147483647 / 10.0, 0.1}}, // at energy scale 1
    {"Edit_CS_WriteSN", {}},
    {"Edit_CS_WriteMN", {}},
    {"Edit_KeySN", {}},
};

// The limit of a row that scales by its factor and its rule, at the form
// state of the sweep (the first cos phi set, no VDE variant, power scale 1).
Limit limitOf(const SettingRow &r)
{
    const auto custom = kCustomLimits.find(r.control);
    if (custom != kCustomLimits.end())
        return custom->second;
    const bool whole = r.input != Input::Float;
    const double factor = r.rule == Rule::CosPhi ? 100 : r.factor;
    Limit l{double(SpanOf(KindOf(r)).high) / factor, whole ? 1 : 1 / factor};
    switch (r.rule) {
    case Rule::Time601:
        l = {5535, 1};
        break;
    case Rule::AtMost60000:
        l.max = 60000 / factor;
        break;
    case Rule::Reciprocal100:
        l = {100, 1}; // 100 / 101 would be sent as 0
        break;
    default:
        break;
    }
    if (r.rangeMessage)
        l = {double(r.max), 1};
    return l;
}

QString numberText(double v)
{
    return QString::number(v, 'g', 12);
}

bool isEdit(const SettingRow &r)
{
    return r.kind == ControlKind::Edit && r.event == Event::Enter;
}

// What a user poll row takes depends on its type box and its block: the
// poll blocks' own table of cases (test_userpoll.cpp) holds them to it.
bool isUserPollRow(const SettingRow &r)
{
    return QByteArray(r.control).startsWith("Edit_PollVal");
}

// Every row that writes a register a reader shows as a number sends the
// word kind the reader shows it in: a setting read back signed is written
// signed, and one read back unsigned never takes a negative.
TEST(SettingWordKinds, EachRowsKindIsHowTheReadersShowItsRegister)
{
    using fieldkinds::Shown;
    const fieldkinds::ShownKinds shown = fieldkinds::shownKinds(3);
    int compared = 0;
    for (const auto table : AllRowTables())
        for (const SettingRow &r : table) {
            const auto it = r.reg ? shown.find(r.reg) : shown.end();
            if (it == shown.end() || r.input == Input::Const || r.input == Input::None || r.input == Input::Index)
                continue;
            SCOPED_TRACE(std::string(r.control) + ", HR " + std::to_string(r.reg));
            ++compared;
            const Shown kind = KindOf(r) == WordKind::Signed ? Shown::Signed : Shown::Unsigned;
            for (const auto &[readerKind, reader] : it->second)
                EXPECT_EQ(kind, readerKind) << "written " << fieldkinds::kindName(kind) << ", shown "
                                            << fieldkinds::kindName(readerKind) << " by " << reader;
        }
    EXPECT_GT(compared, 0);
}

TEST(SettingWordKinds, EveryEditRowSendsOnlyWhatItsRegisterHolds)
{
    FormState form;
    form.energyScale = 1;
    int rows = 0;
    for (const auto table : AllRowTables()) {
        for (const SettingRow &r : table) {
            if (!isEdit(r) || isUserPollRow(r))
                continue;
            SCOPED_TRACE(r.control);
            if (r.rule == Rule::Custom && r.input == Input::None && !kCustomLimits.count(r.control)) {
                ADD_FAILURE() << "a custom edit row needs its limit in kCustomLimits";
                continue;
            }
            const Limit l = limitOf(r);
            if (!l.max)
                continue;
            ++rows;
            // The least negative number the row can send: one step, or one
            // word where a word is several typed units.
            const bool isSigned = KindOf(r) == WordKind::Signed;
            const double least = r.factor > 0 && r.factor < 1 ? 1 / r.factor : l.step;
            const Outcome minusOne = Evaluate(r, typed(("-" + numberText(least)).toLatin1().constData()), form);
            EXPECT_EQ(minusOne.queue, isSigned) << qPrintable(minusOne.message);
            if (!isSigned) {
                EXPECT_FALSE(minusOne.message.isEmpty()) << "a refusal says why";
            }
            const Outcome top = Evaluate(r, typed(numberText(*l.max).toLatin1().constData()), form);
            EXPECT_TRUE(top.queue) << "the largest, " << *l.max << ": " << qPrintable(top.message);
            // A non-zero number is never sent as 0.
            for (const char *tiny : {"0.0001", "-0.0001"}) {
                const Outcome o = Evaluate(r, typed(tiny), form);
                if (o.queue) {
                    EXPECT_NE(o.cmd.value, std::optional<quint16>(0)) << tiny << " sent as 0";
                } else {
                    EXPECT_FALSE(o.message.isEmpty()) << tiny << ": a refusal says why";
                }
            }
            const double above = *l.max + l.step;
            const Outcome over = Evaluate(r, typed(numberText(above).toLatin1().constData()), form);
            EXPECT_FALSE(over.queue) << "one step above, " << above;
            EXPECT_FALSE(over.message.isEmpty()) << "a refusal says why";
        }
    }
    EXPECT_GT(rows, 0);
}

// The signed rows at both ends of their word, through the sign list, the
// cos phi rule and the custom handlers, and the values just beyond them.
TEST(SettingWordKinds, SignedRowsSendBothEndsAndNothingBeyond)
{
    const int cap = kCap;
    const Form indNegative{.convention = 1};
    const Case cases[] = {
        {"Edit_QofP_Q0", typed("3276.7"), {}, 6, 48829, 0x7FFF},
        {"Edit_QofP_Q0", typed("-3276.7"), {}, 6, 48829, 0x8001},
        {"Edit_QofP_Q0", typed("3276.7", cap), {}, 6, 48829, 0x8001},
        {"Edit_QofP_Q0", typed("3277.7"), {}, std::nullopt, 0, 0, "3277.7 is out of range (-3276.8 to 3276.7)"},
        {"Edit_QofP_Q0", typed("3276.8"), indNegative, 6, 48829, 0x8000},
        {"Edit_QofP_P0", typed("-3276.8"), {}, 6, 48828, 0x8000},
        {"Edit_QofP_P0", typed("3276.8"), {}, std::nullopt, 0, 0, "out of range"},
        {"Edit_FixCos", typed("327.67"), {}, 6, 33617, 0x7FFF},
        {"Edit_FixCos", typed("327.67", cap), {}, 6, 33617, 0x8001},
        {"Edit_FixCos", typed("32.767"), {.cosPhiSet = 1}, 6, 48795, 0x7FFF},
        {"Edit_FixCos", typed("32.768"), {.cosPhiSet = 1}, std::nullopt, 0, 0, "out of range"},
        {"Edit_FixKvar", typed("32767", cap), {}, 6, 33624, 0x8001},
        {"Edit_FixKvar", typed("-32767"), {}, 6, 33624, 0x8001},
        {"Edit_KvarUp", typed("32768"), {}, std::nullopt, 0, 0, "out of range"},
        {"Edit_PowerLow", typed("-32768"), {}, 6, 33621, 0x8000},
        {"Edit_PowerLow", typed("32768"), {}, std::nullopt, 0, 0, "32768 is out of range (-32768 to 32767)"},
        {"Edit_VDE4110RescueQ", typed("-32767"), {}, 6, 25423, 0x8001},
        {"Edit_VDE4110RescueCosphi", typed("32.767"), {}, 6, 25424, 0x7FFF},
        {"Edit_VDE4110RescueCosphi", typed("-32.767"), {}, 6, 25424, 0x8001},
        {"Edit_Relay1Temp1", typed("3276.7"), {}, 6, 52746, 0x7FFF},
        {"Edit_Relay1Temp1", typed("-3276.7"), {}, 6, 52746, 0x8001},
        {"Edit_Relay1Temp1", typed("4000"), {}, std::nullopt, 0, 0, "4000 is out of range (-3276.8 to 3276.7)"},
        {"Edit_GainCaliPdcHigh", typed("327670"), {}, 1007, 0, 0x7FFF},
        {"Edit_GainCaliPdcHigh", typed("-327670"), {}, 1007, 0, 0x8001},
        {"Edit_GainCaliVacLow", typed("3276.8"), {}, std::nullopt, 0, 0, "out of range"},
        {"Edit_GainCaliPdcHigh", typed("-1"), {}, std::nullopt, 0, 0, "-1 would be sent as 0 (the smallest step is 10)"},
        {"Edit_GainCaliPdcLow", typed("-5"), {}, std::nullopt, 0, 0, "-5 would be sent as 0 (the smallest step is 10)"},
        {"Edit_GainCaliPacHigh", typed("1.5"), {}, std::nullopt, 0, 0, "1.5 would be sent as 0 (the smallest step is 10)"},
        {"Edit_GainCaliPacLow", typed("-9.9"), {}, std::nullopt, 0, 0, "would be sent as 0"},
        {"Edit_GainCaliPacLow", typed("-10"), {}, 1013, 0, 0xFFFF},
        {"Edit_Japan3P_PowerSuppress", typed("-327.67"), {}, 6, 48769, 0x8001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.in.text.toStdString());
        const Outcome o = Evaluate(row(c.control), c.in, c.form);
        EXPECT_EQ(o.queue, c.code.has_value()) << qPrintable(o.message);
        if (c.code && o.queue) {
            EXPECT_EQ(o.cmd.code, *c.code);
            if (c.reg) {
                EXPECT_EQ(o.cmd.reg, std::optional<quint32>(c.reg));
            }
            EXPECT_EQ(o.cmd.value, std::optional<quint16>(quint16(c.value)));
        }
        EXPECT_TRUE(o.message.contains(QLatin1String(c.message))) << qPrintable(o.message);
    }
}

// The sign-list kvar edits take whole numbers, as their strict conversion
// does, and the signed combo boxes their negative items.
TEST(SettingWordKinds, WholeNumberRowsAndSignedItems)
{
    const Case cases[] = {
        {"Edit_FixKvar", typed("1.5"), {}, std::nullopt, 0, 0, "'1.5' is not a valid whole number"},
        {"Edit_KvarUp", typed("1.5"), {}, std::nullopt, 0, 0, "'1.5' is not a valid whole number"},
        {"Edit_KvarLow", typed("1.5"), {}, std::nullopt, 0, 0, "'1.5' is not a valid whole number"},
        {"Edit_KvarLow", typed("15", kCap), {}, 4120, 33627, 0xFFF1},
        {"Combo_COMMProtect_SetQ", chosen(0, "-63"), {}, 6, 25423, 0xFFC1},
        {"Combo_COMMProtect_SetCosPhi", chosen(0, "-80"), {}, 6, 25424, 0xFCE0},
    };
    ExpectOutcomes(cases);
}

// The rules that divide: no negative, nothing that would be sent as 0, and
// for the power the words of the inverter's unit.
TEST(SettingWordKinds, DivisionRulesRefuseNegativesAndWhatWouldBecomeZero)
{
    struct DivCase {
        const char *control, *text;
        FormState form;
        std::optional<int> value; // nullopt: refused
        const char *message = "";
    };
    const FormState vde{.reactivePowerMode = 2};
    const FormState tenWatts{.powerScale = 10};
    const DivCase cases[] = {
        {"Edit_MaxApparentPower", "655359", tenWatts, 65535},
        {"Edit_MaxApparentPower", "655360", tenWatts, std::nullopt, "out of range (0 to 655350)"},
        {"Edit_MaxApparentPower", "10", tenWatts, 1},
        {"Edit_MaxApparentPower", "0", tenWatts, 0},
        {"Edit_MaxApparentPower", "9", tenWatts, std::nullopt, "9 would be sent as 0"},
        {"Edit_MaxApparentPower", "-5", tenWatts, std::nullopt, "-5 is out of range"},
        {"Edit_MaxPower", "5", tenWatts, std::nullopt, "5 would be sent as 0"},
        {"Edit_MaxPower", "-5", tenWatts, std::nullopt, "-5 is out of range"},
        {"Edit_PROFRGradient", "4", vde, 50},
        {"Edit_PROFRGradient", "200", vde, 1},
        {"Edit_PROFRGradient", "201", vde, std::nullopt, "out of range (1 to 200)"},
        {"Edit_PROFRGradient", "-4", vde, std::nullopt, "out of range"},
        {"Edit_FSM_Gradient", "0", vde, std::nullopt, "Division by zero"},
        {"Edit_ActiveSlope_Percent", "2.5", {}, 40},
        {"Edit_ActiveSlope_Percent", "100", {}, 1},
        {"Edit_ActiveSlope_Percent", "100.5", {}, std::nullopt, "out of range"},
        {"Edit_ActiveSlope_Percent", "-2", {}, std::nullopt, "out of range"},
        {"Edit_ActiveSlope_Percent", "0.001", {}, std::nullopt, "out of range"},
    };
    for (const DivCase &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.text);
        const Outcome o = Evaluate(row(c.control), typed(c.text), c.form);
        EXPECT_EQ(o.queue, c.value.has_value()) << qPrintable(o.message);
        if (c.value) {
            EXPECT_EQ(o.cmd.value, std::optional<quint16>(quint16(*c.value)));
        }
        EXPECT_TRUE(o.message.contains(QLatin1String(c.message))) << qPrintable(o.message);
    }
}

// "Broadcast" leaves the division to each inverter: the watts go whole, up
// to what the largest power unit holds, never negative.
TEST(SettingWordKinds, BroadcastMaximumPowerGoesWholeWithinTheLargestUnit)
{
    const FormState broadcast{.powerScale = 10, .sendSingle = false};
    const struct {
        const char *text;
        std::optional<quint32> watts;
        const char *message;
    } cases[] = {
        {"100000", 100000, ""},
        {"65535000", 65535000, ""},
        {"0", 0, ""},
        {"65536000", std::nullopt, "65536000 is out of range (0 to 65535000)"},
        {"-5", std::nullopt, "-5 is out of range (0 to 65535000)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = Evaluate(row("Edit_MaxPower"), typed(c.text), broadcast);
        EXPECT_EQ(o.queue, c.watts.has_value());
        EXPECT_EQ(o.cmd.value32, c.watts);
        EXPECT_FALSE(o.cmd.value.has_value()) << "each inverter's word comes from its own unit";
        EXPECT_EQ(o.message, QString::fromLatin1(c.message));
        if (o.queue) {
            EXPECT_EQ(o.cmd.code, 595u);
        }
    }
}

} // namespace
