#pragma once
#include "forms/ui_main.h"
#include "link/replycheck.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QRadioButton;

// The poll-group reader frame, once: a reader is a description (its gate
// blocks, its progress text and its steps), and RunReader applies the rules
// every reader shares: the stop flag first, then the pending command, then
// the gates; the progress text in status panel 2; each request in order,
// a transport failure ending the cycle at once; a reply painted only when it
// echoes the function code, passed the link's checks and carries every word
// the request asked for; a read that brings no value marks every label its
// step painted, whoever painted it, "??" in red until the label's next
// value. Readers that need more than fields add hooks.
namespace pv {
class Modbus;
class TForm_Main;
class VclPanel;
} // namespace pv

namespace pv::readers {

// What a reader needs of the link. The protocol object stands behind it in
// the program; the frame tests put a scripted fake there.
class ReaderLink {
public:
    virtual ~ReaderLink() = default;
    // 0 when the exchange ran (whatever came back); anything else when the
    // port or socket failed.
    virtual uint32_t request(uint32_t reg, uint16_t valueOrQuantity, int functionCode) = 0;
    // The reply echoed functionCode and passed the link's checks.
    virtual bool accepted(int functionCode) const = 0;
    // The last reply: [0] address, [1] function code, [2] byte count, data from [3].
    virtual const uint8_t *frame() const = 0;
    virtual int frameLength() const = 0;
    virtual bool commandPending() const = 0;
    // The older series' frame for the current slave (Modbus::SendStxCommand);
    // 0 when the exchange ran. A link without it fails in transport.
    virtual uint32_t legacy(uint8_t /*classByte*/, uint8_t /*itemByte*/) { return 1; }
    // The slave ID the requests go to.
    virtual uint8_t slaveId() const { return 0; }
    // The reply of the last request has been handled: what the link owes
    // after an exchange (the socket transports' quiet) is kept now.
    virtual void replyHandled() {}
};

class ModbusReaderLink final : public ReaderLink {
public:
    explicit ModbusReaderLink(Modbus &link) : m_link(link) {}
    uint32_t request(uint32_t reg, uint16_t valueOrQuantity, int functionCode) override;
    bool accepted(int functionCode) const override;
    const uint8_t *frame() const override;
    int frameLength() const override;
    bool commandPending() const override;
    uint32_t legacy(uint8_t classByte, uint8_t itemByte) override;
    uint8_t slaveId() const override;
    void replyHandled() override;

private:
    Modbus &m_link;
};

// The data bytes of an accepted reply. Word k is the k-th register of the
// request, high byte first.
class Reply {
public:
    Reply(const uint8_t *data, int bytes) : m_data(data), m_bytes(bytes) {}
    int bytes() const { return m_bytes; }
    // The bytes from first on.
    Reply tail(int first) const { return Reply(m_data + first, m_bytes - first); }
    quint8 byte(int i) const { return m_data[i]; }
    quint16 word(int k) const { return DataWord(m_data, k); }
    qint16 signedWord(int k) const { return qint16(word(k)); }
    quint8 highByte(int k) const { return m_data[2 * k]; }
    quint8 lowByte(int k) const { return m_data[2 * k + 1]; }
    // Word k is the low half.
    quint32 pair(int k) const { return quint32(word(k)) | quint32(word(k + 1)) << 16; }
    // The top bit of the pair is the sign, the rest the magnitude.
    qint32 signMagnitude(int k) const
    {
        const qint32 magnitude = qint32(pair(k) & 0x7FFFFFFFu);
        return (pair(k) & 0x80000000u) ? -magnitude : magnitude;
    }
    // Coil i of a read of several coils; a read of one coil is ON only when
    // its data byte is 1.
    bool coil(int i) const { return (m_data[i / 8] >> (i % 8)) & 1; }
    bool singleCoilOn() const { return m_data[0] == 1; }

private:
    const uint8_t *m_data;
    int m_bytes;
};

// ---- text conventions

// "V" high "." low/10 low%10: 0x0105 "V1.05", 0x01FF "V1.255".
QString RevisionText(quint16 word);
// "Y" high "W" low/10 low%10: 0x1523 "Y21W35".
QString DateText(quint16 word);
// Serial-number characters are the bytes 48 to 90 ('0'..'9', the signs
// between them, 'A'..'Z').
inline bool IsSerialChar(quint8 b) { return b >= 48 && b <= 90; }
// A label shows a character field up to its first zero byte.
QString UpToZero(const QString &text);

// The serial number as the second source (HR 24832 x7) holds it: the first
// low byte only when it is a serial character, the rest as it stands, low
// byte first.
QString SerialFromSecondSource(const Reply &reply);
// The first count data bytes as characters, in reply order.
QString ByteText(const Reply &reply, int count);
// The serial-number characters among the first bytes of a reply, in reply
// order; any other byte, zero included, is passed over.
QString SerialCharsIn(const Reply &reply, int bytes);
// The same up to the first zero byte.
QString SerialCharsText(const Reply &reply, int bytes);

// ---- fields: one value of a reply into one label

using LabelRef = QLabel *ui::TForm_Main::*;
using BlockRef = VclPanel *ui::TForm_Main::*;

enum class Value {
    Word,          // unsigned 16 bits
    Signed,        // two's complement 16 bits
    CondSigned,    // signed while PowerSigned is 1
    Pair,          // 32 bits, word k the low half, unsigned
    SignedPair,    // the same, two's complement
    SignMagnitude, // the same, top bit the sign
    HighByte,
    LowByte,
};

enum class Text {
    Int,        // "%i"
    TimesScale, // value x scale in 32-bit signed arithmetic, "%i"
    Scaled,     // FormatScaled(value, scale)
    Scaled2,    // FormatScaled2(raw word, scale, PowerSigned)
    Float1,     // FormatFloat1..3
    Float2,
    Float3,
    Revision,
    Date,
    // Signed reactive quantities, with the sign prefixes of the window's
    // ReactiveSignConvention:
    CosPhi,    // cos phi of the word over fixedScale (100 or 1000): "1", "Ind 0.95"
    QPercent,  // "Ind 30%", "Cap 0%"
    QofPPoint, // a curve's reactive point in 0.1 %: "Ind  25.0%", and "Cap 0" for 0
    Table,      // the text of the value in Field::table
    // A P(f) or FSM gradient: in the VDE variants (ReactivePowerMode 2 and 3)
    // the droop 200 / value in whole numbers, "--" for 0; else the value.
    Gradient,
    // value / fixedScale with two decimals (a per-minute rate per second).
    Quotient2,
    // fixedScale / value with two decimals; "--" for 0.
    Reciprocal2,
    // A time of day held as hours x 100 + minutes: "07:30".
    HourMinute,
};

// ---- text tables: what a code shows, and what a code outside the table does

struct CodeText {
    int code;
    const char *text;
};

enum class Outside : quint8 {
    Keep,   // the label keeps its text and colour (no valid text to show)
    KeepText, // the label keeps its text; the field's colour still applies
    Text,   // TextTable::other
    Number, // TextTable::other, then "%i" of the value
    NumberFirst, // "%i" of the value, then TextTable::other ("75??")
};

struct TextTable {
    std::span<const CodeText> entries;
    Outside outside = Outside::Keep;
    const char *other = "";
};

// The text of code; nullopt when the table says to keep what is shown.
std::optional<QString> TableText(const TextTable &table, qint64 code);

enum class ScaleOf { Fixed, Power, Idc, Iac, Voltage, Energy };

struct Field {
    LabelRef label = nullptr;
    int word = 0;
    Value value = Value::Word;
    Text text = Text::Int;
    ScaleOf scale = ScaleOf::Fixed;
    int fixedScale = 1;
    const char *unit = "";
    bool blue = false; // mirrors a writable setting: painted clBlue after a valid read
    // A bit field of the value: (value >> shift) AND mask, when mask is set.
    quint16 mask = 0;
    int shift = 0;
    const TextTable *table = nullptr; // Text::Table

