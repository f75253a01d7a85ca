// The Japanese user-setting variants: each value's title, caption, rows and
// frequency lists, values that name no variant, and lists that never pile
// up or disagree with the reader's coding.

#include "app/mainwindow.h"
#include "designer/optionappliers.h"
#include "forms/vcl.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

// A row counts as shown when its top is below this limit. Even all 35 rows stacked would end at 50
// + 30 * 34 = 1070, so a parked row has to lie at 1150 or lower on the page to be left out.
constexpr int kFullHeight = 1150;

// The labels of the 35 rows ("_Name" labels), found by their names.
std::vector<QLabel *> rowNames(TForm_Main &w)
{
    std::vector<QLabel *> out;
    for (QLabel *l : w.Group_JapUserSet->findChildren<QLabel *>())
        if (l->objectName().endsWith(QLatin1String("_Name")))
            out.push_back(l);
    return out;
}

std::vector<int> shownTops(TForm_Main &w)
{
    std::vector<int> tops;
    for (QLabel *l : rowNames(w))
        if (vcl::top(l) < kFullHeight)
            tops.push_back(vcl::top(l));
    // findChildren returns the labels in object-tree order, not by position, and callers compare
    // with an ascending list or take back() as the lowest row.
    std::sort(tops.begin(), tops.end());
    return tops;
}

// The order is OFR60, UFR60, OFR50, UFR50; the expected lists in the tests rely on it.
std::vector<int> listCounts(TForm_Main &w)
{
    return {w.Combo_JapOFR60->count(), w.Combo_JapUFR60->count(), w.Combo_JapOFR50->count(),
            w.Combo_JapUFR50->count()};
}

QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

void apply(TForm_Main &w, int value)
{
    ApplyOption(w, OptionApplier::JapanUserSettingMode, value);
}

TEST(JapanVariants, EachVariantStacksItsRowsAndCaptions)
{
    struct Case {
        int value;
        const char *title, *frequencyTime;
        size_t rows;
        std::vector<int> lists;
    };
    const Case cases[] = {
        {10, "Japan User Setting(A)", "OFR・UFR 整定時間", 33, {16, 26, 16, 26}},
        {0, "Japan User Setting(N)", "OFR 整定時間", 30, {16, 26, 16, 26}},
        {1, "Japan User Setting(O)", "OFR・UFR 整定時間", 21, {16, 26, 16, 26}},
        {2, "Japan User Setting(AC Coupling)", "OFR 整定時間", 22, {16, 26, 16, 26}},
        {3, "Japan User Setting(E)", "OFR整定時間", 28, {13, 26, 11, 26}},
    };
    ASSERT_EQ(rowNames(*std::make_unique<TForm_Main>()).size(), 35u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        TForm_Main w;
        // Read before the variant is applied, because the header label, its icon and Label473 must
        // keep their places while the rows around them move.
        const int titleTop = vcl::top(w.Label_JapanUserSet), iconTop = vcl::top(w.Image_JapanUserSet);
        const int islandingTop = vcl::top(w.Label473);
        // Twice: the second application changes nothing and doubles no list.
        apply(w, c.value);
        apply(w, c.value);
        EXPECT_EQ(vcl::caption(w.Label_JapanUserSet), QString::fromUtf8(c.title));
        EXPECT_EQ(vcl::caption(w.Label_JapFST_Name), QString::fromUtf8(c.frequencyTime));
        // Rows sit 30 px apart from 50 down, so 21 rows end at 50 + 30 * 20 = 650. Comparing the
        // whole list catches a gap, two rows on one spot and a wrong row count alike.
        std::vector<int> expected;
        for (size_t k = 0; k < c.rows; ++k)
            expected.push_back(50 + 30 * int(k));
        EXPECT_EQ(shownTops(w), expected);
        EXPECT_EQ(listCounts(w), c.lists);
        // Inputs stand 2 px above their labels; parked rows are only moved.
        EXPECT_EQ(vcl::top(w.Combo_JapOVR), vcl::top(w.Label_JapOVR) - 2);
        EXPECT_EQ(vcl::top(w.Edit_JapAPP), vcl::top(w.Label_JapAPP_Name) - 2);
        // The window is never shown here, so isVisible() would be false for any label; isHidden()
        // tells whether the label itself was hidden.
        EXPECT_FALSE(w.Label_JapanOVR_SetTime_Name->isHidden());
        EXPECT_EQ(vcl::top(w.Label_JapanUserSet), titleTop);
        EXPECT_EQ(vcl::top(w.Image_JapanUserSet), iconTop);
        EXPECT_EQ(vcl::top(w.Label473), islandingTop);
    }
}

