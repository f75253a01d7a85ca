/*
 * Turns what the user typed or picked into at most one pending command, or into a refusal.
 * Evaluate parses the input, scales it, applies the row's rule and passes the result through
 * FitWord, which yields the 16-bit word. Alongside the value runs perUnit, the words one typed
 * unit makes: a step that changes the scale must change perUnit too, because refusals divide the
 * word limits by it. Window state comes in as FormState, and a changed relay mask goes back in the
 * Outcome.
 */
#include "app/settings.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pv::settings {

namespace {

constexpr qint64 kWordHigh = SpanOf(WordKind::Unsigned).high;
// Typed decimals are moved this far away from zero before truncation.
constexpr double kRoundingNudge = 0.00001;
// Far beyond any word, far within qint64.
constexpr long double kScaledLimit = 1e15L;
constexpr double kTime601Threshold = 601;
constexpr qint64 kTime601Offset = 60000;
constexpr qint64 kRecoveryLimit = 60000;
constexpr quint32 kRelay2Offset = 12;

const QLocale &numberFormat()
{
    // Group separators are rejected, so "1,000" fails to parse instead of being read as some other
    // number.
    static const QLocale loc = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return c;
    }();
    return loc;
}

QString numberText(double v)
{
    // Twelve significant digits hide the binary tail of a computed limit: 0.30000000000000004
    // reads as 0.3.
    return numberFormat().toString(v, 'g', 12);
}

double nudged(double number)
{
    // Many decimals are stored slightly low: 0.29 x 100 comes just under 29 and would truncate to
    // 28, while 0.29001 x 100 gives 29. Zero is nudged as well but still truncates to 0 for
    // factors below 100000.
    return number >= 0 ? number + kRoundingNudge : number - kRoundingNudge;
}

qint64 truncated(long double scaled)
{
    // The clamp comes before the cast, since converting a floating value outside qint64 is
    // undefined behaviour.
    return static_cast<qint64>(std::clamp(std::trunc(scaled), -kScaledLimit, kScaledLimit));
}

Outcome refuse(const QString &message = QString())
{
    Outcome o;
    o.message = message;
    return o;
}

bool signNegates(int listTop, int convention)
{
    // An index other than 0 or 1, such as -1 for no item, never negates. With convention 0, list
    // item 1 turns 5 into -5.
    return (listTop == 1 && convention == 0) || (listTop == 0 && convention == 1);
}

} // namespace

QString NotANumberMessage(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Please input a value");
    return QStringLiteral("'%1' is not a valid number").arg(text.trimmed().left(40));
}

QString OutOfRangeMessage(double typed, double low, double high)
{
    return QStringLiteral("%1 is out of range (%2 to %3)").arg(numberText(typed), numberText(low), numberText(high));
}

QString DivisionByZeroMessage()
{
    return QStringLiteral("Division by zero");
}

QString TooSmallMessage(double typed, double step)
{
    return QStringLiteral("%1 would be sent as 0 (the smallest step is %2)").arg(numberText(typed), numberText(step));
}

std::optional<double> ParseNumber(const QString &text, QString *message)
{
    bool ok = false;
    const QString t = text.trimmed();
    // ok stays false for a blank text, so it fails below instead of passing as 0. The finite test
    // also turns away an infinity or a NaN.
    const double v = t.isEmpty() ? 0.0 : numberFormat().toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) {
        if (message)
            *message = NotANumberMessage(text);
        return std::nullopt;
    }
    return v;
}

std::optional<qint64> ParseWhole(const QString &text, QString *message)
{
    const QString t = text.trimmed();
    bool ok = !t.isEmpty();
    // A sign counts only in first place and with something after it, so "-" alone fails, as does
    // "1.5" at its point.
    for (qsizetype i = 0; ok && i < t.size(); ++i)
        ok = t[i].isDigit() || (i == 0 && (t[i] == u'-' || t[i] == u'+') && t.size() > 1);
    // toLongLong clears ok when the digits overflow qint64, so such a number is refused too.
    const qint64 v = ok ? t.toLongLong(&ok, 10) : 0;
    if (!ok) {
        if (message) {
            *message = t.isEmpty() ? NotANumberMessage(text)
                                   : QStringLiteral("'%1' is not a valid whole number").arg(t.left(40));
        }
        return std::nullopt;
    }
    return v;
}

