/*
 * Compares the text that GoogleTest prints for Qt values, including null and invalid ones, with
 * the exact text expected.
 */
#include <QStringList>
#include <gtest/gtest.h>

// Failure messages show Qt values as the text they hold.
TEST(QtPrinters, ValuesPrintAsText)
{
    using testing::PrintToString;
    // Quotes and line breaks come out escaped, while ü stays readable. The byte array is given its
    // length, and its literal is split so that "A" is not read as a hex digit of \xFF.
    const struct {
        std::string printed, expected;
    } cases[] = {
        {PrintToString(QString::fromUtf8("Grid \xC3\xBC\r\n\"x\"")), R"("Grid ü\r\n\"x\"")"},
        {PrintToString(QString()), R"("")"},
        {PrintToString(QByteArray("\x01\x03\xFF" "A", 4)), R"("\x01\x03\xFFA" (4 bytes))"},
        {PrintToString(QStringList{"a", "b"}), R"({ "a", "b" })"},
        {PrintToString(QChar(u'A')), "'A' (U+41)"},
        {PrintToString(QVariant(12)), R"(int "12")"},
        {PrintToString(QVariant()), "QVariant()"},
        {PrintToString(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "2026-01-02T03:04:05.000"},
        {PrintToString(QTime()), "invalid time"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.printed, c.expected);
}