TEST(JapanVariants, ValuesThatNameNoVariantChangeNothing)
{
    TForm_Main w;
    // The values border on the valid ones, 0 to 3 and 10, and all go to one window, so a change
    // made by any of them would remain visible below.
    for (int v : {4, 5, 9, 11, -1})
        apply(w, v);
    EXPECT_EQ(vcl::caption(w.Label_JapanUserSet), "User Setting(Japan)");
    EXPECT_EQ(vcl::top(w.Label_JapanOVR_SetTime), 1037);
    // After a valid variant an unknown value keeps that variant; it does not bring back the
    // designed state.
    apply(w, 3);
    apply(w, 5);
    EXPECT_EQ(vcl::caption(w.Label_JapanUserSet), "Japan User Setting(E)");
}

TEST(JapanVariants, TheFrequencyListsCodeTheirRegisters)
{
    TForm_Main w;
    // Taken before any variant is applied, as the reference for the lists that value 10 must bring
    // back.
    const QStringList designedUfr60 = items(w.Combo_JapUFR60), designedOfr60 = items(w.Combo_JapOFR60);
    apply(w, 1);
    EXPECT_EQ(items(w.Combo_JapOFR60).last(), "62.0");
    EXPECT_EQ(items(w.Combo_JapUFR60).first(), "57");
    // Items rise by 0.1 from 57, so item 10 is 58.0. The designed list spells the same item "58",
    // which lets the last checks tell the two lists apart.
    EXPECT_EQ(items(w.Combo_JapUFR60).at(10), "58.0");
    apply(w, 3);
    EXPECT_EQ(listCounts(w), (std::vector<int>{13, 26, 11, 26}));
    // Here a higher index means a lower frequency, and the step is not an even 0.1: item 11 is 1.5
    // below item 0.
    EXPECT_EQ(w.Combo_JapUFR50->itemText(0), "48.5");
    EXPECT_EQ(w.Combo_JapUFR50->itemText(11), "47.0");
    EXPECT_EQ(w.Combo_JapUFR60->itemText(0), "58.2");
    EXPECT_EQ(w.Combo_JapUFR60->itemText(14), "57.0");
    EXPECT_EQ(w.Combo_JapOFR60->itemText(0), "60.6");
    // A QComboBox normally selects its first item when an empty list is filled, so -1 shows that
    // the selection was cleared after the refill.
    for (QComboBox *c : {w.Combo_JapOFR60, w.Combo_JapUFR60, w.Combo_JapOFR50, w.Combo_JapUFR50})
        EXPECT_EQ(c->currentIndex(), -1) << qPrintable(c->objectName());
    // A after E: the designed lists again, so item i means what the reader
    // shows for value i.
    apply(w, 10);
    // The 33rd row stands at 50 + 30 * 32 = 1010, so rows parked by the variant before have come
    // back.
    EXPECT_EQ(shownTops(w).back(), 1010);
    EXPECT_EQ(items(w.Combo_JapUFR60), designedUfr60);
    EXPECT_EQ(items(w.Combo_JapOFR60), designedOfr60);
    EXPECT_EQ(designedUfr60.at(10), "58");
    EXPECT_EQ(designedUfr60.at(20), "59.0");
}

} // namespace
