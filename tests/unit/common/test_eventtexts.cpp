/*
 * Checks the event, fault and counter text tables, and the lookups FaultText and JapanEventText.
 * The helpers code and englishPrefix work out the expected code from an index, so the prefixes are
 * not taken from the tables under test. Loops over whole tables show that entries sit at their own
 * index, while short lists of literals pin down the exact wording. An entry inserted or dropped in
 * the middle of a table shifts the later ones and fails the loops.
 */
#include "common/eventtexts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string u8(const QString &s) { return s.toStdString(); }

std::string code(const char *family, int number, const char *tail)
{
    // Pads to two digits and no further: 5 gives "05", while 113 stays "113".
    return std::string(family) + (number < 10 ? "0" : "") + std::to_string(number) + tail;
}

// The code an index of EventTextsA stands for, with its hyphen.
std::string englishPrefix(int index)
{
    // Four runs share one index: 1 to 128 are F01 to F128, 129 to 175 are E01 to E47, 176 to 208
    // carry on with F129 to F161, and 209 starts at W01. Index 176, for example, gives 176 - 47 =
    // 129. Entry 0 has no code, so callers start at 1.
    if (index <= 128)
        return code("F", index, "-");
    if (index <= 175)
        return code("E", index - 128, "-");
    if (index <= 208)
        return code("F", index - 47, "-");
    return code("W", index - 208, "-");
}

struct JapanTable {
    const char *name;
    const pv::TextTable &table;
    qsizetype count;
};

// The names are more than labels for messages: the prefix loop cuts side and family out of them,
// so each must match the table beside it.
const JapanTable kJapanTables[] = {
    {"G_F", pv::G_F, 113}, {"S_F", pv::S_F, 113}, {"G_E", pv::G_E, 35},
    {"S_E", pv::S_E, 35},  {"G_W", pv::G_W, 30},  {"S_W", pv::S_W, 30},
};

TEST(EventTexts, EveryEntryBeginsWithItsOwnCode)
{
    ASSERT_EQ(pv::EventTextsA.size(), 257);
    EXPECT_EQ(u8(pv::EventTextsA[0]), "");
    for (int i = 1; i < 257; ++i) {
        const QString text = pv::EventTextsA[i];
        // A search that starts at position 0 can match only there, so a result of 0 means the text
        // begins with the prefix.
        EXPECT_EQ(u8(text).rfind(englishPrefix(i), 0), 0u) << "index " << i << ": " << u8(text);
        for (QChar c : text)
            EXPECT_LT(c.unicode(), 0x80) << "non-ASCII in English entry " << i;
    }

    for (const JapanTable &t : kJapanTables) {
        ASSERT_EQ(t.table.size(), t.count) << t.name;
        const std::string side(t.name, 2);      // "G_" or "S_"
        const char family[2] = {t.name[2], 0};  // "F", "E" or "W"
        for (int i = 0; i < t.count; ++i) {
            // Unlike EventTextsA, these tables have no empty entry in front: entry 0 of G_F must
            // begin with "G_F01- ", hence i + 1.
            const std::string prefix = side + code(family, i + 1, "- ");
            EXPECT_EQ(u8(t.table[i]).rfind(prefix, 0), 0u) << t.name << " entry " << i;
        }
    }

    ASSERT_EQ(pv::CounterNames.size(), 24);
    for (int i = 0; i < 24; ++i) {
        const QString label = pv::CounterNames[i];
        const QString number = QString::number(i);
        // The character after the number must not be a digit, or a label starting with "10" would
        // pass as counter 1. What separates number and name is left open, since both "0: " and "10
        // :" occur.
        EXPECT_TRUE(label.startsWith(number) && !label.at(number.size()).isDigit())
            << "counter " << i << ": " << u8(label);
    }
}

TEST(EventTexts, EnglishTextsAsTheInvertersShowThem)
{
    // Compared in full, so spelling and double spaces count: tidying a text in the table fails
    // here.
    const std::pair<int, const char *> cases[] = {
        {1, "F01-DC Injection"},
        {10, "F10-Inveter Temp Fault"},
        {49, "F49--"},
        {125, "F125- VSG COMM. Fault"},
        {127, "F127- VSG SyncSignal Fault"},
        {129, "E01- AC Freq High"},
        {159, "E31- DC  Voltage High"},
        {163, "E35- OVGR"},
        {164, "E36- Remote OFF"},
        {176, "F129-ZQRK Temperature High"},
        {198, "F151-EV Voltae Low"},
        {203, "F156-ZQRK Error"},
        {209, "W01-DC  Voltage Low"},
        {210, "W02-DC  Voltage Low"},
        {240, "W32-DC SW Fault 2"},
        {256, "W48-"},
    };
    for (const auto &[index, text] : cases)
        EXPECT_EQ(u8(pv::EventTextsA[index]), text) << "index " << index;

    // Codes without a description hold nothing after the hyphen.
    const std::pair<int, int> bare[] = {
        {116, 124}, {128, 128}, {147, 147}, {152, 152}, {160, 161}, {165, 175},
        {204, 208}, {211, 211}, {214, 214}, {220, 221}, {224, 224}, {229, 229},
        {236, 237}, {241, 256},
    };
    // Both ends are included. Equality, unlike the prefix loop, also rejects anything after the
    // hyphen: 241 must be exactly "W33-".
    for (const auto &[first, last] : bare)
        for (int i = first; i <= last; ++i)
            EXPECT_EQ(u8(pv::EventTextsA[i]), englishPrefix(i)) << "index " << i;

    // F129..F148 and F156 are the ZQRK unit's, F149..F155 the EV unit's.
    for (int f = 129; f <= 156; ++f) {
        // The index is the fault number plus 47, the reverse of englishPrefix: F149 is entry 196,
        // and "EV " is expected right after "F149-".
        const std::string unit = (f >= 149 && f <= 155) ? "EV " : "ZQRK ";
        EXPECT_EQ(u8(pv::EventTextsA[f + 47]).substr(englishPrefix(f + 47).size(), unit.size()), unit)
            << "F" << f;
    }

    EXPECT_EQ(u8(pv::CounterNames[0]), "0: OOCP_Counter");
    EXPECT_EQ(u8(pv::CounterNames[10]), "10 :F13_Counter");
    EXPECT_EQ(u8(pv::CounterNames[20]), "20: AC_Relay_Reserved");
    EXPECT_EQ(u8(pv::CounterNames[23]), "23: Reserved5_Counter");
}