qint64 ScaleTyped(double number, double factor)
{
    return truncated(static_cast<long double>(nudged(number)) * factor);
}

std::optional<quint16> FitWord(qint64 value, WordKind kind, double typed, double perUnit, QString *message)
{
    const WordSpan span = SpanOf(kind);
    if (perUnit == 0)
        perUnit = 1;
    // Truncation can hide a sign: -0.05 at 10 words per unit becomes 0, which is in range. The
    // sign is therefore tested on the typed number.
    const bool negative = kind == WordKind::Unsigned && typed * perUnit < 0;
    if (negative || value < span.low || value > span.high) {
        if (message) {
            double low = double(span.low) / perUnit, high = double(span.high) / perUnit;
            // A negative scale turns the limits round: the signed span at -100 gives 327.68 and
            // -327.67, swapped to read low to high.
            if (perUnit < 0)
                std::swap(low, high);
            *message = OutOfRangeMessage(typed, low, high);
        }
        return std::nullopt;
    }
    // A number the user typed never goes out as 0 unless it is 0: the word
    // would tell the inverter something else than what was asked.
    if (value == 0 && typed != 0) {
        // At 100 words per unit, 0.004 comes to 0 and the message names 0.01 as the smallest step.
        if (message)
            *message = TooSmallMessage(typed, 1 / std::abs(perUnit));
        return std::nullopt;
    }
    return ToWord(value);
}

std::optional<quint16> PowerWord(qint64 watts, int powerScale, QString *message)
{
    if (powerScale == 0) {
        if (message)
            *message = DivisionByZeroMessage();
        return std::nullopt;
    }
    // The division drops the remainder: 2550 W at a scale of 100 sends 25. 99 W would give 0,
    // which FitWord refuses, naming 100 as the smallest step.
    const qint64 units = watts / powerScale;
    return FitWord(units, WordKind::Unsigned, double(watts), 1.0 / powerScale, message);
}

std::optional<quint16> QuotientWord(double numerator, double divisor, double smallest, QString *message)
{
    if (divisor == 0) {
        if (message)
            *message = DivisionByZeroMessage();
        return std::nullopt;
    }
    const double quotient = std::trunc(numerator / divisor);
    // Tested before the cast to quint16, which could not hold a larger quotient. The numerator is
    // the largest divisor that still gives 1, so it is the upper limit in the message.
    if (divisor < 0 || quotient < 1 || quotient > kWordHigh) {
        if (message)
            *message = OutOfRangeMessage(divisor, smallest, numerator);
        return std::nullopt;
    }
    return quint16(quotient);
}

quint16 ToWord(qint64 value)
{
    // A value of -5 becomes 65531. Larger values would lose their high bits here, so the range
    // check has to come first.
    return quint16(quint64(value) & 0xFFFF);
}

WordKind KindOf(const SettingRow &row)
{
    return row.rule == Rule::Sign || row.rule == Rule::CosPhi ? WordKind::Signed : row.word;
}

QString LabelOf(const SettingRow &row)
{
    // A pointer comparison: kDefaultLabel is null, while kNoLabel points to an empty text and
    // returns "" here.
    if (row.label != kDefaultLabel)
        return QString::fromLatin1(row.label);
    if (row.kind != ControlKind::Edit && row.kind != ControlKind::Combo)
        return QString();
    const QString name = QString::fromLatin1(row.control);
    // The part from the first underscore on is kept, so Edit_StartID paints Label_StartID.
    const qsizetype cut = name.indexOf(u'_');
    return cut < 0 ? QString() : QStringLiteral("Label") + name.mid(cut);
}

