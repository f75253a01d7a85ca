/*
 * Runs the main window through start-up and close against a program folder, a host and dialogs
 * that the tests control, and compares the window's state and the files on disk with what is
 * expected. Start-up happens in show(), so a test puts the settings file, the profile folders and
 * the dialog answers in place before that call. Known inverters travel from the file's [InvExist]
 * section into the ID and baud tables of ModbusLink, from there into the compact FoundList and the
 * tree, and at close from the tables back to the file. The remaining tests kill a process in the
 * middle of a save, close the window during a running cycle, and select inverters on a window that
 * was never shown.
 */
#include "programfolder.h"
#include "startupworld.h"

#include "app/formmessage.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "platform/host.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using pv::TForm_Main;

// Mixes keys the program owns with a comment line, an extra key and a section it does not know, so
// the same text serves the loading tests and the check that foreign lines survive a save. Each ID
// key holds a baud index, and ID254 lies just outside the stored range of 1 to 253.
const QByteArray kKnownInverters = "; the bus of the test bench\r\n"
                                   "[Search]\r\n"
                                   "StartID=3\r\n"
                                   "EndID=40\r\n"
                                   "HideTab=1\r\n"
                                   "Extra=keep\r\n"
                                   "[Language]\r\n"
                                   "Set=1\r\n"
                                   "[PLC]\r\n"
                                   "IP1=127.0.0.5\r\n"
                                   "IP2=12\r\n"
                                   "IP3=\r\n"
                                   "IP4=7\r\n"
                                   "[Other]\r\n"
                                   "Key = value\r\n"
                                   "[InvExist]\r\n"
                                   "ID3=2\r\n"
                                   "ID7=5\r\n"
                                   "ID12=1\r\n"
                                   "ID254=3\r\n";

// The tabs that must all stay hidden until a profile is chosen, whatever the HideTab flag of the
// file says.
QList<QWidget *> allTabs(const TForm_Main &w)
{
    return {w.TabSheet1, w.TabSheet2, w.TabSheet3, w.TabSheet4, w.TabSheet5,
            w.TabSheet6, w.TabSheet7, w.Tab_Firmware, w.Tab_AutoID};
}