TEST(EventTexts, OutOfRangeIndexGivesEmptyText)
{
    // Tries one below the first entry and one past the last; 256 is the last valid index here.
    EXPECT_TRUE(pv::EventTextsA[-1].isEmpty());
    EXPECT_TRUE(pv::EventTextsA[257].isEmpty());
    EXPECT_TRUE(pv::CounterNames[24].isEmpty());
    EXPECT_TRUE(pv::S_W[30].isEmpty());
}

TEST(EventTexts, FaultTextPrefixesTheOrigin)
{
    struct Case {
        int source, code;
        const char *text;
    };
    // Source 255 puts "S" in front and 127 puts "DD"; 0, 1 and 254 add nothing. The prefix stays
    // even when the code has no text, so {255, 0} gives "S" and {127, -1} gives "DD".
    const Case cases[] = {
        {255, 1, "SF01-DC Injection"},
        {127, 5, "DDF05-Temperature High"},
        {0, 0, ""},
        {0, 116, "F116-"},
        {0, 255, "W47-"},
        {1, 129, "E01- AC Freq High"},
        {254, 209, "W01-DC  Voltage Low"},
        {255, 0, "S"},
        {0, 300, ""},
        {127, -1, "DD"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(u8(pv::FaultText(c.source, c.code)), c.text) << c.source << "," << c.code;
}

TEST(EventTexts, JapaneseTextsAsTheInvertersShowThem)
{
    // The low byte counts like an EventTextsA index: 0x81 is 129, so E01, and 0xD1 is 209, so W01.
    // A side may lack a description the other has, and then its text ends after the hyphen and
    // space.
    const std::pair<int, const char *> cases[] = {
        {0x0001, "G_F01- 直流分検出"},
        {0xFF01, "S_F01- "},
        {0x0012, "G_F18- ADC Vgrid Bias Fail"},
        {0xFF12, "S_F18- "},
        {0x0025, "G_F37- 交流過電流"},
        {0xFF25, "S_F37- 出力過電流"},
        {0x004E, "G_F78- 逆電力（RPR）"},
        {0x0037, "G_F55- 温度センサのオープン、ショート"},
        {0xFF47, "S_F71- "},
        {0xFF48, "S_F72- "},
        {0xFF4A, "S_F74- 外部通信異"},
        {0x0071, "G_F113- 蓄電池寿命"},
        {0xFF71, "S_F113- 蓄電池寿命"},
        {0x0081, "G_E01- 系統過周波数"},
        {0xFF81, "S_E01- "},
        {0x009E, "G_E30- 太陽電池過電圧〈連係〉"},
        {0xFF9E, "S_E30- 太陽電池過電圧〈自立〉"},
        {0x00A3, "G_E35- 地絡過電圧"},
        {0xFFA3, "S_E35- 地絡過電圧"},
        {0x00D1, "G_W01- "},
        {0xFFD1, "S_W01- "},
        {0xFFE4, "S_W20- 自立運転操作警告"},
        {0x00E4, "G_W20- "},
        {0x00EE, "G_W30- "},
        {0xFFEE, "S_W30- "},
    };
    for (const auto &[word, text] : cases)
        EXPECT_EQ(u8(pv::JapanEventText(word, 3)), text) << std::hex << word;

    // Independent of how the source file was decoded: U+76F4 is the first
    // character of the first G_F description.
    EXPECT_EQ(pv::G_F[0].at(7).unicode(), 0x76F4);
}

// Every word either lands on the entry of its own code (G for high byte 0x00,
// S for 0xFF; faults 1..113, grid events 129..163, warnings 209..238) or gives "0".
TEST(EventTexts, JapanEventTextCoversExactlyItsRanges)
{
    // Runs past 16 bits at both ends. 0x10001 has the low byte of F01, so a lookup that dropped
    // the higher bits would wrongly return that entry.
    for (int word = -2; word <= 0x10001; ++word) {
        const int high = word >> 8, low = word & 0xFF;
        std::string expected = "0";
        if (word >= 0 && word <= 0xFFFF && (high == 0x00 || high == 0xFF)) {
            const char *side = high == 0 ? "G_" : "S_";
            // Low bytes 0, 114 to 128, 164 to 208 and 239 to 255 fall through and keep "0".
            if (low >= 1 && low <= 113)
                expected = side + code("F", low, "- ");
            else if (low >= 129 && low <= 163)
                expected = side + code("E", low - 128, "- ");
            else if (low >= 209 && low <= 238)
                expected = side + code("W", low - 208, "- ");
        }
        const std::string text = u8(pv::JapanEventText(word, 3));
        // ASSERT stops at the first wrong word; with EXPECT one shifted table could report
        // thousands.
        if (expected == "0")
            ASSERT_EQ(text, "0") << std::hex << word;
        else
            ASSERT_EQ(text.rfind(expected, 0), 0u) << std::hex << word << ": " << text;
        // The second argument must make no difference to the text.
        ASSERT_EQ(pv::JapanEventText(word, 0), pv::JapanEventText(word, 3));
    }
}

} // namespace
