// The serial-number block (its two serial sources, the model name of each
// layout, the lifetime energy) and the MPP mode block (the tracker count,
// the choices, the input labels and the picture of joined inputs).

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "readers/reader_energy.h"
#include "readers/reader_serialpanel.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <set>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;
using readertest::hiFirst;

namespace {

// Counts the logged requests whose start register is exactly reg. A longer read that begins lower
// and runs across reg does not count.
int asks(const FakeLink &link, int reg)
{
    int n = 0;
    for (const Asked &a : link.asked)
        n += a.reg == reg;
    return n;
}

// Runs the serial-panel reader against a scripted link, with the window built anew for each test.
// Inside one test the window keeps its texts and colours from run to run, so the order of the runs
// matters.
class SerialPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, {w.Group_CS_WriteSN});
    }
    // The flag picks the layout: 0 takes the model name from HR 44032, 1 takes it from HR 24840.
    // The result is that of RunReader, which stays 0 here even when a reply is bad.
    int run(int singlePhase = 0) { return RunReader(SerialPanelReader(singlePhase), w, link, 0); }
    QString text(const QLabel *l) const { return vcl::caption(l); }

    TForm_Main w;
    FakeLink link;
};

// The first source is kept when it gives 13 or 14 characters. With 12 or fewer the reader asks the
// second source and shows that text instead; nothing of the first is mixed in. A bad first reply
// ends in the mark without asking the second source.
TEST_F(SerialPanel, SerialNumberSources)
{
    struct Case {
        const char *what;
        std::vector<quint16> identity; // IR 40975 x7, high byte first
        std::vector<quint16> second;   // HR 24832 x7, low byte first
        std::set<int> badReplies;      // 1: IR 40975, 2: HR 24832
        const char *shown;
        bool secondRead;
    };
    // Each second-source word gives its low byte first: 0x3041 is "A0" and 0x4243 is "CB". In
    // 0x4120 the low byte is a space, which is dropped, so the text starts with "A"; 0x2D43 then
    // adds "C-". The rows with bad replies must stay behind good ones, because the mark needs a
    // number painted earlier in the same window.
    const std::vector<Case> cases = {
        {"14 kept", hiFirst("T20K3P2311B004"), {0x3041}, {}, "T20K3P2311B004", false},
        {"13 kept", hiFirst("ABCDEFGHIJKLM"), {0x3041}, {}, "ABCDEFGHIJKLM", false},
        {"12 kept: the second source replaces them", hiFirst("ABCDEFGHIJKL"),
         {0x3041, 0x4243, 0x4544, 0x4746, 0x4948, 0x4B4A, 0x4D4C}, {}, "A0CBDEFGHIJKLM", true},
        {"unlisted first low byte dropped, the rest as it stands", {}, {0x4120, 0x2D43}, {}, "AC-", true},
        {"a zero byte ends the text", {}, {0x0041, 0x4243}, {}, "A", true},
        // Every case before painted the number: a bad reply marks it.
        {"bad second reply: the number is not whole", {0x4142, 0x2D31, 0x3220, 0x7800}, {0x3041}, {2}, "??", true},
        {"bad identity reply", hiFirst("ABCDEFGHIJKLMN"), {0x3041}, {1}, "??", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new link empties the request log and the register values, so the count of requests for
        // HR 24832 below belongs to this case alone.
        link = FakeLink();
        std::vector<quint16> identity = c.identity;
        // Fills the list up to the seven registers the reader asks for. The zeros add no
        // characters, so an empty list counts as too short and sends the reader to the second
        // source.
        identity.resize(7, 0);
        link.setIr(40975, identity);
        link.setHr(24832, c.second);
        link.checkFails = c.badReplies;
        // Old text in red makes a painted number visible twice over, by its text and by its change
        // to blue.
        vcl::setCaption(w.Label_CS_ReadSN, QStringLiteral("old"));
        vcl::setFontColor(w.Label_CS_ReadSN, vcl::clRed);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(text(w.Label_CS_ReadSN), c.shown);
        EXPECT_EQ(vcl::fontColor(w.Label_CS_ReadSN), c.badReplies.empty() ? vcl::clBlue : vcl::clRed);
        EXPECT_EQ(asks(link, 24832) > 0, c.secondRead);
    }
}

TEST_F(SerialPanel, LayoutChoosesTheModelNameRegisters)
{
    // Thirteen characters count; the fourteenth byte is not part of the name.
    link.setHr(44032, hiFirst("TPX20K-3P-ABCDEFG"));
    // Both layouts have a name ready at the same time, so the flag alone decides which one
    // appears.
    link.setHr(24840, hiFirst("SPX5000-1P"));
    link.setIr(40975, hiFirst("T20K3P2311B004"));
    ASSERT_EQ(run(0), 0);
    // The scripted name has 17 characters and the eight registers carry 16 of them, but the label
    // stops after 13.
    EXPECT_EQ(text(w.Label_CS_ReadMN), "TPX20K-3P-ABC");
    EXPECT_EQ(vcl::fontColor(w.Label_CS_ReadMN), vcl::clBlue);
    // Each entry is register, count and Modbus function code, 3 for holding and 4 for input
    // registers. HR 24832 is absent because the 14-character number from the first source is
    // enough.
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{40975, 7, 4}, {44032, 8, 3}, {1072, 8, 4}, {33597, 1, 3}}));

    // The log grows from run to run, so it is emptied before the second layout is compared.
    link.asked.clear();
    ASSERT_EQ(run(1), 0);
    EXPECT_EQ(text(w.Label_CS_ReadMN), "SPX5000-1P");
    EXPECT_EQ(link.reads(), (std::vector<Asked>{{40975, 7, 4}, {24840, 8, 3}, {1072, 8, 4}, {33597, 1, 3}}));
}

