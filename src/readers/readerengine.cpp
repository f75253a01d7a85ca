#include "readers/readerengine.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "link/modbus.h"
#include "link/stxframe.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <algorithm>
#include <mutex>

namespace pv::readers {

// ---- the protocol object behind the readers

uint32_t ModbusReaderLink::request(uint32_t reg, uint16_t valueOrQuantity, int functionCode)
{
    // The labels of the reply are set, and painted, within the quiet that
    // follows a socket exchange.
    return m_link.RequestReplyFirst(reg, valueOrQuantity, functionCode);
}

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

int ModbusReaderLink::frameLength() const
{
    return std::clamp<int>(m_link.RxLen, 0, Modbus::kFrameSize);
}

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
    const int low = word & 0xFF;
    return QStringLiteral("V%1.%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

QString DateText(quint16 word)
{
    const int low = word & 0xFF;
    return QStringLiteral("Y%1W%2%3").arg(word >> 8).arg(low / 10).arg(low % 10);
}

QString UpToZero(const QString &text)
{
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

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

Field AcCurrentField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Scaled2, ScaleOf::Iac, 1, unit};
}

Field DcCurrentField(int word, LabelRef label, const char *unit)
{
    return Field{label, word, Value::Word, Text::Scaled2, ScaleOf::Idc, 1, unit};
}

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

Field QuotientField(int word, LabelRef label, int divisor)
{
    return Field{label, word, Value::Word, Text::Quotient2, ScaleOf::Fixed, divisor};
}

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
    return v > 0 ? p.positive + number(v) : p.negative + number(-int(v));
}

QString QPercentText(qint16 v, const SignPrefixes &p)
{
    return v > 0 ? p.positive + QString::number(v) + u'%' : p.negative + QString::number(-int(v)) + u'%';
}

QString QofPPointText(quint16 word, const SignPrefixes &p)
{
    if (word == 0)
        return QStringLiteral("Cap 0");
    const qint16 v = qint16(word);
    // The prefix's own blank and one more stand before the number.
    return v > 0 ? p.positive + u' ' + FormatScaled(float(v), 10) + u'%'
                 : p.negative + u' ' + FormatScaled(float(-int(v)), 10) + u'%';
}

Field PairField(int word, LabelRef label)
{
    return Field{label, word, Value::Pair};
}

Field BitsField(int word, LabelRef label, quint16 mask, int shift, const char *unit)
{
    Field f{label, word, Value::Word, Text::Int, ScaleOf::Fixed, 1, unit};
    f.mask = mask;
    f.shift = shift;
    return f;
}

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
    for (const CodeText &e : table.entries)
        if (e.code == code)
            return QString::fromUtf8(e.text);
    switch (table.outside) {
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
        return (r.word(s.index) & s.mask) == s.mask;
    case BitOf::SingleCoil:
        return r.singleCoilOn();
    case BitOf::Coil:
        return r.coil(s.index);
    case BitOf::AnyBit:
        return (r.word(s.index) & s.mask) != 0;
    case BitOf::CoilByte:
        return r.byte(0) != 0;
    }
    return false;
}

std::vector<ColourField> BitColours(int word, std::span<const LabelRef> labels, quint32 set, quint32 clear,
                                    int firstBit)
{
    std::vector<ColourField> out;
    for (size_t k = 0; k < labels.size(); ++k)
        out.push_back(ColourField{word, quint16(1u << (size_t(firstBit) + k)), labels[k], set, clear});
    return out;
}

