/*
 * Runs a reader, a list of steps held as data, against the inverter link and turns its replies
 * into captions, radio states and colours on the main form. RunReader takes the steps in order; a
 * register or coil read must pass replyValid before paintReply sees it, and a field's text comes
 * from fieldValue, then masked, then textOfValue. ExtremeTexts uses the same textOfValue to list
 * what a field can show at the ends of its range, so a change of format reaches both. StaleMarks
 * notes in the window's ledger, which outlives the pass, which step painted which label. The field
 * and step builders only fill in descriptions; nothing is sent or painted until RunReader runs
 * them.
 */
#include "readers/readerengine.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/modbus.h"
#include "link/stxframe.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSet>

#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <utility>

namespace pv::readers {

// ---- the protocol object behind the readers

uint32_t ModbusReaderLink::request(uint32_t reg, uint16_t valueOrQuantity, int functionCode)
{
    // The labels of the reply are set, and painted, within the quiet that
    // follows a socket exchange.
    return m_link.RequestReplyFirst(reg, valueOrQuantity, functionCode);
}

// RunReader calls this through a guard at the end of each step it enters, so it also runs after a
// step that was skipped or sent nothing.
void ModbusReaderLink::replyHandled()
{
    m_link.KeepQuiet();
}

bool ModbusReaderLink::accepted(int functionCode) const
{
    return m_link.Accepted(functionCode);
}

const uint8_t *ModbusReaderLink::frame() const
{
    return m_link.RxFrame.data();
}

// The clamp keeps the length between 0 and the frame size, so the checks built on it cannot be led
// past the frame by an odd received length.
int ModbusReaderLink::frameLength() const
{
    return std::clamp<int>(m_link.RxLen, 0, Modbus::kFrameSize);
}

// RunReader asks this once, before the first step: a command queued while a reader is under way
// does not cut that reader short.
bool ModbusReaderLink::commandPending() const
{
    return m_link.PendingCode() != 0;
}

uint32_t ModbusReaderLink::legacy(uint8_t classByte, uint8_t itemByte)
{
    return uint32_t(m_link.SendStxCommand(classByte, itemByte));
}

uint8_t ModbusReaderLink::slaveId() const
{
    return m_link.SlaveId;
}

// ---- text conventions

QString RevisionText(quint16 word)
{
    // The high byte goes before the point and the low byte after it as two decimal digits: 0x0217
    // has 2 and 23 and gives "V2.23", 0x0205 gives "V2.05". Splitting the low byte by ten keeps
    // the leading zero.
    const int low = word & 0xFF;
    return QStringLiteral("V%1.%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

QString DateText(quint16 word)
{
    // Same split as RevisionText: 0x1805 has 24 and 5 and gives "Y24W05".
    const int low = word & 0xFF;
    return QStringLiteral("Y%1W%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

// A text without a zero character comes back whole; one that starts with a zero comes back empty.
QString UpToZero(const QString &text)
{
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

// Takes seven words, low byte before high byte. Only the very first character is tested and may be
// dropped, so the result has 13 or 14 characters; the others are taken as they come, zeros
// included.
QString SerialFromSecondSource(const Reply &r)
{
    QString text;
    if (IsSerialChar(r.lowByte(0)))
        text += QChar(r.lowByte(0));
    text += QChar(r.highByte(0));
    for (int k = 1; k <= 6; ++k) {
        text += QChar(r.lowByte(k));
        text += QChar(r.highByte(k));
    }
    return text;
}

QString ByteText(const Reply &r, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(r.byte(i));
    return text;
}

// Drops characters that are not serial characters but goes on behind them, so a gap in the middle
// closes up. SerialCharsText differs in that it first ends the text at the first zero byte.
QString SerialCharsIn(const Reply &r, int bytes)
{
    QString text;
    for (int i = 0; i < bytes; ++i) {
        if (IsSerialChar(r.byte(i)))
            text += QChar(r.byte(i));
    }
    return text;
}

QString SerialCharsText(const Reply &r, int bytes)
{
    int end = 0;
    while (end < bytes && r.byte(end) != 0)
        ++end;
    return SerialCharsIn(r, end);
}

// ---- fields

int Field::wordsUsed() const
{
    // Counts the words a reply needs for this field, from word 0. The 32-bit kinds also take the
    // word after their own: a Pair at word 4 needs 6 words, a single word there needs 5.
    switch (value) {
    case Value::Pair:
    case Value::SignedPair:
    case Value::SignMagnitude:
        return word + 2;
    default:
        return word + 1;
    }
}

Field RawField(int word, LabelRef label)
{
    return Field{label, word};
}

Field VoltageField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Scaled, ScaleOf::Voltage, 1, unit};
}

// The word is taken unsigned here. Text::Scaled2 hands the window's power sign to FormatScaled2
// along with the value, so the sign is settled in the formatter and not by the value kind;
// DcCurrentField works the same way.
Field AcCurrentField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Scaled2, ScaleOf::Iac, 1, unit};
}

Field DcCurrentField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Scaled2, ScaleOf::Idc, 1, unit};
}

// CondSigned reads the word by the window's power sign: 0xFFFF is -1 when powers are signed and
// 65535 when not. With a power scale of 10 the label then shows -10 or 655350 before the unit.
Field PowerField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::CondSigned, Text::TimesScale, ScaleOf::Power, 1, unit};
}