// Returns the items in the order of the box; a caller that expects several profiles sorts them, so
// as not to depend on the order in which folders are listed.
QStringList comboItems(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Every start-up test; no dialog may have had a problem.
struct StartupTest : ::testing::Test, StartupWorld {
    // gtest calls this even after a failed ASSERT, so a problem with the scripted dialogs is
    // reported along with the failure it may have caused.
    void TearDown() override { EXPECT_TRUE(dialogs.problems().isEmpty()) << dialogs.problems().join("; ").toStdString(); }
};

TEST_F(StartupTest, KnownInvertersBecomeListTreeAndFirstSelection)
{
    // Of the four folders made here two must appear as profiles: "AB" fails on its name and
    // "Empty" on its missing options file.
    home.write("profile/PreviousSet.ZKR", kKnownInverters);
    home.makeProfile("Alpha");
    home.makeProfile("Beta");
    home.makeProfile("AB"); // too short a name for the profile box
    home.write("Empty/readme.txt", "no options file");

    TForm_Main w;
    // A title bar and a background image in a container of their own, and
    // a picture on an icon, to see what start-up draws and saves.
    auto *holder = new QWidget(w.Scroll_Page1->surface());
    // The 300 x 300 parent fixes the sizes expected below: a title bar 300 - 1 = 299 wide, and a
    // background of 300 - 2 * 2 = 296 on each side.
    holder->setGeometry(0, 0, 300, 300);
    auto *title = new pv::VclImage(holder);
    auto *background = new pv::VclImage(holder);
    // The tag tells start-up to treat this image as a background; the other image keeps its
    // default tag and becomes the title bar.
    pv::vcl::setTag(background, 2);
    QImage icon(47, 48, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    // One red pixel off the diagonal: if x and y were swapped in the saved pixels, [3][4] would be
    // white and [4][3] red.
    icon.setPixel(3, 4, qRgb(255, 0, 0));
    w.Image_AutoID->setPicture(icon);
    // The dialogs the window owns are windows of their own.
    auto *busy = new pv::TForm_wait(&w);
    auto *result = new pv::TForm_Message(&w);
    pv::vcl::setFontColor(result->Label_Fail, pv::vcl::clRed);

    // All of start-up runs inside this call; everything the test adds to the window has to exist
    // by now.
    w.show();

    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    for (QWidget *tab : allTabs(w))
        EXPECT_FALSE(pv::vcl::tabVisible(tab)) << tab->objectName().toStdString();
    EXPECT_EQ(w.HideTab, 1) << "read, applied only when a profile is chosen";
    EXPECT_EQ(w.Language, 1);
    EXPECT_EQ(w.Label_SelectLanguage->text(), "German");

    // 1 is the resting state, with no cycle running; a running cycle holds it at 0.
    EXPECT_EQ(w.CloseRequested, 1);
    EXPECT_EQ(w.CurrentPage, -1);
    EXPECT_EQ(w.ReclosureTimeRate, 10);
    EXPECT_EQ(std::make_tuple(w.PowerScale, w.IdcScale, w.IacScale, w.VoltageScale, w.EnergyScale),
              std::make_tuple(1, 100, 100, 10, 10));
    EXPECT_EQ(w.AppDir, home.root());
    EXPECT_EQ(pv::SettingFilePath, home.path("profile/PreviousSet.ZKR"));

    // The edits take the texts as they stand.
    EXPECT_EQ(w.Edit_StartID->text(), "3");
    EXPECT_EQ(w.Edit_EndID->text(), "40");
    EXPECT_EQ(w.Edit_PLC_IP1->text(), "127.0.0.5");
    EXPECT_EQ(w.Edit_PLC_IP2->text(), "12");
    EXPECT_EQ(w.Edit_PLC_IP3->text(), "");
    EXPECT_EQ(w.Edit_PLC_IP4->text(), "7");

    // Known inverters: 3, 7 and 12 with their baud indices; 254 is not kept.
    ASSERT_EQ(w.FoundList.count, 3);
    // The arrays are compared only up to the count just checked, and ids[i] belongs to bauds[i].
    EXPECT_EQ(std::vector<int>(w.FoundList.ids.begin(), w.FoundList.ids.begin() + 3), (std::vector<int>{3, 7, 12}));
    EXPECT_EQ(std::vector<int>(w.FoundList.bauds.begin(), w.FoundList.bauds.begin() + 3),
              (std::vector<int>{2, 5, 1}));
    // ID 254 has to be absent from the link's own tables too, not just from the compact list, as
    // the save at close works from those tables.
    EXPECT_EQ(w.ModbusLink.InvIdList[254], 0);
    EXPECT_EQ(w.ModbusLink.InvExist[254], 0);
    EXPECT_EQ(w.ModbusLink.SlaveId, 3) << "the first known inverter is selected, not broadcast slave 0";

    // An ASSERT, because the root item is dereferenced right below.
    ASSERT_EQ(w.TreeView->topLevelItemCount(), 1);
    QTreeWidgetItem *root = w.TreeView->topLevelItem(0);
    EXPECT_EQ(root, w.TreeRoot);
    EXPECT_EQ(root->text(0), "Inverters");
    EXPECT_EQ(TForm_Main::TreeNodeImage(root), TForm_Main::TreeImageRoot);
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 3);
    const char *captions[] = {"ID:003", "ID:007", "ID:012"};
    // Captions pad the ID to three digits, and the selected picture goes to the first child alone,
    // matching the SlaveId of 3 above.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(root->child(i)->text(0), captions[i]);
        EXPECT_EQ(TForm_Main::TreeNodeImage(root->child(i)),
                  i == 0 ? TForm_Main::TreeImageSelected : TForm_Main::TreeImageInverter);
    }

    QStringList profiles = comboItems(w.Combo_SelectMode);
    profiles.sort();
    EXPECT_EQ(profiles, (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(pv::vcl::itemIndex(w.Combo_SelectMode), -1) << "no profile is chosen at start-up";

    // Blocks collapsed, the PV-array blocks at their start-up widths.
    EXPECT_FALSE(pv::vcl::visible(w.Group_PVArrayWiring));
    EXPECT_EQ(w.Group_PVArrayWiring->height(), 40);
    EXPECT_FALSE(pv::vcl::visible(w.Group_PVArrayDisplay));
    EXPECT_EQ(w.Group_PVArrayWiring->width(), 260);
    EXPECT_EQ(w.Label_PvArrayTitle->width(), 260);
    EXPECT_EQ(w.Group_PVArrayDisplay->width(), 250);
    EXPECT_EQ(w.Label_PvArrayDisplay->width(), 250);

    // Title bar: 30 rows across the parent less one pixel, fading by 2 a row.
    EXPECT_EQ(title->geometry(), QRect(0, 0, 299, 30));
    EXPECT_EQ(QColor(title->canvas().pixel(10, 0)), QColor(200, 250, 255));
    // Row 29 has faded by 2 * 29 = 58: red 200 - 58 = 142, green 250 - 58 = 192, while blue stays
    // at 255.
    EXPECT_EQ(QColor(title->canvas().pixel(298, 29)), QColor(142, 192, 255));
    // Background: inset by 2, fading by 1 a row, wrapping as a byte does.
    EXPECT_EQ(background->geometry(), QRect(2, 2, 296, 296));
    EXPECT_EQ(QColor(background->canvas().pixel(0, 0)), QColor(200, 250, 255));
    // At row 250 red is 200 - 250 = -50, which wraps to 206, and green has just reached 0; five
    // rows further on green has wrapped as well, to 251.
    EXPECT_EQ(QColor(background->canvas().pixel(5, 250)), QColor(206, 0, 255));
    EXPECT_EQ(QColor(background->canvas().pixel(5, 255)), QColor(201, 251, 255));
    // Icons keep their own size; their pixels are saved for the hover effect.
    EXPECT_EQ(w.Image_AutoID->size(), QSize(47, 48));
    EXPECT_EQ(w.AutoIdHoverPixels[3][4], qRgb(255, 0, 0));
    EXPECT_EQ(w.AutoIdHoverPixels[4][3], qRgb(255, 255, 255));
    // This image has no background tag either, so a sweep that did not stop at the dialogs would
    // have resized it to a title bar.
    EXPECT_EQ(busy->Image_Wait1->geometry(), QRect(20, 20, 257, 265)) << "no title bar drawn into a dialog";
    EXPECT_EQ(result->Image_Pass->geometry(), QRect(0, 0, 536, 216));
    EXPECT_EQ(result->Label_Fail->text(), "") << "selecting an inverter marks this window's labels only";
}

TEST_F(StartupTest, DomainLabelShowsTheMakerDomainOnlyInsideIt)
{
    // The file has a language but no [InvExist] section, which is why the tree below has a root
    // without children.
    home.write("profile/PreviousSet.ZKR", "[Language]\r\nSet=0\r\n");
    struct Case {
        std::optional<QString> domain;
        QString label;
    };
    // A host inside the domain shows the domain without the host's own part, so "lab." is dropped;
    // a foreign domain and a host with none both leave the label empty.
    const Case cases[] = {
        {QString("lab.pvmaker.example"), "pvmaker.example"},
        {QString("elsewhere.example"), ""},
        {std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain.value_or("(none)").toStdString());
        // Set before the window is made, with a new window for each case, as the label is filled
        // during start-up.
        fakeHost.domain = c.domain;
        TForm_Main w;
        w.show();
        EXPECT_EQ(w.Label_DomainName->text(), c.label);
        EXPECT_EQ(w.Label_SelectLanguage->text(), "English") << "language 0 translates nothing";
        EXPECT_EQ(w.TreeRoot->childCount(), 0);
    }
}

TEST_F(StartupTest, ClosingWritesBackEveryKeyAndLeavesOtherLines)
{
    // The window lives in an inner block, so that it is closed and destroyed before the file is
    // read back.
    home.write("profile/PreviousSet.ZKR", kKnownInverters);
    {
        TForm_Main w;
        w.show();
        w.Edit_StartID->setText("5");
        w.Edit_PLC_IP3->setText("9");
        w.Language = 2;
        // Only the ID table is cleared; the baud index 5 is still in InvExist[7]. The 0 expected
        // in the file shows that the ID table decides whether an inverter counts as known.
        w.ModbusLink.InvIdList[7] = 0; // cleared by a scan: forgotten
        w.ModbusLink.InvIdList[20] = 20;
        w.ModbusLink.InvExist[20] = 4;
        w.ModbusLink.InvIdList[254] = 254; // never stored
        w.ModbusLink.InvExist[254] = 1;
        // Changed in memory only: the file must still say HideTab=1 afterwards.
        w.HideTab = 0;
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.CloseRequested, 1);
    }

    const pv::IniFile ini(home.path("profile/PreviousSet.ZKR"));
    EXPECT_EQ(ini.readString("Language", "Set"), "2");
    EXPECT_EQ(ini.readString("Search", "StartID"), "5");
    EXPECT_EQ(ini.readString("Search", "EndID"), "40");
    EXPECT_EQ(ini.readString("PLC", "IP1"), "127.0.0.5");
    EXPECT_EQ(ini.readString("PLC", "IP3"), "9");
    // The save writes a key for each ID from 1 to 253, not just for the known ones, so an inverter
    // that was dropped gets an explicit 0 over its old entry.
    for (int id = 1; id <= 253; ++id) {
        const int expected = id == 3 ? 2 : id == 12 ? 1 : id == 20 ? 4 : 0;
        ASSERT_TRUE(ini.valueExists("InvExist", QString("ID%1").arg(id))) << id;
        EXPECT_EQ(ini.readString("InvExist", QString("ID%1").arg(id)), QString::number(expected)) << id;
    }

    // Lines the program does not own are as they were, in their order:
    // the hidden-tabs flag above all, which is never written.
    const QByteArray after = home.read("profile/PreviousSet.ZKR");
    const QByteArray untouched[] = {"; the bus of the test bench\r\n", "HideTab=1\r\n", "Extra=keep\r\n",
                                    "[Other]\r\nKey = value\r\n", "ID254=3\r\n"};
    // Each search starts where the last line was found, so a line that has moved ahead of its
    // predecessor is not found, and the result of -1 fails the check.
    qsizetype at = 0;
    for (const QByteArray &line : untouched) {
        const qsizetype found = after.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString();
        at = std::max(at, found);
    }
    EXPECT_FALSE(after.contains("ID0=")) << "IDs outside 1..253 are not written";
    EXPECT_FALSE(after.contains("ID255="));
}

// A kill at any moment of the save at close leaves the file as it was or
// with every change, never some keys old and some new: each child saves two
// window states in turn until it is killed at a moment of its own.
TEST_F(StartupTest, AKillDuringTheCloseSaveLeavesTheOldFileOrTheNewOne)
{
    home.write("profile/PreviousSet.ZKR", kKnownInverters);
    const QString path = home.path("profile/PreviousSet.ZKR");
    TForm_Main w;
    // Gives all 253 IDs the same baud index. A complete save therefore holds a single distinct
    // value, and a file mixed from two saves shows at least two.
    auto state = [&w](int baud) {
        for (int id = 1; id <= 253; ++id) {
            w.ModbusLink.InvIdList[id] = uint8_t(id);
            w.ModbusLink.InvExist[id] = baud;
        }
    };
    // Saved once before the first fork, so that the old file is uniform too and a kill before a
    // replacement also leaves one value. A result of 0 means success.
    state(1);
    ASSERT_EQ(TForm_Main::SavePreviousSet(&w, path), 0);
    // A fixed seed gives the same series of delays in each run, although the moment a kill lands
    // still depends on the machine.
    std::mt19937 random(7);
    // The inode number tells whether the file was replaced: a new file moved over the old name has
    // another number, whereas writing in place would keep it. A failed stat gives 0.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (int k = 0; k < 12; ++k) {
        const ino_t before = inode();
        // The child works on its own copy of the window, so what it sets in the tables does not
        // reach the parent; the two share only the file on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 3 - baud switches between 2 and 1, so consecutive saves always differ. The loop has
            // no exit, which keeps the child from running the rest of the test or the destructors;
            // SIGKILL ends it.
            for (int baud = 2;; baud = 3 - baud) {
                state(baud);
                TForm_Main::SavePreviousSet(&w, path);
            }
        }
        // Once the child has replaced the file, however slow the machine,
        // the kill comes at a moment of its own within the saves that follow.
        QElapsedTimer waited;
        waited.start();
        // Polls for the first replacement and gives up after ten seconds, so a child that cannot
        // save makes the test fail instead of hanging it.
        while (inode() == before && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Noted before the kill but asserted after the child has been reaped, so that a failure
        // leaves no process behind.
        const bool replaced = inode() != before;
        // Up to 30 ms more, to spread the kills over different points of the saves.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(replaced) << "kill " << k << ": the child never saved";
        const pv::IniFile ini(path);
        // A set keeps distinct values only; a missing key would add the empty text and count as a
        // second one.
        QSet<QString> bauds;
        for (int id = 1; id <= 253; ++id)
            bauds.insert(ini.readString("InvExist", QString("ID%1").arg(id)));
        EXPECT_EQ(bauds.size(), 1) << "kill " << k << ": keys of two saves, " << bauds.size() << " rates";
        EXPECT_EQ(ini.readString("Search", "HideTab"), "1") << "the lines the console does not own";
    }
}