namespace {

qint64 fieldValue(const Field &f, const TForm_Main &w, const Reply &r)
{
    switch (f.value) {
    case Value::Word:
        return r.word(f.word);
    case Value::Signed:
        return r.signedWord(f.word);
    case Value::CondSigned:
        return w.PowerSigned == 1 ? qint64(r.signedWord(f.word)) : qint64(r.word(f.word));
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

qint64 maskedValue(const Field &f, const TForm_Main &w, const Reply &r)
{
    const qint64 v = fieldValue(f, w, r);
    return f.mask != 0 ? (v >> f.shift) & f.mask : v;
}

int scaleOf(const Field &f, const TForm_Main &w)
{
    switch (f.scale) {
    case ScaleOf::Fixed:
        return f.fixedScale;
    case ScaleOf::Power:
        return w.PowerScale;
    case ScaleOf::Idc:
        return w.IdcScale;
    case ScaleOf::Iac:
        return w.IacScale;
    case ScaleOf::Voltage:
        return w.VoltageScale;
    case ScaleOf::Energy:
        return w.EnergyScale;
    }
    return 1;
}

// Bytes a reply to the step's read must carry.
int bytesAsked(const Step &s, int function)
{
    return function == 1 || function == 2 ? (s.countOrValue + 7) / 8 : 2 * s.countOrValue;
}

bool replyValid(const Step &s, int function, ReaderLink &link)
{
    if (!link.accepted(function))
        return false;
    const uint8_t *f = link.frame();
    // Too short for what was asked is bad, never zeros.
    if (!replyCarries(f, link.frameLength(), bytesAsked(s, function)))
        return false;
    if (s.pageEcho && f[4] != (s.page & 0xFF))
        return false;
    return true;
}

} // namespace

QString FieldText(const Field &f, const TForm_Main &w, const Reply &r)
{
    return ShownText(f, w, r).value_or(QString());
}

std::optional<QString> ShownText(const Field &f, const TForm_Main &w, const Reply &r)
{
    const qint64 v = maskedValue(f, w, r);
    const int scale = scaleOf(f, w);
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
        text = FormatScaled2(qint32(v), scale, w.PowerSigned == 1);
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
        text = CosPhiText(qint16(v), scale, SignPrefixesOf(w.ReactiveSignConvention));
        break;
    case Text::QPercent:
        text = QPercentText(qint16(v), SignPrefixesOf(w.ReactiveSignConvention));
        break;
    case Text::QofPPoint:
        text = QofPPointText(quint16(v), SignPrefixesOf(w.ReactiveSignConvention));
        break;
    case Text::Table: {
        const std::optional<QString> shown = f.table ? TableText(*f.table, v) : std::nullopt;
        if (!shown)
            return std::nullopt;
        text = *shown;
        break;
    }
    case Text::Gradient:
        if (w.ReactivePowerMode == 2 || w.ReactivePowerMode == 3) {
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

Step ReadPage(uint16_t page, uint32_t reg, uint16_t count)
{
    Step s = readStep(reg, count, 4);
    s.selectRegister = kPageSelectRegister;
    s.page = page;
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

Step WriteHR(uint32_t reg, ValueOf value)
{
    Step s = WriteHR(reg, uint16_t(0));
    s.valueOf = std::move(value);
    return s;
}

Step WriteCoil(uint32_t reg, bool on)
{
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
    PaintFields(pass.w, s.fields, reply);
    for (const StateField &st : s.states) {
        const bool on = StateOn(st, reply);
        if (st.check)
            vcl::setChecked(pass.w.*st.check, on);
        if (RadioRef r = on ? st.on : st.off)
            vcl::setChecked(pass.w.*r, true);
    }
    for (const ColourField &c : s.colours)
        vcl::setFontColor(pass.w.*c.label, (reply.word(c.word) & c.mask) ? c.set : c.clear);
    if (s.decode)
        s.decode(pass, reply);
}

// The inverter refused the read (an exception reply): it answered, but with
// no value, so what the read shows is no longer current.
void markRefused(const Step &s, Pass &pass)
{
    QList<QLabel *> labels;
    for (const Field &f : s.fields)
        labels << pass.w.*f.label;
    pass.w.markStale(labels);
}

// True when the bad reply ends the reader.
bool badReplyEnds(const Step &s, Pass &pass)
{
    if (s.onBad)
        s.onBad(pass);
    return s.badReturns;
}

} // namespace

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
    for (const Step &s : reader.steps) {
        const Handled handled{link};
        if (s.when && !s.when(pass))
            continue;
        switch (s.kind) {
        case Step::Kind::Code:
            s.action(pass);
            continue;
        case Step::Kind::Write:
            // A select or enable write: only its transport counts.
            if (link.request(s.reg, s.valueOf ? s.valueOf(pass) : s.countOrValue, s.function) != 0)
                return 1;
            continue;
        case Step::Kind::Legacy: {
            if (link.legacy(s.legacyClass, s.legacyItem) != 0)
                return 1;
            const int data = StxReplyData(link.frame(), link.frameLength(), link.accepted(kStxAck), link.slaveId());
            if (data < 0) {
                if (badReplyEnds(s, pass))
                    return 0;
                continue;
            }
            paintReply(s, pass, Reply(link.frame() + 6, data));
            continue;
        }
        case Step::Kind::Read:
            break;
        }
        uint32_t reg = s.reg;
        int function = s.function;
        if (s.target && !s.target(pass, reg, function))
            continue;
        if (s.selectRegister != 0 && link.request(s.selectRegister, s.page, 6) != 0)
            return 1;
        if (link.request(reg, s.countOrValue, function) != 0)
            return 1;
        if (!replyValid(s, function, link)) {
            if (link.accepted(function | 0x80))
                markRefused(s, pass);
            if (badReplyEnds(s, pass))
                return 0;
            continue;
        }
        paintReply(s, pass, Reply(link.frame() + 3, link.frame()[2]));
    }
    return 0;
}

int RunReader(const ReaderDesc &reader, TForm_Main &w, Modbus &link, quint8 stop)
{
    ModbusReaderLink adapter(link);
    return RunReader(reader, w, adapter, stop);
}

} // namespace pv::readers
