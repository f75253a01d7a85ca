/*
 * Pins down the text and number conversions: parsing typed values, formatting scaled register
 * values, copying into fixed char buffers, and comparing bytes and mask bits. Most tests run a
 * table of inputs through one function and print the failing input. The functions are called
 * without any setup; only the locale test changes process-wide state, and it puts that back before
 * it ends.
 */
#include "common/convert.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST(Convert, StrToIntOrZeroFollowsTheIntegerRules)
{
    // Leading blanks and a sign are accepted, trailing characters are not. Decimal text must fit a
    // signed 32-bit value or gives 0, while hex may use all 32 bits and is reinterpreted, so
    // $FFFFFFFF is -1. The lowest value is written as a subtraction because 2147483648 is no int
    // literal.
    const struct {
        const char *text;
        qint32 want;
    } cases[] = {
        {"", 0},
        {"-5", -5},
        {"+7", 7},
        {"  42", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"12a", 0},
        {"42 ", 0},
        {"1.5", 0},
        {"-", 0},
        {"$FF", 255},
        {"0x10", 16},
        {"X1f", 31},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$100000000", 0},
        {"$", 0},
        {"0x", 0},
        {"$G", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pv::StrToIntOrZero(QString::fromLatin1(c.text)), c.want) << c.text;
    EXPECT_EQ(pv::StrToIntOrZero(QStringLiteral("\uFF11\uFF12")), 0) << "full-width digits are no digits";
}

TEST(Convert, StrToFloatRoundedNudgesAwayFromZero)
{
    // Empty text gives an exact 0, unlike unreadable text below, which gives 0 plus the nudge.
    EXPECT_EQ(pv::StrToFloatRounded(QString()), 0.0);
    // The nudge of 0.00001 follows the sign: 250 becomes 250.00001 and -0.5 becomes -0.50001.
    // Negative zero counts as not negative and goes up. A comma, nan and inf are treated as
    // unreadable.
    const struct {
        const char *text;
        double want;
    } cases[] = {
        {"abc", 0.00001},   {"250", 250.00001}, {"-0.5", -0.50001}, {"0", 0.00001},
        {"-0", 0.00001},    {"1,5", 0.00001},   {"nan", 0.00001},   {"inf", 0.00001},
        {"1e3", 1000.00001}, {" 2.5", 2.50001},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(pv::StrToFloatRounded(QString::fromLatin1(c.text)), c.want) << c.text;
}

TEST(Convert, StrToFloatRoundedScalesToTheTypedDecimal)
{
    // Without the nudge 0.29 * 100 truncates to 28.
    ASSERT_EQ(static_cast<int>(0.29 * 100), 28);
    // With the nudge, 0.29001 * 100 is 29.001 and truncates to 29. At the largest scale here,
    // 10000, the nudge adds only 0.1, so "abc" still ends as 0.
    const struct {
        const char *text;
        int scale;
        int want;
    } cases[] = {
        {"0.29", 100, 29},   {"-0.29", 100, -29}, {"1.1", 10, 11},     {"4.35", 100, 435},
        {"0.0001", 10000, 1}, {"2.3", 1000, 2300}, {"59.99", 100, 5999}, {"-1.005", 1000, -1005},
        {"abc", 10000, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(pv::StrToFloatRounded(QString::fromLatin1(c.text)) * c.scale), c.want)
            << c.text;
}

TEST(Convert, StrToFloatOrOne)
{
    EXPECT_EQ(pv::StrToFloatOrOne(QString()), 1.0);
    EXPECT_EQ(pv::StrToFloatOrOne(QStringLiteral("x")), 1.0);
    // A typed 0 is kept; the fallback of 1 is for empty or unreadable text.
    EXPECT_EQ(pv::StrToFloatOrOne(QStringLiteral("0")), 0.0);
    EXPECT_EQ(pv::StrToFloatOrOne(QStringLiteral("2.5")), 2.5);
}

TEST(Convert, NumbersUseAPointWhateverTheLocale)
{
    const QLocale saved;
    // Qt's default locale and the C library's are separate settings, so both are switched to one
    // with a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Copied into a string because a later setlocale() may overwrite the buffer it returned.
    const std::string cNumeric = std::setlocale(LC_NUMERIC, nullptr);
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;

    // These checks are EXPECT, not ASSERT, so a failure still reaches the lines that restore the
    // locales.
    EXPECT_DOUBLE_EQ(pv::StrToFloatRounded(QStringLiteral("1.5")), 1.50001);
    EXPECT_DOUBLE_EQ(pv::StrToFloatRounded(QStringLiteral("1,5")), 0.00001);
    EXPECT_EQ(pv::FormatFloat1(2500), QStringLiteral("250.0"));
    EXPECT_EQ(pv::FormatScaled(1234, 100), QStringLiteral("12.34"));

    std::setlocale(LC_NUMERIC, cNumeric.c_str());
    QLocale::setDefault(saved);
    if (!comma)
        GTEST_LOG_(INFO) << "no de_DE locale here: only Qt's default locale was switched";
}

TEST(Convert, MapModeIndex)
{
    // Index 3 has no mode and gives -1, as does a negative index.
    const int want[] = {1, 4, 3, -1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pv::MapModeIndex(i), want[i]);
    EXPECT_EQ(pv::MapModeIndex(-1), -1);
}

TEST(Convert, UStrToCharBufConvertsAndNeverOverruns)
{
    // The array overload takes the size from the buffer's type. A return of 0 means the whole text
    // fitted, 1 that it was cut or could not be stored.
    char buf[8];
    EXPECT_EQ(pv::UStrToCharBuf(buf, QStringLiteral("abc")), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(pv::UStrToCharBuf2(QString(), buf), 0);
    EXPECT_STREQ(buf, "");

    // Windows-1252: é is E9, the euro sign 80; a character it lacks is '?'.
    EXPECT_EQ(pv::UStrToCharBuf(buf, QStringLiteral("\u00E9\u20AC\u6F22")), 0);
    EXPECT_STREQ(buf, "\xE9\x80?");

    char guarded[12];
    // The function is told 8 of the 12 bytes: 7 characters and the terminator fill those, and the
    // last four must keep their Z.
    std::memset(guarded, 'Z', sizeof guarded);
    EXPECT_EQ(pv::UStrToCharBuf(guarded, 8, QStringLiteral("abcdefghij")), 1) << "cut to fit";
    EXPECT_STREQ(guarded, "abcdefg");
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(guarded[i], 'Z') << "wrote past the buffer at " << i;

    EXPECT_EQ(pv::UStrToCharBuf2(QStringLiteral("1234567"), guarded, 8), 0) << "exactly fits";
    // With no room even for a terminator, or no buffer, nothing may be written and the result is
    // 1.
    EXPECT_EQ(pv::UStrToCharBuf(guarded, 0, QStringLiteral("x")), 1);
    EXPECT_EQ(pv::UStrToCharBuf(nullptr, 8, QStringLiteral("x")), 1);
}

TEST(Convert, FirstTokenTakesTheValueWithoutItsUnit)
{
    // The token ends at the first blank or line break, so a leading blank gives an empty one, and
    // a unit with no blank before it stays attached. The "\xB0" "C" literal is split because C is
    // a hex digit and would join the escape.
    const struct {
        QString text;
        const char *token;
    } cases[] = {
        {QString(), ""},
        {QStringLiteral(" 12"), ""},
        {QStringLiteral("230.5 V"), "230.5"},
        {QStringLiteral("12\r\n3"), "12"},
        {QStringLiteral("50.00Hz"), "50.00Hz"},
        {QStringLiteral("\u00B0C x"), "\xB0" "C"},
    };
    char buf[201];
    for (const auto &c : cases) {
        EXPECT_EQ(pv::FirstToken(buf, c.text), static_cast<int>(std::strlen(c.token))) << c.token;
        EXPECT_STREQ(buf, c.token);
    }

    // The buffer of 201 holds 200 characters and the terminator, so 300 digits are cut to 200.
    const QString longText(300, u'7');
    EXPECT_EQ(pv::FirstToken(buf, longText), 200);
    EXPECT_EQ(std::string(buf), std::string(200, '7'));

    char small[4];
    EXPECT_EQ(pv::FirstToken(small, QStringLiteral("230.5 V")), 3) << "bounded by the buffer";
    EXPECT_STREQ(small, "230");
}

TEST(Convert, FormatFloatsHoldTheProductInSinglePrecision)
{
    // The digit in the name is the number of decimals and the power of ten divided out: 12345
    // becomes 123.45 with two. FormatFloatN honours 1 to 9 decimals in these cases; 0 and 10 fall
    // back to the plain form, so 2.5 is not rounded.
    const struct {
        QString got;
        const char *want;
    } cases[] = {
        {pv::FormatFloat1(2500), "250.0"},
        {pv::FormatFloat1(-5), "-0.5"},
        {pv::FormatFloat3(0), "0.000"},
        {pv::FormatFloat3(65535), "65.535"},
        {pv::FormatFloat2(12345), "123.45"},
        {pv::FormatFloat2(65535), "655.35"},
        {pv::FormatFloatN(10.0f, 2), "10.00"},
        {pv::FormatFloatN(1.5f, 1), "1.5"},
        // A float's 0.1 is 0.100000001...; a double would print 0.100000000.
        {pv::FormatFloatN(0.1f, 9), "0.100000001"},
        {pv::FormatFloatN(2.5f, 0), "2.5"},
        {pv::FormatFloatN(2.5f, 10), "2.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, QString::fromLatin1(c.want));
}

// With its last argument true, FormatScaled2 reads the low 16 bits as signed: 65036 becomes -500
// and prints as -50.0 at scale 10, and 0x12345 keeps only 0x2345, which is 9029. With false the
// value is used as given.
TEST(Convert, FormatScaledTakesDecimalsFromTheScale)
{
    // Powers of ten fix the decimals, so 0 at scale 1000 is 0.000. A scale of 3 gives six
    // significant digits, and a scale of 0 leaves the value undivided.
    const struct {
        QString got;
        const char *want;
    } cases[] = {
        {pv::FormatScaled(12, 100), "0.12"},
        {pv::FormatScaled(0, 1000), "0.000"},
        {pv::FormatScaled(5, 1), "5"},
        {pv::FormatScaled(123, 10), "12.3"},
        {pv::FormatScaled(12345, 10000), "1.2345"},
        // The quotient is a float: 1234.5678 is held as 1234.567749...
        {pv::FormatScaled(12345678.0f, 10000), "1234.5677"},
        {pv::FormatScaled(5, 3), "1.66667"},
        {pv::FormatScaled(5, 0), "5"},
        {pv::FormatScaled2(65535, 10, true), "-0.1"},
        {pv::FormatScaled2(65535, 10, false), "6553.5"},
        {pv::FormatScaled2(500, 10, true), "50.0"},
        {pv::FormatScaled2(65036, 10, true), "-50.0"},
        {pv::FormatScaled2(0x12345, 1, true), "9029"},
        {pv::FormatScaled2(-20, 10, false), "-2.0"},
        {pv::FormatScaled2(123456789, 10000, false), "12345.6787"},
        {pv::FormatScaled2(7, 1000, false), "0.007"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, QString::fromLatin1(c.want));
}

TEST(Convert, FormatIntOrEmpty)
{
    // Zero drops the unit as well, leaving an empty text.
    EXPECT_EQ(pv::FormatIntOrEmpty(0, QStringLiteral(" sec")), QString());
    EXPECT_EQ(pv::FormatIntOrEmpty(7, QStringLiteral(" sec")), QStringLiteral("7 sec"));
    EXPECT_EQ(pv::FormatIntOrEmpty(-3, QString()), QStringLiteral("-3"));
}

TEST(Convert, CountEqualBytes)
{
    EXPECT_EQ(pv::CountEqualBytes("ABC", "ABD", 3), 2);
    EXPECT_EQ(pv::CountEqualBytes("ABC", "ABD", 0), 0);
    EXPECT_EQ(pv::CountEqualBytes("ABC", "ABD", -1), 0);
    EXPECT_EQ(pv::CountEqualBytes("ABC", "ABC", 13), 3) << "stops at the end of the shorter buffer";

    const QByteArray serial = "K123456789012";
    EXPECT_EQ(pv::CountEqualBytes(serial, serial, 13), 13);
    // The first byte of the first argument is skipped: "#" plus the serial matches in full, while
    // the serial against itself is shifted by one and matches nowhere.
    EXPECT_EQ(pv::CountEqualBytesFrom1("#" + serial, serial, 13), 13);
    EXPECT_EQ(pv::CountEqualBytesFrom1(serial, serial, 13), 0);
    EXPECT_EQ(pv::CountEqualBytesFrom1(QByteArray(), serial, 13), 0);
}

TEST(Convert, TestMaskBitUsesTheHighestBitAndBit15AsTheState)
{
    // Bit 15 of the mask is the state wanted, and the highest bit set below it picks the bit to
    // test; the result is 1 when they agree. 0x8004 wants bit 2 set, 0x0004 wants it clear. A mask
    // with no bit below 15 gives 0 for any value.
    const struct {
        quint16 mask, value;
        int want;
    } cases[] = {
        {0x8004, 0x0004, 1}, {0x8004, 0x0000, 0}, {0x0004, 0x0004, 0}, {0x0004, 0x0000, 1},
        {0x0005, 0x0001, 1}, // bit 2 is tested, not bit 0
        {0x8000, 0x0000, 0}, {0x8000, 0xFFFF, 0}, {0x0000, 0x0000, 0},
        {0xC000, 0x4000, 1}, {0x4000, 0x4000, 0}, {0x8001, 0x0001, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pv::TestMaskBit(c.mask, c.value), c.want) << std::hex << c.mask << " " << c.value;
}

} // namespace
