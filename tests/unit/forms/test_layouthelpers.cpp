#include "forms/layouthelpers.h"

#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <set>

using namespace pv;

namespace {

// A block panel as the forms build it: its Tag holds its full height.
QWidget *makeBlock(QWidget *page, int fullHeight, int height, int left = 0, int top = 0)
{
    auto *w = new QWidget(page);
    w->setProperty("vclTag", fullHeight);
    w->setGeometry(left, top, 300, height);
    return w;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(LayoutHeightCode, MixesInTheNameSum)
{
    struct Case {
        QString name;
        qint32 sum;
    } cases[] = {
        {"AB", 65 + 66},
        {"Group_Top", 'G' + 'r' + 'o' + 'u' + 'p' + '_' + 'T' + 'o' + 'p'},
        {QString(), 0},
        {QStringLiteral("\u00e9"), qint32(qint8(0xE9))},     // a high byte counts negative
        {QStringLiteral("a\u65e5"), 'a' + '?'},               // outside the code page: '?'
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LayoutNameSum(c.name), c.sum) << c.name.toStdString();
        EXPECT_EQ(LayoutDecodeHeight(200 + LayoutHeightMultiplier * c.sum, c.name), 200);
    }
    EXPECT_EQ(LayoutDecodeHeight(40, "AB"), 40);

    QWidget page, otherPage;
    QWidget *full = makeBlock(&page, 200, 200);
    EXPECT_EQ(LayoutEncodeHeight("AB", full, &page), 200 + 7 * 131);
    EXPECT_EQ(LayoutEncodeHeight("AB", makeBlock(&page, 200, 40), &page), 40);       // collapsed
    EXPECT_EQ(LayoutEncodeHeight("AB", makeBlock(&page, 200, 120), &page), 40);      // not at full height
    EXPECT_EQ(LayoutEncodeHeight("AB", makeBlock(&otherPage, 200, 200), &page), 40); // on another page
    EXPECT_EQ(LayoutEncodeHeight("AB", full, nullptr), 40);

    // A page that is a scroll box holds its blocks on the surface it scrolls.
    QScrollArea box;
    auto *surface = new QWidget;
    box.setWidget(surface);
    EXPECT_EQ(LayoutEncodeHeight("AB", makeBlock(surface, 90, 90), &box), 90 + 7 * 131);
}

class LayoutFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name = "Layout1.ZKR") const { return dir.filePath(name); }
    QTemporaryDir dir;
    QWidget page;
};

// Saving writes exactly the block's keys; every other byte of the file, with
// its comments, blank lines, odd spacing and mixed line ends, stays.
TEST_F(LayoutFile, RoundTripTouchesOnlyTheBlocksKeys)
{
    const QByteArray before =
        "; page layout\r\n"
        "[Group_Uac]\r\n"
        "Height=999\r\n"
        "Top=1\r\n"
        "Left=2\r\n"
        "Note = keep  me \r\n"
        "\r\n"
        "[Group_Other]\n"
        "Height = 40\n"
        "[Group_Collapsed]\r\n"
        "Height=5000\r\n"
        "Top=77\r\n"
        "Left=88\r\n";
    writeAll(path(), before);

    QWidget *uac = makeBlock(&page, 180, 180, 12, 345);
    QWidget *collapsed = makeBlock(&page, 150, 40, 5, 6);
    IniFile ini(path());
    ASSERT_EQ(SaveControlLayout("Group_Uac", uac, &page, ini), 0);
    ASSERT_EQ(SaveControlLayout("Group_Collapsed", collapsed, &page, ini), 0);

    const int code = 180 + LayoutHeightMultiplier * LayoutNameSum("Group_Uac");
    QByteArray expected = before;
    expected.replace("Height=999\r\nTop=1\r\nLeft=2\r\n",
                     "Height=" + QByteArray::number(code) + "\r\nTop=345\r\nLeft=12\r\n");
    // A collapsed block writes its height alone; its old position stays.
    expected.replace("Height=5000\r\n", "Height=40\r\n");
    EXPECT_EQ(readAll(path()), expected);

    // A section the file lacks is added; what was there stays in front.
    QWidget *fresh = makeBlock(&page, 60, 60, 3, 4);
    ASSERT_EQ(SaveControlLayout("Group_New", fresh, &page, ini), 0);
    const QByteArray after = readAll(path());
    EXPECT_TRUE(after.startsWith(expected));

    // Loading puts each block back.
    struct Back {
        const char *section;
        int fullHeight;
        int height, left, top;
    } backs[] = {
        {"Group_Uac", 180, 180, 12, 345},
        {"Group_New", 60, 60, 3, 4},
        {"Group_Collapsed", 150, 40, 9, 9}, // collapsed: the position is not touched
    };
    for (const Back &b : backs) {
        QWidget *w = makeBlock(&page, b.fullHeight, 10, 9, 9);
        ASSERT_EQ(LoadControlLayout(b.section, w, ini), 0);
        EXPECT_EQ(w->height(), b.height) << b.section;
        EXPECT_EQ(w->x(), b.left) << b.section;
        EXPECT_EQ(w->y(), b.top) << b.section;
    }
    EXPECT_EQ(readAll(path()), after); // loading writes nothing
}