Field FrequencyField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Float2, ScaleOf::Fixed, 1, unit};
}

Field RevisionField(int word, LabelRef label)
{
    return Field{label, word, Value::Word, Text::Revision};
}

Field DateField(int word, LabelRef label)
{
    return Field{label, word, Value::Word, Text::Date};
}

Field FixedScaleField(int word, LabelRef label, Value value, int scale, const char *unit)
{
    return Field{label, word, value, Text::Scaled, ScaleOf::Fixed, scale, unit};
}

Field CosPhiField(int word, LabelRef label, int scale)
{
    return Field{label, word, Value::Signed, Text::CosPhi, ScaleOf::Fixed, scale};
}

Field QPercentField(int word, LabelRef label)
{
    return Field{label, word, Value::Signed, Text::QPercent};
}

Field QofPPointField(int word, LabelRef label)
{
    return Field{label, word, Value::Word, Text::QofPPoint};
}

Field GradientField(int word, LabelRef label)
{
    return Field{label, word, Value::Word, Text::Gradient, ScaleOf::Fixed, 1, " %"};
}

// The divisor travels in the fixed scale: word 250 with divisor 100 is 2.5. A divisor of 0 is
// treated as 1 when the text is made.
Field QuotientField(int word, LabelRef label, int divisor)
{
    return Field{label, word, Value::Word, Text::Quotient2, ScaleOf::Fixed, divisor};
}

// Here the fixed scale carries the numerator: word 4 with numerator 1 is 0.25. A zero word shows
// "--" in place of a division.
Field ReciprocalField(int word, LabelRef label, int numerator)
{
    return Field{label, word, Value::Word, Text::Reciprocal2, ScaleOf::Fixed, numerator};
}

Field IntField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Int, ScaleOf::Fixed, 1, unit};
}

Field SignedField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Signed, Text::Int, ScaleOf::Fixed, 1, unit};
}

Field Float1Field(int word, LabelRef label, const char *unit, Value value)
{
    return Field{label, word, value, Text::Float1, ScaleOf::Fixed, 1, unit};
}

Field Float2Field(int word, LabelRef label, const char *unit, Value value)
{
    return Field{label, word, value, Text::Float2, ScaleOf::Fixed, 1, unit};
}

// Any convention other than 0 gives the swapped pair. The trailing blank belongs to the prefix, so
// the texts built on it add the number directly.
SignPrefixes SignPrefixesOf(int convention)
{
    const QString ind = QStringLiteral("Ind "), cap = QStringLiteral("Cap ");
    return convention == 0 ? SignPrefixes{ind, cap} : SignPrefixes{cap, ind};
}

QString CosPhiText(qint16 v, int scale, const SignPrefixes &p)
{
    if (v == scale || v == -scale)
        return QStringLiteral("1");
    auto number = [scale](int magnitude) {
        return scale == 1000 ? FormatFloat3(float(magnitude)) : FormatFloat2(float(magnitude));
    };
    // Negating the widened int turns -32768 into 32768, which 16 bits cannot hold. Zero falls to
    // the negative prefix.
    return v > 0 ? p.positive + number(v) : p.negative + number(-int(v));
}

QString QPercentText(qint16 v, const SignPrefixes &p)
{
    // The sign goes into the prefix and the number is a magnitude: -30 becomes the negative prefix
    // and "30%". Zero takes the negative prefix too.
    return v > 0 ? p.positive + QString::number(v) + u'%' : p.negative + QString::number(-int(v)) + u'%';
}

QString QofPPointText(quint16 word, const SignPrefixes &p)
{
    // Zero has one fixed text, whatever the sign convention, and carries no percent sign.
    if (word == 0)
        return QStringLiteral("Cap 0");
    // The sign shows only after this cast: 0xFFCE is 65486 as a word but -50 here, and is then
    // shown as the magnitude 50 scaled by 10.
    const qint16 v = qint16(word);
    // The prefix's own blank and one more stand before the number.
    return v > 0 ? p.positive + u' ' + FormatScaled(float(v), 10) + u'%'
                 : p.negative + u' ' + FormatScaled(float(-int(v)), 10) + u'%';
}

Field PairField(int word, LabelRef label)
{
    return Field{label, word, Value::Pair};
}

// The mask applies after the shift, so it is given for bits already moved down: bits 4 to 7 need
// mask 0x0F with shift 4, not 0xF0.
Field BitsField(int word, LabelRef label, quint16 mask, int shift, const char *unit)
{
    Field f{label, word, Value::Word, Text::Int, ScaleOf::Fixed, 1, unit};
    f.mask = mask;
    f.shift = shift;
    return f;
}

// The field keeps only the table's address, and so do its copies; the table must outlive them all,
// so never pass a temporary.
Field TableField(int word, LabelRef label, const TextTable &table, quint16 mask, int shift)
{
    Field f{label, word, Value::Word, Text::Table};
    f.mask = mask;
    f.shift = shift;
    f.table = &table;
    return f;
}