// The lifetime energy reads as the energy block shows the same words: every
// digit kept past single precision, and no wrap past 32 bits.
TEST_F(SerialPanel, LifetimeEnergyAsTheEnergyBlockShowsItAndRating)
{
    struct Case {
        quint32 pair;
        int energyScale;
        const char *shown;
    };
    // The pair times the scale counts thousandths of a KWh: 18450 x 10 = 184500 shows as 184.500.
    // The last row gives 42949672950, which no 32-bit integer holds, so the product needs a wider
    // type.
    const Case cases[] = {
        {18450, 1, "18.450 KWh"},
        {18450, 10, "184.500 KWh"},
        {4567890, 10, "45678.900 KWh"},             // above 2^24 after scaling
        {0x90000000u, 1, "2415919.104 KWh"},        // above 2^31
        {0x10000000u, 10, "2684354.560 KWh"},       // the product above 2^31
        {0xFFFFFFFFu, 10, "42949672.950 KWh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        // The energy sits in the fifth and sixth words, low word first. The other words are small
        // non-zero numbers, so taking a wrong word would change the figure.
        link.setIr(1072, {1, 2, 3, 4, quint16(c.pair & 0xFFFF), quint16(c.pair >> 16), 7, 8});
        link.hr[33597] = 20000;
        w.EnergyScale = c.energyScale;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(text(w.Label_TotalWh_2), c.shown);
        EXPECT_EQ(vcl::fontColor(w.Label_TotalWh_2), vcl::clBlue);
        EXPECT_EQ(text(w.Label_Modify_Rating), "20000");
        EXPECT_EQ(vcl::fontColor(w.Label_Modify_Rating), vcl::clBlue);

        readertest::ShowOnlyBlocks(w, {w.Group_OutputPower});
        ASSERT_EQ(RunReader(OutputEnergyReader(), w, link, 0), 0);
        EXPECT_EQ(text(w.Label_TotalWh), text(w.Label_TotalWh_2)) << "both blocks show one figure";
        // Puts the serial block back for the next round, since the energy block was shown in its
        // place.
        readertest::ShowOnlyBlocks(w, {w.Group_CS_WriteSN});
    }
}

// The flag lives outside the fixture, so the last click also leaves it at 0 for the tests that
// follow.
TEST_F(SerialPanel, LayoutButtonsSetTheFlagTheCyclePasses)
{
    EXPECT_TRUE(w.Radio_CS_SN3P->isChecked());
    w.Radio_CS_SN1P->click();
    EXPECT_EQ(SnPanelSinglePhase, 1);
    w.Radio_CS_SN3P->click();
    EXPECT_EQ(SnPanelSinglePhase, 0);
}

// Checks the tracker count, the choices and the picture by reading them back from the window. The
// helpers find labels by tag and test single pixels, so they depend on the tags 101 to 112 and on
// rows 20 pixels high.
class MppMode : public ::testing::Test {
protected:
    void SetUp() override { readertest::ShowOnlyBlocks(w, {w.Group_StringNumSet}); }
    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < w.Combo_StringNumSet->count(); ++i)
            out << w.Combo_StringNumSet->itemText(i);
        return out;
    }
    // Returns null when no label carries the tag 100 + n, so callers must check before using it.
    QLabel *inputLabel(int n) const
    {
        for (QLabel *l : w.Group_StringNumSet->findChildren<QLabel *>())
            if (vcl::tag(l) == 100 + n)
                return l;
        return nullptr;
    }
    const QImage &picture() const { return w.Image_StringNumSet->canvas(); }
    bool black(int x, int y) const { return picture().pixel(x, y) == qRgb(0, 0, 0); }
    // Input n has its line; the link below it joins it to input n + 1.
    bool hasLine(int n) const { return black(25, 20 * (n - 1) + 10); }
    // Samples the border between two rows: input 1 is tested at (40, 20), input 2 at (40, 40).
    bool joinedToNext(int n) const { return black(40, 20 * (n - 1) + 20); }
    std::set<int> joined() const
    {
        std::set<int> out;
        for (int n = 1; n <= 12; ++n)
            if (joinedToNext(n))
                out.insert(n);
        return out;
    }

    TForm_Main w;
    FakeLink link;
};