// What cannot be the block's full height collapses it, instead of giving it
// a negative or made-up height.
TEST_F(LayoutFile, HeightsThatAreNotTheFullHeightCollapse)
{
    const int elsewhere = 120 + LayoutHeightMultiplier * LayoutNameSum("Group_B");
    writeAll(path(), "[NoHeight]\r\nTop=5\r\nLeft=6\r\n"
                     "[Empty]\r\nHeight=\r\nTop=5\r\nLeft=6\r\n"
                     "[Garbage]\r\nHeight=12a\r\nTop=5\r\nLeft=6\r\n"
                     "[Group_A]\r\nHeight=" + QByteArray::number(elsewhere) + "\r\nTop=5\r\nLeft=6\r\n"
                     "[NoPosition]\r\nHeight=" + QByteArray::number(120 + 7 * LayoutNameSum("NoPosition")) + "\r\n");
    IniFile ini(path());
    struct Case {
        const char *section;
        int height, left, top;
    } cases[] = {
        {"NoHeight", 40, 50, 60},
        {"Empty", 40, 50, 60},
        {"Garbage", 40, 50, 60},
        {"Group_A", 40, 50, 60},   // a code written under another name
        {"Missing", 40, 50, 60},   // no section at all
        {"NoPosition", 120, 0, 0}, // full height, absent keys read as 0
    };
    for (const Case &c : cases) {
        QWidget *w = makeBlock(&page, 120, 120, 50, 60);
        EXPECT_EQ(LoadControlLayout(c.section, w, ini), 0);
        EXPECT_EQ(w->height(), c.height) << c.section;
        EXPECT_EQ(w->x(), c.left) << c.section;
        EXPECT_EQ(w->y(), c.top) << c.section;
    }
}

TEST_F(LayoutFile, UnwritableFileIsReported)
{
    IniFile ini(dir.filePath("no/such/folder/Layout.ZKR"));
    EXPECT_EQ(SaveControlLayout("Group_A", makeBlock(&page, 50, 50), &page, ini), 1);
    EXPECT_EQ(SaveControlLayout("Group_A", makeBlock(&page, 50, 40), &page, ini), 1);
}

TEST(LayoutFolders, ListsFoldersThatHoldAProfileFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    std::array<QString, LayoutFolderSlots> names;
    names.fill("stale");

    ListLayoutFolders(dir.path() + "/", names);
    for (const QString &n : names)
        EXPECT_TRUE(n.isEmpty());

    std::set<QString> profiles;
    for (int i = 0; i < 35; ++i) {
        const QString name = QStringLiteral("Profile%1").arg(i);
        root.mkdir(name);
        writeAll(root.filePath(name + "/MonitorSet.ZKR"), "[Main]\r\n");
        profiles.insert(name);
    }
    root.mkdir("NoProfile");
    root.mkpath("DirNotFile/MonitorSet.ZKR");
    writeAll(root.filePath("plainfile"), "x");
    ListLayoutFolders(dir.path() + "/", names);
    std::set<QString> seen;
    for (const QString &n : names) {
        EXPECT_TRUE(profiles.count(n)) << n.toStdString();
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), size_t(LayoutFolderSlots)); // the first 30 by name, none twice
    EXPECT_EQ(names[0], "Profile0");
    EXPECT_EQ(names[1], "Profile1");
    EXPECT_EQ(names[2], "Profile10");

    // "." qualifies when the folder itself holds the profile file.
    QTemporaryDir single;
    writeAll(QDir(single.path()).filePath("MonitorSet.ZKR"), "");
    ListLayoutFolders(single.path() + "/", names);
    EXPECT_EQ(names[0], ".");
    EXPECT_TRUE(names[1].isEmpty());
}

// The profile box lists the profiles by name, case-insensitively, in
// whatever order the folders were made.
TEST(LayoutFolders, ListsTheProfilesByNameIgnoringCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    for (const char *name : {"gamma", "Monitor", "beta", "alpha", "Delta", "ALPHA", "moonGlade"}) {
        root.mkdir(name);
        writeAll(root.filePath(QString::fromLatin1(name) + "/MonitorSet.ZKR"), "[Main]\r\n");
    }
    std::array<QString, LayoutFolderSlots> names;
    ListLayoutFolders(dir.path() + "/", names);
    const QStringList listed(names.begin(), names.begin() + 7);
    EXPECT_EQ(listed, (QStringList{"ALPHA", "alpha", "beta", "Delta", "gamma", "Monitor", "moonGlade"}));
    EXPECT_TRUE(names[7].isEmpty());
}

TEST(EnsureFolder, CreatesOneLevelAndLeavesWhatExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("DataLog");
    EXPECT_EQ(EnsureFolder(log), 0);
    EXPECT_TRUE(QFileInfo(log).isDir());
    writeAll(log + "/kept.csv", "1,2\r\n");
    EXPECT_EQ(EnsureFolder(log), 0);
    EXPECT_EQ(readAll(log + "/kept.csv"), "1,2\r\n");

    EXPECT_EQ(EnsureFolder(dir.filePath("a/b")), 0); // the parent must exist
    EXPECT_FALSE(QFileInfo(dir.filePath("a")).exists());
    writeAll(dir.filePath("file"), "x");
    EXPECT_EQ(EnsureFolder(dir.filePath("file")), 0); // a file in the way: ignored
    EXPECT_EQ(readAll(dir.filePath("file")), "x");
}
