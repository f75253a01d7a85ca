// The warnings by name and the three test-value readers. The test values
// are IR 24128-24139 of whatever page HR 33595 selects: one reader shows
// the page as it finds it, one selects page 6 and leaves it selected, one
// selects pages 47 and 48 in turn and then puts the register back.
// No label here changes colour.

#include "readers/reader_testvalues.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "platform/clock.h"

#include <QLabel>
#include <QStringList>

#include <iterator>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr uint32_t kTestPageRegister = 33595;
constexpr uint32_t kTestValues = 24128;
constexpr uint32_t kTestValuesSecond = 21504;
constexpr uint16_t kTestValueCount = 12;

// In the order they are listed; bit n of the 32-bit mask is warning n.
struct Warning {
    quint32 mask;
    const char *text;
};
constexpr Warning kWarnings[] = {
    {0x00000002, "W1-DC Voltage Low"}, {0x00000004, "W2-DC Voltage Low"}, {0x00000080, "W7-Derating"},
    {0x00008000, "W15-SPD"},           {0x00000800, "W11-Fan Fail"},      {0x00020000, "W17-DC SPD Fault"},
    {0x00040000, "W18-AC SPD Fault"},
};
constexpr LabelRef kWarningLabels[] = {&F::Label_WarnEvent01, &F::Label_WarnEvent02, &F::Label_WarnEvent03,
                                       &F::Label_WarnEvent04, &F::Label_WarnEvent05};

const std::vector<LabelRef> kFirstColumn = {
    &F::Label_TestValN0, &F::Label_TestValN1, &F::Label_TestValN2,  &F::Label_TestValN3,
    &F::Label_TestValN4, &F::Label_TestValN5, &F::Label_TestValN6,  &F::Label_TestValN7,
    &F::Label_TestValN8, &F::Label_TestValN9, &F::Label_TestValN10, &F::Label_TestValN11,
};
const std::vector<LabelRef> kSecondColumn = {
    &F::Label_TestVal0, &F::Label_TestVal1, &F::Label_TestVal2,  &F::Label_TestVal3,
    &F::Label_TestVal4, &F::Label_TestVal5, &F::Label_TestVal6,  &F::Label_TestVal7,
    &F::Label_TestVal8, &F::Label_TestVal9, &F::Label_TestVal10, &F::Label_TestVal11,
};
const std::vector<LabelRef> kPage6 = {
    &F::Label_TestVal6_0, &F::Label_TestVal6_1, &F::Label_TestVal6_2,  &F::Label_TestVal6_3,
    &F::Label_TestVal6_4, &F::Label_TestVal6_5, &F::Label_TestVal6_6,  &F::Label_TestVal6_7,
    &F::Label_TestVal6_8, &F::Label_TestVal6_9, &F::Label_TestVal6_10, &F::Label_TestVal6_11,
};
const std::vector<LabelRef> kPage47 = {
    &F::Label_TestValFix00, &F::Label_TestValFix01, &F::Label_TestValFix02, &F::Label_TestValFix03,
    &F::Label_TestValFix04, &F::Label_TestValFix05, &F::Label_TestValFix06, &F::Label_TestValFix07,
    &F::Label_TestValFix08, &F::Label_TestValFix09, &F::Label_TestValFix10, &F::Label_TestValFix11,
};
const std::vector<LabelRef> kPage48 = {
    &F::Label_TestValFix12, &F::Label_TestValFix13, &F::Label_TestValFix14, &F::Label_TestValFix15,
    &F::Label_TestValFix16, &F::Label_TestValFix17, &F::Label_TestValFix18, &F::Label_TestValFix19,
    &F::Label_TestValFix20, &F::Label_TestValFix21, &F::Label_TestValFix22, &F::Label_TestValFix23,
};

// Twelve signed words, no unit.
std::vector<Field> testValueFields(const std::vector<LabelRef> &labels)
{
    std::vector<Field> out;
    for (size_t k = 0; k < labels.size(); ++k)
        out.push_back(Field{labels[k], int(k), Value::Signed});
    return out;
}

Step readTestValues(const std::vector<LabelRef> &labels)
{
    return ReadIR(kTestValues, kTestValueCount).paint(testValueFields(labels));
}

