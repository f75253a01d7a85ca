// The generic setting handler as a pure function: a row and what the user
// did in, the pending command (or a refusal) out.

#include "app/settings.h"

#include <QSet>

#include <gtest/gtest.h>

#include <optional>

using namespace pv;
using namespace pv::settings;

namespace {

// Linear search over the row tables by control name. It gives the first match, or nullptr when no
// row has the name. The pointer outlives the loop's own copy of the table, so this relies on the
// tables being views of rows that stay alive after the call.
const SettingRow *findRow(const char *name)
{
    for (const auto table : AllRowTables())
        for (const SettingRow &row : table)
            if (qstrcmp(row.control, name) == 0)
                return &row;
    return nullptr;
}

// Rows of the rules that later pages use, written here as those pages will.
const SettingRow kSignRow = EnterFloat("Edit_Sign", 1, 1001, Rule::Sign);
// cosPhiSet picks both register and resolution: 0.95 becomes 95 in reg with set 0, and 950 in reg2
// with set 1. Another set, such as 2, queues nothing.
const SettingRow kCosPhiRow = {.control = "Edit_Cos", .kind = ControlKind::Edit, .event = Event::Enter,
                               .input = Input::Float, .reg = 1002, .code = 6, .rule = Rule::CosPhi, .reg2 = 1003};
// The limit applies to the scaled number, not the typed one: 600 x 100 is exactly 60000 and
// passes, 600.01 gives 60001 and is refused although it would still fit a 16-bit word.
const SettingRow kRecoveryRow = EnterFloat("Edit_Recovery", 100, 1004, Rule::AtMost60000);
// The register given is relay 1's. An auxIndex of 1 moves the write up to 52750.
const SettingRow kRelayRow = EnterInt("Edit_Relay", 52738, Rule::Relay);
// The constant is the bit to flip in the relay mask held by the form: mask 1 becomes 3, mask 3
// becomes 1. The whole new mask is the value sent.
const SettingRow kToggleRow = {.control = "Check_All", .kind = ControlKind::Check, .event = Event::Press,
                               .constant = 2, .reg = 52748, .code = 6, .rule = Rule::Toggle};
// For the two mask rows the constant is a bit, not a complete register word. Setting sends the bit
// itself as the value, 4 here.
const SettingRow kMaskSetRow = {.control = "Radio_MaskOn", .kind = ControlKind::Radio, .event = Event::Press,
                                .constant = 4, .reg = 33648, .code = 6500, .rule = Rule::MaskSet};
// Clearing sends 0 as the value, so the bit to clear is known only from the aux word.
const SettingRow kMaskClearRow = {.control = "Radio_MaskOff", .kind = ControlKind::Radio, .event = Event::Press,
                                  .constant = 2, .reg = 33658, .code = 6500, .rule = Rule::MaskClear};
// In reactive power modes 2 and 3 the value is 200 divided by the typed number, so 4 gives 50 and
// 0 is refused as a division by zero. In mode 0 the 4 is sent as typed.
const SettingRow kGradientRow = EnterInt("Edit_Gradient", 1005, Rule::Gradient);
// SignedWord lets the row take negatives: -0.95 x 100 is -95, sent as 0xFFA1. The same text on an
// unsigned row is refused.
const SettingRow kSignedRow = SignedWord(EnterFloat("Edit_Signed", 100, 1007));
// Both limits are inclusive, so 100 passes while 101 and -1 are refused with rangeMessage in place
// of the general out-of-range text.
const SettingRow kRangeRow = {.control = "Edit_Level", .kind = ControlKind::Edit, .event = Event::Enter,
                              .input = Input::Int, .reg = 1006, .code = 6, .min = 0, .max = 100,
                              .rangeMessage = "Please input 0~100"};

// One line of the table: a row, what the user did and the form state, then the expected outcome.
// Fields left off the end keep their defaults, and a default is an expectation too: an empty
// message means that no message may be shown.
struct EvaluateCase {
    const char *what;
    const SettingRow *row;
    UserInput in;
    FormState form;
    // Expected: nullopt code = nothing queued.
    std::optional<quint32> code;
    // Checked only when a code is expected. nullopt then means that the command must carry no
    // register, as with code 162 for the refresh button. The value works the same way.
    std::optional<quint32> reg = std::nullopt;
    std::optional<int> value = std::nullopt;
    const char *message = ""; // a part of the message shown ("" for none)
    const char *label = nullptr; // nullptr: not checked
};

UserInput text(const char *t)
{
    UserInput in;
    in.text = QString::fromUtf8(t);
    return in;
}
// The aux index is the list beside the edit box: 0 for Ind and 1 for Cap in the sign rows, 0 for
// relay 1 and 1 for relay 2 in the relay row.
UserInput textAux(const char *t, int aux)
{
    UserInput in = text(t);
    in.auxIndex = aux;
    return in;
}
// Index and text are given separately because rules differ in what they read: the string-number
// row divides by the item's text, while the country row sends the position. An index of -1 means
// nothing is chosen.
UserInput item(int index, const char *t = "")
{
    UserInput in = text(t);
    in.index = index;
    return in;
}
UserInput pressed(bool checkedBefore)
{
    UserInput in;
    in.checked = checkedBefore;
    return in;
}
FormState form() { return FormState{}; }
// With single false the maximum-power row queues code 595 without a value, instead of code 6 with
// the scaled power.
FormState scale(int powerScale, bool single = true) { return {.powerScale = powerScale, .sendSingle = single}; }
// Convention 0 sends Ind as positive and Cap as negative; 1 turns this round. So 30 Cap is 0xFFE2
// (-30) under 0 and 30 under 1, and a typed -30 Cap under 0 becomes 30.
FormState sign(int convention) { return {.reactiveSignConvention = convention}; }
FormState cosPhi(int set, int convention = 0) { return {.reactiveSignConvention = convention, .cosPhiSet = set}; }
FormState strings(int total) { return {.stringNumTotal = total}; }
FormState remote(quint8 on) { return {.remoteOn = on}; }
// The valid flag must be set along with the mask, since a toggle on a mask that has not been read
// queues nothing.
FormState masks(quint16 relay) { return {.relay1AllMask = relay, .relay1AllMaskValid = true}; }
FormState mode(int reactivePowerMode) { return {.reactivePowerMode = reactivePowerMode}; }

// An untyped nullopt fits the code, register and value columns alike, although their optional
// types differ.
constexpr std::nullopt_t none = std::nullopt;

TEST(SettingRule, TurnsInputIntoOnePendingCommand)
{
    // Scale 10, unsigned: 6553.5 V is 65535 and just fits. The sign is judged before truncation,
    // so -0.05 is refused although it would truncate to 0, while -0 is accepted as 0.
    const SettingRow *uHigh = findRow("Edit_UHighOFF");
    // Scale 100. In binary floating point 0.29 x 100 comes out just below 29, so plain truncation
    // would send 28; the case for 29 guards against that.
    const SettingRow *fHigh = findRow("Edit_FHighOFF");
    // Two encodings share this register. Below 601 s the word is hundredths, so 600.999 gives
    // 60099. From 601 s it is 60000 plus whole seconds, so 601 gives 60601. The largest word,
    // 65535, therefore stands for 5535 s, and 5536 is refused.
    const SettingRow *fTime = findRow("Edit_FHighOFFTime");
    // Up to 300 s the time goes to 48154 in hundredths (300 gives 30000); from 301 s it goes to
    // 48153 in whole seconds.
    const SettingRow *reclose = findRow("Edit_ReclosureSet");
    // The value is the total string count over the chosen number, 12 / 2 = 6. A quotient of 1 is
    // written as 0, as 12 / 12 shows.
    const SettingRow *strNum = findRow("Combo_StringNumSet");
    // Items 0 and 2 are plain writes to 48160, but item 1 has its own code, 8160, and carries no
    // register.
    const SettingRow *service = findRow("Combo_EnterService_Mode");
    // The word is the list position plus 2 in the cases here: item 0 gives 2 and item 2 gives 4.
    const SettingRow *baud = findRow("Combo_Baudrate");
    const SettingRow *country = findRow("Combo_Country");
    // Typed watts are divided by the form's power scale: 5000 at scale 10 gives 500. A scale of 0
    // is refused with a message rather than divided by.
    const SettingRow *maxPower = findRow("Edit_MaxPower");
    const SettingRow *apparent = findRow("Edit_MaxApparentPower");
    // The two states lead to different commands: checked writes 0xFFFF to 825, unchecked queues
    // code 10 with neither register nor value.
    const SettingRow *constVolt = findRow("Check_ConstVolt");
    // A click asks for the opposite of the form's remoteOn: 1 sends 0 and 0 sends 0xFF00.
    const SettingRow *invRemote = findRow("Image_InvRemote");
    const SettingRow *p3w = findRow("Radio_3P3W");
    const SettingRow *night = findRow("Radio_NightModeOFF");
    const SettingRow *id = findRow("Edit_InverterID");
    // No scaling here, so the decimals are simply dropped: 2.7 is sent as 2.
    const SettingRow *trip = findRow("Edit_PVArray_TripTime");
    const SettingRow *refresh = findRow("Button3");
    const SettingRow *clearLog = findRow("Btn_ClearLog");
    // A renamed or missing control stops the test here, before the loop below dereferences its
    // row.
    for (const SettingRow *r : {uHigh, fHigh, fTime, reclose, strNum, service, baud, country, maxPower, apparent,
                                constVolt, invRemote, p3w, night, id, trip, refresh, clearLog})
        ASSERT_NE(r, nullptr);

    const EvaluateCase cases[] = {
        // Scaling: typed decimals truncate to what was typed; a signed
        // register takes negatives as their two's complement, an unsigned
        // one none.
        {"250 V", uHigh, text("250"), form(), 6, 33552, 2500, "", "Label_UHighOFF"},
        {"blanks around", uHigh, text(" 230.5 "), form(), 6, 33552, 2305},
        {"49.99 x 100", fHigh, text("49.99"), form(), 6, 33568, 4999},
        {"0.29 x 100", fHigh, text("0.29"), form(), 6, 33568, 29},
        {"-0.95 x 100, signed", &kSignedRow, text("-0.95"), form(), 6, 1007, 0xFFA1},
        {"-0.95 x 100, unsigned", fHigh, text("-0.95"), form(), none, none, none, "out of range (0 to 655.35)"},
        {"a negative that truncates to 0", uHigh, text("-0.05"), form(), none, none, none, "out of range"},
        {"minus zero", uHigh, text("-0"), form(), 6, 33552, 0},
        {"top of the word", uHigh, text("6553.5"), form(), 6, 33552, 65535},
        {"no bottom below 0", uHigh, text("-3276.8"), form(), none, none, none, "out of range"},
        // Bad input: a message, nothing queued.
        {"7000 V would wrap", uHigh, text("7000"), form(), none, none, none, "out of range"},
        {"just above the word", uHigh, text("6553.6"), form(), none, none, none, "out of range"},
        {"empty", uHigh, text(""), form(), none, none, none, "Please input a value"},
        {"blank", uHigh, text("   "), form(), none, none, none, "Please input a value"},
        {"letters", uHigh, text("abc"), form(), none, none, none, "not a valid number"},
        {"comma decimal", uHigh, text("1,5"), form(), none, none, none, "not a valid number"},
        {"trailing junk", uHigh, text("250V"), form(), none, none, none, "not a valid number"},
        {"too many digits", uHigh, text("99999999999999999999999"), form(), none, none, none, "out of range"},
        {"overflowing exponent", uHigh, text("1e999"), form(), none, none, none, "not a valid number"},
        {"not a number", uHigh, text("nan"), form(), none, none, none, "not a valid number"},
        {"whole number wanted", id, text("12.5"), form(), none, none, none, "not a valid whole number"},
        {"whole number empty", id, text(""), form(), none, none, none, "Please input a value"},
        {"whole number", id, text("12"), form(), 6, 48163, 12, "", "Label_InverterID"},
        {"whole number too big", id, text("70000"), form(), none, none, none, "out of range"},
        // The 601-second rule.
        {"600 s", fTime, text("600"), form(), 6, 33569, 60000},
        {"600.999 s", fTime, text("600.999"), form(), 6, 33569, 60099},
        {"601 s", fTime, text("601"), form(), 6, 33569, 60601},
        {"700 s", fTime, text("700"), form(), 6, 33569, 60700},
        {"1000 s", fTime, text("1000"), form(), 6, 33569, 61000},
        {"1.5 s", fTime, text("1.5"), form(), 6, 33569, 150},
        {"5535 s, the longest", fTime, text("5535"), form(), 6, 33569, 65535},
        {"5536 s cannot be held", fTime, text("5536"), form(), none, none, none, "out of range"},
        // Reclosure: two registers by size.
        {"300 s reclosure", reclose, text("300"), form(), 6, 48154, 30000, "", "Label_ReclosureSet"},
        {"301 s reclosure", reclose, text("301"), form(), 6, 48153, 301},
        {"reclosure letters", reclose, text("x"), form(), none, none, none, "not a valid whole number"},
        {"reclosure too big", reclose, text("70000"), form(), none, none, none, "out of range"},
        // Combo boxes.
        {"strings 12 / 2", strNum, item(1, "2"), strings(12), 6, 822, 6, "", "Label_StringNumSet"},
        {"strings 12 / 12 is one tracker", strNum, item(3, "12"), strings(12), 6, 822, 0},
        {"strings / 0", strNum, item(0, "0"), strings(12), none, none, none, "Division by zero"},
        {"strings, nothing chosen", strNum, item(-1, ""), strings(12), none},
        {"service OFF", service, item(0), form(), 6, 48160, 1},
        {"service energize", service, item(1), form(), 8160, none, 0x8001},
        {"service cease", service, item(2), form(), 6, 48160, 0x8002},
        {"service nothing chosen", service, item(-1), form(), none},
        {"9600 baud", baud, item(0), form(), 6, 33821, 2, "", "Label_Baudrate"},
        {"38400 baud", baud, item(2), form(), 6, 33821, 4},
        {"country position", country, item(2), form(), 161, 48161, 2, "", "Label_Country"},
        {"country nothing chosen", country, item(-1), form(), none},
        // Power in W over the inverter's power unit.
        {"max power single", maxPower, text("5000"), scale(10), 6, 33595, 500, "", "Label_MaxPower"},
        {"max power broadcast", maxPower, text("5000"), scale(10, false), 595, 33595, none},
        {"max power scale 0", maxPower, text("5000"), scale(0), none, none, none, "Division by zero"},
        {"max power letters", maxPower, text("5kW"), scale(1), none, none, none, "not a valid whole number"},
        {"apparent power", apparent, text("5000"), scale(10), 6, 48166, 500},
        {"apparent power scale 0", apparent, text("5000"), scale(0), none, none, none, "Division by zero"},
        // Presses and clicks.
        {"const volt checked", constVolt, pressed(true), form(), 6, 825, 0xFFFF, "", ""},
        {"const volt unchecked", constVolt, pressed(false), form(), 10, none, none, "", ""},
        {"remote on: off", invRemote, UserInput{}, remote(1), 5, 24576, 0, "", ""},
        {"remote off: on", invRemote, UserInput{}, remote(0), 5, 24576, 0xFF00},
        {"3P3W", p3w, pressed(false), form(), 5, 24649, 0xFF00, "", ""},
        {"night mode off", night, pressed(false), form(), 6, 48158, 0x0040},
        {"refresh", refresh, UserInput{}, form(), 162, none, none, "", ""},
        {"clear log", clearLog, UserInput{}, form(), 5, 24624, 0xFF00},
        {"trip time unscaled", trip, text("2.7"), form(), 6, 48948, 2},
        // The sign lists under both conventions.
        {"30 Cap, Ind+", &kSignRow, textAux("30", 1), sign(0), 6, 1001, 0xFFE2},
        {"30 Cap, Ind-", &kSignRow, textAux("30", 1), sign(1), 6, 1001, 30},
        {"30 Ind, Ind+", &kSignRow, textAux("30", 0), sign(0), 6, 1001, 30},
        {"30 Ind, Ind-", &kSignRow, textAux("30", 0), sign(1), 6, 1001, 0xFFE2},
        {"-30 Cap, Ind+", &kSignRow, textAux("-30", 1), sign(0), 6, 1001, 30},
        // cos phi resolution.
        {"cos 0.01 steps", &kCosPhiRow, textAux("0.95", 0), cosPhi(0), 6, 1002, 95},
        {"cos 0.001 steps", &kCosPhiRow, textAux("0.95", 0), cosPhi(1), 6, 1003, 950},
        {"cos Cap", &kCosPhiRow, textAux("0.95", 1), cosPhi(0), 6, 1002, 0xFFA1},
        {"cos unknown set", &kCosPhiRow, textAux("0.95", 0), cosPhi(2), none},
        // Recovery limit: nothing above 60000, and the user is told.
        {"recovery 600", &kRecoveryRow, text("600"), form(), 6, 1004, 60000},
        {"recovery 600.01", &kRecoveryRow, text("600.01"), form(), none, none, none, "out of range"},
        // Relay 2 lies 12 above relay 1.
        {"relay 1", &kRelayRow, textAux("5", 0), form(), 6, 52738, 5},
        {"relay 2", &kRelayRow, textAux("5", 1), form(), 6, 52750, 5},
        // Bit words.
        {"toggle set", &kToggleRow, UserInput{}, masks(1), 6, 52748, 3},
        {"toggle clear", &kToggleRow, UserInput{}, masks(3), 6, 52748, 1},
        // A mask radio sends its bit, never a word: the executor reads it.
        {"mask word 1 set", &kMaskSetRow, UserInput{}, form(), 6500, 33648, 0x0004},
        {"mask word 2 clear", &kMaskClearRow, UserInput{}, form(), 6500, 33658, 0},
        // Gradients in the VDE modes.
        {"gradient mode 2", &kGradientRow, text("4"), mode(2), 6, 1005, 50},
        {"gradient mode 0", &kGradientRow, text("4"), mode(0), 6, 1005, 4},
        {"gradient / 0", &kGradientRow, text("0"), mode(3), none, none, none, "Division by zero"},
        // A range check with its own message.
        {"level 100", &kRangeRow, text("100"), form(), 6, 1006, 100},
        {"level 101", &kRangeRow, text("101"), form(), none, none, none, "Please input 0~100"},
        {"level -1", &kRangeRow, text("-1"), form(), none, none, none, "Please input 0~100"},
    };

    for (const EvaluateCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Evaluate(*c.row, c.in, c.form);
        // Refusals and silent cases both expect queue to be false; the message check further down
        // tells them apart.
        EXPECT_EQ(o.queue, c.code.has_value());
        if (c.code) {
            EXPECT_EQ(o.cmd.code, *c.code);
            EXPECT_EQ(o.cmd.reg, c.reg);
            // Presence is compared first, so that a missing value fails the test and the guard
            // below keeps an empty optional from being dereferenced.
            EXPECT_EQ(o.cmd.value.has_value(), c.value.has_value());
            if (c.value && o.cmd.value) {
                EXPECT_EQ(*o.cmd.value, quint16(*c.value));
            }
        }
        if (*c.message) {
            EXPECT_TRUE(o.message.contains(QLatin1String(c.message))) << qPrintable(o.message);
        } else {
            // Also applies to cases that queue nothing: choosing no item must stay silent, unlike
            // bad text.
            EXPECT_TRUE(o.message.isEmpty()) << qPrintable(o.message);
        }
        // An empty string is still checked and demands an empty label; only nullptr skips the
        // check.
        if (c.label) {
            EXPECT_EQ(o.label, QLatin1String(c.label));
        }
    }
}

// The aux word is what tells the bit apart when the value is 0, as it is for the clearing row.
TEST(SettingRule, MaskRowsCarryTheirBitInAux)
{
    for (const SettingRow *row : {&kMaskSetRow, &kMaskClearRow}) {
        const Outcome o = Evaluate(*row, UserInput{}, form());
        ASSERT_TRUE(o.cmd.aux.has_value());
        EXPECT_EQ(*o.cmd.aux, quint16(row->constant));
    }
}

// Besides the command, the outcome must hand back the mask it was built from: 1 with bit 2 flipped
// is 3.
TEST(SettingRule, ToggleKeepsTheNewMask)
{
    const Outcome o = Evaluate(kToggleRow, UserInput{}, masks(1));
    ASSERT_TRUE(o.relay1AllMask.has_value());
    EXPECT_EQ(*o.relay1AllMask, 3);
}

// The limits shown are the word's range turned back into typed units. At scale 10 that is 65535 /
// 10 = 6553.5, or -3276.8 to 3276.7 for a signed word. Where the typed number is a divisor the
// limits come from the quotient: 200 / 201 truncates to 0, so the gradient ends at 200, and 100 /
// 65535 gives the slope's lower limit.
TEST(SettingRule, OutOfRangeMessageNamesWhatFits)
{
    const struct {
        const char *control, *typed;
        FormState form;
        const char *message;
    } cases[] = {
        {"Edit_UHighOFF", "7000", form(), "7000 is out of range (0 to 6553.5)"},
        {"Edit_UHighOFF", "-5", form(), "-5 is out of range (0 to 6553.5)"},
        {"Edit_FLowOFFSlowTime", "6000", form(), "6000 is out of range (0 to 5535)"},
        {"Edit_FLowOFFSlowTime", "-1", form(), "-1 is out of range (0 to 5535)"},
        {"Edit_QofP_P0", "4000", form(), "4000 is out of range (-3276.8 to 3276.7)"},
        // Negated by the sign list, the range turns round with it.
        {"Edit_QofP_Q0", "4000", sign(1), "4000 is out of range (-3276.7 to 3276.8)"},
        {"Edit_Hystersis", "4000", mode(3), "4000 is out of range (0 to 3276.75)"},
        {"Edit_MaxApparentPower", "-5", scale(10), "-5 is out of range (0 to 655350)"},
        {"Edit_MaxApparentPower", "5", scale(10), "5 would be sent as 0 (the smallest step is 10)"},
        {"Edit_PROFRGradient", "201", mode(2), "201 is out of range (1 to 200)"},
        {"Edit_ActiveSlope_Percent", "101", form(), "101 is out of range (0.00152590218967 to 100)"},
        {"Edit_PF_ReocveryTime", "600.01", form(), "600.01 is out of range (0 to 600)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.typed);
        // The whole message is compared here, not just a part of it. The row is dereferenced
        // directly, so each control named above must exist in the tables.
        EXPECT_EQ(Evaluate(*findRow(c.control), text(c.typed), c.form).message, QString::fromLatin1(c.message));
    }
}

// Names must be unique across all tables together, because findRow stops at the first match and a
// second row of the same name would never be reached.
TEST(SettingRule, EveryControlHasOneRow)
{
    QSet<QString> seen;
    for (const auto table : AllRowTables()) {
        for (const SettingRow &row : table) {
            const QString name = QString::fromLatin1(row.control);
            EXPECT_FALSE(seen.contains(name)) << qPrintable(name);
            seen.insert(name);
            // A Custom row must bring its own compute function; rows of other rules are not held
            // to this.
            if (row.rule == Rule::Custom) {
                EXPECT_NE(row.compute, nullptr) << qPrintable(name);
            }
        }
    }
}

} // namespace