std::optional<QString> TableText(const TextTable &table, qint64 code)
{
    // The first entry with the code wins, so of two entries with the same code the later one is
    // never shown. The outside rule applies only when no entry matches.
    for (const CodeText &e : table.entries)
        if (e.code == code)
            return QString::fromUtf8(e.text);
    switch (table.outside) {
    // Both rules give no text and leave the caption alone; what separates them is the colour,
    // which PaintFields decides.
    case Outside::Keep:
    case Outside::KeepText:
        return std::nullopt;
    case Outside::Text:
        return QString::fromUtf8(table.other);
    case Outside::Number:
        return QString::fromUtf8(table.other) + QString::number(code);
    case Outside::NumberFirst:
        return QString::number(code) + QString::fromUtf8(table.other);
    }
    return std::nullopt;
}

StateField WordBits(int word, quint16 mask, RadioRef on, RadioRef off)
{
    return StateField{BitOf::Word, word, mask, on, off};
}

StateField CoilState(RadioRef on, RadioRef off)
{
    return StateField{BitOf::SingleCoil, 0, 0, on, off};
}

StateField PackedCoil(int index, RadioRef on, RadioRef off)
{
    return StateField{BitOf::Coil, index, 0, on, off};
}

StateField NonZeroWord(int word, RadioRef on, RadioRef off)
{
    return StateField{BitOf::AnyBit, word, 0xFFFF, on, off};
}

StateField NonZeroCoil(RadioRef on, RadioRef off)
{
    return StateField{BitOf::CoilByte, 0, 0, on, off};
}

bool StateOn(const StateField &s, const Reply &r)
{
    switch (s.from) {
    case BitOf::Word:
        // Every bit of the mask must be set. With mask 0x0003 the word 0x0001 is off here, while
        // BitOf::AnyBit would call it on.
        return (r.word(s.index) & s.mask) == s.mask;
    case BitOf::SingleCoil:
        return r.singleCoilOn();
    case BitOf::Coil:
        return r.coil(s.index);
    case BitOf::AnyBit:
        return (r.word(s.index) & s.mask) != 0;
    case BitOf::CoilByte:
        // Looks at the whole first data byte, so any of its eight bits switches the state on.
        return r.byte(0) != 0;
    }
    return false;
}

// Label k gets bit firstBit + k: three labels from bit 4 get the masks 0x0010, 0x0020 and 0x0040.
// The bits must end at 15; a higher one is cut to mask 0, and its label would take the clear
// colour whatever the word holds.
std::vector<ColourField> BitColours(int word, std::span<const LabelRef> labels, quint32 set, quint32 clear,
                                    int firstBit)
{
    std::vector<ColourField> out;
    for (size_t k = 0; k < labels.size(); ++k)
        out.push_back(ColourField{word, quint16(1u << (size_t(firstBit) + k)), labels[k], set, clear});
    return out;
}

