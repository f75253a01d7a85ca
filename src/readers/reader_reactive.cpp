// The reactive-power readers. Signed reactive quantities go through the
// engine's text kinds (cos phi, Q percentage, curve points) with the sign
// prefixes of the window's convention; the VDE display variants
// (ReactivePowerMode 2 and 3) are hooks, since they show what the setting
// side typed rather than what the register holds.
//
// A label turns blue only after a valid read of its own register.

#include "readers/reader_reactive.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "forms/vcl.h"

#include <QGroupBox>
#include <QRadioButton>

#include <array>

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

// Tested as a whole word before the low nibble is looked at: 65535 & 0x0F is 15, which would
// otherwise read as "Q of Pac Night Time".
constexpr quint16 kNoFunction = 65535;

// True for both VDE variants, which share the halved hysteresis in ReadQofU. Showing typed
// voltages and Qref is tied to kVdeWithQref alone, so those places compare the mode directly.
bool vdeVariant(const TForm_Main &w)
{
    return w.ReactivePowerMode == kVdeWithQref || w.ReactivePowerMode == kVde;
}

// "%hd" followed by the unit: the word as signed 16 bits.
// A curve's power point: 0.1 %, signed, "%" with no blank.
Field pPointField(int word, LabelRef label)
{
    // Signed matters here: a word of 65036 is -500 as signed 16 bits, which is -50 %.
    return FixedScaleField(word, label, Value::Signed, 10, "%");
}

// ---- reactive power mode, fixed cos phi and Q

ReaderDesc makeReactivePower()
{
    // Fixed cos phi has two sources and CosPhiSet picks one: at 0 it is word 1 of the first read
    // in steps of 1/100, at 1 it is register 48795 in steps of 1/1000. Both paint Label_FixCos, so
    // the two conditions must stay exclusive. With any other value neither paints it.
    ReaderDesc d = DescribeReader("ReadReactivePower", &UI::Group_ReactivePower, QStringLiteral("Reactive..."));
    d.steps.push_back(ReadHR(33616, 2).then([](Pass &p, const Reply &r) {
        const QString mode = ReactiveModeText(r.word(0));
        // A code of 16 or more has no name, so the label keeps its last text. It still turns blue,
        // because the register was read validly.
        if (!mode.isEmpty())
            vcl::setCaption(p.w.Label_ReactiveMode, mode);
        vcl::setFontColor(p.w.Label_ReactiveMode, vcl::clBlue);
        if (p.w.CosPhiSet == 0)
            PaintFields(p.w, {CosPhiField(1, &UI::Label_FixCos, 100).paintBlue()}, r);
    }));
    // The hook sets this caption itself, outside any field list, so the texts it can show are
    // declared here. Every word is tried because each name belongs to a single code.
    d.painted = {{{&UI::Label_ReactiveMode}, [] { return TextsOfEveryWord(ReactiveModeText); }}};
    d.steps.push_back(ReadHR(48795, 1)
                          .onlyIf([](const Pass &p) { return p.w.CosPhiSet == 1; })
                          .paint({CosPhiField(0, &UI::Label_FixCos, 1000).paintBlue()}));
    // Only words 0 and 9 are shown here, registers 33624 and 33633. ReadQofU reads the same block
    // and shows others of its words, so a change to the block's layout touches both readers.
    d.steps.push_back(ReadHR(33624, 10).paint(
        {QPercentField(0, &UI::Label_FixKvar).paintBlue(),
         Float2Field(9, &UI::Label_ReDelayT, " sec").paintBlue()}));
    // The pair always shows the display variant in force, whatever came back.
    d.steps.push_back(Run([](Pass &p) {
        // This step reads nothing from the inverter: it mirrors the window's own
        // ReactivePowerMode. In any other mode neither button is touched.
        if (p.w.ReactivePowerMode == kVdeWithQref)
            vcl::setChecked(p.w.Radio_VDE_QofU_Qref, true);
        else if (p.w.ReactivePowerMode == kVde)
            vcl::setChecked(p.w.Radio_VDE_QofU, true);
    }));
    return d;
}