TEST_F(StartupTest, MissingFileAndCancelledPromptLeaveABareWindowAndWriteNothing)
{
    home.makeProfile("Alpha");
    // Taken before the window exists and compared at the end, so any file created by start-up or
    // by the close would show.
    const auto before = home.snapshot();
    dialogs.cancel();
    {
        TForm_Main w;
        w.show();

        // Checked with ASSERT, since the entries are indexed below: first the message about the
        // missing file, then the folder prompt.
        ASSERT_EQ(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[0].kind, pv::ShownDialog::Kind::Message);
        EXPECT_EQ(dialogs.shown()[0].text, "No Config File :" + home.path("profile/PreviousSet.ZKR"));
        EXPECT_EQ(dialogs.shown()[1].kind, pv::ShownDialog::Kind::Folder);
        EXPECT_EQ(dialogs.shown()[1].caption, "Please Select a LYR Folder");
        // The program folder the console looked in, not the working folder.
        EXPECT_EQ(dialogs.shown()[1].initial, home.root());

        for (QWidget *tab : allTabs(w))
            EXPECT_FALSE(pv::vcl::tabVisible(tab));
        EXPECT_EQ(w.TreeView->topLevelItemCount(), 0);
        // The root is not created on this path, so code that uses TreeRoot has to allow for null
        // after a cancelled start-up.
        EXPECT_EQ(w.TreeRoot, nullptr);
        // "Alpha" exists in the program folder, but start-up ends before the profile box is
        // filled.
        EXPECT_EQ(w.Combo_SelectMode->count(), 0);
        EXPECT_EQ(w.CloseRequested, 1);
        w.close();
    }
    EXPECT_EQ(home.snapshot(), before) << "closing tried to save and created nothing";
    EXPECT_EQ(dialogs.shown().size(), 2u) << "closing reports nothing";
}