// The register's value as read, in Pass.word (0 when it did not answer).
Step readTestPage()
{
    return ReadHR(kTestPageRegister, 1).then([](Pass &p, const Reply &r) {
        p.word = r.word(0);
        p.flag = true;
    });
}

// The inverter needs its time to fill the page: three seconds that keep the
// window alive.
void waitForPage(Pass &)
{
    for (int i = 0; i < 3; ++i)
        clock().pumpMs(1000);
}

ReaderDesc makeWarningsReader()
{
    ReaderDesc d = DescribeReader("ReadWarnings", &F::Group_WarnEvent, QStringLiteral("Warn..."));
    d.steps = {
        // Pass.count holds the mask; after a bad reply the labels show "??".
        ReadIR(53282, 2).then([](Pass &p, const Reply &r) { p.count = int(r.pair(0)); }),
        Run([](Pass &p) {
            QStringList shown;
            for (const Warning &warning : kWarnings)
                if (quint32(p.count) & warning.mask)
                    shown << QString::fromLatin1(warning.text);
            for (size_t k = 0; k < std::size(kWarningLabels); ++k)
                vcl::setCaption(p.w.*kWarningLabels[k], k < size_t(shown.size()) ? shown[qsizetype(k)] : QString());
        }),
    };
    // Any label may show any warning, as the mask's bits fall.
    d.painted = {{{std::begin(kWarningLabels), std::end(kWarningLabels)}, [] {
                      QStringList texts;
                      for (const Warning &warning : kWarnings)
                          texts << QString::fromLatin1(warning.text);
                      return texts;
                  }}};
    return d;
}

ReaderDesc makeTestValueReader()
{
    ReaderDesc d = DescribeReader("ReadTestValue", &F::Group_TestValue, QStringLiteral("Test Value..."));
    d.steps = {
        readTestValues(kFirstColumn).then([](Pass &p, const Reply &) { p.flag = true; }),
        // The second block only stands in for a first that did not answer.
        ReadIR(kTestValuesSecond, kTestValueCount)
            .onlyIf([](const Pass &p) { return !p.flag; })
            .paint(testValueFields(kSecondColumn)),
    };
    return d;
}

ReaderDesc makeTestValuePage6Reader()
{
    ReaderDesc d = DescribeReader("ReadTestValuePage6", &F::Group_TestValuePage6, QStringLiteral("Test Value 6..."));
    d.steps = {
        readTestPage(),
        // Selected for good: later passes find page 6 and write nothing.
        WriteHR(kTestPageRegister, [](const Pass &p) { return TestPageSelect(p.word, 6); }).onlyIf([](const Pass &p) {
            return p.flag && p.word % 100 != 6;
        }),
        readTestValues(kPage6),
    };
    return d;
}

ReaderDesc makeTestValueSpecifyReader()
{
    ReaderDesc d = DescribeReader("ReadTestValueSpecify", &F::Group_TestValueSpecify, QStringLiteral("Test Val sp..."));
    // Without a value to put back nothing is selected, and both rows show
    // the page that is selected already.
    const Condition haveValue = [](const Pass &p) { return p.word != 0; };
    d.steps = {
        readTestPage(),
        WriteHR(kTestPageRegister, [](const Pass &p) { return TestPageSelect(p.word, 47); }).onlyIf(haveValue),
        Run(waitForPage).onlyIf(haveValue),
        readTestValues(kPage47),
        WriteHR(kTestPageRegister, [](const Pass &p) { return TestPageSelect(p.word, 48); }).onlyIf(haveValue),
        Run(waitForPage).onlyIf(haveValue),
        readTestValues(kPage48),
        WriteHR(kTestPageRegister, [](const Pass &p) { return p.word; }).onlyIf(haveValue),
    };
    return d;
}

} // namespace

quint16 TestPageSelect(quint16 present, int page)
{
    const int hundreds = present / 100;
    // A value below 100 would give a negative select, which as a register
    // value is a maximum power far beyond the inverter's rating.
    if (hundreds == 0)
        return quint16(page);
    return quint16(hundreds * 100 - (100 - page));
}

PV_READER(Warnings, makeWarningsReader)
PV_READER(TestValue, makeTestValueReader)
PV_READER(TestValuePage6, makeTestValuePage6Reader)
PV_READER(TestValueSpecify, makeTestValueSpecifyReader)

} // namespace pv::readers