namespace {

// What a field's text depends on besides its reply: the window's scales,
// power sign and reactive conventions.
struct TextConditions {
    bool powerSigned = false;
    ScaleFactors scales;
    int signConvention = 0;
    int reactiveMode = 0;
};

// Copies the conditions out of the window so that ExtremeTexts can form texts under settings the
// window does not have at the moment.
TextConditions conditionsOf(const TForm_Main &w)
{
    return {w.PowerSigned == 1,
            ScaleFactors{.idcScale = w.IdcScale,
                         .powerScale = w.PowerScale,
                         .energyScale = w.EnergyScale,
                         .iacScale = w.IacScale,
                         .voltageScale = w.VoltageScale},
            w.ReactiveSignConvention, w.ReactivePowerMode};
}

// Everything is widened to 64 bits so that both readings of a 32-bit pair fit: 0xFFFFFFFF is
// 4294967295 as a Pair and -1 as a SignedPair.
qint64 fieldValue(const Field &f, const TextConditions &c, const Reply &r)
{
    switch (f.value) {
    case Value::Word:
        return r.word(f.word);
    case Value::Signed:
        return r.signedWord(f.word);
    case Value::CondSigned:
        return c.powerSigned ? qint64(r.signedWord(f.word)) : qint64(r.word(f.word));
    case Value::Pair:
        return r.pair(f.word);
    case Value::SignedPair:
        return qint32(r.pair(f.word));
    case Value::SignMagnitude:
        return r.signMagnitude(f.word);
    case Value::HighByte:
        return r.highByte(f.word);
    case Value::LowByte:
        return r.lowByte(f.word);
    }
    return 0;
}

qint64 masked(const Field &f, qint64 v)
{
    // Word 0x0230 with shift 4 and mask 0x0F becomes 0x23 and then 3. A mask of 0 means the whole
    // value, and the shift is then ignored as well.
    return f.mask != 0 ? (v >> f.shift) & f.mask : v;
}

int scaleOf(const Field &f, const TextConditions &c)
{
    switch (f.scale) {
    case ScaleOf::Fixed:
        return f.fixedScale;
    case ScaleOf::Power:
        return c.scales.powerScale;
    case ScaleOf::Idc:
        return c.scales.idcScale;
    case ScaleOf::Iac:
        return c.scales.iacScale;
    case ScaleOf::Voltage:
        return c.scales.voltageScale;
    case ScaleOf::Energy:
        return c.scales.energyScale;
    }
    return 1;
}

// The text of the field's (masked) value under the conditions; nullopt
// where a text table keeps what is shown.
std::optional<QString> textOfValue(const Field &f, const TextConditions &c, qint64 v)
{
    const int scale = scaleOf(f, c);
    QString text;
    switch (f.text) {
    case Text::Int:
        text = QString::number(v);
        break;
    case Text::TimesScale:
        // 32-bit signed product, wrapping as the inverter's own figures do.
        text = QString::number(qint32(quint32(qint32(v)) * quint32(scale)));
        break;
    case Text::Scaled:
        text = FormatScaled(float(v), scale);
        break;
    case Text::Scaled2:
        text = FormatScaled2(qint32(v), scale, c.powerSigned);
        break;
    case Text::Float1:
        text = FormatFloat1(float(v));
        break;
    case Text::Float2:
        text = FormatFloat2(float(v));
        break;
    case Text::Float3:
        text = FormatFloat3(float(v));
        break;
    case Text::Revision:
        text = RevisionText(quint16(v));
        break;
    case Text::Date:
        text = DateText(quint16(v));
        break;
    case Text::CosPhi:
        text = CosPhiText(qint16(v), scale, SignPrefixesOf(c.signConvention));
        break;
    case Text::QPercent:
        text = QPercentText(qint16(v), SignPrefixesOf(c.signConvention));
        break;
    case Text::QofPPoint:
        text = QofPPointText(quint16(v), SignPrefixesOf(c.signConvention));
        break;
    case Text::Table: {
        // A table field without a table acts like a code without a text: the label stays as it is.
        const std::optional<QString> shown = f.table ? TableText(*f.table, v) : std::nullopt;
        if (!shown)
            return std::nullopt;
        text = *shown;
        break;
    }
    case Text::Gradient:
        // In these two modes the label shows 200 divided by the gradient in whole numbers: 40
        // gives 5, 30 gives 6, and anything above 200 gives 0. In the other modes the gradient is
        // shown as it is.
        if (c.reactiveMode == 2 || c.reactiveMode == 3) {
            // A droop of a zero gradient has no value.
            if (v == 0)
                return QStringLiteral("--");
            text = QString::number(200 / v);
        } else {
            text = QString::number(v);
        }
        break;
    case Text::Quotient2:
        text = FormatFloatN(float(v) * (1.0f / float(scale == 0 ? 1 : scale)), 2);
        break;
    case Text::Reciprocal2:
        // Returns early, so the dashes come without the unit, as they do for a zero gradient.
        if (v == 0)
            return QStringLiteral("--");
        text = FormatFloatN(float(double(scale) / double(v)), 2);
        break;
    case Text::HourMinute:
        text = FormatHourMinute(int(v));
        break;
    }
    return text + QLatin1String(f.unit);
}

// The range of the field's value before its mask.
std::pair<qint64, qint64> valueRange(const Field &f, const TextConditions &c)
{
    // Has to keep step with fieldValue: ExtremeTexts drops every value outside these limits, so a
    // range set too narrow would leave out texts the label can really show.
    switch (f.value) {
    case Value::Word:
        return {0, 0xFFFF};
    case Value::Signed:
        return {-0x8000, 0x7FFF};
    case Value::CondSigned:
        return c.powerSigned ? std::pair<qint64, qint64>{-0x8000, 0x7FFF} : std::pair<qint64, qint64>{0, 0xFFFF};
    case Value::Pair:
        return {0, 0xFFFFFFFFll};
    case Value::SignedPair:
        return {-0x80000000ll, 0x7FFFFFFFll};
    case Value::SignMagnitude:
        // One bit of the 32 is the sign, which leaves 31 for the magnitude and makes the range
        // symmetrical.
        return {-0x7FFFFFFFll, 0x7FFFFFFFll};
    case Value::HighByte:
    case Value::LowByte:
        return {0, 0xFF};
    }
    return {0, 0};
}

// Every factor of the field's kind that a model's scale word can give (its
// own factor for a fixed one).
std::vector<int> possibleScales(const Field &f)
{
    return f.scale == ScaleOf::Fixed ? std::vector<int>{f.fixedScale} : PossibleScales(f.scale);
}

} // namespace

std::vector<int> PossibleScales(ScaleOf kind)
{
    // Worked out once, at the first call, by decoding all 65536 scale words for one and for three
    // phases; later calls only look up the result. The sets drop repeated factors and leave them
    // sorted.
    static const std::map<ScaleOf, std::vector<int>> byKind = [] {
        std::map<ScaleOf, std::set<int>> found;
        for (int phases : {1, 3})
            for (int word = 0; word <= 0xFFFF; ++word) {
                const TextConditions c{.scales = DecodeScaleFactors(quint16(word), phases)};
                for (const ScaleOf kind : {ScaleOf::Power, ScaleOf::Idc, ScaleOf::Iac, ScaleOf::Voltage, ScaleOf::Energy}) {
                    Field of;
                    // An otherwise empty field with just the scale kind lets scaleOf pick the
                    // factor, so the mapping from kind to factor stands in one place.
                    of.scale = kind;
                    found[kind].insert(scaleOf(of, c));
                }
            }
        std::map<ScaleOf, std::vector<int>> out;
        for (const auto &[kind, scales] : found)
            out[kind].assign(scales.begin(), scales.end());
        return out;
    }();
    // ScaleOf::Fixed is not in the map and would make at() throw. A field with a fixed scale is
    // answered by possibleScales before it gets here.
    return byKind.at(kind);
}