Outcome Evaluate(const SettingRow &row, const UserInput &in, const FormState &form)
{
    // A Custom row skips the parsing, scaling and word check below, so its function must do what
    // it needs of them. A label it leaves empty on a queued command is filled from the row.
    if (row.rule == Rule::Custom) {
        Outcome o = row.compute ? row.compute(row, in, form) : refuse();
        if (o.queue && o.label.isEmpty())
            o.label = LabelOf(row);
        return o;
    }

    QString message;
    std::optional<qint64> value;
    std::optional<double> typed; // the number as typed (Int, Item, Float)
    // Words per typed unit under the rule, for the numbers a refusal names.
    double perUnit = row.factor;
    quint32 reg = row.reg;
    const bool fromFloat = row.input == Input::Float;

    switch (row.input) {
    case Input::None:
        break;
    case Input::Const:
        value = row.constant;
        break;
    case Input::Index:
        // An editable box can be left with no item chosen: nothing to send.
        if (in.index < 0)
            return refuse();
        value = qint64(in.index) + row.constant;
        break;
    case Input::Item:
    case Input::Int: {
        const auto whole = ParseWhole(in.text, &message);
        if (!whole)
            return refuse(message);
        if (row.rangeMessage && (*whole < row.min || *whole > row.max))
            return refuse(QString::fromLatin1(row.rangeMessage));
        typed = double(*whole);
        // The clamp in truncated() keeps a very long typed number from overflowing when
        // multiplied.
        value = truncated(static_cast<long double>(*whole) * row.factor);
        break;
    }
    case Input::Float: {
        typed = ParseNumber(in.text, &message);
        if (!typed)
            return refuse(message);
        if (row.rangeMessage && (*typed < row.min || *typed > row.max))
            return refuse(QString::fromLatin1(row.rangeMessage));
        break;
    }
    }

    // Float rows scale here, each by its rule; the others arrive scaled.
    auto scaleFloat = [&](double factor) {
        // A failed parse has already returned, so typed is set for every Float row that gets here.
        value = ScaleTyped(*typed, factor);
        perUnit = factor;
    };
    auto negateBySign = [&] {
        // perUnit changes sign with the value, so that FitWord turns the limits back into numbers
        // the user could type.
        if (value && signNegates(in.auxIndex, form.reactiveSignConvention)) {
            value = -*value;
            perUnit = -perUnit;
        }
    };

    Outcome out;
    switch (row.rule) {
    case Rule::Time601:
        if (fromFloat) {
            // 700 s is held as 60700. The longest time that fits is 5535 s, because 60000 + 5535
            // is 65535.
            const double rounded = nudged(*typed);
            const qint64 held = rounded >= kTime601Threshold ? truncated(rounded + kTime601Offset)
                                                             : ScaleTyped(*typed, row.factor);
            if (*typed < 0 || held > kWordHigh)
                return refuse(OutOfRangeMessage(*typed, 0, double(kWordHigh - kTime601Offset)));
            value = held;
        }
        break;
    case Rule::CosPhi:
        // With list item 1 and sign convention 0, a typed 0.95 goes out as -95 to reg, or as -950
        // to reg2 when cosPhiSet is 1.
        if (form.cosPhiSet == 0) {
            if (fromFloat)
                scaleFloat(100);
        } else if (form.cosPhiSet == 1) {
            if (fromFloat)
                scaleFloat(1000);
            reg = row.reg2;
        } else {
            return refuse();
        }
        negateBySign();
        break;
    case Rule::Reciprocal100:
        // 100 over the number as typed: 2.5 gives 40, never 100 over 2.
        if (typed) {
            // The least divisor whose quotient fits a word is 100 / 65535, about 0.0015; for whole
            // numbers it is 1.
            const auto quotient = QuotientWord(100, *typed, fromFloat ? 100.0 / kWordHigh : 1, &message);
            if (!quotient)
                return refuse(message);
            value = *quotient;
            perUnit = 1;
        }
        break;
    default:
        if (fromFloat)
            scaleFloat(row.factor);
        break;
    }

    switch (row.rule) {
    case Rule::AtMost60000:
        // The limit applies to the scaled value: at a factor of 50, 1300 makes 65000, which fits a
        // word but is refused, with 1200 named as the highest. The typed sign is tested because a
        // small negative number truncates to 0.
        if (value && (*value > kRecoveryLimit || (typed && *typed < 0)))
            return refuse(OutOfRangeMessage(typed ? *typed : double(*value), 0, kRecoveryLimit / perUnit));
        break;
    case Rule::Sign:
        negateBySign();
        break;
    case Rule::Relay:
        if (SelectedRelay(in.auxIndex) == 1)
            reg += kRelay2Offset;
        break;
    case Rule::MaskSet:
    case Rule::MaskClear: {
        const quint16 bit = quint16(row.constant);
        value = row.rule == Rule::MaskSet ? bit : 0;
        out.cmd.aux = bit;
        break;
    }
    case Rule::Toggle: {
        if (!form.relay1AllMaskValid)
            return refuse();
        if (SelectedRelay(in.auxIndex) == 1)
            reg += kRelay2Offset;
        const quint16 bit = quint16(row.constant);
        // With mask 0x0005 and bit 0x0004 the result is 0x0001, and a second toggle gives 0x0005
        // again.
        const quint16 mask = (form.relay1AllMask & bit) ? quint16(form.relay1AllMask & ~bit)
                                                        : quint16(form.relay1AllMask | bit);
        value = mask;
        out.relay1AllMask = mask;
        break;
    }
    case Rule::DivPowerScale:
        if (form.powerScale == 0)
            return refuse(DivisionByZeroMessage());
        if (value) {
            const auto units = PowerWord(*value, form.powerScale, &message);
            if (!units)
                return refuse(message);
            value = *units;
            // FitWord runs again at the end with the typed number, so the scale must include the
            // division: 0.01 words per watt at a power scale of 100.
            perUnit /= form.powerScale;
        }
        break;
    case Rule::Gradient:
        if (value && (form.reactivePowerMode == 2 || form.reactivePowerMode == 3)) {
            const auto quotient = QuotientWord(200, double(*value), 1, &message);
            if (!quotient)
                return refuse(message);
            value = *quotient;
            // A quotient has no fixed words per unit and its range is already checked, so 1 stands
            // in for the final FitWord call.
            perUnit = 1;
        }
        break;
    case Rule::Map:
        if (value) {
            // Checked before the cast to size_t, which would turn a negative index into a huge
            // one.
            if (*value < 0 || *value >= qint64(row.map.size()))
                return refuse();
            value = row.map[size_t(*value)];
        }
        break;
    case Rule::DoubledInVde:
        if (value && (form.reactivePowerMode == 2 || form.reactivePowerMode == 3)) {
            value = *value * 2;
            // At a factor of 10, a typed 4000 doubles to 80000 and is refused with 3276.75 as the
            // highest, which is 65535 / 20.
            perUnit *= 2;
        }
        break;
    default:
        break;
    }

    if (value) {
        // A mapped item is a word of the map, not the typed number.
        const bool fromTyped = typed && row.rule != Rule::Map;
        // An untyped value passes itself as typed, so a constant 0 is accepted. Were item 3 mapped
        // to 0 and passed as 3, it would be refused as too small.
        const auto word = FitWord(*value, KindOf(row), fromTyped ? *typed : double(*value), fromTyped ? perUnit : 1,
                                  &message);
        if (!word)
            return refuse(message);
        out.cmd.value = *word;
    }

    // A WindowOnly row gets here only after the same word check, so its after() receives a value
    // that fits.
    out.queue = row.rule != Rule::WindowOnly;
    out.windowOnly = row.rule == Rule::WindowOnly;
    if (reg != 0)
        out.cmd.reg = reg;
    out.cmd.code = row.code;
    out.label = LabelOf(row);
    return out;
}

} // namespace pv::settings
