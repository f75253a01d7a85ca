// Output energy, runtimes and temperatures: the texts, which reply goes
// where, what a bad reply leaves, and the one label painted blue.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_energy.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

// The degree sign is given by its code, so the expected texts do not depend on the encoding of the
// source file.
const QString kEnergyDeg = QString(QChar(0x00B0)) + u'C';

using vcl::text;

// Lays out 32-bit values as the readers expect them in registers, low word first: 1710063000 =
// 0x65ED7D98 becomes 0x7D98, 0x65ED. Each value takes two registers, so value i starts at offset 2
// * i.
std::vector<quint16> u32(std::initializer_list<quint32> values)
{
    std::vector<quint16> out;
    for (quint32 v : values) {
        out.push_back(quint16(v & 0xFFFF));
        out.push_back(quint16(v >> 16));
    }
    return out;
}

TEST(EnergyTexts, EnergyAndRuntime)
{
    // The text is value times scale, divided by 1000 and shown with three decimals: 123456 * 10 =
    // 1234560 gives 1234.560 KWh.
    struct E {
        quint32 value;
        int scale;
        const char *text;
    };
    for (const E &c : {E{0, 10, "0.000 KWh"}, E{1, 1, "0.001 KWh"}, E{123456, 10, "1234.560 KWh"},
                       // single precision would show 45678.898 and 23456.788
                       E{4567890, 10, "45678.900 KWh"}, E{23456789, 1, "23456.789 KWh"},
                       // past the 32-bit signed product: no wrap to a negative total
                       E{0xFFFFFFFFu, 10, "42949672.950 KWh"}})
        EXPECT_EQ(EnergyText(c.value, c.scale), c.text) << c.value << " x" << c.scale;

    // Hours are not folded into days and no part is padded with zeros: 90061 = 25 * 3600 + 1 * 60
    // + 1 gives 25:1:1.
    struct R {
        qint32 seconds;
        const char *text;
    };
    for (const R &c : {R{0, "0:0:0"}, R{3725, "1:2:5"}, R{86399, "23:59:59"}, R{90061, "25:1:1"},
                       R{31536000, "8760:0:0"}})
        EXPECT_EQ(RuntimeText(c.seconds), c.text) << c.seconds;
}

class Energy : public ::testing::Test {
protected:
    // The window is built anew for each test, so the scales must be set again before each body.
    // The energies expected below need a scale of 10.
    void SetUp() override { readertest::SetStartScales(w); }
    TForm_Main w;
    FakeLink link;
};

TEST_F(Energy, OutputEnergyPaintsItsFourLabelsAndOnlyTheLifetimeEnergyBlue)
{
    readertest::ShowOnlyBlocks(w, {w.Group_OutputPower});
    // Four values in eight registers, energy and runtime in turn, in the same order as the labels
    // in the array below.
    link.setIr(1072, u32({123456, 3725, 4567890, 90061}));
    QLabel *const labels[] = {w.Label_TodayWh, w.Label_Runtime, w.Label_TotalWh, w.Label_TotalRuntime};
    // Red is a colour the good pass is not expected to set, so a label still red afterwards was
    // left alone and a blue one was painted.
    for (QLabel *l : labels)
        vcl::setFontColor(l, vcl::clRed);

    ASSERT_EQ(RunReader(OutputEnergyReader(), w, link, 0), 0);
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{1072, 8, 4}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "OutP...");
    EXPECT_EQ(text(w.Label_TodayWh), "1234.560 KWh");
    EXPECT_EQ(text(w.Label_Runtime), "1:2:5");
    EXPECT_EQ(text(w.Label_TotalWh), "45678.900 KWh");
    EXPECT_EQ(text(w.Label_TotalRuntime), "25:1:1");
    for (QLabel *l : labels)
        EXPECT_EQ(vcl::fontColor(l), l == w.Label_TotalWh ? vcl::clBlue : vcl::clRed) << qPrintable(l->objectName());

    // A transport failure keeps the texts and colours; a bad reply marks
    // all four, the lifetime energy that turns blue anyway included.
    struct Case {
        std::set<int> FakeLink::*fault;
        int result;
        const char *today, *total;
    };
    for (const Case &c : {Case{&FakeLink::transportFails, 1, "1234.560 KWh", "45678.900 KWh"},
                          Case{&FakeLink::checkFails, 0, "??", "??"}, Case{&FakeLink::shortReplies, 0, "??", "??"}}) {
        FakeLink bad;
        // These words would give other texts than the good pass did, so a text that stays the same
        // cannot have come from this reply.
        bad.setIr(1072, u32({1, 1, 1, 1}));
        (bad.*c.fault).insert(1);
        // The good pass left this label blue. With red put back, the colour check below fails if a
        // failed read still turns it blue.
        vcl::setFontColor(w.Label_TotalWh, vcl::clRed);
        EXPECT_EQ(RunReader(OutputEnergyReader(), w, bad, 0), c.result);
        EXPECT_EQ(text(w.Label_TodayWh), c.today);
        EXPECT_EQ(text(w.Label_TotalWh), c.total);
        for (QLabel *l : labels)
            EXPECT_EQ(vcl::fontColor(l), vcl::clRed) << qPrintable(l->objectName());
    }
}