namespace {

// Bytes a reply to the step's read must carry.
int bytesAsked(const Step &s, int function)
{
    // Coils and discrete inputs come eight to a byte, rounded up, so 10 of them need 2 bytes;
    // registers take two bytes each, so 4 need 8.
    return function == 1 || function == 2 ? (s.countOrValue + 7) / 8 : 2 * s.countOrValue;
}

bool replyValid(const Step &s, int function, ReaderLink &link)
{
    // The order matters: the frame's bytes are looked at only once the link has accepted the
    // reply, and the page byte only once the length is known to suffice.
    if (!link.accepted(function))
        return false;
    const uint8_t *f = link.frame();
    // Too short for what was asked is bad, never zeros.
    if (!replyCarries(f, link.frameLength(), bytesAsked(s, function)))
        return false;
    // Data starts at byte 3, so byte 4 is the low byte of the first word, where the page number
    // comes back. Only the low eight bits are compared. A mismatch means the data belongs to
    // another page and must not be painted.
    if (s.pageEcho && f[4] != (s.page & 0xFF))
        return false;
    return true;
}

} // namespace

// Gives an empty text where the table keeps what is shown. A caller that must tell this from a
// text that is really empty needs ShownText.
QString FieldText(const Field &f, const TForm_Main &w, const Reply &r)
{
    return ShownText(f, w, r).value_or(QString());
}

std::optional<QString> ShownText(const Field &f, const TForm_Main &w, const Reply &r)
{
    const TextConditions c = conditionsOf(w);
    return textOfValue(f, c, masked(f, fieldValue(f, c, r)));
}

namespace {

QStringList sortedTexts(const QSet<QString> &texts)
{
    QStringList out(texts.begin(), texts.end());
    out.sort();
    return out;
}

} // namespace

QStringList ExtremeTexts(const Field &f)
{
    // Tries every combination of scale, power sign, convention and reactive mode. Mode 2 stands
    // for 3 as well, since textOfValue treats them alike. The set removes the many repeats from
    // conditions that do not matter to this field.
    QSet<QString> texts;
    for (const int scale : possibleScales(f))
        for (const bool powerSigned : {false, true})
            for (const int convention : {0, 1})
                for (const int reactiveMode : {0, 2}) {
                    // All five factors get the same value: a field reads at most one of them, so
                    // mixing them would add no text.
                    const TextConditions c{powerSigned, ScaleFactors{scale, scale, scale, scale, scale}, convention,
                                           reactiveMode};
                    // A bit field ranges over its mask.
                    const auto [lo, hi] = f.mask != 0 ? std::pair<qint64, qint64>{0, f.mask} : valueRange(f, c);
                    // The ends of the range and the values where a format
                    // changes its shape: the sign, a 16-bit sign bit, a zero.
                    std::vector<qint64> values = {lo, lo + 1, -1, 0, 1, 0x7FFF, 0x8000, hi - 1, hi};
                    if (f.table)
                        for (const CodeText &e : f.table->entries)
                            values.push_back(e.code);
                    // Candidates the field cannot hold are dropped here, such as -1 for an
                    // unsigned word or a table code above the mask. Codes whose table keeps the
                    // label add nothing.
                    for (const qint64 v : values)
                        if (v >= lo && v <= hi)
                            if (const std::optional<QString> t = textOfValue(f, c, v))
                                texts.insert(*t);
                }
    return sortedTexts(texts);
}

PaintedTexts HookField(const Field &f)
{
    // The lambda holds its own copy of the field, so the field passed in may go away; a table it
    // points to must still live when the texts are asked for.
    return {{f.label}, [f] { return ExtremeTexts(f); }};
}

const std::vector<quint16> &WordEnds()
{
    // Besides the ends of the word these cover its two bytes: 0x00FF and 0xFF00 fill one byte
    // alone, 0x7F7F and 0x8080 put both on either side of their top bit.
    static const std::vector<quint16> ends = {0x0000, 0x0001, 0x00FF, 0x7F7F, 0x7FFF,
                                              0x8000, 0x8080, 0xFF00, 0xFFFE, 0xFFFF};
    return ends;
}

QStringList TextsAtWordEnds(const std::function<QString(quint16)> &format)
{
    QSet<QString> texts;
    for (const quint16 v : WordEnds())
        texts.insert(format(v));
    return sortedTexts(texts);
}

QStringList TextsAtPairEnds(const std::function<QString(quint32)> &format)
{
    // Pairs every end of the high word with every end of the low word, which makes 100 values
    // before equal texts fall together.
    QSet<QString> texts;
    for (const quint16 high : WordEnds())
        for (const quint16 low : WordEnds())
            texts.insert(format(quint32(high) << 16 | low));
    return sortedTexts(texts);
}

QString TotalCurrentText(qint32 sum, int scale, bool signed16)
{
    return FormatScaled2(sum, scale, signed16) + QLatin1Char('A');
}

QStringList TotalCurrentTexts(int words, ScaleOf kind)
{
    QSet<QString> texts;
    for (const int scale : PossibleScales(kind))
        for (const quint16 v : WordEnds())
            for (const bool signed16 : {false, true})
                texts.insert(TotalCurrentText(qint32(v) * words, scale, signed16));
    return sortedTexts(texts);
}

