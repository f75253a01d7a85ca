// Page layout files: the writer and the reader over every section, the
// frequency-protection block's two heights, damaged and missing files, and
// a save that cannot be completed.

#include "unit/designer/designertestkit.h"

#include "platform/inifile.h"
#include "platform/scripteddialogs.h"

#include "platform/appdir.h"
#include "platform/textfile.h"

#include <QFileInfo>
#include <QPlainTextEdit>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

using namespace pv;
using namespace designertest;

namespace {

class PageLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        collapseAll(w);
    }
    QString path(const char *name = "MonitorSet0.ZKR") const { return dir.filePath(QLatin1String(name)); }
    static void place(VclPanel *block, VclScrollBox *page, int top, int left)
    {
        block->setParent(page->surface());
        vcl::setHeight(block, vcl::tag(block));
        vcl::setTop(block, top);
        vcl::setLeft(block, left);
        vcl::setVisible(block, true);
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

// A page file written before a block's full height changed still places the
// block, at its height now: every block, each at the height its files were
// written with before, among them the Japanese protection block as the
// Japan profile held it before it grew from 500 to 516.
TEST_F(PageLayout, FilesWrittenBeforeABlocksHeightChangedStillPlaceIt)
{
    EXPECT_EQ(storedHeight("JapanProtectSet", 500), 11189);
    QByteArray file;
    for (size_t i = 0; i < LayoutSections.size(); ++i) {
        const LayoutBlock &b = LayoutSections[i];
        const int written = b.earlierFullHeight ? b.earlierFullHeight : b.fullHeight;
        file += "[" + QByteArray(b.section) + "]\r\nHeight=" + QByteArray::number(storedHeight(b.section, written))
                + "\r\nTop=" + QByteArray::number(int(i)) + "\r\nLeft=7\r\n";
    }
    writeFile(path(), file);
    ASSERT_EQ(w.LoadLayout(path()), 0);
    int placed = 0;
    for (size_t i = 0; i < LayoutSections.size(); ++i) {
        const LayoutBlock &b = LayoutSections[i];
        const VclPanel *block = w.*b.panel;
        if (vcl::tag(block) != b.fullHeight)
            continue; // the frequency-protection block's height follows the profile
        ++placed;
        EXPECT_EQ(vcl::height(block), b.fullHeight) << b.section;
        EXPECT_EQ(vcl::top(block), int(i)) << b.section;
        EXPECT_EQ(vcl::left(block), 7) << b.section;
    }
    EXPECT_GE(placed, int(LayoutSections.size()) - 1);
}

// Every third block stands on the saved page, every third at full height on
// another page, the rest collapsed; the file's other lines stay as they were.
TEST_F(PageLayout, EverySectionRoundTripsAndOtherLinesStay)
{
    const QByteArray before = "; made by hand\r\n"
                              "[Foreign]\r\nKeep=me\r\n\r\n"
                              "[Version]\r\nExtra=1\r\nHeight=40\r\n\r\n"
                              "[status]\r\nHEIGHT=1\r\nTop=77\r\nLeft=88\r\n";
    writeFile(path(), before);

    enum Where { OnPage, OtherPage, Collapsed };
    std::vector<Where> where;
    for (size_t i = 0; i < LayoutSections.size(); ++i) {
        VclPanel *block = w.*LayoutSections[i].panel;
        where.push_back(Where(i % 3));
        if (where[i] == OnPage)
            place(block, w.Scroll_Page1, int(i), 2 * int(i) - 30); // a left below zero too
        else if (where[i] == OtherPage)
            place(block, w.Scroll_Page2, 5, 5);
    }
    ASSERT_EQ(w.SaveLayout(path(), w.Scroll_Page1), 0);
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();

    const QByteArray after = readFile(path());
    const IniFile ini(path());
    for (size_t i = 0; i < LayoutSections.size(); ++i) {
        const LayoutBlock &b = LayoutSections[i];
        const QString s = QLatin1String(b.section);
        EXPECT_TRUE(ini.sectionExists(s)) << b.section;
        if (where[i] == OnPage) {
            EXPECT_EQ(ini.readString(s, "Height"), QString::number(storedHeight(b.section, b.fullHeight))) << b.section;
            EXPECT_EQ(ini.readString(s, "Top"), QString::number(i)) << b.section;
            EXPECT_EQ(ini.readString(s, "Left"), QString::number(2 * int(i) - 30)) << b.section;
        } else {
            EXPECT_EQ(ini.readString(s, "Height"), "40") << b.section;
        }
    }
    // Lines the writer does not own, and the stale position of a block that
    // is no longer on the page (Status stands on another page).
    for (const char *line : {"; made by hand\r\n", "[Foreign]\r\nKeep=me\r\n", "Extra=1\r\n", "[status]\r\nHEIGHT=40\r\nTop=77\r\nLeft=88\r\n"})
        EXPECT_TRUE(after.contains(line)) << line;
    EXPECT_EQ(after.count("[Status]") + after.count("[status]"), 1);

    // Read back into collapsed blocks at a known place.
    for (VclPanel *block : AllBlocks(w)) {
        vcl::setHeight(block, 40);
        vcl::setTop(block, 3);
        vcl::setLeft(block, 4);
    }
    ASSERT_EQ(w.LoadLayout(path()), 0);
    for (size_t i = 0; i < LayoutSections.size(); ++i) {
        const VclPanel *block = w.*LayoutSections[i].panel;
        if (where[i] == OnPage) {
            EXPECT_EQ(vcl::height(block), LayoutSections[i].fullHeight) << LayoutSections[i].section;
            EXPECT_EQ(vcl::top(block), int(i));
            EXPECT_EQ(vcl::left(block), 2 * int(i) - 30);
        } else {
            EXPECT_EQ(vcl::height(block), 40) << LayoutSections[i].section;
            EXPECT_EQ(vcl::top(block), 3);
            EXPECT_EQ(vcl::left(block), 4);
        }
    }

    // A second save of the same arrangement changes nothing and leaves no
    // working copy behind.
    for (size_t i = 0; i < LayoutSections.size(); ++i)
        if (where[i] == OtherPage)
            place(w.*LayoutSections[i].panel, w.Scroll_Page2, 5, 5);
    ASSERT_EQ(w.SaveLayout(path(), w.Scroll_Page1), 0);
    EXPECT_EQ(readFile(path()), after);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"MonitorSet0.ZKR"});
}