TEST_F(Energy, TemperaturesAreSignedWordsInDegrees)
{
    readertest::ShowOnlyBlocks(w, {w.Group_Temper1});
    w.PowerSigned = 0; // the sign does not depend on it
    // The words are read as two's complement: 0xFFFB is 65531 - 65536 = -5, and 0x8000 is the
    // lowest value, -32768.
    link.setIr(1080, {45, 0xFFFB, 0x8000, 0});
    link.setIr(1152, {61, 55, 50, 0x7FFF});
    vcl::setFontColor(w.Label_Temperature11, vcl::clRed);

    ASSERT_EQ(RunReader(Temperature1Reader(), w, link, 0), 0);
    // The current values and the maxima lie in separate areas, so the reader needs two requests of
    // four registers each, the current values first.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{1080, 4, 4}, {1152, 4, 4}}));
    EXPECT_EQ(text(w.Label_Temperature11), "45 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_Temperature12), "-5 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_Temperature13), "-32768 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_Temperature14), "0 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_MaxTemp11), "61 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_MaxTemp14), "32767 " + kEnergyDeg);
    EXPECT_EQ(vcl::fontColor(w.Label_Temperature11), vcl::clRed) << "no colour is set";
}

// Each temperature reader makes its second request whatever its first
// reply was; a bad reply marks only its own request's labels.
TEST_F(Energy, ABadFirstReplyStillReadsTheSecondBlock)
{
    // The label named first is filled by the reader's first request, and the one named second by
    // its second request.
    struct Case {
        const ReaderDesc &reader;
        VclPanel *block;
        QLabel *first, *second;
    };
    const Case cases[] = {
        {Temperature1Reader(), w.Group_Temper1, w.Label_Temperature11, w.Label_MaxTemp11},
        {TemperatureNtcReader(), w.Group_Temper2, w.Label_TemperatureNTC1, w.Label_MaxTempNTCOccur1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader.name);
        readertest::ShowOnlyBlocks(w, {c.block});
        for (int firstBad : {0, 1}) {
            // The link holds the registers of both readers, so the same setup serves either case;
            // each reader asks only for its own two areas.
            FakeLink l;
            l.setIr(1080, {70, 0, 0, 0});
            l.setIr(1152, {80, 0, 0, 0});
            l.setIr(1232, std::vector<quint16>(16, 70));
            l.setIr(1216, u32({1710063000}));
            if (firstBad)
                l.checkFails.insert(1);
            vcl::setCaption(c.first, QStringLiteral("old"));
            vcl::setCaption(c.second, QStringLiteral("old"));
            EXPECT_EQ(RunReader(c.reader, w, l, 0), 0);
            EXPECT_EQ(l.reads().size(), 2u);
            EXPECT_EQ(text(c.first) == "??", firstBad == 1);
            // Only a change is checked, because the second label shows a temperature for one
            // reader and a date with time for the other.
            EXPECT_NE(text(c.second), "old");
        }
        // A transport failure on the second request ends the cycle and keeps
        // what the first request painted.
        FakeLink l;
        // Only the first request's registers are filled, since the second request fails before any
        // value of it can be shown.
        l.setIr(1080, {33, 0, 0, 0});
        l.setIr(1232, std::vector<quint16>(16, 33));
        l.transportFails.insert(2);
        vcl::setCaption(c.second, QStringLiteral("old"));
        EXPECT_EQ(RunReader(c.reader, w, l, 0), 1);
        EXPECT_EQ(text(c.first), "33 " + kEnergyDeg);
        EXPECT_EQ(text(c.second), "old");
    }
}

TEST_F(Energy, NtcValuesMaximaAndTheirTimes)
{
    readertest::ShowOnlyBlocks(w, {w.Group_Temper2});
    std::vector<quint16> temps;
    // The first eight words are the current values of sensors 1 to 8, here 40 to 47, and the next
    // eight are their maxima.
    for (int k = 0; k < 8; ++k)
        temps.push_back(quint16(40 + k));
    // The cast wraps the negative values into words: -1 becomes 0xFFFF and -8 becomes 0xFFF8,
    // which must show as negative again.
    for (int k = 0; k < 8; ++k)
        temps.push_back(quint16(-(k + 1)));
    link.setIr(1232, temps);
    // Sensor 1 a time, 2 zero words, 3 all ones, 8 the last pair of the reply.
    auto times = u32({1710063000, 0, 0xFFFFFFFFu, 1, 0, 0, 0, 1709990000});
    // Eight pairs fill the 16 registers of the second request, so sensor k has its time at 1216 +
    // 2 * (k - 1).
    link.setIr(1216, times);
    // With "old" in place, the empty text expected below proves that the reader clears the label
    // for a zero time and does not merely skip it.
    vcl::setCaption(w.Label_MaxTempNTCOccur2, QStringLiteral("old"));

    ASSERT_EQ(RunReader(TemperatureNtcReader(), w, link, 0), 0);
    // The order counts: the temperatures are asked for first, although the times have the lower
    // address.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{1232, 16, 4}, {1216, 16, 4}}));
    EXPECT_EQ(w.StatusBar->panelText(2), "Temp NTC...");
    EXPECT_EQ(text(w.Label_TemperatureNTC1), "40 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_TemperatureNTC8), "47 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_TemperatureMaxNTC1), "-1 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_TemperatureMaxNTC8), "-8 " + kEnergyDeg);
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur1), "2024/03/10 09:30:00");
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur2), "");
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur3), "");
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur4), "1970/01/01 00:00:01");
    EXPECT_EQ(text(w.Label_MaxTempNTCOccur8), "2024/03/09 13:13:20");
}

} // namespace