    // Words of the reply the field needs.
    int wordsUsed() const;
    Field &paintBlue()
    {
        blue = true;
        return *this;
    }
};

// The kinds most readers use (units as written, with their blank or not).
Field RawField(int word, LabelRef label);                                   // "%i", no unit
Field VoltageField(int word, LabelRef label, const char *unit = " V");      // / VoltageScale
Field AcCurrentField(int word, LabelRef label, const char *unit = " A");    // FormatScaled2 / IacScale
Field DcCurrentField(int word, LabelRef label, const char *unit = " A");    // FormatScaled2 / IdcScale
Field PowerField(int word, LabelRef label, const char *unit = " W");        // cond. signed x PowerScale
Field FrequencyField(int word, LabelRef label, const char *unit = " Hz");   // x 0.01
Field RevisionField(int word, LabelRef label);
Field DateField(int word, LabelRef label);
Field FixedScaleField(int word, LabelRef label, Value value, int scale, const char *unit); // FormatScaled
Field CosPhiField(int word, LabelRef label, int scale);
Field QPercentField(int word, LabelRef label);
Field QofPPointField(int word, LabelRef label);
Field GradientField(int word, LabelRef label);                               // Text::Gradient, " %"
Field QuotientField(int word, LabelRef label, int divisor);                 // Text::Quotient2, no unit
Field ReciprocalField(int word, LabelRef label, int numerator);             // Text::Reciprocal2, no unit
// Unscaled words with the unit, for settings and counters.
Field IntField(int word, LabelRef label, const char *unit = "");             // "%i"
Field SignedField(int word, LabelRef label, const char *unit = "");          // "%i" of the signed word
Field Float1Field(int word, LabelRef label, const char *unit = "", Value value = Value::Word); // FormatFloat1
Field Float2Field(int word, LabelRef label, const char *unit = "", Value value = Value::Word); // FormatFloat2

// The prefixes of a signed reactive quantity: with convention 0 a positive
// word reads inductive ("Ind "), a negative one capacitive ("Cap "); any
// other convention swaps them. Both end with a blank.
struct SignPrefixes {
    QString positive, negative;
};
SignPrefixes SignPrefixesOf(int reactiveSignConvention);
QString CosPhiText(qint16 value, int scale, const SignPrefixes &prefixes);
QString QPercentText(qint16 value, const SignPrefixes &prefixes);
QString QofPPointText(quint16 word, const SignPrefixes &prefixes);

// Words k (low) and k + 1 (high) as one unsigned count, "%i".
Field PairField(int word, LabelRef label);
// (word >> shift) AND mask, "%i", then the unit.
Field BitsField(int word, LabelRef label, quint16 mask, int shift = 0, const char *unit = "");
// The text of the word (or of its bit field) in the table.
Field TableField(int word, LabelRef label, const TextTable &table, quint16 mask = 0, int shift = 0);

// ---- states: an on/off value shown by a radio pair or a check box

using RadioRef = QRadioButton *ui::TForm_Main::*;
using CheckRef = QCheckBox *ui::TForm_Main::*;

enum class BitOf : quint8 {
    Word,       // every bit of mask set in word `index`
    SingleCoil, // the one coil read: on when its data byte is 1
    Coil,       // coil `index` of a read of several, packed from bit 0
    AnyBit,     // any bit of mask set in word `index` (a non-zero switch word)
    CoilByte,   // the one coil read: on when its data byte is not 0
};

// On checks `on` (which unchecks its partner), off checks `off`; a check box
// is ticked when on. Only shows the state: no user handler runs.
struct StateField {
    BitOf from = BitOf::Word;
    int index = 0;
    quint16 mask = 0;
    RadioRef on = nullptr, off = nullptr;
    CheckRef check = nullptr;
};
StateField WordBits(int word, quint16 mask, RadioRef on, RadioRef off);
StateField CoilState(RadioRef on, RadioRef off);
StateField PackedCoil(int index, RadioRef on, RadioRef off);
// On while word `word` is not 0.
StateField NonZeroWord(int word, RadioRef on, RadioRef off);
// On while the one coil's data byte is not 0.
StateField NonZeroCoil(RadioRef on, RadioRef off);

// ---- colours: a label whose font colour alone shows a bit

struct ColourField {
    int word = 0;
    quint16 mask = 0;
    LabelRef label = nullptr;
    quint32 set = 0, clear = 0;
};
// Bit k of word goes to labels[k], for the first labels.size() bits.
std::vector<ColourField> BitColours(int word, std::span<const LabelRef> labels, quint32 set, quint32 clear,
                                    int firstBit = 0);

// ---- steps

// The state of one reader call: the window, the link and a little scratch
// that the hooks of one call share (nothing survives the call).
struct Pass {
    Pass(TForm_Main &window, ReaderLink &readerLink) : w(window), link(readerLink) {}
    TForm_Main &w;
    ReaderLink &link;
    QString text;
    int count = 0;
    quint16 word = 0;
    bool flag = false;
    std::array<quint16, 4> words{}; // values that a later step combines
};

using Decode = std::function<void(Pass &, const Reply &)>;
using Action = std::function<void(Pass &)>;
using Condition = std::function<bool(const Pass &)>;
using ValueOf = std::function<quint16(const Pass &)>;
// Picks the register and function code of a read when its turn comes (both
// start as the step's own); false skips the step without a request.
using Target = std::function<bool(Pass &, uint32_t &reg, int &function)>;

struct Step {
    // Legacy: the older series' frame (class, item); its reply counts by
    // StxReplyData and its data bytes are the Reply.
    enum class Kind { Read, Write, Code, Legacy };
    Kind kind = Kind::Read;
    uint32_t reg = 0;
    uint16_t countOrValue = 0;
    int function = 0;
    uint8_t legacyClass = 0, legacyItem = 0;
    // A select register written (function code 6) right before the read.
    uint32_t selectRegister = 0;
    uint16_t page = 0;
    // The reply counts only when the low byte of its word 0 is the page.
    bool pageEcho = false;
    std::vector<Field> fields;
    std::vector<StateField> states;   // after the fields, on a valid reply
    std::vector<ColourField> colours; // after the states
    Decode decode;     // after the fields, states and colours, on a valid reply
    Action action;     // a Code step
    Condition when;    // the step runs only when this holds
    ValueOf valueOf;   // a Write step whose value depends on what the pass read
    Target target;     // a Read step whose register the window names
    Action onBad;      // after a read whose reply is not valid
    bool badReturns = false; // a bad reply ends the reader with 0
    // A code step that shows what the console holds, not what a read
    // brought: what it paints never takes the stale mark.
    bool consoleState = false;

