// The grid-protection readers: the voltage stages (fast, slow, second slow),
// the frequency stages with the limits after a grid fault, and the AU/NZ
// block. The slow stages of a country whose name asks for them are set to
// fixed defaults when the inverter holds none (0 or 65535).
//
// A label turns blue only after a valid read of its register: a write that
// went out red stays red until the inverter has shown what it holds.

#include "readers/reader_protection.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"

#include <array>

namespace pv::readers {

namespace {

using UI = ui::TForm_Main;

constexpr int kStageWords = 6;
constexpr quint16 kUnsetLow = 0;
constexpr quint16 kUnsetHigh = 65535;
constexpr std::array<quint16, kStageWords> kVoltSlowDefaults = {2760, 60000, 2760, 1840, 60000, 1840};
constexpr std::array<quint16, kStageWords> kFreqSlowDefaults = {6500, 60000, 6500, 4500, 60000, 4500};
constexpr uint32_t kVoltSlowFirst = 33558;
constexpr uint32_t kFreqSlowFirst = 33610;

// Pass.count bits of the frequency reader: which reads were valid.
constexpr int kFastValid = 1, kSlowValid = 2, kAfterFaultValid = 4;

// Off, time, on, off, time, on: words 1 and 4 of a stage are times.
bool isTime(int word) { return word % 3 == 1; }

Field voltField(int word, LabelRef label)
{
    return Float1Field(word, label, " V");
}
Field secondsField(int word, LabelRef label)
{
    return Float2Field(word, label, " Sec");
}

// Voltage stage labels: times shown as held.
std::vector<Field> voltStage(const std::vector<LabelRef> &labels, int firstWord, bool blue)
{
    std::vector<Field> fields;
    for (int i = 0; i < int(labels.size()); ++i) {
        Field f = isTime(i) ? secondsField(firstWord + i, labels[size_t(i)]) : voltField(firstWord + i, labels[size_t(i)]);
        f.blue = blue;
        fields.push_back(f);
    }
    return fields;
}

const std::vector<LabelRef> kVoltFast = {&UI::Label_UHighOFF, &UI::Label_UHighOFFTime, &UI::Label_UHighON,
                                         &UI::Label_ULowOFF,  &UI::Label_ULowOFFTime,  &UI::Label_ULowON};
const std::vector<LabelRef> kVoltSlow = {&UI::Label_UHighOFFSlow, &UI::Label_UHighOFFSlowTime, &UI::Label_UHighONSlow,
                                         &UI::Label_ULowOFFSlow,  &UI::Label_ULowOFFSlowTime,  &UI::Label_ULowONSlow};
const std::vector<LabelRef> kVoltSlow2 = {&UI::Label_UHighOFFSlow2, &UI::Label_UHighOFFSlowTime2,
                                          &UI::Label_UHighONSlow2,  &UI::Label_ULowOFFSlow2,
                                          &UI::Label_ULowOFFSlowTime2, &UI::Label_ULowONSlow2};
const std::vector<LabelRef> kFreqFast = {&UI::Label_FHighOFF, &UI::Label_FHighOFFTime, &UI::Label_FHighON,
                                         &UI::Label_FLowOFF,  &UI::Label_FLowOFFTime,  &UI::Label_FLowON};
const std::vector<LabelRef> kFreqSlow = {&UI::Label_FHighOFFSlow, &UI::Label_FHighOFFSlowTime, &UI::Label_FHighONSlow,
                                         &UI::Label_FLowOFFSlow,  &UI::Label_FLowOFFSlowTime,  &UI::Label_FLowONSlow};
const std::vector<LabelRef> kFreqAfterFault = {&UI::Label_FHighON_AGF, &UI::Label_FLowON_AGF};

// Frequencies as hertz, times through the held-seconds rule.
QString freqTimeText(quint16 word)
{
    return FormatFloat2(float(NormalizeValue60601(word))) + QStringLiteral(" Sec");
}

QString hertzText(quint16 word)
{
    return FormatFloat2(float(word)) + QStringLiteral(" Hz");
}

void showFreqStage(TForm_Main &w, const std::vector<LabelRef> &labels, const Reply &r)
{
    for (int i = 0; i < kStageWords; ++i)
        vcl::setCaption(w.*labels[size_t(i)], isTime(i) ? freqTimeText(r.word(i)) : hertzText(r.word(i)));
}

// The texts of both frequency stages' labels: the rule of the times changes
// shape inside the word, so every word of it is measured.
void declareFreqStages(ReaderDesc &d)
{
    for (const std::vector<LabelRef> *stage : {&kFreqFast, &kFreqSlow})
        for (int i = 0; i < kStageWords; ++i) {
            if (isTime(i))
                d.painted.push_back({{(*stage)[size_t(i)]}, [] { return TextsOfEveryWord(freqTimeText); }});
            else
                d.painted.push_back({{(*stage)[size_t(i)]}, [] { return TextsAtWordEnds(hertzText); }});
        }
}

// Bit k: slow-stage word k is unset in a country that wants the defaults.
quint16 defaultsNeeded(const TForm_Main &w, const Reply &r, int firstWord)
{
    if (!SlowStageCountry(vcl::caption(w.Label_Country)))
        return 0;
    quint16 mask = 0;
    for (int k = 0; k < kStageWords; ++k) {
        const quint16 v = r.word(firstWord + k);
        if (v == kUnsetLow || v == kUnsetHigh)
            mask |= quint16(1u << k);
    }
    return mask;
}

// One default write per unset word, in ascending order; a transport failure
// of one ends the reader before the colours.
void addDefaultWrites(ReaderDesc &d, uint32_t first, const std::array<quint16, kStageWords> &defaults)
{
    for (int k = 0; k < kStageWords; ++k)
        d.steps.push_back(WriteHR(first + uint32_t(k), defaults[size_t(k)]).onlyIf([k](const Pass &p) {
            return (p.word >> k) & 1;
        }));
}

ReaderDesc makeUac()
{
    ReaderDesc d = DescribeReader("ReadUacProtection", &UI::Group_UacProtection, QStringLiteral("Vac Set..."));
    std::vector<Field> fields = voltStage(kVoltFast, 0, false);
    const std::vector<Field> slow = voltStage(kVoltSlow, kStageWords, false);
    fields.insert(fields.end(), slow.begin(), slow.end());
    d.steps.push_back(ReadHR(33552, 12).paint(fields).then([](Pass &p, const Reply &r) {
        p.flag = true;
        p.word = defaultsNeeded(p.w, r, kStageWords);
    }));
    addDefaultWrites(d, kVoltSlowFirst, kVoltSlowDefaults);
    d.steps.push_back(Run([](Pass &p) {
        if (!p.flag)
            return;
        PaintBlue(p.w, kVoltFast);
        PaintBlue(p.w, kVoltSlow);
    }));
    d.steps.push_back(ReadHR(48176, 6).paint(voltStage(kVoltSlow2, 0, true)).endOnBadReply());
    return d;
}

ReaderDesc makeFreq()
{
    ReaderDesc d = DescribeReader("ReadFreqProtection", &UI::Group_FreqProtection, QStringLiteral("Freq Set..."));
    d.steps.push_back(ReadHR(33568, 6).then([](Pass &p, const Reply &r) {
        showFreqStage(p.w, kFreqFast, r);
        p.count |= kFastValid;
    }));
    d.steps.push_back(ReadHR(kFreqSlowFirst, 6).then([](Pass &p, const Reply &r) {
        showFreqStage(p.w, kFreqSlow, r);
        p.count |= kSlowValid;
        p.word = defaultsNeeded(p.w, r, 0);
    }));
    addDefaultWrites(d, kFreqSlowFirst, kFreqSlowDefaults);
    d.steps.push_back(ReadHR(48169, 2)
                          .onlyIf([](const Pass &p) { return p.w.ShowGsFacMode == 3; })
                          .paint({FrequencyField(0, &UI::Label_FHighON_AGF), FrequencyField(1, &UI::Label_FLowON_AGF)})
                          .then([](Pass &p, const Reply &) { p.count |= kAfterFaultValid; }));
    d.steps.push_back(Run([](Pass &p) {
        if (p.count & kFastValid)
            PaintBlue(p.w, kFreqFast);
        if (p.count & kSlowValid)
            PaintBlue(p.w, kFreqSlow);
        if (p.count & kAfterFaultValid)
            PaintBlue(p.w, kFreqAfterFault);
    }));
    declareFreqStages(d);
    return d;
}

ReaderDesc makeAustralia()
{
    ReaderDesc d = DescribeReader("ReadAustraliaSet", &UI::Group_AustraliaSet, QStringLiteral("Australia Set..."));
    d.steps.push_back(ReadIR(1793, 1).paint({RawField(0, &UI::Label_DRM)}));
    d.steps.push_back(ReadHR(33564, 3).paint(
        voltStage({&UI::Label_UHighOff2, &UI::Label_UHighOffTime2, &UI::Label_UHighOn2}, 0, true)));
    d.steps.push_back(ReadHR(48550, 2).paint(
        {voltField(0, &UI::Label_PuStartVolt).paintBlue(), voltField(1, &UI::Label_PuStopVolt).paintBlue()}));
    return d;
}

} // namespace

bool SlowStageCountry(const QString &countryShown)
{
    return countryShown.size() >= 8 && countryShown[0] == u'C' && countryShown[1] == u'u' && countryShown[7] == u'r';
}

PV_READER(UacProtection, makeUac)
PV_READER(FreqProtection, makeFreq)
PV_READER(AustraliaSet, makeAustralia)

} // namespace pv::readers
