#include "app/settings.h"

#include <QLocale>

#include <cmath>

namespace pv::settings {

namespace {

constexpr qint64 kWordLow = -32768;
constexpr qint64 kWordHigh = 65535;
// Typed decimals are moved this far away from zero before truncation.
constexpr double kRoundingNudge = 0.00001;
constexpr double kTime601Threshold = 601;
constexpr qint64 kTime601Offset = 60000;
constexpr qint64 kRecoveryLimit = 60000;
constexpr quint32 kRelay2Offset = 12;

const QLocale &numberFormat()
{
    static const QLocale loc = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return c;
    }();
    return loc;
}

QString numberText(double v)
{
    return numberFormat().toString(v, 'g', 12);
}

double nudged(double number)
{
    return number >= 0 ? number + kRoundingNudge : number - kRoundingNudge;
}

Outcome refuse(const QString &message = QString())
{
    Outcome o;
    o.message = message;
    return o;
}

bool signNegates(int listTop, int convention)
{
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

std::optional<double> ParseNumber(const QString &text, QString *message)
{
    bool ok = false;
    const QString t = text.trimmed();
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
    for (qsizetype i = 0; ok && i < t.size(); ++i)
        ok = t[i].isDigit() || (i == 0 && (t[i] == u'-' || t[i] == u'+') && t.size() > 1);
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

std::optional<qint64> ScaleTyped(double number, double factor, QString *message)
{
    const long double scaled = static_cast<long double>(nudged(number)) * factor;
    const long double t = std::trunc(scaled);
    if (t < kWordLow || t > kWordHigh) {
        if (message) {
            const double lo = factor > 0 ? kWordLow / factor : kWordHigh / factor;
            const double hi = factor > 0 ? kWordHigh / factor : kWordLow / factor;
            *message = OutOfRangeMessage(number, lo, hi);
        }
        return std::nullopt;
    }
    return static_cast<qint64>(t);
}

std::optional<qint64> FitWord(qint64 value, QString *message)
{
    if (value < kWordLow || value > kWordHigh) {
        if (message)
            *message = OutOfRangeMessage(double(value), double(kWordLow), double(kWordHigh));
        return std::nullopt;
    }
    return value;
}

quint16 ToWord(qint64 value)
{
    return quint16(quint64(value) & 0xFFFF);
}

QString LabelOf(const SettingRow &row)
{
    if (row.label != kDefaultLabel)
        return QString::fromLatin1(row.label);
    if (row.kind != ControlKind::Edit && row.kind != ControlKind::Combo)
        return QString();
    const QString name = QString::fromLatin1(row.control);
    const qsizetype cut = name.indexOf(u'_');
    return cut < 0 ? QString() : QStringLiteral("Label") + name.mid(cut);
}

Outcome Evaluate(const SettingRow &row, const UserInput &in, const FormState &form)
{
    if (row.rule == Rule::Custom) {
        Outcome o = row.compute ? row.compute(row, in, form) : refuse();
        if (o.queue && o.label.isEmpty())
            o.label = LabelOf(row);
        return o;
    }

    QString message;
    std::optional<qint64> value;
    std::optional<double> typed; // Float input: the number as typed
    quint32 reg = row.reg;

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
        const long double scaled = static_cast<long double>(*whole) * row.factor;
        if (scaled < -1e15L || scaled > 1e15L)
            return refuse(OutOfRangeMessage(double(*whole), kWordLow / row.factor, kWordHigh / row.factor));
        value = static_cast<qint64>(std::trunc(scaled));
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
    auto scaleFloat = [&](double factor) -> bool {
        value = ScaleTyped(*typed, factor, &message);
        return value.has_value();
    };

    Outcome out;
    switch (row.rule) {
    case Rule::Time601:
        if (typed) {
            const double rounded = nudged(*typed);
            if (rounded >= kTime601Threshold) {
                const qint64 held = static_cast<qint64>(std::trunc(rounded + kTime601Offset));
                if (held > kWordHigh)
                    return refuse(OutOfRangeMessage(*typed, kWordLow / 100.0, double(kWordHigh - kTime601Offset)));
                value = held;
            } else if (!scaleFloat(100)) {
                return refuse(OutOfRangeMessage(*typed, kWordLow / 100.0, double(kWordHigh - kTime601Offset)));
            }
        }
        break;
    case Rule::CosPhi:
        if (form.cosPhiSet == 0) {
            if (typed && !scaleFloat(100))
                return refuse(message);
        } else if (form.cosPhiSet == 1) {
            if (typed && !scaleFloat(1000))
                return refuse(message);
            reg = row.reg2;
        } else {
            return refuse();
        }
        if (value && signNegates(in.auxIndex, form.reactiveSignConvention))
            value = -*value;
        break;
    case Rule::Reciprocal100:
        // 100 over the number as typed: 2.5 gives 40, never 100 over 2.
        if (typed) {
            if (*typed == 0)
                return refuse(DivisionByZeroMessage());
            const double quotient = std::trunc(100.0 / *typed);
            if (quotient < kWordLow || quotient > kWordHigh)
                return refuse(OutOfRangeMessage(*typed, 100.0 / kWordHigh, 100.0));
            value = qint64(quotient);
        }
        break;
    default:
        if (typed && !scaleFloat(row.factor))
            return refuse(message);
        break;
    }

    switch (row.rule) {
    case Rule::AtMost60000:
        if (value && *value > kRecoveryLimit)
            return refuse(OutOfRangeMessage(typed ? *typed : double(*value), kWordLow / row.factor,
                                            kRecoveryLimit / row.factor));
        break;
    case Rule::Sign:
        if (value && signNegates(in.auxIndex, form.reactiveSignConvention))
            value = -*value;
        break;
    case Rule::Relay:
        if (in.auxIndex != 0)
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
        if (in.auxIndex != 0)
            reg += kRelay2Offset;
        const quint16 bit = quint16(row.constant);
        const quint16 mask = (form.relay1AllMask & bit) ? quint16(form.relay1AllMask & ~bit)
                                                        : quint16(form.relay1AllMask | bit);
        value = mask;
        out.relay1AllMask = mask;
        break;
    }
    case Rule::DivPowerScale:
        if (form.powerScale == 0)
            return refuse(DivisionByZeroMessage());
        if (value)
            value = *value / form.powerScale;
        break;
    case Rule::Gradient:
        if (value && (form.reactivePowerMode == 2 || form.reactivePowerMode == 3)) {
            if (*value == 0)
                return refuse(DivisionByZeroMessage());
            value = 200 / *value;
        }
        break;
    case Rule::Reciprocal100:
        if (value && !typed) {
            if (*value == 0)
                return refuse(DivisionByZeroMessage());
            value = 100 / *value;
        }
        break;
    case Rule::Map:
        if (value) {
            if (*value < 0 || *value >= qint64(row.map.size()))
                return refuse();
            value = row.map[size_t(*value)];
        }
        break;
    case Rule::DoubledInVde:
        if (value && (form.reactivePowerMode == 2 || form.reactivePowerMode == 3))
            value = *value * 2;
        break;
    default:
        break;
    }

    if (value && !FitWord(*value, &message))
        return refuse(typed ? OutOfRangeMessage(*typed, kWordLow / row.factor, kWordHigh / row.factor) : message);

    out.queue = row.rule != Rule::WindowOnly;
    out.windowOnly = row.rule == Rule::WindowOnly;
    if (reg != 0)
        out.cmd.reg = reg;
    if (value)
        out.cmd.value = ToWord(*value);
    out.cmd.code = row.code;
    out.label = LabelOf(row);
    return out;
}

} // namespace pv::settings