    Step &paint(std::initializer_list<Field> f)
    {
        fields.insert(fields.end(), f);
        return *this;
    }
    Step &paint(const std::vector<Field> &f)
    {
        fields.insert(fields.end(), f.begin(), f.end());
        return *this;
    }
    Step &show(std::initializer_list<StateField> f)
    {
        states.insert(states.end(), f);
        return *this;
    }
    Step &colour(const std::vector<ColourField> &f)
    {
        colours.insert(colours.end(), f.begin(), f.end());
        return *this;
    }
    Step &then(Decode d)
    {
        decode = std::move(d);
        return *this;
    }
    Step &onlyIf(Condition c)
    {
        when = std::move(c);
        return *this;
    }
    Step &at(Target t)
    {
        target = std::move(t);
        return *this;
    }
    Step &otherwise(Action a)
    {
        onBad = std::move(a);
        return *this;
    }
    Step &endOnBadReply()
    {
        badReturns = true;
        return *this;
    }
    Step &showsConsoleState()
    {
        consoleState = true;
        return *this;
    }
};

Step ReadHR(uint32_t reg, uint16_t count);
Step ReadIR(uint32_t reg, uint16_t count);
Step ReadCoils(uint32_t reg, uint16_t count);
// The paged measurement window: HR 800 := page, then the read; a read from
// the window's first register (IR 1056) must echo the page.
Step ReadPage(uint16_t page, uint32_t reg, uint16_t count);
Step WriteHR(uint32_t reg, uint16_t value);
// The value is taken from the pass when the write's turn comes.
Step WriteHR(uint32_t reg, ValueOf value);
Step WriteCoil(uint32_t reg, bool on);
Step Run(Action action);
// The older series' value (class, item).
Step Legacy(uint8_t classByte, uint8_t itemByte);

constexpr uint32_t kPageSelectRegister = 800;
constexpr uint32_t kPageWindowFirst = 1056;
// The debug window's page select.
constexpr uint32_t kDebugPageSelect = 832;
// " °C", the degree sign as one Latin-1 character.
constexpr const char *kCelsius = " \xB0"
                                 "C";

// Labels that a decode's own code paints rather than a field, with the
// texts they take at their widest: their format at its extreme values, so
// that the form check measures them against their labels as it does fields.
// Most formats need nothing of the window; a name table it loads does.
struct PaintedTexts {
    using Widest = std::function<QStringList(const TForm_Main &)>;
    template <typename Texts>
    PaintedTexts(std::vector<LabelRef> shownIn, Texts texts)
        : labels(std::move(shownIn)), ofWindow(std::is_invocable_v<Texts, const TForm_Main &>)
    {
        if constexpr (std::is_invocable_v<Texts, const TForm_Main &>)
            widest = std::move(texts);
        else
            widest = [texts = std::move(texts)](const TForm_Main &) { return texts(); };
    }
    std::vector<LabelRef> labels;
    Widest widest;
    // Whether the texts depend on the window; those that do not can be
    // worked out once for every window.
    bool ofWindow = false;
};

struct ReaderDesc {
    const char *name = "";        // as the reader is known, "ReadVersion"
    std::vector<BlockRef> gates;  // the reader works while any of them is visible
    QString progress;             // status panel 2
    std::vector<Step> steps;
    // Blocks other than the gates whose labels the fields paint.
    std::vector<BlockRef> alsoPaints;
    std::vector<PaintedTexts> painted;
};

// The ends of a register word and of each of its bytes (either sign, a
// zero): where a format of the word or of its bytes takes its longest shapes.
const std::vector<quint16> &WordEnds();
// Every factor of the kind that a model's scale word can give.
std::vector<int> PossibleScales(ScaleOf kind);
// The format's texts at every word end, or at every pair of them (low word
// first) for a 32-bit value, each text once.
QStringList TextsAtWordEnds(const std::function<QString(quint16)> &format);
QStringList TextsAtPairEnds(const std::function<QString(quint32)> &format);
// The texts of a table the word picks from: the format at every word, each
// non-empty text once (an empty one keeps what is shown).
QStringList TextsOfEveryWord(const std::function<QString(quint16)> &format);
// The sum of raw current words as the totals show it, "12.34A": with the
// sign flag only its low 16 bits count, signed.
QString TotalCurrentText(qint32 sum, int scale, bool signed16);
// Its texts for a sum of that many words under every factor of the kind.
QStringList TotalCurrentTexts(int words, ScaleOf kind);
// A character field of that many bytes at its widest: each printable byte's
// character that many times over (a control byte such as a tab has no width
// a label could hold).
QStringList CharacterRuns(int length);
// The same of a field that keeps its serial-number characters only.
QStringList SerialRuns(int length);
// Every text of one list followed by one of the other, each once.
QStringList Joined(const QStringList &first, const QStringList &second);
// The widest dates and times a calendar shows, year to second:
// FormatCalendarDate's and FormatClockTime's arguments at their ends.
inline constexpr int kCalendarYears[] = {1970, 2099};
QStringList CalendarDates();
QStringList ClockTimes();

// A reader with its gate blocks (or one gate block) and no steps yet.
ReaderDesc DescribeReader(const char *name, std::vector<BlockRef> gates, const QString &progress);
ReaderDesc DescribeReader(const char *name, BlockRef gate, const QString &progress);

// 1 when the stop flag is 1 or a request failed in transport; else 0.
int RunReader(const ReaderDesc &reader, TForm_Main &w, ReaderLink &link, quint8 stop);
int RunReader(const ReaderDesc &reader, TForm_Main &w, Modbus &link, quint8 stop);

// True when any of the blocks is visible (its own flag).
bool AnyVisible(const TForm_Main &w, std::initializer_list<BlockRef> blocks);
bool AnyVisible(const TForm_Main &w, const std::vector<BlockRef> &blocks);

// The text of one field from a valid reply (what the label then shows,
// unit included); empty where a text table keeps what is shown.
QString FieldText(const Field &field, const TForm_Main &w, const Reply &reply);
// Paints the labels blue.
void PaintBlue(TForm_Main &w, std::span<const LabelRef> labels);
void PaintBlue(TForm_Main &w, std::initializer_list<LabelRef> labels);
// The fields, each painted blue after a valid read.
std::vector<Field> Blue(std::vector<Field> fields);
// Sets the fields' labels from a valid reply, each painted blue when it says
// so: for hooks whose fields depend on the window.
void PaintFields(TForm_Main &w, const std::vector<Field> &fields, const Reply &reply);
// nullopt where a text table keeps what is shown.
std::optional<QString> ShownText(const Field &field, const TForm_Main &w, const Reply &reply);
// The texts the field shows at the ends of its value's range and where its
// format changes shape (a sign, a zero), under every factor of its kind that
// a model's scale word gives, either power sign, either reactive sign
// convention and either gradient mode, and every text of its table: its
// label must hold the widest of them.
QStringList ExtremeTexts(const Field &field);
// A field that a hook paints (PaintFields) rather than its step: declared
// with its extreme texts, so that the form check measures it as a step's.
PaintedTexts HookField(const Field &field);
// Whether the state is on in a valid reply.
bool StateOn(const StateField &state, const Reply &reply);

} // namespace pv::readers

// The call of a reader made elsewhere, ReadName(), running reader(args):
// for a reader of a family made per kind, AcPhaseReader(2).
#define PV_READER_CALL(Name, reader, ...)                                                                              \
    int Read##Name(TForm_Main &w, Modbus &link, quint8 stop)                                                           \
    {                                                                                                                  \
        return RunReader(reader(__VA_ARGS__), w, link, stop);                                                          \
    }

// A reader made once from its description: NameReader() and ReadName().
// Arguments after the maker are passed to it.
#define PV_READER(Name, make, ...)                                                                                     \
    const ReaderDesc &Name##Reader()                                                                                   \
    {                                                                                                                  \
        static const ReaderDesc d = make(__VA_ARGS__);                                                                 \
        return d;                                                                                                      \
    }                                                                                                                  \
    PV_READER_CALL(Name, Name##Reader)