// The night-time mode in the low nibble; empty where the label keeps its text.
QString nightModeText(quint16 word)
{
    if (word == kNoFunction)
        return QStringLiteral("No Function");
    // Bits above bit 3 are ignored, so 0x001D gives 13, the fixed kvar mode. ReactiveModeText, by
    // contrast, takes the whole word. Codes 13 to 15 here are the night-time counterparts of its
    // 24/7 entries at the same numbers.
    switch (word & 0x0F) {
    case 0:
        return QStringLiteral("Disable");
    case 13:
        return QStringLiteral("Fixed Kvar Night Time");
    case 14:
        return QStringLiteral("Q(U) Night Time");
    case 15:
        return QStringLiteral("Q of Pac Night Time");
    // Nibbles 1 to 12 have no night-time name.
    default:
        return {};
    }
}

ReaderDesc makeNightTimeReactive()
{
    ReaderDesc d = DescribeReader("ReadNightTimeReactive", &UI::Group_NightTimeReactive, QStringLiteral("Night T..."));
    d.steps.push_back(ReadHR(48766, 1).then([](Pass &p, const Reply &r) {
        // The caption changes only for a known mode, while the colour changes after any valid
        // read, so blue does not mean that the text was replaced.
        if (const QString mode = nightModeText(r.word(0)); !mode.isEmpty())
            vcl::setCaption(p.w.Label_ReactiveNightMode, mode);
        vcl::setFontColor(p.w.Label_ReactiveNightMode, vcl::clBlue);
    }));
    // Every word is measured, since the names for 13 to 15 lie inside the range and sampling only
    // its ends would miss them.
    d.painted = {{{&UI::Label_ReactiveNightMode}, [] { return TextsOfEveryWord(nightModeText); }}};
    return d;
}

// ---- Q by night

QString enabledText(quint16 word)
{
    // Any nonzero word counts as enabled, unlike onOffText, where only 1 is ON.
    return word != 0 ? QStringLiteral("Enable") : QStringLiteral("Disable");
}

// Word 0 of the main block is a mode and goes through a hook, the other 17 words are plain fields.
// Three short reads then fetch values held outside that block.
ReaderDesc makeQbyNight()
{
    ReaderDesc d = DescribeReader("ReadQbyNight", &UI::Group_QbyNight, QStringLiteral("Q Nig..."));
    // Unsigned tenths of a volt: 2300 is 230 V. The unit has no leading blank here, unlike the
    // voltages of the Q(U) reader.
    auto volts = [](int word, LabelRef l) { return FixedScaleField(word, l, Value::Word, 10, "V"); };
    // Word k is register 48798 + k, so the last field, word 17, is register 48815. The percentages
    // are whole signed numbers: 65516 is -20 %. A field added at the end needs a larger word count
    // in the read below.
    const std::vector<Field> block = Blue({
        SignedField(1, &UI::Label_ConstQ_Percent, " %"),
        SignedField(2, &UI::Label_QP_Q_Upper, " %"),
        SignedField(3, &UI::Label_QP_Q_Lower, " %"),
        SignedField(4, &UI::Label_QP_Upper_Limit, " %"),
        SignedField(5, &UI::Label_QP_Lower_Limit, " %"),
        volts(6, &UI::Label_QP_Lockin_V),
        volts(7, &UI::Label_QP_Lockout_V),
        SignedField(8, &UI::Label_QU_Upper_Limit, " %"),
        SignedField(9, &UI::Label_QU_Lower_Limit, " %"),
        volts(10, &UI::Label_QU_Vmin),
        volts(11, &UI::Label_QU_Vmax),
        volts(12, &UI::Label_QU_V1),
        volts(13, &UI::Label_QU_V2),
        SignedField(14, &UI::Label_QU_P_Lock_in, " %"),
        SignedField(15, &UI::Label_QU_P_Lock_out, " %"),
        volts(16, &UI::Label_QU_Hysteresis),
        FixedScaleField(17, &UI::Label_Response_Delay, Value::Word, 100, " sec"),
    });
    d.steps.push_back(ReadHR(48798, 18).paint(block).then([](Pass &p, const Reply &r) {
        vcl::setCaption(p.w.Label_QTMode, enabledText(r.word(0)));
        vcl::setFontColor(p.w.Label_QTMode, vcl::clBlue);
    }));
    d.painted = {{{&UI::Label_QTMode}, [] { return TextsOfEveryWord(enabledText); }}};
    d.steps.push_back(ReadHR(48690, 2).paint(
        Blue({SignedField(0, &UI::Label_QU_Upper_Start, " %"), SignedField(1, &UI::Label_QU_Lower_Start, " %")})));
    d.steps.push_back(ReadHR(33646, 1).paint({Float1Field(0, &UI::Label_QU247_UQ0, "%").paintBlue()}));
    d.steps.push_back(
        ReadHR(48693, 1).paint({Float1Field(0, &UI::Label_QU247_MiniCosphi, "%").paintBlue()}).endOnBadReply());
    return d;
}