QStringList TextsOfEveryWord(const std::function<QString(quint16)> &format)
{
    QSet<QString> texts;
    // Goes through all 65536 words, for formats whose texts do not follow from the ends. Empty
    // texts are left out here, whereas TextsAtWordEnds keeps them.
    for (int v = 0; v <= 0xFFFF; ++v)
        if (QString text = format(quint16(v)); !text.isEmpty())
            texts.insert(text);
    return sortedTexts(texts);
}

namespace {

QStringList runsOf(int length, bool (*kept)(quint8))
{
    QStringList texts;
    // Gives one text per character kept, repeated to the full length ("AAA" for length 3 if A is
    // kept), and no mixtures. Byte 0 is not tried.
    for (int b = 1; b <= 0xFF; ++b)
        if (kept(quint8(b)))
            texts << QString(length, QChar(b));
    return texts;
}

} // namespace

QStringList CharacterRuns(int length)
{
    return runsOf(length, [](quint8 b) { return QChar(b).isPrint(); });
}

QStringList SerialRuns(int length)
{
    return runsOf(length, IsSerialChar);
}

QStringList Joined(const QStringList &first, const QStringList &second)
{
    // Every first part meets every second part, so if either list is empty the result is empty
    // too.
    QSet<QString> texts;
    for (const QString &a : first)
        for (const QString &b : second)
            texts.insert(a + b);
    return sortedTexts(texts);
}

QStringList CalendarDates()
{
    QSet<QString> texts;
    // January and December both have 31 days, so each combination is a date that exists.
    for (const int year : kCalendarYears)
        for (const int month : {1, 12})
            for (const int day : {1, 31})
                texts.insert(FormatCalendarDate(year, month, day));
    return sortedTexts(texts);
}

QStringList ClockTimes()
{
    QSet<QString> texts;
    // The minutes also serve as the seconds, which gives four times, from all zeros to 23 hours,
    // 59 minutes and 59 seconds.
    for (const int hours : {0, 23})
        for (const int minutes : {0, 59})
            texts.insert(FormatClockTime(hours, minutes, minutes));
    return sortedTexts(texts);
}

// ---- steps

namespace {
Step readStep(uint32_t reg, uint16_t count, int fc)
{
    Step s;
    s.kind = Step::Kind::Read;
    s.reg = reg;
    s.countOrValue = count;
    s.function = fc;
    return s;
}
} // namespace

Step ReadHR(uint32_t reg, uint16_t count)
{
    return readStep(reg, count, 3);
}

Step ReadIR(uint32_t reg, uint16_t count)
{
    return readStep(reg, count, 4);
}

Step ReadCoils(uint32_t reg, uint16_t count)
{
    return readStep(reg, count, 1);
}

// One step that makes two exchanges: RunReader first writes the page number to the select register
// and then reads the window.
Step ReadPage(uint16_t page, uint32_t reg, uint16_t count)
{
    Step s = readStep(reg, count, 4);
    s.selectRegister = kPageSelectRegister;
    s.page = page;
    // The echoed page number is checked only when the read starts at the first register of the
    // window; a read further in does not carry it in its first word.
    s.pageEcho = reg == kPageWindowFirst;
    return s;
}

Step WriteHR(uint32_t reg, uint16_t value)
{
    Step s;
    s.kind = Step::Kind::Write;
    s.reg = reg;
    s.countOrValue = value;
    s.function = 6;
    return s;
}

// The value is worked out when the step runs, so it can depend on what earlier steps of the pass
// stored. The 0 set here counts only if the function is empty.
Step WriteHR(uint32_t reg, ValueOf value)
{
    Step s = WriteHR(reg, uint16_t(0));
    s.valueOf = std::move(value);
    return s;
}

Step WriteCoil(uint32_t reg, bool on)
{
    // Modbus function 5 writes a coil as 0xFF00 for on and 0 for off.
    Step s = WriteHR(reg, on ? 0xFF00 : 0);
    s.function = 5;
    return s;
}

Step Run(Action action)
{
    Step s;
    s.kind = Step::Kind::Code;
    s.action = std::move(action);
    return s;
}

Step Legacy(uint8_t classByte, uint8_t itemByte)
{
    Step s;
    s.kind = Step::Kind::Legacy;
    s.legacyClass = classByte;
    s.legacyItem = itemByte;
    return s;
}

ReaderDesc DescribeReader(const char *name, std::vector<BlockRef> gates, const QString &progress)
{
    ReaderDesc d;
    d.name = name;
    d.gates = std::move(gates);
    d.progress = progress;
    return d;
}

ReaderDesc DescribeReader(const char *name, BlockRef gate, const QString &progress)
{
    return DescribeReader(name, std::vector<BlockRef>{gate}, progress);
}

bool AnyVisible(const TForm_Main &w, const std::vector<BlockRef> &blocks)
{
    // An empty list gives false, so a reader described without gates never sends anything.
    return std::any_of(blocks.begin(), blocks.end(), [&](BlockRef b) { return vcl::visible(w.*b); });
}

