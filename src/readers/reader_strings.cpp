// The string currents: strings 1 to 24 and 25 to 48 on their two panels,
// and strings 1 to 20 in the measured column of the calibration panel.
// A string current is signed whatever the power sign flag says.

#include "readers/reader_strings.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// The two blocks join without a gap, 53776 + 24 = 53800, so word k of a reply is string k + 1 in
// the first block and string k + 25 in the second.
constexpr uint32_t kStrings1to24 = 53776;
constexpr uint32_t kStrings25to48 = 53800;

// The index is the string number less one. Both panels share this table, the second one starting
// at kString + 24, so the entries must stay in register order.
constexpr LabelRef kString[48] = {
    &F::Label_StringCurr1,  &F::Label_StringCurr2,  &F::Label_StringCurr3,  &F::Label_StringCurr4,
    &F::Label_StringCurr5,  &F::Label_StringCurr6,  &F::Label_StringCurr7,  &F::Label_StringCurr8,
    &F::Label_StringCurr9,  &F::Label_StringCurr10, &F::Label_StringCurr11, &F::Label_StringCurr12,
    &F::Label_StringCurr13, &F::Label_StringCurr14, &F::Label_StringCurr15, &F::Label_StringCurr16,
    &F::Label_StringCurr17, &F::Label_StringCurr18, &F::Label_StringCurr19, &F::Label_StringCurr20,
    &F::Label_StringCurr21, &F::Label_StringCurr22, &F::Label_StringCurr23, &F::Label_StringCurr24,
    &F::Label_StringCurr25, &F::Label_StringCurr26, &F::Label_StringCurr27, &F::Label_StringCurr28,
    &F::Label_StringCurr29, &F::Label_StringCurr30, &F::Label_StringCurr31, &F::Label_StringCurr32,
    &F::Label_StringCurr33, &F::Label_StringCurr34, &F::Label_StringCurr35, &F::Label_StringCurr36,
    &F::Label_StringCurr37, &F::Label_StringCurr38, &F::Label_StringCurr39, &F::Label_StringCurr40,
    &F::Label_StringCurr41, &F::Label_StringCurr42, &F::Label_StringCurr43, &F::Label_StringCurr44,
    &F::Label_StringCurr45, &F::Label_StringCurr46, &F::Label_StringCurr47, &F::Label_StringCurr48,
};

constexpr LabelRef kCalibration[20] = {
    &F::Label_CaliStringCurr1,  &F::Label_CaliStringCurr2,  &F::Label_CaliStringCurr3,  &F::Label_CaliStringCurr4,
    &F::Label_CaliStringCurr5,  &F::Label_CaliStringCurr6,  &F::Label_CaliStringCurr7,  &F::Label_CaliStringCurr8,
    &F::Label_CaliStringCurr9,  &F::Label_CaliStringCurr10, &F::Label_CaliStringCurr11, &F::Label_CaliStringCurr12,
    &F::Label_CaliStringCurr13, &F::Label_CaliStringCurr14, &F::Label_CaliStringCurr15, &F::Label_CaliStringCurr16,
    &F::Label_CaliStringCurr17, &F::Label_CaliStringCurr18, &F::Label_CaliStringCurr19, &F::Label_CaliStringCurr20,
};

// Word k of the reply into labels[k].
std::vector<Field> currents(const LabelRef *labels, int count)
{
    // The index k picks both the label and the reply word, so count may exceed neither the label
    // array nor the number of words the read asks for. Being signed, a word of 0xFFFF counts as -1
    // before scaling, not as 65535.
    std::vector<Field> out;
    for (int k = 0; k < count; ++k)
        out.push_back(Field{labels[k], k, Value::Signed, Text::Scaled, ScaleOf::Idc, 1, " A"});
    return out;
}

// Blue after every exchange that ran, also when its reply was bad.
Step paintBlue(const LabelRef *labels, int count)
{
    // The lambda keeps only the pointer and the count. The label array must therefore outlive the
    // descriptor, which the tables at namespace scope do.
    return Run([labels, count](Pass &p) { PaintBlue(p.w, std::span<const LabelRef>(labels, size_t(count))); });
}

ReaderDesc makeStringCurrent1to24Reader()
{
    ReaderDesc d = DescribeReader("ReadStringCurrent1to24", &F::Group_StringCurr, QStringLiteral("CS..."));
    d.steps = {ReadIR(kStrings1to24, 24).paint(currents(kString, 24)), paintBlue(kString, 24)};
    return d;
}

ReaderDesc makeStringCurrent25to48Reader()
{
    ReaderDesc d = DescribeReader("ReadStringCurrent25to48", &F::Group_StringCurr2, QStringLiteral("CS..."));
    // The label pointer moves on by 24 while the word index starts again at 0, so word 0 of this
    // reply lands on Label_StringCurr25. No colour step follows the read here.
    d.steps = {ReadIR(kStrings25to48, 24).paint(currents(kString + 24, 24))};
    return d;
}

// Reads the whole block of strings 1 to 24 and shows the first 20.
ReaderDesc makeStringCurrentCalReader()
{
    ReaderDesc d = DescribeReader("ReadStringCurrentCal", &F::Group_CalibrateSC, QStringLiteral("SC..."));
    // Both calls take 20, the size of kCalibration; a larger count would run past the table. Words
    // 20 to 23 of the reply have no label on this panel.
    d.steps = {ReadIR(kStrings1to24, 24).paint(currents(kCalibration, 20)), paintBlue(kCalibration, 20)};
    return d;
}

} // namespace

// The first argument is the stem of the two functions the header declares, here
// ReadStringCurrent1to24 and StringCurrent1to24Reader. These lines stand outside the unnamed
// namespace because other files call those functions.
PV_READER(StringCurrent1to24, makeStringCurrent1to24Reader)
PV_READER(StringCurrent25to48, makeStringCurrent25to48Reader)
PV_READER(StringCurrentCal, makeStringCurrentCalReader)

} // namespace pv::readers