TEST_F(MppMode, ReaderTakesTheCountsAndZeroMeansOnePerTracker)
{
    struct Case {
        quint16 inputs, perTracker;
        std::set<int> badReplies; // 1: IR 40986, 2: HR 822
        int total, trackers;
        const char *shown;
    };
    // Trackers are inputs divided by inputs per tracker, rounded down: 12 / 5 gives 2. When the
    // first reply is bad the old total of 5 stays, and 5 / 3 gives 1.
    const Case cases[] = {
        {6, 2, {}, 6, 3, "3"},
        {6, 0, {}, 6, 6, "6"},
        {6, 1, {}, 6, 6, "6"},
        {12, 5, {}, 12, 2, "2"},
        {12, 3, {1}, 5, 1, "1"}, // the count of the last good read divides
        {12, 3, {2}, 12, 9, "??"}, // painted before: marked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << "/" << c.perTracker);
        link = FakeLink();
        link.ir[40986] = c.inputs;
        link.hr[822] = c.perTracker;
        link.checkFails = c.badReplies;
        // These stand for the last good read. They differ from the scripted counts, so a kept
        // value can be told from a new one.
        w.StringNumTotal = 5;
        w.MppCount = 9;
        vcl::setCaption(w.Label_StringNumSet, QStringLiteral("old"));
        EXPECT_EQ(RunReader(StringConnectionReader(), w, link, 0), 0);
        EXPECT_EQ(w.StringNumTotal, c.total);
        EXPECT_EQ(w.MppCount, c.trackers);
        EXPECT_EQ(vcl::caption(w.Label_StringNumSet), c.shown);
        // Both requests go out even when the first reply is bad.
        EXPECT_EQ(link.reads().size(), 2u);
    }
}

