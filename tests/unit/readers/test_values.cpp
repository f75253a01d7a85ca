// Value kinds and text conventions of the readers, on the examples the
// readers are known by.

#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "readers/readerengine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pv;
using namespace pv::readers;
using F = ui::TForm_Main;

namespace {

// Lays the words out as reply data, high byte first as Modbus sends them, and returns the text the
// field makes of them. For example, 0x1234 becomes the bytes 12 34. The byte vector stays alive
// until the text has been built, so Reply may point into it.
QString textOf(const Field &f, const TForm_Main &w, std::vector<quint16> words)
{
    std::vector<uint8_t> bytes;
    for (quint16 v : words) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v & 0xFF));
    }
    return FieldText(f, w, Reply(bytes.data(), int(bytes.size())));
}

TEST(ReaderTexts, RevisionAndDate)
{
    struct Case {
        quint16 word;
        const char *revision, *date;
    };
    // Each byte is written in decimal, the high one as it is and the low one with at least two
    // digits: 0x020C gives 2 and 12, 0x0105 gives 1 and 05. Three digits are not cut (0xFF is
    // 255), and the bytes are not BCD, as 0x1523 gives 21 and 35.
    for (Case c : {Case{0x0105, "V1.05", "Y1W05"}, Case{0x020C, "V2.12", "Y2W12"}, Case{0x01FF, "V1.255", "Y1W255"},
                   Case{0x0A00, "V10.00", "Y10W00"}, Case{0x0000, "V0.00", "Y0W00"}, Case{0x1523, "V21.35", "Y21W35"}}) {
        EXPECT_EQ(RevisionText(c.word), c.revision);
        EXPECT_EQ(DateText(c.word), c.date);
    }
}

TEST(ReaderTexts, SerialCharactersAndZeroEnd)
{
    QString kept;
    // Digits and capital letters pass. 47 and 91 lie just below '0' and just above 'Z' and must
    // drop out, as do the hyphen, the blank and the small x.
    for (quint8 b : {65, 66, 45, 49, 50, 32, 120, 47, 48, 57, 90, 91})
        if (IsSerialChar(b))
            kept += QChar(b);
    EXPECT_EQ(kept, "AB1209Z");
    EXPECT_EQ(UpToZero(QStringLiteral("A") + QChar(0) + QStringLiteral("BC")), "A");
}

TEST(ReaderTexts, ValueKindsAndScales)
{
    TForm_Main w;
    readertest::SetStartScales(w);
    // One label does for all fields, since the text is checked as a return value and not on the
    // window.
    LabelRef l = &F::Label_Vdc1;
    struct Case {
        const char *what;
        Field field;
        quint8 powerSigned;
        int powerScale, idcScale, voltageScale;
        std::vector<quint16> words;
        const char *text;
    };
    // A pair is low word first: 2 * 65536 + 1 = 131073. In sign and magnitude the top bit of the
    // second word is the sign, so 0x0064, 0x8000 is -100. The wrapped power is 65535 * 100000 =
    // 6553500000, less 2 * 4294967296. The scale also sets the decimals: 837 is 8.37 at 100 and
    // 83.7 at 10. PowerSigned governs the DC current too, but not the raw field.
    const std::vector<Case> cases = {
        {"pair low word first", Field{l, 0, Value::Pair}, 0, 1, 100, 10, {0x0001, 0x0002}, "131073"},
        {"pair unsigned", Field{l, 0, Value::Pair}, 0, 1, 100, 10, {0xFFFF, 0xFFFF}, "4294967295"},
        {"sign and magnitude", Field{l, 0, Value::SignMagnitude, Text::Int, ScaleOf::Fixed, 1, " W"}, 0, 1, 100, 10,
         {0x0064, 0x8000}, "-100 W"},
        {"sign and magnitude positive", Field{l, 0, Value::SignMagnitude}, 0, 1, 100, 10, {0x0064, 0x0000}, "100"},
        {"signed word", Field{l, 0, Value::Signed}, 0, 1, 100, 10, {0xFFF6}, "-10"},
        {"high byte", Field{l, 1, Value::HighByte}, 0, 1, 100, 10, {0, 0x1234}, "18"},
        {"low byte", Field{l, 1, Value::LowByte}, 0, 1, 100, 10, {0, 0x1234}, "52"},
        {"power unsigned", PowerField(0, l), 0, 1, 100, 10, {0xFFF6}, "65526 W"},
        {"power signed", PowerField(0, l), 1, 1, 100, 10, {0xFFF6}, "-10 W"},
        {"power x10 of 0x8000", PowerField(0, l), 1, 10, 100, 10, {0x8000}, "-327680 W"},
        {"power wraps in 32 bits", PowerField(0, l), 0, 100000, 100, 10, {0xFFFF}, "-2036434592 W"},
        {"voltage", VoltageField(0, l), 0, 1, 100, 10, {3524}, "352.4 V"},
        {"voltage of 0", VoltageField(0, l), 0, 1, 100, 10, {0}, "0.0 V"},
        {"voltage scale 100", VoltageField(0, l), 0, 1, 100, 100, {3524}, "35.24 V"},
        {"dc current", DcCurrentField(0, l), 0, 1, 100, 10, {837}, "8.37 A"},
        {"dc current scale 10", DcCurrentField(0, l), 0, 1, 10, 10, {837}, "83.7 A"},
        {"dc current signed", DcCurrentField(0, l), 1, 1, 100, 10, {0xFFFF}, "-0.01 A"},
        {"dc current unsigned", DcCurrentField(0, l), 0, 1, 100, 10, {0xFFFF}, "655.35 A"},
        {"frequency", FrequencyField(0, l), 0, 1, 100, 10, {5000}, "50.00 Hz"},
        {"fixed scale", FixedScaleField(0, l, Value::Signed, 100, " A"), 1, 1, 100, 10, {0xFFEC}, "-0.20 A"},
        {"raw", RawField(0, l), 1, 1, 100, 10, {0xFFFF}, "65535"},
    };
    for (const Case &c : cases) {
        // All four are set for each case because the window is shared, and a value left from the
        // case before would change the text.
        w.PowerSigned = c.powerSigned;
        w.PowerScale = c.powerScale;
        w.IdcScale = c.idcScale;
        w.VoltageScale = c.voltageScale;
        EXPECT_EQ(textOf(c.field, w, c.words), c.text) << c.what;
    }
}

} // namespace