TEST_F(StartupTest, ChosenFolderTakesThePlaceOfTheProgramFolder)
{
    QTemporaryDir other;
    // The expected AppDir ends in a slash, while the path given to the dialog below has none;
    // start-up has to add it.
    const QString otherRoot = other.path() + '/';
    QDir().mkpath(otherRoot + "profile");
    {
        // The inner block closes the file, and with that flushes it, before the window reads it.
        QFile f(otherRoot + "profile/PreviousSet.ZKR");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Language]\r\nSet=2\r\n[InvExist]\r\nID9=3\r\n");
    }
    QDir().mkpath(otherRoot + "Gamma");
    // Opening for writing is enough to create an empty options file, and its presence is what
    // makes "Gamma" a profile.
    QFile(otherRoot + "Gamma/MonitorSet.ZKR").open(QIODevice::WriteOnly);
    home.makeProfile("Alpha");

    dialogs.answerPath(other.path());
    {
        TForm_Main w;
        w.show();
        EXPECT_EQ(w.AppDir, otherRoot);
        EXPECT_EQ(w.Language, 2);
        EXPECT_EQ(w.Label_SelectLanguage->text(), "French");
        ASSERT_EQ(w.TreeRoot->childCount(), 1);
        EXPECT_EQ(w.TreeRoot->child(0)->text(0), "ID:009");
        // "Alpha" in the program folder is not listed: the chosen folder replaces the old one and
        // is not merged with it.
        EXPECT_EQ(comboItems(w.Combo_SelectMode), QStringList{"Gamma"});
        w.Edit_EndID->setText("64");
        w.close();
    }
    // The save at close follows the chosen folder as well, and no settings file appears in the
    // program folder.
    EXPECT_EQ(pv::IniFile(otherRoot + "profile/PreviousSet.ZKR").readString("Search", "EndID"), "64");
    EXPECT_FALSE(home.exists("profile/PreviousSet.ZKR"));
}