bool AnyVisible(const TForm_Main &w, std::initializer_list<BlockRef> blocks)
{
    return std::any_of(blocks.begin(), blocks.end(), [&](BlockRef b) { return vcl::visible(w.*b); });
}

void PaintBlue(TForm_Main &w, std::span<const LabelRef> labels)
{
    for (LabelRef l : labels)
        vcl::setFontColor(w.*l, vcl::clBlue);
}

void PaintBlue(TForm_Main &w, std::initializer_list<LabelRef> labels)
{
    PaintBlue(w, std::span<const LabelRef>(labels.begin(), labels.size()));
}

std::vector<Field> Blue(std::vector<Field> fields)
{
    for (Field &f : fields)
        f.blue = true;
    return fields;
}

void PaintFields(TForm_Main &w, const std::vector<Field> &fields, const Reply &reply)
{
    for (const Field &f : fields) {
        QLabel *label = w.*f.label;
        const std::optional<QString> text = ShownText(f, w, reply);
        // A code without a text leaves the label as it was, uncoloured
        // unless its table keeps only the text.
        if (!text) {
            if (f.blue && f.table && f.table->outside == Outside::KeepText)
                vcl::setFontColor(label, vcl::clBlue);
            continue;
        }
        vcl::setCaption(label, *text);
        if (f.blue)
            vcl::setFontColor(label, vcl::clBlue);
    }
}

namespace {

void paintReply(const Step &s, Pass &pass, const Reply &reply)
{
    // The fields are painted before the step's own decode runs. A scale or sign that decode stores
    // in the window therefore counts from the next step on, and decode may paint over what the
    // fields have set.
    PaintFields(pass.w, s.fields, reply);
    for (const StateField &st : s.states) {
        const bool on = StateOn(st, reply);
        if (st.check)
            vcl::setChecked(pass.w.*st.check, on);
        // Only ever checks a button and leaves it to the radio group to release the other. With no
        // button named for the state, nothing is changed.
        if (RadioRef r = on ? st.on : st.off)
            vcl::setChecked(pass.w.*r, true);
    }
    for (const ColourField &c : s.colours)
        vcl::setFontColor(pass.w.*c.label, (reply.word(c.word) & c.mask) ? c.set : c.clear);
    if (s.decode)
        s.decode(pass, reply);
}

// What shows that a value is not current. Each step keeps the labels it
// painted, whoever painted them (its fields, its colours, its own code);
// a read that brings no value (refused, silent or rejected) marks them,
// and so do the steps that could not paint afresh after such a read: those
// the reader left out or never reached, and code steps, whose values come
// from the reads before them. Only a label that still shows the step's
// paint takes the mark: not one another step painted since, nor one a
// valid read of this pass painted, nor one a hook painted to say what
// became of its read (that it was bad, that it is not made), nor what a
// step showing the console's own state painted. The marks are set when
// the reader is done, so that what its later steps paint does not lift
// them.
class StaleMarks {
public:
    explicit StaleMarks(TForm_Main &w) : m_ledger(w.ReaderPaints), m_w(w) {}
    ~StaleMarks()
    {
        // Runs on every way out of RunReader once the steps have begun, a transport failure
        // included. A label is marked only if the step is still its last painter and no valid read
        // of this pass has painted it.
        QSet<QLabel *> labels;
        for (const Step *s : std::as_const(m_marking))
            for (QLabel *l : m_ledger.byStep.value(s))
                if (m_ledger.lastPainter.value(l) == s && !m_fresh.contains(l))
                    labels.insert(l);
        m_w.markStale(labels);
    }
    StaleMarks(const StaleMarks &) = delete;
    StaleMarks &operator=(const StaleMarks &) = delete;

    // The step painted from a valid reply.
    void painted(const Step &s, const vcl::PaintRecorder &r)
    {
        record(s, r);
        // Keeps the label unmarked even if a later code step paints it again after a bad read:
        // that code step is marked, but the value has come in fresh in this pass.
        m_fresh.unite(r.labels());
    }
    // A code step ran.
    void codeRan(const Step &s, const vcl::PaintRecorder &r)
    {
        // Recorded first, so that the labels belong to this step before it is marked. With no bad
        // read so far, leftOut does nothing and the paint counts as current.
        record(s, r);
        leftOut(s);
    }
    // The step's read brought no value.
    void noValue(const Step &s)
    {
        m_badRead = true;
        m_marking.insert(&s);
    }
    // What a target or bad-reply hook, or a step showing the console's own
    // state, painted.
    void told(const vcl::PaintRecorder &r)
    {
        // With no last painter the label is no step's, so the destructor passes it over until some
        // step paints it again.
        for (QLabel *l : r.labels())
            m_ledger.lastPainter.remove(l);
    }
    // The step did not get to paint from a read of this pass.
    void leftOut(const Step &s)
    {
        // Before the first bad read a step left out is merely one that does not apply now, and its
        // labels are not touched.
        if (m_badRead)
            m_marking.insert(&s);
    }

private:
    void record(const Step &s, const vcl::PaintRecorder &r)
    {
        if (r.labels().isEmpty())
            return;
        // The set grows over the passes and is never cut back; lastPainter decides who owns a
        // label. The step's address is the key, so a reader's steps must stay at the same place
        // between passes: a description built anew each time would lose track of its earlier
        // paint.
        m_ledger.byStep[&s].unite(r.labels());
        for (QLabel *l : r.labels())
            m_ledger.lastPainter.insert(l, &s);
    }

