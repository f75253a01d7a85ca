// The description parser's checks: each is what fails the build when a
// description is wrong, since the generator runs this same parser.
#include "forms/formdesc.h"
#include "forms/ui_main.h"
#include "forms/ui_message.h"
#include "forms/ui_plc.h"
#include "forms/ui_wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kWindow = QStringLiteral("Window TForm_T \"T\" 400x300\n"
                                       "  PageControl PageControl align=client\n"
                                       "    TabSheet TabSheet1 \"Main\"\n"
                                       "      ScrollBox Scroll_Page1 align=client\n"
                                       "  Panel Panel_Top @0,0 100x20\n"
                                       "    Label Label_Top \"top\" @2,2\n");

// Parses the window first and the block as a second file. Line numbers in errors count from 1
// within block.form, not across both texts.
pv::FormDesc parseWithBlock(const QString &block)
{
    return pv::parseForm({{"window.form", kWindow}, {"block.form", block}});
}

TEST(FormDesc, SoundDescriptionParsesInCreationOrder)
{
    // The block comes first in the list and stands in a panel of a block
    // described after it: creation order still puts every parent first.
    const pv::FormDesc d = pv::parseForm({
        {"inner.form", "Label Label_Inner \"x\" in=Panel_Outer @1,1\n"},
        {"window.form", kWindow},
        {"outer.form", "Panel Panel_Outer in=Scroll_Page1 @0,0 50x50 tag=50\n"},
    });
    // An assertion that stops the test, since the lines below read controls by position and an
    // unsound result may not have them.
    ASSERT_TRUE(d.ok()) << d.errors.join('\n').toStdString();
    EXPECT_EQ(d.controls.first().name, "TForm_T");
    // Control 0 is the window itself, so the check starts at 1. A parent is an index into the same
    // list; as long as it is smaller than the child's own, a builder can go through the list once
    // and find every parent already made.
    for (int i = 1; i < d.controls.size(); ++i)
        EXPECT_LT(d.controls[i].parent, i) << d.controls[i].name.toStdString();
    const int outer = d.indexOf("Panel_Outer");
    const int inner = d.indexOf("Label_Inner");
    // indexOf gives -1 for an unknown name, which must not be used as an index.
    ASSERT_GE(outer, 0);
    ASSERT_GE(inner, 0);
    EXPECT_EQ(d.controls[inner].parent, outer);
    EXPECT_EQ(d.controls[outer].parent, d.indexOf("Scroll_Page1"));
    EXPECT_EQ(d.controls[outer].tag, 50);
    EXPECT_EQ(d.controls[inner].file, "inner.form");
}