TEST_F(MppMode, ChoicesAndInputLabelsFollowTheInputCount)
{
    struct Case {
        int total;
        QStringList items;
    };
    // The choices are the divisors of the input count, so 7 offers just 1 and 7, and 0 offers
    // none.
    const Case cases[] = {
        {6, {"1", "2", "3", "6"}},
        {12, {"1", "2", "3", "4", "6", "12"}},
        {7, {"1", "7"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        w.StringNumTotal = c.total;
        w.RefreshStringNumSet();
        EXPECT_EQ(items(), c.items);
        EXPECT_EQ(vcl::itemIndex(w.Combo_StringNumSet), -1);
        EXPECT_EQ(vcl::tag(w.Combo_StringNumSet), c.total);
        for (int n = 1; n <= 12; ++n) {
            ASSERT_NE(inputLabel(n), nullptr);
            EXPECT_EQ(vcl::caption(inputLabel(n)), QStringLiteral("DC%1").arg(n));
            EXPECT_EQ(vcl::visible(inputLabel(n)), n <= c.total) << n;
        }
    }
    // The same count again leaves a choice the user made alone.
    w.StringNumTotal = 6;
    w.RefreshStringNumSet();
    vcl::setItemIndex(w.Combo_StringNumSet, 2);
    w.RefreshStringNumSet();
    EXPECT_EQ(vcl::itemIndex(w.Combo_StringNumSet), 2);
}

TEST_F(MppMode, PictureJoinsTheInputsOfEachTracker)
{
    struct Case {
        int total, trackers;
        std::set<int> joined;
    };
    // The group size is total / trackers, rounded down, and an input is joined to the next unless
    // it ends a group or is the last: 12 / 4 = 3 leaves gaps after 3, 6 and 9. Neighbouring rows
    // need different tracker counts, because the same count again would leave the old picture in
    // place.
    const Case cases[] = {
        {6, 3, {1, 3, 5}},
        {6, 6, {}},
        {6, 1, {1, 2, 3, 4, 5}},
        {12, 4, {1, 2, 4, 5, 7, 8, 10, 11}},
        {5, 2, {1, 3}},   // groups of two, the fifth input alone
        {4, 6, {}},       // more trackers than inputs: none joined
        {16, 2, {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12}}, // the block ends at the twelfth input
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " in " << c.trackers);
        w.StringNumTotal = c.total;
        w.MppCount = c.trackers;
        w.RefreshStringNumSet();
        EXPECT_EQ(joined(), c.joined);
        for (int n = 1; n <= 12; ++n)
            EXPECT_EQ(hasLine(n), n <= c.total) << n;
        EXPECT_EQ(picture().pixel(2, 2), qRgb(255, 255, 255));
        EXPECT_EQ(w.MppCountDrawn, c.trackers);
    }
}

TEST_F(MppMode, PictureIsDrawnOnlyWhenTheTrackerCountChanges)
{
    w.StringNumTotal = 6;
    w.MppCount = 3;
    w.RefreshStringNumSet();
    ASSERT_EQ(joined(), (std::set<int>{1, 3, 5}));
    // Red serves as a marker: a pixel that is still red was not drawn again.
    w.Image_StringNumSet->canvas().fill(Qt::red);
    w.RefreshStringNumSet();
    EXPECT_EQ(picture().pixel(40, 20), qRgb(255, 0, 0)) << "same counts: not redrawn";

    // A new input count rebuilds the choices but keeps the picture.
    w.StringNumTotal = 12;
    w.RefreshStringNumSet();
    EXPECT_EQ(picture().pixel(40, 20), qRgb(255, 0, 0));
    EXPECT_EQ(w.Combo_StringNumSet->count(), 6);

    w.MppCount = 0;
    w.RefreshStringNumSet();
    EXPECT_EQ(picture().pixel(40, 20), qRgb(255, 0, 0)) << "no tracker count: nothing drawn";
    // A new tracker count draws again, now with the 12 inputs set above: 12 / 6 makes pairs, so
    // each odd input is joined to the next.
    w.MppCount = 6;
    w.RefreshStringNumSet();
    EXPECT_EQ(joined(), (std::set<int>{1, 3, 5, 7, 9, 11}));
}

} // namespace
