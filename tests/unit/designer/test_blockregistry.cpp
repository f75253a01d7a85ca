// The block registry against the window's descriptions, and the height code
// that the page layout files store.

#include "app/mainwindow.h"
#include "forms/layouthelpers.h"
#include "designer/blockregistry.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace pv;

namespace {

// Every panel of the window with a positive Tag is a block; the registry must
// name each once, with the full height the descriptions give it.
TEST(BlockRegistry, NamesEveryBlockOfTheWindowOnceWithItsFullHeight)
{
    TForm_Main w;
    QSet<QString> blocks;
    for (QWidget *c : w.uiForm().widgets())
        if (qobject_cast<VclPanel *>(c) && vcl::tag(c) > 0)
            blocks.insert(c->objectName());
    EXPECT_EQ(blocks.size(), kLayoutSectionCount + kUnlistedBlockCount);

    QSet<QString> registered, sections;
    for (const LayoutBlock &b : LayoutSections) {
        const VclPanel *panel = w.*b.panel;
        ASSERT_NE(panel, nullptr) << b.section;
        EXPECT_EQ(panel->objectName(), QLatin1String(b.panelName)) << b.section;
        EXPECT_EQ(vcl::tag(panel), b.fullHeight) << b.section;
        EXPECT_NE(b.fullHeight, CollapsedBlockHeight) << b.section;
        registered.insert(panel->objectName());
        sections.insert(QString::fromLatin1(b.section).toLower());
    }
    for (const UnlistedBlock &b : BlocksWithoutSection) {
        const VclPanel *panel = w.*b.panel;
        EXPECT_EQ(panel->objectName(), QLatin1String(b.panelName));
        EXPECT_EQ(vcl::tag(panel), b.fullHeight) << b.panelName;
        registered.insert(panel->objectName());
    }
    EXPECT_EQ(sections.size(), kLayoutSectionCount) << "section names must differ regardless of case";
    EXPECT_EQ(registered, blocks);
    EXPECT_EQ(int(AllBlocks(w).size()), kLayoutSectionCount + kUnlistedBlockCount);
}

TEST(BlockRegistry, FreqProtectFullHeightFollowsTheOption)
{
    TForm_Main w;
    for (const auto &[mode, height] : {std::pair{0, 440}, {1, 440}, {2, 440}, {3, 540}, {4, 440}, {-1, 440}}) {
        w.ShowGsFacMode = mode;
        SetFreqProtectTag(w);
        EXPECT_EQ(vcl::tag(w.Group_FreqProtection), height) << mode;
    }
}

// Codes worked out by hand: full height + 7 x the sum of the name's codes.
TEST(HeightCode, StoredValuesOfKnownSections)
{
    struct Case {
        const char *section;
        int fullHeight;
        int code;
    };
    const Case cases[] = {
        {"ADC", 560, 560 + 7 * 200},                  // the smallest name sum
        {"Version", 350, 350 + 7 * 742},
        {"Mask1", 25, 25 + 7 * 445},                  // lower than 40 at full height
        {"CheckDiffT", 320, 320 + 7 * 939},           // the temperature check's spelling
        {"MaxIntputOccurTime1", 450, 450 + 7 * 1894}, // "Intput" as the files spell it
        {"FreqProtect", 540, 540 + 7 * 1135},
    };
    QWidget page;
    for (const Case &c : cases) {
        QWidget panel(&page);
        vcl::setTag(&panel, c.fullHeight);
        vcl::setHeight(&panel, c.fullHeight);
        EXPECT_EQ(LayoutEncodeHeight(QLatin1String(c.section), &panel, &page), c.code) << c.section;
        EXPECT_EQ(LayoutDecodeHeight(c.code, QLatin1String(c.section)), c.fullHeight) << c.section;
        // Not on this page, or not at full height: absent.
        QWidget other;
        EXPECT_EQ(LayoutEncodeHeight(QLatin1String(c.section), &panel, &other), 40) << c.section;
        vcl::setHeight(&panel, c.fullHeight + 1);
        EXPECT_EQ(LayoutEncodeHeight(QLatin1String(c.section), &panel, &page), 40) << c.section;
        EXPECT_EQ(LayoutDecodeHeight(40, QLatin1String(c.section)), 40);
    }
}

// No block on its page can be stored as the absence mark.
TEST(HeightCode, NoRegisteredBlockEncodesToTheAbsenceMark)
{
    for (const LayoutBlock &b : LayoutSections) {
        const QString section = QLatin1String(b.section);
        for (const int full : {b.fullHeight, 540}) {
            const qint32 code = full + LayoutHeightMultiplier * LayoutNameSum(section);
            EXPECT_NE(code, 40) << b.section;
            EXPECT_EQ(LayoutDecodeHeight(code, section), full) << b.section;
        }
    }
}

} // namespace