TEST(FormDesc, FaultsAreReportedWithFileAndLine)
{
    struct Case {
        const char *block;
        const char *message; // expected in the error
    };
    const Case cases[] = {
        {"Panel Panel_B in=Scroll_Page1\n  Lable Label_X \"x\"\n", "block.form:2: unknown control kind Lable"},
        {"Panel Panel_B in=Scroll_Paeg1\n", "block.form:1: in=Scroll_Paeg1 names no control"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_Top \"again\"\n",
         "block.form:2: Label_Top is described twice (first at window.form:6)"},
        {"Panel Panel_B @0,0\n", "block.form:1: Panel_B stands at the top of its file"},
        {"Panel Panel_B in=Label_Top\n", "in=Label_Top: a Label holds no controls"},
        {"Edit Edit_B in=PageControl\n", "a PageControl holds only TabSheets"},
        {"TabSheet TabSheet9 \"x\" in=Scroll_Page1\n", "a TabSheet stands only in a PageControl"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_A \"a\"\n    Label Label_C \"c\"\n",
         "block.form:3: a Label holds no controls"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_A checked\n", "unknown attribute checked for a Label"},
        {"Panel Panel_B in=Scroll_Page1\n  Edit Edit_A centre\n", "unknown attribute centre for an Edit"},
        {"Panel Panel_B in=Scroll_Page1\n  Edit Edit_A items=[a]\n", "an Edit takes no items="},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_A color=clBlu\n", "bad value for color"},
        {"Panel Panel_B in=Scroll_Page1\n  row Label Label_A\n", "row in Panel_B, which gives no cols="},
        {"Panel Panel_B in=Scroll_Page1 cols=[50]\n  row Label Label_A | Label Label_C\n",
         "row has more cells than Panel_B has columns"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_A \"open\n", "block.form:2: text without closing quote"},
        {"Panel Panel_B in=Scroll_Page1\n  Combo Combo_A items=[a, b\n", "block.form:2: list without closing ]"},
        {"Panel Panel_B in=Scroll_Page1\n\tLabel Label_A\n", "block.form:2: indent with spaces, not tabs"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label-A\n", "Label-A is no valid control name"},
        {"Panel Panel_B in=Scroll_Page1\n  Label setupUi\n", "setupUi is reserved"},
        {"Window TForm_Other \"x\"\n", "a second Window TForm_Other"},
        {"Panel Panel_B in=Scroll_Page1\n  Chart Chart_A items=[S1, S2] rgb=[0xFF0000]\n",
         "Chart_A names 2 series but gives 1 colours"},
        {"Panel Panel_B in=Scroll_Page1\n  Chart Chart_A items=[S1] rgb=[red]\n", "bad value for rgb"},
        {"Panel Panel_B in=Scroll_Page1\n  Label Label_A rgb=[0xFF0000]\n", "a Label takes no rgb="},
    };
    for (const Case &c : cases) {
        // Names the block in a failure, since all cases share the same expectations.
        SCOPED_TRACE(c.block);
        const pv::FormDesc d = parseWithBlock(QString::fromUtf8(c.block));
        EXPECT_FALSE(d.ok());
        // Looks for the message within all errors joined, so further errors that follow from the
        // same fault do not break a case.
        EXPECT_TRUE(d.errors.join('\n').contains(QString::fromUtf8(c.message)))
            << "errors: " << d.errors.join(" / ").toStdString();
    }
}

TEST(FormDesc, ChildrenOfAFailedLineAreSkippedNotMisplaced)
{
    const pv::FormDesc d = parseWithBlock("Panel Panel_B in=Scroll_Page1\n"
                                          "  Grop Group_X \"x\"\n"
                                          "    Label Label_InGroup \"a\"\n"
                                          "  Label Label_InPanel \"b\"\n");
    // Exactly one error: the misspelt Grop is reported, while the label below it is dropped
    // silently instead of adding a second message about a missing parent.
    ASSERT_EQ(d.errors.size(), 1) << d.errors.join('\n').toStdString();
    EXPECT_EQ(d.indexOf("Label_InGroup"), -1);
    // Back at the indent of the failed line, the next label belongs to Panel_B again. Skipping
    // ends there and does not swallow the rest of the block.
    EXPECT_EQ(d.controls[d.indexOf("Label_InPanel")].parent, d.indexOf("Panel_B"));
}

// What start-up builds from: the descriptions compiled into the program,
// control for control and field for field the same as the text files parse
// to today, for every window the program has.
TEST(FormDesc, CompiledDescriptionsAreTheParsedFiles)
{
    struct Window {
        const char *folder;
        // description is a static function of the generated class, so the compiled form can be
        // read without creating a window.
        pv::FormDesc (*compiled)();
    };
    const Window windows[] = {{"main", &pv::ui::TForm_Main::description},
                              {"message", &pv::ui::TForm_Message::description},
                              {"wait", &pv::ui::TForm_wait::description},
                              {"plc", &pv::ui::TForm_PLC::description}};
    // Reads the .form files from the source tree, so the test needs that tree in place when it
    // runs.
    const QDir root(QStringLiteral(PVCONSOLE_SOURCE_DIR));
    for (const Window &window : windows) {
        SCOPED_TRACE(window.folder);
        // In the build's order: every .form below the folder, sorted by path.
        QStringList paths;
        QDirIterator it(root.filePath(QStringLiteral("src/forms/") + window.folder), {"*.form"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        // QDirIterator promises no order, and the order of the files affects the order of the
        // controls. Unsorted, equal descriptions could fail the comparison by position.
        paths.sort();
        QList<pv::FormSourceFile> files;
        for (const QString &path : paths) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Controls remember the file they came from, so the path is given relative to the
            // source root; an absolute one would differ between build folders.
            files.append({root.relativeFilePath(path), QString::fromUtf8(f.readAll())});
        }
        const pv::FormDesc parsed = pv::parseForm(files);
        const pv::FormDesc compiled = window.compiled();
        ASSERT_TRUE(parsed.ok()) << parsed.errors.join(u'\n').toStdString();
        ASSERT_TRUE(compiled.ok()) << compiled.errors.join(u'\n').toStdString();
        // Must hold before the loop, which uses positions of the parsed list to index the compiled
        // one.
        ASSERT_EQ(compiled.controls.size(), parsed.controls.size());
        for (qsizetype i = 0; i < parsed.controls.size(); ++i) {
            const pv::ControlDesc &c = parsed.controls[i];
            EXPECT_EQ(compiled.controls[i], c) << c.file.toStdString() << ":" << c.line << " " << c.name.toStdString();
            // The compiled form must also find a control by name at the same position, not just
            // list it.
            EXPECT_EQ(compiled.indexOf(c.name), i);
        }
    }
}

TEST(FormDesc, DamagedCompiledDataIsRefusedWhole)
{
    // The undamaged bytes are loaded first, so a refusal below comes from the damage and not from
    // data that never loaded.
    const QByteArray good = pv::compileForm(pv::parseForm({{"window.form", kWindow}}));
    ASSERT_TRUE(pv::loadCompiledForm(good).ok());
    QByteArray otherBuild = good;
    // One byte changed and everything else intact: content that would otherwise load is refused
    // for its version alone.
    otherBuild[4] = char(otherBuild[4] + 1); // the format's version
    // In turn: cut off in the middle, another version, no bytes at all, and four bytes with
    // nothing after them.
    const QList<QByteArray> cases = {good.left(good.size() / 2), otherBuild, QByteArray(), QByteArray("PVFD")};
    for (const QByteArray &bytes : cases) {
        const pv::FormDesc d = pv::loadCompiledForm(bytes);
        EXPECT_FALSE(d.ok());
        // Nothing partial comes through: even with half of the data present, the controls from
        // that half are not handed on.
        EXPECT_TRUE(d.controls.isEmpty());
        EXPECT_FALSE(d.errors.isEmpty());
    }
}

TEST(FormDesc, GeneratorFailsTheBuildOnAMisspeltName)
{
    // The build runs pvformgen on every window's files; a description whose
    // block names a container that does not exist must stop it.
    const QString tool = QStringLiteral(PVCONSOLE_BINARY_DIR "/src/forms/pvformgen");
    // The tool must be built before this test runs; without it the test fails rather than being
    // skipped.
    ASSERT_TRUE(QFile::exists(tool));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Opening with WriteOnly empties an existing file, which lets the second call replace
    // block.form. The file closes when the lambda returns, so the text is on disk before the
    // generator starts.
    auto write = [&](const QString &name, const QString &text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    write("window.form", kWindow);
    write("block.form", "Panel Panel_B in=Scroll_Pgae1 @0,0 10x10\n");

    QProcess gen;
    // Arguments go as a list without a shell, so a temporary path with spaces needs no quoting.
    gen.start(tool, {"--name", "t", "--out", dir.filePath("out"), "--root", dir.path(), dir.filePath("window.form"),
                     dir.filePath("block.form")});
    // False when the tool never started or is still running after ten seconds; the exit code would
    // mean nothing then.
    ASSERT_TRUE(gen.waitForFinished(10000));
    EXPECT_NE(gen.exitCode(), 0);
    // The message goes to standard error in the parser's own wording, with file and line.
    EXPECT_TRUE(gen.readAllStandardError().contains("block.form:1: in=Scroll_Pgae1 names no control"));
    // A failed run leaves no header behind that a later build step could take for a good one.
    EXPECT_FALSE(QFile::exists(dir.filePath("out/ui_t.h")));

    // Corrected, it writes the header with the typed member.
    write("block.form", "Panel Panel_B in=Scroll_Page1 @0,0 10x10\n");
    // The same QProcess can be started again because its first run has finished.
    gen.start(tool, {"--name", "t", "--out", dir.filePath("out"), "--root", dir.path(), dir.filePath("window.form"),
                     dir.filePath("block.form")});
    ASSERT_TRUE(gen.waitForFinished(10000));
    EXPECT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    QFile header(dir.filePath("out/ui_t.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    // The member has the exact class for its kind and stays null until the window is set up.
    EXPECT_TRUE(header.readAll().contains("pv::VclPanel *Panel_B = nullptr;"));
}

} // namespace

namespace {

// Fixed captions carry Tag 1 (what the language table translates); the rule
// leaves out values, code-set captions and other scripts.
TEST(FormDesc, FixedCaptionsCarryTagOne)
{
    struct Case {
        const char *line;
        int tag;
    };
    // Without tag= a label or radio button gets 1 when its caption is fixed text with Latin
    // letters. A colour, painted, a caption without letters such as "01.", no caption at all or
    // other scripts give 0, and so do buttons and check boxes. A written tag= wins: tag=0 switches
    // the rule off for "Voltage", tag=101 replaces it for "DC1".
    const Case cases[] = {
        {"Label Label_X \"Over voltage\"", 1},
        {"Radio Radio_X \"ON\"", 1},
        {"Label Label_X \"Q(U)_V1 (%)\"", 1},
        {"Label Label_X \"??\" color=clBlue", 0},
        {"Label Label_X \"OFF\" color=clSilver", 0},
        {"Label Label_X \"Voltage\" painted", 0},
        {"Label Label_X \"Voltage\" tag=0", 0},
        {"Label Label_X \"DC1\" tag=101", 101},
        {"Label Label_X \"??\"", 0},
        {"Label Label_X \"01.\"", 0},
        {"Label Label_X", 0},
        {"Label Label_X \"\xE7\xB3\xBB\xE7\xB5\xB1 OVR\"", 0},
        {"Button Btn_X \"Save\"", 0},
        {"Check Check_X \"Broadcast\"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Places the line inside a sound panel and appends a position, so the table lists just
        // what decides the tag.
        const pv::FormDesc d =
            parseWithBlock("Panel Panel_B in=Scroll_Page1\n  " + QString::fromUtf8(c.line) + " @1,1\n");
        ASSERT_TRUE(d.ok()) << d.errors.join('\n').toStdString();
        // The second word of the line is the control's name: Label_X out of Label Label_X "Over
        // voltage".
        const int i = d.indexOf(QString::fromUtf8(c.line).section(' ', 1, 1));
        ASSERT_GE(i, 0);
        EXPECT_EQ(d.controls[i].tag, c.tag);
    }
    EXPECT_FALSE(parseWithBlock("Panel Panel_B in=Scroll_Page1\n  Radio Radio_X \"a\" painted\n").ok())
        << "painted is a label's flag";
}

} // namespace