// Showing a page hides every block and puts the blocks at full height on the
// current page's scroll box; the block without a section keeps its height and
// follows the page once shown, where it covers none of the page's blocks.
TEST_F(PageLayout, ShowingAPagePutsExactlyItsBlocksOnIt)
{
    place(w.Group_Version, w.Scroll_Page1, 10, 20);
    place(w.Group_GetVbus, w.Scroll_Page1, 30, 40);
    writeFile(path("MonitorSet1.ZKR"), "");
    ASSERT_EQ(w.SaveLayout(path("MonitorSet1.ZKR"), w.Scroll_Page1), 0);

    collapseAll(w);
    place(w.Group_Status, w.Scroll_Page3, 0, 0); // shown before, absent from the file
    vcl::setHeight(w.Group_Debug, vcl::tag(w.Group_Debug));
    vcl::setLeft(w.Group_Debug, 600);
    vcl::setTop(w.Group_Debug, 0);
    vcl::setTabIndex(w.PageControl, 1);
    SettingFilePath = path("MonitorSet1.ZKR");
    w.LoadLayoutForCurrentPage();

    std::set<QString> shown;
    for (VclPanel *block : AllBlocks(w)) {
        if (!vcl::visible(block))
            continue;
        shown.insert(block->objectName());
        EXPECT_EQ(block->parentWidget(), w.Scroll_Page2->surface()) << block->objectName().toStdString();
    }
    EXPECT_EQ(shown, (std::set<QString>{"Group_Version", "Group_GetVbus", "Group_Debug"}));
    EXPECT_EQ(vcl::top(w.Group_Version), 10);
    EXPECT_EQ(vcl::left(w.Group_GetVbus), 40);
    EXPECT_FALSE(vcl::visible(w.Group_Status));
    EXPECT_EQ(vcl::height(w.Group_Status), 40);

    // A missing file: the message, and the page stays as it was.
    SettingFilePath = path("MonitorSet2.ZKR");
    w.LoadLayoutForCurrentPage();
    EXPECT_EQ(dialogs.texts(), QStringList{"No Found Setting File2"});
    EXPECT_TRUE(vcl::visible(w.Group_Version));
    EXPECT_FALSE(QFileInfo::exists(path("MonitorSet2.ZKR")));

    // Where a page's file places a block under it, the event log stays off
    // that page, still at its height, and comes back on a page that leaves
    // its place free.
    vcl::setLeft(w.Group_Debug, 25);
    SettingFilePath = path("MonitorSet1.ZKR");
    w.LoadLayoutForCurrentPage();
    EXPECT_FALSE(vcl::visible(w.Group_Debug));
    EXPECT_TRUE(vcl::visible(w.Group_Version));
    EXPECT_EQ(vcl::height(w.Group_Debug), vcl::tag(w.Group_Debug));
    vcl::setLeft(w.Group_Debug, 600);
    w.LoadLayoutForCurrentPage();
    EXPECT_TRUE(vcl::visible(w.Group_Debug));
}

