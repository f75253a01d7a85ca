#pragma once
#include "forms/formdesc.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <span>
#include <utility>
#include <vector>

// The setting handlers as data. Each row says which control a user action
// comes from, how its text or state becomes a value, and what goes into the
// pending-command slot; one generic handler (Evaluate) turns a row and the
// user's input into at most one pending command. Evaluate has no window and
// no slot: the binder (settingsbinder.cpp) reads the controls, the committer
// (settingscommit.cpp) writes the slot and paints the label.
//
// Typed numbers are strict: an empty text or one that is not a number queues
// nothing (a protection limit must never become 0 because a field was left
// empty). Every row has a word kind: its register holds an unsigned word
// (0..65535) unless the inverter keeps a signed one there (-32768..32767:
// the sign-list and cos phi rows, and the rows whose reader shows the
// register signed). The value after the row's own rule must fit its kind, and
// a negative number never goes to an unsigned register; otherwise the row is
// refused with the numbers that fit, in the row's own units, instead of
// being wrapped into a word the inverter reads as something else.
namespace pv {
class TForm_Main;
}

namespace pv::settings {

// The user action a row answers: Enter in an edit, a new selection in a
// combo box, a press on a radio button or check box (seen before its state
// changes), a click on a button or picture.
enum class Event : quint8 { Enter, Change, Press, Click };

// Where CmdValue comes from.
enum class Input : quint8 {
    None,   // CmdValue is left as it is
    Float,  // the typed number times factor, truncated toward zero
    Int,    // the typed whole number times factor
    Index,  // the combo box's item index plus constant
    Item,   // the selected item's text as a whole number
    Const,  // constant
};

// What a row does beyond parse and scale.
enum class Rule : quint8 {
    Plain,
    // Trip times: 601 s and more are held as 60000 + seconds.
    Time601,
    // The scaled value is sent only when it is at most 60000; else refused
    // with a message.
    AtMost60000,
    // Reactive values: negated by the sign list (aux: 0 "Ind", 1 "Cap") and
    // the form's sign convention.
    Sign,
    // cos phi: CosPhiSet 0 sends x100 to reg, 1 sends x1000 to reg2, then the
    // sign rule; any other CosPhiSet queues nothing.
    CosPhi,
    // Relay 2 (the selector's second item) uses the register 12 above relay
    // 1's; no item chosen (a fresh window, a closed link) is relay 1, as the
    // relay reader takes it.
    Relay,
    // Bit `constant` of a protection mask register set or cleared: aux
    // carries the bit, the value the bit (set) or 0 (cleared); the executor
    // changes that bit of the word it reads from the inverter.
    MaskSet,
    MaskClear,
    // Relay1AllMask with bit `constant` flipped; sent and stored back, to
    // relay 2's mask register (12 above) when the aux selector shows relay
    // 2 (as Relay). Nothing is sent until the mask of the selected relay has
    // been read.
    Toggle,
    // The scaled value (W) divided by PowerScale (integer division); see
    // PowerWord.
    DivPowerScale,
    // 200 divided by the value when ReactivePowerMode is 2 or 3; see
    // QuotientWord.
    Gradient,
    // 100 divided by the value (a typed number as typed), truncated; see
    // QuotientWord.
    Reciprocal100,
    // The value as an index into the row's map: the map's entry is sent; a
    // value beyond the map queues nothing.
    Map,
    // The scaled value doubled when ReactivePowerMode is 2 or 3 (the VDE
    // variants hold twice the typed value).
    DoubledInVde,
    // Nothing goes to the inverter: the outcome carries the value and the
    // row's after() acts on the window.
    WindowOnly,
    // compute() decides.
    Custom,
};

// What the row's register holds. Rule::Sign and Rule::CosPhi rows are signed
// whatever their field says (KindOf).
enum class WordKind : quint8 { Unsigned, Signed };

struct WordSpan {
    qint64 low, high;
};
constexpr WordSpan SpanOf(WordKind kind)
{
    return kind == WordKind::Signed ? WordSpan{-32768, 32767} : WordSpan{0, 65535};
}

// The relay the relay selector's item means: 1 (relay 2) for the second
// item, 0 (relay 1) for the first and for none chosen (index -1).
constexpr int SelectedRelay(int selectorIndex)
{
    return selectorIndex == 1 ? 1 : 0;
}

// A check made with the window before the row is evaluated.
enum class Guard : quint8 {
    None,
    // Outside layout-edit mode one of the page access codes must be known
    // (asked for when it is not); "Password Error" and nothing queued else.
    AccessCode,
};

// The window state that handlers read, as plain values.
struct FormState {
    int reactiveSignConvention = 0; // 0: inductive positive, 1: negative
    int cosPhiSet = 0;
    int reactivePowerMode = 0;
    int powerScale = 1;
    int stringNumTotal = 0;
    quint8 remoteOn = 0;
    quint16 relay1AllMask = 0;
    bool relay1AllMaskValid = false; // read from the selected relay since it was chosen
    bool sendSingle = true; // "Single" ticked, not "Broadcast"
    int energyScale = 0;
    int commProtectMode = 0; // the comm-protection mode last read
};

// What the user did: the control's text (edits, combo boxes), the item index
// (combo boxes; the item at the top of a list box), the checked state before
// a press (after a click), and the
// index of the row's second control (sign list or relay selector; a radio
// button or check box gives 1 when checked). reads: the state of the
// further controls the row names, in its order.
struct UserInput {
    QString text;
    int index = -1;
    bool checked = false;
    int auxIndex = 0;
    std::vector<UserInput> reads;
};

// The slot fields a handler writes; unset ones keep what the slot holds.
struct Pending {
    std::optional<quint32> reg{};
    std::optional<quint16> value{};
    std::optional<quint16> aux{};
    quint32 code = 0;
    std::optional<quint32> value32{};
};

struct Outcome {
    bool queue = false;
    bool windowOnly = false; // Rule::WindowOnly: after() runs, nothing is queued
    Pending cmd;
    QString message; // shown to the user (a refusal, a parse error)
    QString label;   // painted red when the command is queued; empty: none
    std::optional<quint16> relay1AllMask; // Toggle: the mask to keep
};

// What a handler returns to queue cmd, painting label red.
inline Outcome Queued(Pending cmd, QString label = QString())
{
    Outcome o;
    o.queue = true;
    o.cmd = cmd;
    o.label = std::move(label);
    return o;
}

struct SettingRow;
using Compute = Outcome (*)(const SettingRow &row, const UserInput &in, const FormState &form);
using After = void (*)(TForm_Main &window, const SettingRow &row, const Outcome &done);

// The label a row paints: kDefaultLabel gives Label_<rest of the control's
// name> for edits and combo boxes and none for other controls; kNoLabel none.
inline constexpr const char *kDefaultLabel = nullptr;
inline constexpr const char kNoLabel[] = "";

struct SettingRow {
    const char *control;
    ControlKind kind;
    Event event;
    Input input = Input::None;
    double factor = 1;
    qint32 constant = 0; // Const: the value; Index: added; Mask/Toggle: the bit
    quint32 reg = 0;     // 0: CmdRegister is left as it is
    quint32 code = 0;
    Rule rule = Rule::Plain;
    quint32 reg2 = 0;          // CosPhi: the register of the 0.001 steps
    const char *aux = nullptr; // the sign list or relay selector it reads
    // A check of the typed number before scaling, when rangeMessage is set.
    qint32 min = 0, max = 0;
    const char *rangeMessage = nullptr;
    const char *label = kDefaultLabel;
    Guard guard = Guard::None;
    Compute compute = nullptr; // Rule::Custom
    After after = nullptr;     // run on the window once the command is queued
    std::span<const qint32> map{}; // Rule::Map
    std::span<const char *const> reads{}; // further controls a Custom row reads
    // Asked Yes/No (caption "Warning") before the command is queued, with the
    // value sent in place of %1; any answer but Yes queues nothing.
    const char *confirm = nullptr;
    WordKind word = WordKind::Unsigned; // see KindOf
};

// The word kind of a row: signed for the sign-list and cos phi rules,
// otherwise the row's own.
WordKind KindOf(const SettingRow &row);

// The one generic handler: the pending command of row for what the user did,
// or a refusal (queue false, with or without a message).
Outcome Evaluate(const SettingRow &row, const UserInput &in, const FormState &form);

// The label a row paints ("" for none).
QString LabelOf(const SettingRow &row);

// Strict parsing of typed texts in the one fixed number format ("." for the
// decimal point whatever the locale); surrounding blanks are allowed. On
// failure nullopt and *message says why.
std::optional<double> ParseNumber(const QString &text, QString *message);
std::optional<qint64> ParseWhole(const QString &text, QString *message);
// number times factor as the handlers scale typed decimals: moved 0.00001
// away from zero first, so 49.99 x 100 gives 4999; truncated toward zero.
// A result far beyond any word is held at +-1e15, so FitWord still refuses
// it instead of meeting an overflow.
qint64 ScaleTyped(double number, double factor);
// The one check every written value passes, the rows' rules and the custom
// handlers alike: value (what the rule made of the typed number) must fit
// the kind, and a typed number whose words would be negative has no
// unsigned word even when it truncates to 0. perUnit: the words one typed
// unit makes under the rule (the factor, negated when the rule negates,
// doubled when it doubles), so that the refusal names the typed numbers
// that fit: "-5 is out of range (0 to 6553.5)". A non-zero typed number
// whose word would be 0 is refused with the smallest step. Values that were never
// typed (constants, items) pass themselves as typed with perUnit 1.
std::optional<quint16> FitWord(qint64 value, WordKind kind, double typed, double perUnit, QString *message);
// Watts in an inverter's power unit of powerScale W, as the rows that divide
// by PowerScale send them: a scale of 0, a negative number, one whose words
// do not fit and a non-zero one that would be sent as 0 are refused.
std::optional<quint16> PowerWord(qint64 watts, int powerScale, QString *message);
// numerator / divisor truncated, as the reciprocal rules send it: a divisor
// of 0 is refused, and so is a negative one and any whose quotient would be
// 0 or beyond a word; smallest is the least divisor the refusal names.
std::optional<quint16> QuotientWord(double numerator, double divisor, double smallest, QString *message);
// The low 16 bits (a negative value as its two's complement).
quint16 ToWord(qint64 value);

// Messages.
QString NotANumberMessage(const QString &text);
QString OutOfRangeMessage(double typed, double low, double high);
QString DivisionByZeroMessage();
// A non-zero number that the division would send as 0.
QString TooSmallMessage(double typed, double step);

// Row builders for the common shapes.
constexpr SettingRow EnterFloat(const char *c, double factor, quint32 reg, Rule rule = Rule::Plain)
{
    return {.control = c, .kind = ControlKind::Edit, .event = Event::Enter, .input = Input::Float,
            .factor = factor, .reg = reg, .code = 6, .rule = rule};
}
constexpr SettingRow EnterInt(const char *c, quint32 reg, Rule rule = Rule::Plain)
{
    return {.control = c, .kind = ControlKind::Edit, .event = Event::Enter, .input = Input::Int,
            .reg = reg, .code = 6, .rule = rule};
}
// A reactive value whose sign follows the list box aux (Rule::Sign).
constexpr SettingRow EnterSigned(const char *c, double factor, quint32 reg, const char *aux, quint32 code = 6)
{
    return {.control = c, .kind = ControlKind::Edit, .event = Event::Enter, .input = Input::Float,
            .factor = factor, .reg = reg, .code = code, .rule = Rule::Sign, .aux = aux};
}
// The same for a whole number ("1.5" is refused).
constexpr SettingRow EnterSignedWhole(const char *c, quint32 reg, const char *aux, quint32 code = 6)
{
    return {.control = c, .kind = ControlKind::Edit, .event = Event::Enter, .input = Input::Int,
            .reg = reg, .code = code, .rule = Rule::Sign, .aux = aux};
}
// cos phi by the resolution rule: x100 to reg or x1000 to reg2, then the sign.
constexpr SettingRow EnterCosPhi(const char *c, quint32 reg, quint32 reg2, const char *aux)
{
    return {.control = c, .kind = ControlKind::Edit, .event = Event::Enter, .input = Input::Float,
            .reg = reg, .code = 6, .rule = Rule::CosPhi, .reg2 = reg2, .aux = aux};
}
constexpr SettingRow ChangeIndex(const char *c, quint32 reg, quint32 code = 6, qint32 offset = 0)
{
    return {.control = c, .kind = ControlKind::Combo, .event = Event::Change, .input = Input::Index,
            .constant = offset, .reg = reg, .code = code};
}
constexpr SettingRow PressCoil(const char *c, quint32 coil, bool on)
{
    return {.control = c, .kind = ControlKind::Radio, .event = Event::Press, .input = Input::Const,
            .constant = on ? 0xFF00 : 0, .reg = coil, .code = 5};
}
constexpr SettingRow PressWord(const char *c, quint32 reg, qint32 value)
{
    return {.control = c, .kind = ControlKind::Radio, .event = Event::Press, .input = Input::Const,
            .constant = value, .reg = reg, .code = 6};
}
constexpr SettingRow PressCode(const char *c, quint32 code)
{
    return {.control = c, .kind = ControlKind::Radio, .event = Event::Press, .code = code};
}
// A button that writes a constant to a register (code 6) or a coil (code 5).
constexpr SettingRow ClickWord(const char *c, quint32 reg, qint32 value, quint32 code = 6)
{
    return {.control = c, .kind = ControlKind::Button, .event = Event::Click, .input = Input::Const,
            .constant = value, .reg = reg, .code = code};
}
// A button that switches a coil on (code 5).
constexpr SettingRow ClickCoilOn(const char *c, quint32 coil)
{
    return ClickWord(c, coil, 0xFF00, 5);
}
constexpr SettingRow ClickCode(const char *c, ControlKind kind, quint32 code, const char *label = kNoLabel)
{
    return {.control = c, .kind = kind, .event = Event::Click, .code = code, .label = label};
}
constexpr SettingRow CustomRow(const char *c, ControlKind kind, Event event, Compute compute)
{
    return {.control = c, .kind = kind, .event = event, .rule = Rule::Custom, .compute = compute};
}

// A row of one of the shapes above, changed in one field: its value sent
// through a map, another code, another label.
constexpr SettingRow Mapped(SettingRow row, std::span<const qint32> map)
{
    row.rule = Rule::Map;
    row.map = map;
    return row;
}
constexpr SettingRow WithCode(SettingRow row, quint32 code)
{
    row.code = code;
    return row;
}
constexpr SettingRow Labelled(SettingRow row, const char *label)
{
    row.label = label;
    return row;
}
// A row whose register holds a signed word.
constexpr SettingRow SignedWord(SettingRow row)
{
    row.word = WordKind::Signed;
    return row;
}

// The rows of the pages (handlers_*.cpp).
std::span<const SettingRow> MainPageRows();
std::span<const SettingRow> GridPageRows();
std::span<const SettingRow> ReactivePowerRows();
std::span<const SettingRow> ReactiveCurveRows();
std::span<const SettingRow> ActivePowerRows();
std::span<const SettingRow> ServicePageRows();
std::span<const SettingRow> BatteryPageRows();
std::span<const SettingRow> CalibrationRows();
std::span<const SettingRow> JapanPageRows();
std::span<const SettingRow> UserPollRows();

// Every row the window binds.
std::span<const std::span<const SettingRow>> AllRowTables();

// ---- with the window (settingsbinder.cpp, settingscommit.cpp)

// Connects every row to its control's user-only signal. Rows whose control
// the window lacks are skipped (a test checks that none is missing).
void BindSettingRows(TForm_Main &window);
// The state handlers read, taken from the window.
FormState StateOf(const TForm_Main &window);
// Reads the row's control and runs the row as a user action would.
void RunRow(TForm_Main &window, const SettingRow &row);
// Fills the slot under the gateway lock and paints the label red.
void Commit(TForm_Main &window, const Outcome &outcome);

} // namespace pv::settings