TEST_F(StartupTest, ChosenFolderWithoutTheFileEndsStartUpWithoutASecondMessage)
{
    QTemporaryDir other;
    home.makeProfile("Alpha");
    dialogs.answerPath(other.path());
    TForm_Main w;
    w.show();
    // One message, naming the original path, and one prompt. The chosen folder has no settings
    // file either, but that is neither reported nor answered with another prompt.
    EXPECT_EQ(dialogs.texts(), (QStringList{"No Config File :" + home.path("profile/PreviousSet.ZKR"),
                                            "Please Select a LYR Folder"}));
    EXPECT_EQ(w.TreeView->topLevelItemCount(), 0);
    EXPECT_EQ(w.Combo_SelectMode->count(), 0);
    w.close();
    EXPECT_TRUE(QDir(other.path()).isEmpty()) << "nothing created in the chosen folder";
}

TEST_F(StartupTest, CorruptFilesStartCleanlyWithSafeValues)
{
    struct Case {
        const char *what;
        QByteArray file;
        int language;
        int hideTab;
        std::vector<int> ids;
    };
    // In the second case only ID8 survives: "fast" is no number, 9 and -3 are no usable baud
    // indices, and 300 and -4 are no valid IDs. "1x" reads as 0 rather than 1, so a number
    // followed by other text does not count. A language outside 0 to 2 falls back to 0, whereas a
    // HideTab of 2 is kept.
    const Case cases[] = {
        {"garbage without a NUL byte", QByteArray("\xff\xfe[[[==\n\x01\r\n=\r\n[\r\n", 17), 0, 0, {}},
        {"non-numeric values",
         "[Language]\nSet=abc\n[Search]\nHideTab=1x\nStartID=one\n[InvExist]\nID5=fast\nID6=9\nID7=-3\nID8=2\n"
         "ID300=1\nID-4=1\n",
         0, 0, {8}},
        {"language above the three", "[Language]\r\nSet=7\r\n", 0, 0, {}},
        {"negative language", "[Language]\r\nSet=-1\r\n[Search]\r\nHideTab=2\r\n", 0, 2, {}},
        {"only a language", "[Language]\r\nSet=1\r\n", 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        home.write("profile/PreviousSet.ZKR", c.file);
        TForm_Main w;
        w.show();
        EXPECT_TRUE(dialogs.shown().empty());
        EXPECT_EQ(w.Language, c.language);
        EXPECT_EQ(w.HideTab, c.hideTab);
        // Both counts are asserted, because the loop below reads as many entries of the list as
        // the case names.
        ASSERT_EQ(w.FoundList.count, int(c.ids.size()));
        ASSERT_EQ(w.TreeRoot->childCount(), int(c.ids.size()));
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(w.FoundList.ids[i], c.ids[i]);
        // Looks at the whole table, not just the kept IDs, so a rejected negative such as the -3
        // of ID7 cannot stay behind in it.
        for (int id = 1; id <= 253; ++id)
            EXPECT_GE(w.ModbusLink.InvExist[id], 0);
        EXPECT_EQ(w.Edit_PLC_IP1->text(), "") << "a missing key reads as the empty text";
    }
}

TEST_F(StartupTest, CloseDuringACycleWaitsUntilTheCycleHasReturned)
{
    home.write("profile/PreviousSet.ZKR", kKnownInverters);
    TForm_Main w;
    w.show();
    w.CloseRequested = 0; // as a running cycle has it
    // Differs from the 1 in the file, so the file itself shows whether the save at close has run.
    w.Language = 2;
    {
        TForm_Main::CycleScope outer(w);
        {
            // Nested scopes have to be counted: the end of the inner one must not let the close
            // through while the outer one is open.
            TForm_Main::CycleScope inner(w); // re-entered from a profile choice
            // With a cycle open this only records the request: CloseRequested becomes 1, but the
            // window stays visible and nothing is saved.
            w.close();
            EXPECT_EQ(w.CloseRequested, 1) << "the close stops the cycle";
            EXPECT_TRUE(w.isVisible());
        }
        // Gives a postponed close the chance to run, so that the window staying visible really
        // means it is still held back.
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.isVisible()) << "the outer cycle still runs";
        EXPECT_EQ(pv::IniFile(home.path("profile/PreviousSet.ZKR")).readString("Language", "Set"), "1");
    }
    // The last scope has ended; handling the events now lets the postponed close finish, and the
    // new language reaches the file.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(pv::IniFile(home.path("profile/PreviousSet.ZKR")).readString("Language", "Set"), "2");
}