// ---- Q(U) and cos phi(U)

// Ulow and Uup in the variant with Qref: the voltages typed, which the
// register does not hold (the executor wrote values derived from them).
QString voltText(int volts)
{
    return FormatFloat1(float(volts)) + QStringLiteral(" V");
}

// Shows a voltage from the setting side. With nothing typed, the label keeps both its text and its
// colour. A typed 0 is a value like any other and is shown, because the test is on the optional,
// not on the number.
void showTypedVoltage(QLabel *label, const std::optional<int> &typed)
{
    if (!typed)
        return;
    vcl::setCaption(label, voltText(*typed));
    vcl::setFontColor(label, vcl::clBlue);
}

// Whole seconds only: the integer division drops the rest, so 250 shows as 2 sec and 99 as 0 sec.
QString responseDelayText(quint16 hundredths)
{
    return QString::number(hundredths / 100) + QStringLiteral(" sec");
}

// Only 1 is ON; a word of 2 shows OFF.
QString onOffText(quint16 word)
{
    return word == 1 ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// The fields painted inside the hooks of makeQofU are named constants because each is used twice,
// once to paint and once in the declaration of texts, and the two must agree. Words 6 and 7 count
// from 33624, so these are registers 33630 and 33631.
const Field kUacLow = Float1Field(6, &UI::Label_UacLow, " V").paintBlue();
const Field kUacUp = Float1Field(7, &UI::Label_UacUp, " V").paintBlue();
// Q2 and Qref both take word 0 of the read at 48688: the display variant decides which of the two
// labels that register belongs to. These three fields carry no colour, as the hook colours their
// labels together.
const Field kQofUQ2 = SignedField(0, &UI::Label_QofU_Q2, " %");
const Field kQofUQ3 = SignedField(1, &UI::Label_QofU_Q3, " %");
const Field kQofUQref = SignedField(0, &UI::Label_QU_Qref, " %");

// ReactivePowerMode is consulted inside the hooks, on each pass, so a change of variant takes
// effect at the next read without rebuilding the description.
ReaderDesc makeQofU()
{
    ReaderDesc d = DescribeReader("ReadQofU", &UI::Group_QUCtrl, QStringLiteral("Q(U)..."));
    d.steps.push_back(ReadHR(33624, 14)
                          .paint(Blue({QPercentField(2, &UI::Label_KvarUp), QPercentField(3, &UI::Label_KvarLow),
                                       Float1Field(4, &UI::Label_UacMin, " V"), Float1Field(5, &UI::Label_UacMax, " V"),
                                       IntField(12, &UI::Label_UacLockIn, " %"),
                                       IntField(13, &UI::Label_UacLockOut, " %")}))
                          .then([](Pass &p, const Reply &r) {
                              // In the Qref variant words 6 and 7 are left unshown: they hold
                              // values derived from the typed voltages, and painting them would
                              // replace what the user entered with other numbers.
                              if (p.w.ReactivePowerMode == kVdeWithQref) {
                                  showTypedVoltage(p.w.Label_UacLow, p.w.QofUUmin);
                                  showTypedVoltage(p.w.Label_UacUp, p.w.QofUUmax);
                              } else {
                                  PaintFields(p.w, {kUacLow, kUacUp}, r);
                              }
                              // The setting side writes twice the typed value in VDE.
                              const int hysteresis = vdeVariant(p.w) ? r.word(8) / 2 : r.word(8);
                              // The VDE halving is an integer division, so words 40 and 41 both
                              // give 20. The voltage texts of the Qref variant and this one share
                              // voltText and with it one format.
                              vcl::setCaption(p.w.Label_Hystersis, voltText(hysteresis));
                              vcl::setFontColor(p.w.Label_Hystersis, vcl::clBlue);
                          }));
    d.steps.push_back(ReadHR(48688, 2).then([](Pass &p, const Reply &r) {
        // With Qref in force, word 0 is Qref, word 1 is not used, and Q2 and Q3 show a fixed 0 %.
        // Otherwise the two words are Q2 and Q3, and the Qref label keeps its text.
        if (p.w.ReactivePowerMode == kVdeWithQref) {
            vcl::setCaption(p.w.Label_QofU_Q2, QStringLiteral("0 %"));
            vcl::setCaption(p.w.Label_QofU_Q3, QStringLiteral("0 %"));
            PaintFields(p.w, {kQofUQref}, r);
        } else {
            PaintFields(p.w, {kQofUQ2, kQofUQ3}, r);
        }
        // The three labels turn blue together in either variant, including one whose text was not
        // written in this pass.
        PaintBlue(p.w, {&UI::Label_QU_Qref, &UI::Label_QofU_Q2, &UI::Label_QofU_Q3});
    }));
    // An inverter that does not answer this register validly loses the row.
    d.steps.push_back(ReadHR(33638, 1)
                          .then([](Pass &p, const Reply &r) {
                              // Needed because an earlier invalid reply may have hidden the row;
                              // one valid reply brings it back.
                              vcl::setVisible(p.w.Item_ResponseDelay, true);
                              vcl::setCaption(p.w.Label_ResponseDelay, responseDelayText(r.word(0)));
                              vcl::setFontColor(p.w.Label_ResponseDelay, vcl::clBlue);
                          })
                          .otherwise([](Pass &p) { vcl::setVisible(p.w.Item_ResponseDelay, false); }));
    d.steps.push_back(ReadHR(33645, 1).paint({Float1Field(0, &UI::Label_QofU_UQ0, "%").paintBlue()}));
    // Word 0 is the switch and goes through the hook, word 1 is the time in seconds.
    d.steps.push_back(ReadHR(48888, 2)
                          .paint({IntField(1, &UI::Label_QofU_Vref_Val, "sec").paintBlue()})
                          .then([](Pass &p, const Reply &r) {
                              vcl::setCaption(p.w.Label_QofU_Vref_Mode, onOffText(r.word(0)));
                              vcl::setFontColor(p.w.Label_QofU_Vref_Mode, vcl::clBlue);
                          }));
    d.steps.push_back(ReadHR(48692, 1).paint({Float1Field(0, &UI::Label_QofU_MiniCosphi, "%").paintBlue()}));
    // The lambda adapts voltText, which takes an int, to the word-sized argument used when texts
    // are measured.
    const auto volts = [] { return TextsAtWordEnds([](quint16 v) { return voltText(v); }); };
    // Everything the hooks write is listed here, since it appears in no paint list. Label_UacLow
    // and Label_UacUp occur twice, as they can carry either the register's value or a typed
    // voltage.
    d.painted = {HookField(kUacLow),
                 HookField(kUacUp),
                 HookField(kQofUQ2),
                 HookField(kQofUQ3),
                 HookField(kQofUQref),
                 // The typed voltages of the Qref variant, and the hysteresis either way.
                 {{&UI::Label_UacLow, &UI::Label_UacUp, &UI::Label_Hystersis}, volts},
                 {{&UI::Label_ResponseDelay}, [] { return TextsAtWordEnds(responseDelayText); }},
                 {{&UI::Label_QofU_Vref_Mode}, [] { return TextsAtWordEnds(onOffText); }}};
    return d;
}

ReaderDesc makeCosphiOfU()
{
    ReaderDesc d = DescribeReader("ReadCosphiOfU", &UI::Group_CosphiOfU, QStringLiteral("Cosphi(U)..."));
    // The limits are always in 0.1 % steps, whatever CosPhiSet holds.
    d.steps.push_back(ReadHR(48817, 8)
                          .paint(Blue({CosPhiField(0, &UI::Label_CosphiOfU_UpperLimit, 1000),
                                       CosPhiField(1, &UI::Label_CosphiOfU_LowerLimit, 1000),
                                       Float1Field(2, &UI::Label_CosphiOfU_Vmin, " V"),
                                       Float1Field(3, &UI::Label_CosphiOfU_Vmax, " V"),
                                       Float1Field(4, &UI::Label_CosphiOfU_V1, " V"),
                                       Float1Field(5, &UI::Label_CosphiOfU_V2, " V"),
                                       IntField(6, &UI::Label_CosphiOfU_Lockin, " %"),
                                       IntField(7, &UI::Label_CosphiOfU_Lockout, " %")}))
                          .endOnBadReply());
    return d;
}

// ---- the curve family: Q(P), Q(P) 24/7, extended cos phi(P)

struct Curve {
    // Describes one curve for makeCurve. The curves below fill it by position, so reordering
    // members or inserting one changes their meaning.
    const char *name;
    BlockRef gate;
    const char *progress;
    uint32_t first;
    // Must cover the points: firstPointWord plus two words per point. Ten points from word 2 need
    // 22 words, eight points from word 1 need 17.
    uint16_t words;
    LabelRef mode;     // nullptr: no mode word
    LabelRef setPoint; // the count of points in use
    // Word 1 when a mode word comes first, else word 0.
    int setPointWord;
    std::vector<std::pair<LabelRef, LabelRef>> points; // (P, Q or cos phi)
    int firstPointWord;
    // Set together with lockIn and lockOut: a nonzero register makes makeCurve use both labels.
    uint32_t lockFirst = 0; // 0: no lock voltages
    LabelRef lockIn = nullptr, lockOut = nullptr;
};

QString curveModeText(quint16 word)
{
    return word != 0 ? QStringLiteral("Actual") : QStringLiteral("Rated");
}

// Builds a reader from the table entry: the curve block, then the lock voltages if there are any,
// then the colours. The colours come last as a separate step, which an invalid reply to the curve
// block never reaches.
ReaderDesc makeCurve(const Curve &c)
{
    ReaderDesc d = DescribeReader(c.name, c.gate, QString::fromLatin1(c.progress));
    std::vector<Field> fields = {SignedField(c.setPointWord, c.setPoint)};
    for (size_t k = 0; k < c.points.size(); ++k) {
        // Points lie as pairs, P first. With firstPointWord 2, point 0 uses words 2 and 3, and
        // point 9 uses words 20 and 21, the last of a 22-word block.
        const int pWord = c.firstPointWord + 2 * int(k);
        fields.push_back(pPointField(pWord, c.points[k].first));
        fields.push_back(QofPPointField(pWord + 1, c.points[k].second));
    }
    // Copied out so that the hook captures the member pointer by value. The Curve passed in is a
    // temporary that is gone by the time the hook runs.
    const LabelRef mode = c.mode;
    d.steps.push_back(ReadHR(c.first, c.words)
                          .paint(fields)
                          .then([mode](Pass &p, const Reply &r) {
                              // The mode is taken from word 0, so a curve with a mode label must
                              // have its mode word first in the block.
                              if (mode)
                                  vcl::setCaption(p.w.*mode, curveModeText(r.word(0)));
                          })
                          .endOnBadReply());
    if (mode)
        d.painted = {{{mode}, [] { return TextsAtWordEnds(curveModeText); }}};
    if (c.lockFirst != 0)
        d.steps.push_back(ReadHR(c.lockFirst, 2).paint(
            Blue({Float1Field(0, c.lockIn, " V"), Float1Field(1, c.lockOut, " V")})));
    // The curve's labels turn blue whatever the lock voltages brought.
    std::vector<LabelRef> blue;
    // The colour list is taken from the painted fields, so a point added to the curve is coloured
    // without further change. The mode label is added apart, as it is no field.
    for (const Field &f : fields)
        blue.push_back(f.label);
    if (mode)
        blue.push_back(mode);
    d.steps.push_back(Run([blue](Pass &p) { PaintBlue(p.w, blue); }));
    return d;
}

// Pastes the point number and a suffix into the label names. An empty suffix gives the Q(P)
// labels, _247 those of the 24/7 curve.
#define PV_QOFP_POINT(k, s) std::pair{&UI::Label_QofP_P##k##s, &UI::Label_QofP_Q##k##s}
#define PV_QOFP_POINTS(s)                                                                                             \
    {PV_QOFP_POINT(0, s), PV_QOFP_POINT(1, s), PV_QOFP_POINT(2, s), PV_QOFP_POINT(3, s), PV_QOFP_POINT(4, s),          \
     PV_QOFP_POINT(5, s), PV_QOFP_POINT(6, s), PV_QOFP_POINT(7, s), PV_QOFP_POINT(8, s), PV_QOFP_POINT(9, s)}
#define PV_EXT_POINT(k) std::pair{&UI::Label_ExtendCosphiP_P##k, &UI::Label_ExtendCosphiP_CosP##k}

// The three curve blocks adjoin: this one ends at 48847, the extended cos phi(P) block runs from
// 48848 to 48864, and the 24/7 block starts at 48865. A larger word count would run into the next
// curve.
ReaderDesc makeQofP()
{
    return makeCurve({"ReadQofP", &UI::Group_QofP, "Q(P)...", 48826, 22, &UI::Label_QofP_Mode,
                      &UI::Label_QofP_SetPoint, 1, PV_QOFP_POINTS(), 2, 48890, &UI::Label_QofP_LockinV,
                      &UI::Label_QofP_LockoutV});
}

// The lock members keep their defaults, so this curve gets no lock-voltage read.
ReaderDesc makeQofP247()
{
    return makeCurve({"ReadQofP247", &UI::Group_QofP_247, "Q(P) 247...", 48865, 22, &UI::Label_QofP_Mode_247,
                      &UI::Label_QofP_SetPoint_247, 1, PV_QOFP_POINTS(_247), 2});
}

// No mode word, so the point count is word 0 and the points start at word 1. The lock voltages are
// the same registers, 48786 and 48787, that ReadCosPCtrl shows on its own labels.
ReaderDesc makeExtendCosphiP()
{
    return makeCurve({"ReadExtendCosphiP", &UI::Group_ExtendCosphiP, "Ext. CosP..", 48848, 17, nullptr,
                      &UI::Label_ExtendCosphiP_SetPoint, 0,
                      {PV_EXT_POINT(1), PV_EXT_POINT(2), PV_EXT_POINT(3), PV_EXT_POINT(4), PV_EXT_POINT(5),
                       PV_EXT_POINT(6), PV_EXT_POINT(7), PV_EXT_POINT(8)},
                      1, 48786, &UI::Label_CosLockInVolt_Ext, &UI::Label_CosLockOutVolt_Ext});
}

#undef PV_QOFP_POINT
#undef PV_QOFP_POINTS
#undef PV_EXT_POINT

// ---- cos phi(P) control and voltage suppression

ReaderDesc makeCosPCtrl()
{
    // The cos phi limits follow the same choice as in ReadReactivePower: hundredths from this
    // block when CosPhiSet is 0, thousandths from 48796 when it is 1. The power limits in words 2
    // and 3 come from this block either way.
    ReaderDesc d = DescribeReader("ReadCosPCtrl", &UI::Group_CosPCtrl, QStringLiteral("Cos P..."));
    d.steps.push_back(ReadHR(33619, 4)
                          .paint(Blue({SignedField(2, &UI::Label_PowerLow, " %"), SignedField(3, &UI::Label_PowerUp, " %")}))
                          .then([](Pass &p, const Reply &r) {
                              if (p.w.CosPhiSet == 0)
                                  PaintFields(p.w,
                                              Blue({CosPhiField(0, &UI::Label_CosUp, 100),
                                                    CosPhiField(1, &UI::Label_CosLow, 100)}),
                                              r);
                          }));
    d.steps.push_back(ReadHR(48796, 2)
                          .onlyIf([](const Pass &p) { return p.w.CosPhiSet == 1; })
                          .paint(Blue({CosPhiField(0, &UI::Label_CosUp, 1000),
                                       CosPhiField(1, &UI::Label_CosLow, 1000)})));
    d.steps.push_back(ReadHR(48786, 2).paint(
        Blue({Float1Field(0, &UI::Label_CosLockInVolt, " V"), Float1Field(1, &UI::Label_CosLockOutVolt, " V")})));
    return d;
}

ReaderDesc makeVoltageSuppression()
{
    ReaderDesc d =
        DescribeReader("ReadVoltageSuppression", &UI::Group_VoltageSuppression, QStringLiteral("Suppress..."));
    // The scales differ by word: the voltages are in tenths, the power factor in hundredths
    // without a unit (95 is 0.95), and the power limit is a whole percentage.
    d.steps.push_back(ReadHR(48790, 4).paint(
        Blue({FixedScaleField(0, &UI::Label_VoltageSuppression_V1, Value::Word, 10, " V"),
              FixedScaleField(1, &UI::Label_VoltageSuppression_PF, Value::Word, 100, ""),
              FixedScaleField(2, &UI::Label_VoltageSuppression_V2, Value::Word, 10, " V"),
              IntField(3, &UI::Label_VoltageSuppression_PL, " %")})));
    return d;
}

} // namespace