// The full height of the frequency-protection block is taken from the option
// when saving and again when loading; only the same kind of value on both
// sides puts it on the page.
TEST_F(PageLayout, FreqProtectFollowsTheOptionOnBothSides)
{
    struct Case {
        int savedWith, heightOnPage, loadedWith;
        bool onPage;
    };
    const Case cases[] = {
        {0, 440, 0, true}, {3, 540, 3, true}, {3, 540, 0, false}, {0, 440, 3, false},
        {2, 440, 1, true}, {0, 540, 0, false}, // 540 is not its full height under option 0
    };
    for (const Case &c : cases) {
        writeFile(path(), "");
        w.ShowGsFacMode = c.savedWith;
        w.Group_FreqProtection->setParent(w.Scroll_Page1->surface());
        vcl::setTag(w.Group_FreqProtection, c.heightOnPage);
        vcl::setHeight(w.Group_FreqProtection, c.heightOnPage);
        ASSERT_EQ(w.SaveLayout(path(), w.Scroll_Page1), 0);
        w.ShowGsFacMode = c.loadedWith;
        vcl::setHeight(w.Group_FreqProtection, 40);
        ASSERT_EQ(w.LoadLayout(path()), 0);
        EXPECT_EQ(vcl::tag(w.Group_FreqProtection), c.loadedWith == 3 ? 540 : 440);
        EXPECT_EQ(vcl::height(w.Group_FreqProtection) == vcl::tag(w.Group_FreqProtection), c.onPage)
            << "saved " << c.savedWith << " at " << c.heightOnPage << ", loaded " << c.loadedWith;
    }
}