TEST_F(StartupTest, SelectingTheFirstInverterSetsItsBaudOnTheSerialTransportsOnly)
{
    // Never shown, so start-up does not run: there is no settings file to read and the inverter
    // tables start out empty.
    TForm_Main w;
    QLabel *pending = w.Label_PvArrayTitle;
    QLabel *fresh = w.Label_PvArrayDisplay;
    // The two colours stand for the two states of a value: red is still pending, blue has been
    // read.
    pv::vcl::setFontColor(pending, pv::vcl::clRed);
    pv::vcl::setFontColor(fresh, pv::vcl::clBlue);
    fresh->setText("230.0");

    // With an empty list the call returns before it touches the labels, so the red one keeps its
    // text.
    w.ExeSelectInv(0);
    EXPECT_EQ(w.ModbusLink.SlaveId, 0) << "an empty list selects nothing";
    EXPECT_EQ(pending->text(), "PV Array Wiring");

    w.ModbusLink.InvIdList[9] = 9;
    w.ModbusLink.InvExist[9] = 3;
    w.ModbusLink.InvIdList[20] = 20;
    w.ModbusLink.InvExist[20] = 5;
    // ExeSelectInv takes a position in this compact list, not an ID, so the list has to be rebuilt
    // after the tables change. Here position 0 is ID 9 and position 1 is ID 20.
    pv::CompactIdTable(w.FoundList, w.ModbusLink.InvIdList, w.ModbusLink.InvExist);

    // The access point and the bridge keep their own address.
    struct Case {
        int mode;
        int slave;
        int baud;
    };
    // On the serial and logger modes position 0 selects slave 9, and its baud index 3 becomes
    // 38400. On the other two the address stays at 255 and the baud rate is not touched.
    for (const Case c : {Case{pv::Modbus::ModeWifi, 255, 0}, Case{pv::Modbus::ModeBridge, 255, 0},
                         Case{pv::Modbus::ModeSerial, 9, 38400}, Case{pv::Modbus::ModeLogger, 9, 38400}}) {
        SCOPED_TRACE(c.mode);
        // Baud rate, status panel and address are reset for each case, so a value set by one mode
        // cannot pass as the result of the next.
        w.ModbusLink.Comm.Baud = 0;
        w.StatusBar->setPanelText(1, "");
        w.ModbusLink.ConnMode = c.mode;
        w.ModbusLink.SlaveId = 255;
        w.ExeSelectInv(0);
        EXPECT_EQ(w.ModbusLink.SlaveId, c.slave);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, c.baud);
        EXPECT_EQ(w.StatusBar->panelText(1), c.baud ? QString::number(c.baud) : QString());
    }
    EXPECT_EQ(pending->text(), "??");
    EXPECT_EQ(pv::vcl::fontColor(pending), pv::vcl::clBlue);
    EXPECT_EQ(fresh->text(), "230.0") << "fresh values stay";

    // The list holds positions 0 and 1, so 2 is the first one past its end; both calls leave the
    // selection at 9.
    w.ExeSelectInv(2); // past the list
    w.ExeSelectInv(-1);
    EXPECT_EQ(w.ModbusLink.SlaveId, 9);
}

} // namespace