// The code is the index into the table, so the order of entries is fixed by the register. The word
// is not masked: 16 and above give an empty string, on which ReadReactivePower keeps the old
// caption.
QString ReactiveModeText(quint16 mode)
{
    static const std::array<const char *, 16> kModes = {"Disable",
                                                        "Constant cos(φ)",
                                                        "cos(φ) of P Control",
                                                        "Constant Q",
                                                        "Q(U) Control",
                                                        "Q(U) CEI021 B",
                                                        "Q(U) Class B",
                                                        "Q(U) Class C",
                                                        "Voltage suppression",
                                                        "Cosphi(U)",
                                                        "Q(P)",
                                                        "Extend Cos(φ) of P Control",
                                                        "Q(P) 24/7",
                                                        "Fixed Kvar 24/7",
                                                        "Q(U) 24/7",
                                                        "Q of Pac 24/7"};
    // The names contain φ, which Latin-1 cannot hold, hence the UTF-8 conversion.
    return mode < kModes.size() ? QString::fromUtf8(kModes[mode]) : QString();
}

// Each first argument is the name its builder gives to DescribeReader, without the leading "Read";
// keep the two in step when adding a reader.
PV_READER(ReactivePower, makeReactivePower)
PV_READER(NightTimeReactive, makeNightTimeReactive)
PV_READER(QbyNight, makeQbyNight)
PV_READER(QofU, makeQofU)
PV_READER(CosphiOfU, makeCosphiOfU)
PV_READER(QofP, makeQofP)
PV_READER(QofP247, makeQofP247)
PV_READER(ExtendCosphiP, makeExtendCosphiP)
PV_READER(CosPCtrl, makeCosPCtrl)
PV_READER(VoltageSuppression, makeVoltageSuppression)

} // namespace pv::readers