// Hand-made and damaged files: a value that is no whole number reads as 0,
// any height that is not the block's full height leaves it absent, and the
// other sections apply as usual.
TEST_F(PageLayout, DamagedValuesLeaveOnlyTheirOwnBlockOff)
{
    const int dc1 = storedHeight("Input1", 150);
    struct Case {
        const char *name;
        QByteArray file;
        VclPanel *ui::TForm_Main::*block;
        int height, top, left;
    };
    const QByteArray good = "[Input1]\r\nHeight=" + QByteArray::number(dc1) + "\r\nTop=12\r\nLeft=34\r\n";
    const Case cases[] = {
        {"valid", good, &ui::TForm_Main::Group_GetDC1, 150, 12, 34},
        {"names in other case", "[input1]\r\nheight=" + QByteArray::number(dc1) + "\r\nTOP=12\r\nleft=34\r\n",
         &ui::TForm_Main::Group_GetDC1, 150, 12, 34},
        {"height no number", good + "[Input10]\r\nHeight=15x0\r\nTop=1\r\nLeft=1\r\n", &ui::TForm_Main::Group_GetDC10, 40, 9, 9},
        {"other blocks apply beside it", good + "[Input10]\r\nHeight=abc\r\n", &ui::TForm_Main::Group_GetDC1, 150, 12, 34},
        {"code of another section", "[Input2]\r\nHeight=" + QByteArray::number(dc1) + "\r\nTop=1\r\nLeft=1\r\n",
         &ui::TForm_Main::Group_GetDC2, 40, 9, 9},
        {"absent with a stale position", "[Input1]\r\nHeight=40\r\nTop=12\r\nLeft=34\r\n", &ui::TForm_Main::Group_GetDC1, 40, 9, 9},
        {"position no number", "[Input1]\r\nHeight=" + QByteArray::number(dc1) + "\r\nTop=1.5\r\n",
         &ui::TForm_Main::Group_GetDC1, 150, 0, 0},
        {"no section", "[Foreign]\r\nHeight=1\r\n", &ui::TForm_Main::Group_GetDC1, 40, 9, 9},
    };
    for (const Case &c : cases) {
        writeFile(path(), c.file);
        for (VclPanel *block : AllBlocks(w)) {
            vcl::setHeight(block, vcl::tag(block)); // as if on the previous page
            vcl::setTop(block, 9);
            vcl::setLeft(block, 9);
        }
        ASSERT_EQ(w.LoadLayout(path()), 0) << c.name;
        const VclPanel *block = w.*c.block;
        EXPECT_EQ(vcl::height(block), c.height) << c.name;
        EXPECT_EQ(vcl::top(block), c.top) << c.name;
        EXPECT_EQ(vcl::left(block), c.left) << c.name;
        EXPECT_EQ(vcl::height(w.Group_Debug), vcl::tag(w.Group_Debug)) << "a block without a section is left alone";
    }

    // No file: nothing changes.
    vcl::setHeight(w.Group_Version, 350);
    EXPECT_EQ(w.LoadLayout(path("none.ZKR")), 1);
    EXPECT_EQ(vcl::height(w.Group_Version), 350);
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(PageLayout, SavingIntoAMissingFileWritesNothing)
{
    place(w.Group_Version, w.Scroll_Page1, 0, 0);
    EXPECT_EQ(w.SaveLayout(path(), w.Scroll_Page1), 1);
    EXPECT_EQ(dialogs.texts(), QStringList{"No found Setting File"});
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

// A write that fails part way (here the file-size limit, as a full disk
// would) leaves the file byte for byte as it was, and says so.
TEST_F(PageLayout, AKeyThatCannotBeWrittenLeavesTheFileAsItWas)
{
    const QByteArray before = "[Foreign]\r\nKeep=me\r\n";
    writeFile(path(), before);
    for (const LayoutBlock &b : LayoutSections)
        place(w.*b.panel, w.Scroll_Page1, 1, 1);
    int result = 0;
    {
        FileSizeLimit limit(400);
        result = w.SaveLayout(path(), w.Scroll_Page1);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(dialogs.texts(), QStringList{"Unable to write to " + path() + ": File too large"});
    EXPECT_EQ(filesIn(dir.path()), QStringList{"MonitorSet0.ZKR"}) << "no working copy is left behind";
    // The event log and the status bar say it too.
    EXPECT_TRUE(w.List_Event->toPlainText().contains(dialogs.texts().first()));
    EXPECT_EQ(w.StatusBar->panelText(TForm_Main::MessagePanel), dialogs.texts().first());
}

// A kill at any system call of a layout-edit save leaves the file as it was
// or as saved, and once the next start has swept the program folder, no
// temporary file beside it.
TEST_F(PageLayout, AKillAtAnyStepOfASaveLeavesTheOldFileOrTheNewAndTheNextStartNothingElse)
{
    const QString root = dir.filePath("home");
    const QString folder = root + "/MoonGlade";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Save {
        const char *name;
        const char *file;
        QByteArray before;
        std::function<int(const QString &path)> run;
    };
    const Save saves[] = {
        {"page layout", "MonitorSet0.ZKR", "[Foreign]\r\nKeep=me\r\n",
         [this](const QString &p) { return w.SaveLayout(p, w.Scroll_Page1); }},
        {"profile options", "MonitorSet.ZKR", "[Temperature]\r\nLabe21=Case\r\n",
         [this](const QString &p) { return TForm_Main::SaveMonitorSet(&w, p, 1) == 0 && dialogs.texts().isEmpty() ? 0 : 1; }},
    };
    for (const Save &s : saves)
        writeFile(folder + "/" + s.file, s.before);
    for (const LayoutBlock &b : LayoutSections)
        place(w.*b.panel, w.Scroll_Page1, 3, 4);
    static int g_steps = 0, g_kill = 0;
    setSaveStepHook([](const char *) {
        if (++g_steps == g_kill)
            ::raise(SIGKILL);
    });
    for (const Save &s : saves) {
        SCOPED_TRACE(s.name);
        const QString path = folder + "/" + s.file;
        // The save's steps and what it writes, counted in one that runs through.
        g_steps = g_kill = 0;
        ASSERT_EQ(s.run(path), 0);
        const QByteArray after = readFile(path);
        const int steps = g_steps;
        ASSERT_NE(after, s.before);
        ASSERT_GE(steps, 6) << "open, write, fsync, fchmod, close, rename";
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE(k);
            writeFile(path, s.before);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_steps = 0;
                g_kill = k;
                s.run(path);
                ::_exit(3);
            }
            int status = 0;
            pid_t done = 0;
            for (int wait = 0; wait < 2000 && done == 0; ++wait) {
                done = ::waitpid(child, &status, WNOHANG);
                if (done == 0)
                    ::usleep(10000);
            }
            if (done == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "the save hung";
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at step " << k;
            const QByteArray now = readFile(path);
            EXPECT_TRUE(now == s.before || now == after) << now.left(80).toStdString();
            RemoveInterruptedSaves(root);
            EXPECT_EQ(filesIn(folder), QStringList({"MonitorSet.ZKR", "MonitorSet0.ZKR"}));
        }
    }
    setSaveStepHook(nullptr);
}

} // namespace