    PaintLedger &m_ledger;
    TForm_Main &m_w;
    bool m_badRead = false;
    QSet<const Step *> m_marking;
    QSet<QLabel *> m_fresh;
};

// True when the bad reply ends the reader.
bool badReplyEnds(const Step &s, Pass &pass, StaleMarks &marks)
{
    marks.noValue(s);
    if (s.onBad) {
        // The recorder must exist before the hook runs to catch its paint. That paint is then
        // taken out of the step's ownership, so that a notice about the bad read is not itself
        // marked stale.
        vcl::PaintRecorder recorder;
        s.onBad(pass);
        marks.told(recorder);
    }
    return s.badReturns;
}

} // namespace

// Returns 1 when told to stop or when a transport fails, and 0 otherwise. Rejected replies also
// end in 0: they show in the stale marks, not in the result.
int RunReader(const ReaderDesc &reader, TForm_Main &w, ReaderLink &link, quint8 stop)
{
    if (stop == 1)
        return 1;
    if (link.commandPending())
        return 0;
    if (!AnyVisible(w, reader.gates))
        return 0;
    w.setStatusPanel(2, reader.progress);

    // After each step, whichever way it ends: the step's own waits, and
    // whatever follows the reader, come after the quiet its exchange owes.
    struct Handled {
        ReaderLink &link;
        ~Handled() { link.replyHandled(); }
    };
    Pass pass(w, link);
    StaleMarks marks(w);
    // The steps after a bad reply that ends the reader do not get to paint.
    auto endAfter = [&](size_t i) {
        // The steps' own conditions are not asked here: all the remaining ones count as left out,
        // and as the bad read is already noted, each of them is marked.
        for (size_t k = i + 1; k < reader.steps.size(); ++k)
            marks.leftOut(reader.steps[k]);
        return 0;
    };
    for (size_t i = 0; i < reader.steps.size(); ++i) {
        const Step &s = reader.steps[i];
        // Made before the condition is tested, so each continue and return below passes through
        // its destructor.
        const Handled handled{link};
        // Asked only when the step's turn comes, so the condition can rest on what earlier steps
        // of this pass have read.
        if (s.when && !s.when(pass)) {
            marks.leftOut(s);
            continue;
        }
        switch (s.kind) {
        case Step::Kind::Code: {
            vcl::PaintRecorder recorder;
            s.action(pass);
            if (s.consoleState)
                marks.told(recorder);
            else
                marks.codeRan(s, recorder);
            continue;
        }
        case Step::Kind::Write:
            // A select or enable write: only its transport counts.
            if (link.request(s.reg, s.valueOf ? s.valueOf(pass) : s.countOrValue, s.function) != 0)
                return 1;
            continue;
        case Step::Kind::Legacy: {
            if (link.legacy(s.legacyClass, s.legacyItem) != 0)
                return 1;
            // A negative result means a bad reply; otherwise it is the number of data bytes, which
            // start at byte 6 of this frame. Zero still counts as a valid reply and is painted.
            const int data = StxReplyData(link.frame(), link.frameLength(), link.accepted(kStxAck), link.slaveId());
            if (data < 0) {
                if (badReplyEnds(s, pass, marks))
                    return endAfter(i);
                continue;
            }
            vcl::PaintRecorder recorder;
            paintReply(s, pass, Reply(link.frame() + 6, data));
            marks.painted(s, recorder);
            continue;
        }
        case Step::Kind::Read:
            break;
        }
        // Working copies, because a target hook may redirect the read while the description stays
        // unchanged for the next pass. The checks below use the function actually sent, so the
        // expected byte count fits it.
        uint32_t reg = s.reg;
        int function = s.function;
        if (s.target) {
            vcl::PaintRecorder recorder;
            const bool asked = s.target(pass, reg, function);
            marks.told(recorder);
            // Declining to ask is not a bad read: it does not start the marking, and the step is
            // marked only if an earlier read of this pass had failed.
            if (!asked) {
                marks.leftOut(s);
                continue;
            }
        }
        // Only the transport of the page select is checked, not its reply; a page that did not
        // change can be noticed only by the echo test in replyValid.
        if (s.selectRegister != 0 && link.request(s.selectRegister, s.page, 6) != 0)
            return 1;
        if (link.request(reg, s.countOrValue, function) != 0)
            return 1;
        if (!replyValid(s, function, link)) {
            if (badReplyEnds(s, pass, marks))
                return endAfter(i);
            continue;
        }
        vcl::PaintRecorder recorder;
        // A Modbus read reply holds its byte count in byte 2 and its data from byte 3. The count
        // can be used as it stands because replyValid has already held the frame against what was
        // asked.
        paintReply(s, pass, Reply(link.frame() + 3, link.frame()[2]));
        marks.painted(s, recorder);
    }
    return 0;
}

int RunReader(const ReaderDesc &reader, TForm_Main &w, Modbus &link, quint8 stop)
{
    // The adapter lives only for this call; the real work is in the overload above, which knows
    // the link only through the ReaderLink interface.
    ModbusReaderLink adapter(link);
    return RunReader(reader, w, adapter, stop);
}

} // namespace pv::readers
