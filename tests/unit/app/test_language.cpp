/*
 * Checks how the console's window is translated, from the tab-separated table on disk up to the
 * flag click that restarts the program in another language. The reader tests feed encoded bytes to
 * ReadLanguageTable and look at status, lines and problem text; the window tests build a table out
 * of the window's own captions, apply it and compare captions, grid and event log. Further tests
 * hold the shipped table and the sources against the Tag-1 captions, so that a new caption without
 * a translation fails here. The flag and help tests run with a temporary program folder, scripted
 * dialogs and a recording shell, which those members must set up before a window is created.
 */
#include "programfolder.h"

#include "app/langtable.h"
#include "app/mainwindow.h"

#include "forms/vcl.h"
#include "platform/appdir.h"
#include "platform/inifile.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using pv::LanguageTableFile;
using Status = LanguageTableFile::Status;

// Writes each 16-bit unit low byte first: "é" (U+00E9) becomes E9 00. A character beyond U+FFFF is
// already two units in a QString, so its surrogate pair comes out in order without special
// handling. Pass bom = false for text appended to earlier output, or a second mark would land in
// the middle of the file.
QByteArray utf16(const QString &text, bool bom = true)
{
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// The file is closed when f goes out of scope, so the bytes are on disk once this returns. A
// failed open is a fatal failure that leaves this helper alone; the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// The window's Tag-1 labels and radios, in creation order.
QList<QWidget *> fixedCaptions(const pv::TForm_Main &w)
{
    QList<QWidget *> out;
    // Both conditions count: a Tag-1 control of another kind is left out, and so is a label with
    // another tag. The table coverage test and the source scan both rest on this selection.
    for (QWidget *c : w.uiForm().widgets())
        if (pv::vcl::tag(c) == 1 && (qobject_cast<QLabel *>(c) || qobject_cast<QRadioButton *>(c)))
            out << c;
    return out;
}

// Empty parts are dropped so that an empty log gives an empty list, which the cases can compare
// with {}.
QStringList eventLines(const pv::TForm_Main &w)
{
    return w.List_Event->toPlainText().split('\n', Qt::SkipEmptyParts);
}

const QString kShippedTable = QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/profile/LangTable.ZKR");

TEST(LanguageTable, ReadsLinesAndFieldsWhateverTheLineEnds)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Five rows: the header, a full row, a row one field short, an empty line, and a row with an
    // empty second field and a fourth field. The line end after the last row must not produce a
    // sixth. The clef lies beyond U+FFFF and so tests a surrogate pair.
    const QString text = QString::fromUtf8("English\tDeutsch\tFrançais\r\nVoltage\tSpannung\tTension\r\n"
                                           "Time\tZeit\r\n\r\nMode\t\tMode\t𝄞 extra\r\n");
    QString lf = text;
    lf.remove('\r');
    // All four encodings carry the same text, so one set of expectations serves them. chopped(2)
    // takes off the final CR and LF, leaving the last row ended by the end of the file.
    const Case cases[] = {
        {"BOM, CRLF", utf16(text)},
        {"no BOM, CRLF", utf16(text, false)},
        {"BOM, LF", utf16(lf)},
        {"no line end after the last line", utf16(text.chopped(2))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("t.ZKR");
        writeFile(path, c.bytes);
        const LanguageTableFile t = pv::ReadLanguageTable(path);
        // Fatal, as are the size checks, because the lines are indexed directly below.
        ASSERT_EQ(t.status, Status::Read) << t.problem.toStdString();
        ASSERT_EQ(t.lines.size(), 5);
        EXPECT_EQ(t.lines[0], QStringList({"English", "Deutsch", QString::fromUtf8("Français")}));
        // A short row keeps its own length and isn't padded to the header's three fields.
        EXPECT_EQ(t.lines[2], QStringList({"Time", "Zeit"}));
        EXPECT_EQ(t.lines[3], QStringList({""})) << "an empty line is a row";
        EXPECT_EQ(t.lines[4], QStringList({"Mode", "", "Mode", QString::fromUtf8("𝄞 extra")}))
            << "a surrogate pair decodes; no quoting, every tab splits";
    }
}

TEST(LanguageTable, ADamagedFileIsNamedAndGivesNoLines)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *why;
    };
    QByteArray lowAlone = utf16("English\nA\tB\tC\n");
    // The length must be given: the first byte is zero, and without it the text would end there
    // and nothing would be appended.
    lowAlone.append("\x00\xDC", 2); // a low surrogate with no high one before it
    QByteArray highAlone = utf16("English\n");
    // The bytes 3D D8 are the unit D83D, a high surrogate. The "x" after it is 0078, no low
    // surrogate, so the pair is broken in the middle of the text and not at its end.
    highAlone.append("\x3D\xD8", 2);
    highAlone.append(utf16("x\n", false));
    // Each case should fail for its own reason alone. Encoded text has an even length, so one
    // extra byte makes it odd; the oversized file goes two bytes past the limit, which leaves the
    // parity of the length as it was.
    const Case cases[] = {
        {"odd length", utf16("English\tDeutsch\n") + 'x', "odd number of bytes"},
        {"lone low surrogate", lowAlone, "broken surrogate pair"},
        {"high surrogate before a plain unit", highAlone, "broken surrogate pair"},
        {"over 1 MiB", QByteArray(pv::kLanguageTableMaxBytes + 2, 'a'), "larger than 1 MiB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("t.ZKR");
        writeFile(path, c.bytes);
        const LanguageTableFile t = pv::ReadLanguageTable(path);
        EXPECT_EQ(t.status, Status::Damaged);
        EXPECT_TRUE(t.lines.isEmpty());
        EXPECT_TRUE(t.problem.contains(path)) << t.problem.toStdString();
        EXPECT_TRUE(t.problem.contains(c.why)) << t.problem.toStdString();
    }
    // An absent file has a status of its own: a window without a table stays English silently,
    // while a damaged table is reported in the event log.
    EXPECT_EQ(pv::ReadLanguageTable(dir.filePath("none.ZKR")).status, Status::Missing);
    EXPECT_EQ(pv::ReadLanguageTable(dir.path()).status, Status::Damaged) << "a folder in the file's place";
}

// A program folder of its own, the installation and the dialogs.
struct WindowTest : ::testing::Test {
    ProgramFolder home;
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::ScriptedDialogs dialogs;
    // Declared after dialogs because members are built in order and destroyed in reverse: the
    // scope refers to an object that must exist before it and outlive it.
    pv::ScopedDialogs dialogScope{dialogs};
};

// One window, translated from small tables: every Tag-1 caption of the
// window in a row "<caption>\t<caption>-de\t<caption>-fr", then the case's
// own change. Two controls stand for the rest: a block title and a radio.
struct LanguageWindow : WindowTest {
    // A member of the derived fixture, so it is built after the program folder, settings and
    // dialogs of WindowTest and destroyed before them.
    pv::TForm_Main w;

    // Each caption once, though several controls may share it. This keeps the generated table free
    // of duplicate rows, and the grid test counts on it for the number of rows.
    QStringList captions() const
    {
        QStringList out;
        for (QWidget *c : fixedCaptions(w))
            if (!out.contains(pv::vcl::caption(c)))
                out << pv::vcl::caption(c);
        return out;
    }
    // A caption in skip gets no row, so a case can add its own in its place. For "Broadcast" the
    // normal row is "Broadcast", "Broadcast-de", "Broadcast-fr"; language 1 then shows the second
    // field and language 2 the third.
    QString tableText(const QStringList &skip = {}) const
    {
        QString t = QStringLiteral("English\tDeutsch\tFran\u00e7ais\r\n");
        for (const QString &c : captions())
            if (!skip.contains(c))
                t += c + '\t' + c + "-de\t" + c + "-fr\r\n";
        return t;
    }
    QString writeTable(const QByteArray &bytes)
    {
        home.write("profile/LangTable.ZKR", bytes);
        return home.path("profile/LangTable.ZKR");
    }
};

TEST_F(LanguageWindow, TableCases)
{
    const QString title = "Rapid Shut-down";
    const QString radio = "Broadcast";
    // The cases below are written for these exact captions and for Tag 1. If the form changes, the
    // test stops here and not in a confusing mismatch later.
    ASSERT_EQ(w.Title_RapidShutdown->text(), title);
    ASSERT_EQ(pv::vcl::tag(w.Title_RapidShutdown), 1);
    ASSERT_EQ(pv::vcl::tag(w.Radio_CmdBroadcast), 1);

    struct Case {
        const char *name;
        int language;
        QByteArray table; // empty: no file
        QString titleShown, radioShown;
        QStringList lines; // the event log afterwards
    };
    QString lf = tableText();
    lf.remove('\r');
    // The header case puts a "Broadcast" row in the place of the first line and keeps the normal
    // row further down, so "Kopf" would show if the header were searched. Only the case with no
    // row for the caption expects "Broadcast Search Error"; a row that is found but lacks the
    // field, or has it empty, keeps English without a log line.
    const Case cases[] = {
        {"German, BOM, CRLF", 1, utf16(tableText()), title + "-de", radio + "-de", {}},
        {"French, no BOM, LF", 2, utf16(lf, false), title + "-fr", radio + "-fr", {}},
        {"the first of two rows wins", 1,
         utf16(tableText({title}) + title + "\tErste\tPremière\r\n" + title + "\tZweite\tSeconde\r\n"), "Erste",
         radio + "-de", {}},
        {"the header is never a caption", 1,
         utf16(radio + "\tKopf\tTête\r\n" + tableText().section("\r\n", 1)), title + "-de", radio + "-de", {}},
        {"a two-field line in French keeps English", 2, utf16(tableText({radio}) + radio + "\tRundruf\r\n"),
         title + "-fr", radio, {}},
        {"an empty field keeps English", 1, utf16(tableText({radio}) + radio + "\t\tDiffusion\r\n"), title + "-de",
         radio, {}},
        {"a caption not in the table", 1, utf16(tableText({radio})), title + "-de", radio,
         {radio + " Search Error"}},
        {"no table", 1, QByteArray(), title, radio, {}},
        {"a damaged table", 1, utf16(tableText()) + 'x', title, radio,
         {"Language table " + home.path("profile/LangTable.ZKR") + " not used: not UTF-16LE text (odd number of bytes)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh English window each time: the captions go back first.
        pv::TForm_Main fresh;
        QFile::remove(home.path("profile/LangTable.ZKR"));
        // With no table the path is still passed on, naming a file that the line above has
        // removed.
        const QString path = c.table.isEmpty() ? home.path("profile/LangTable.ZKR") : writeTable(c.table);
        fresh.ApplyLanguageTable(c.language, path);
        EXPECT_EQ(fresh.Title_RapidShutdown->text(), c.titleShown);
        EXPECT_EQ(fresh.Radio_CmdBroadcast->text(), c.radioShown);
        EXPECT_EQ(eventLines(fresh), c.lines);
        if (c.lines.isEmpty() && !c.table.isEmpty()) {
            EXPECT_EQ(fresh.Label_SelectLanguage->text(), "English") << "painted labels are no table's";
        }
    }
}

TEST_F(LanguageWindow, GridHoldsTheTableAndLanguageChangeTakesTheInstallationsFile)
{
    // One row with four fields, wider than the header, shows that the grid takes its width from
    // the widest row.
    writeTable(utf16(tableText() + "Extra\tEins\tUn\tfourth\r\n"));
    w.LanguageChange(2);
    EXPECT_EQ(w.Radio_CmdBroadcast->text(), "Broadcast-fr") << "the program folder's table, not the shipped one";
    EXPECT_TRUE(w.Grid_MultiLang->isHidden());
    const QAbstractItemModel *grid = w.Grid_MultiLang->model();
    ASSERT_NE(grid, nullptr);
    // The header and the "Extra" row make the two beyond the captions. The window is in French by
    // now, but adding "-fr" to different captions leaves them different, so the count is
    // unchanged.
    EXPECT_EQ(grid->rowCount(), captions().size() + 2);
    EXPECT_EQ(grid->columnCount(), 4);
    EXPECT_EQ(grid->index(0, 2).data().toString(), QString::fromUtf8("Français"));
    EXPECT_EQ(grid->index(grid->rowCount() - 1, 3).data().toString(), "fourth");
    EXPECT_EQ(grid->index(1, 3).data().toString(), "") << "a row without the field";
}

// The shipped table against the window: a row with three fields for every
// fixed caption, and no fixed caption that the code writes or reads.
TEST(LanguageForm, ShippedTableCoversEveryFixedCaption)
{
    const LanguageTableFile t = pv::ReadLanguageTable(kShippedTable);
    ASSERT_EQ(t.status, Status::Read) << t.problem.toStdString();
    ASSERT_FALSE(t.lines.isEmpty());
    EXPECT_EQ(t.lines[0], QStringList({"English", "Deutsch", QString::fromUtf8("Français")}));
    QHash<QString, QStringList> rows;
    // Starts at 1 to leave out the header. first() has something to return even for an empty line,
    // which the reader gives as one empty field.
    for (qsizetype i = 1; i < t.lines.size(); ++i)
        rows.insert(t.lines[i].first(), t.lines[i]);

    pv::TForm_Main w;
    QStringList missing;
    // A caption without a row gives an empty list, whose size 0 fails the first test before row[1]
    // is read. Exactly three fields are required, so a stray tab in a row is reported too.
    for (QWidget *c : fixedCaptions(w)) {
        const QStringList row = rows.value(pv::vcl::caption(c));
        if (row.size() != 3 || row[1].isEmpty() || row[2].isEmpty())
            missing << c->objectName() + " \"" + pv::vcl::caption(c) + '"';
    }
    EXPECT_TRUE(missing.isEmpty())
        << "add a line \"English<TAB>German<TAB>French\" to data/profile/LangTable.ZKR (UTF-16LE on disk, "
           "UTF-8 in git) for: "
        << missing.join(", ").toStdString();
    EXPECT_GT(fixedCaptions(w).size(), 1000) << "block titles, row titles and radio texts carry Tag 1";
}

// iconv, which nobody here wrote, reads the shipped table as the reader does.
TEST(LanguageForm, IconvReadsTheShippedTableAlike)
{
    QProcess iconv;
    // With "UTF-16" and no byte order named, iconv takes the order from the mark and drops it from
    // its output.
    iconv.start("iconv", {"-f", "UTF-16", "-t", "UTF-8", kShippedTable});
    ASSERT_TRUE(iconv.waitForFinished(10000));
    ASSERT_EQ(iconv.exitCode(), 0) << iconv.readAllStandardError().toStdString();
    const QByteArray raw = iconv.readAllStandardOutput();
    EXPECT_FALSE(raw.startsWith("\xEF\xBB\xBF")) << "the mark is a BOM, not text";
    QString text = QString::fromUtf8(raw);
    EXPECT_EQ(text.count("\r\n"), text.count('\n')) << "CRLF throughout";
    text.remove('\r');
    QStringList lines;
    for (const QStringList &fields : pv::ReadLanguageTable(kShippedTable).lines)
        lines << fields.join('\t');
    // The reader splits at every tab without quoting, so joining with tabs restores each line
    // exactly. The added line feed requires the shipped file to end its last line.
    EXPECT_EQ(text, lines.join('\n') + '\n');
}

TEST(LanguageForm, NoFixedCaptionIsOneTheCodeWritesOrReads)
{
    // Every source outside the form layer; a label named there is one the
    // code paints, resizes or reads, unless the line only places or sizes it.
    QStringList sources;
    QDirIterator it(QStringLiteral(PVCONSOLE_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/src/forms/"))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            sources << QString::fromUtf8(f.readAll());
    }
    // Guards against a wrong source folder: with no sources read, no label would be found named
    // and the test would pass without checking anything.
    ASSERT_GT(sources.size(), 50);
    // Each line by the names it holds, so a label is looked up, not searched for.
    QHash<QString, QStringList> linesNaming;
    const QRegularExpression word("[A-Za-z_][A-Za-z0-9_]*");
    for (const QString &source : sources)
        for (const QString &line : source.split('\n'))
            for (auto m = word.globalMatch(line); m.hasNext();)
                linesNaming[m.next().captured(0)] << line;

    pv::TForm_Main w;
    QStringList named;
    for (QWidget *c : fixedCaptions(w)) {
        if (!qobject_cast<QLabel *>(c))
            continue; // the code ticks radios; their texts stay as designed
        // Matches a call such as vcl::setLeft(w->Name, with or without the object before the name.
        // The comma after the name makes sure that the label itself is the first argument.
        const QRegularExpression geometry("vcl::set(Width|Left|Top|Height|Visible)\\(\\s*(\\w+(\\.|->))?" +
                                          QRegularExpression::escape(c->objectName()) + "\\s*,");
        for (const QString &line : linesNaming.value(c->objectName())) {
            // One line that does more than place or size the label is enough, and the break lists
            // the label once. Any text counts, a comment in the source included.
            if (!geometry.match(line).hasMatch()) {
                named << c->objectName();
                break;
            }
        }
    }
    EXPECT_TRUE(named.isEmpty()) << "mark these labels painted in their form: " << named.join(", ").toStdString();
}

// A flag: the language saved, the window closed, the console started again;
// a new window on that folder starts in that language.
struct FlagTest : WindowTest {
    // Records the calls in place of starting programs, and its result decides whether a call
    // appears to succeed.
    pv::RecordingShell shell;
    pv::ScopedShell shellScope{shell};

    // Brings the shipped settings and language table into the temporary folder; the flags save
    // into the first, and the restarted window reads both.
    void SetUp() override { home.copyShipped({"profile"}); }
    // Counts starts alone, since opened documents are recorded in the same list.
    int startsRecorded() const
    {
        return int(std::count_if(shell.calls.begin(), shell.calls.end(),
                                 [](const auto &c) { return c.kind == pv::RecordingShell::Call::Kind::Start; }));
    }
};

TEST_F(FlagTest, FrenchFlagSavesClosesAndRestarts)
{
    {
        pv::TForm_Main w;
        w.show();
        ASSERT_EQ(w.Language, 0);
        ASSERT_TRUE(w.isVisible());
        w.Image_Country_French->clicked();
        QCoreApplication::processEvents();
        EXPECT_FALSE(w.isVisible());
        ASSERT_EQ(startsRecorded(), 1);
        const auto &start = shell.calls.back();
        EXPECT_EQ(start.target, QCoreApplication::applicationFilePath());
        // The first argument is the program's own path, so the new console should get the rest.
        EXPECT_EQ(start.arguments, QCoreApplication::arguments().mid(1));
        EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join(" | ").toStdString();
    }
    // Read back from disk after the first window is gone. The language is stored as its number: 0
    // English, 1 German, 2 French.
    pv::IniFile ini(home.path("profile/PreviousSet.ZKR"));
    EXPECT_EQ(ini.readString("Language", "Set"), "2");

    pv::TForm_Main next;
    next.show();
    EXPECT_EQ(next.Language, 2);
    EXPECT_EQ(next.Label_SelectLanguage->text(), "French");
    EXPECT_EQ(next.Title_RapidShutdown->text(), QString::fromUtf8("Arrêt rapide"));
    EXPECT_FALSE(next.List_Event->toPlainText().contains("Search Error")) << next.List_Event->toPlainText().toStdString();
    next.close();
}

// Choosing the language already in use is no special case: it is saved and the console restarts
// all the same.
TEST_F(FlagTest, EnglishFlagWhileEnglishStillRestarts)
{
    pv::TForm_Main w;
    w.show();
    w.Image_Country_USA->clicked();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(startsRecorded(), 1);
    EXPECT_EQ(pv::IniFile(home.path("profile/PreviousSet.ZKR")).readString("Language", "Set"), "0");
}

TEST_F(FlagTest, ACloseDuringAPassRestartsOnceThePassHasReturned)
{
    pv::TForm_Main w;
    w.show();
    {
        // Stands for a running communication cycle. The click saves at once, but closing and
        // restarting wait until this scope ends and the event loop has run, hence the
        // processEvents after the block.
        pv::TForm_Main::CycleScope pass(w);
        w.Image_Country_Genman->clicked();
        EXPECT_TRUE(w.isVisible()) << "the window waits for the pass";
        EXPECT_EQ(startsRecorded(), 0);
        EXPECT_EQ(pv::IniFile(home.path("profile/PreviousSet.ZKR")).readString("Language", "Set"), "1")
            << "saved before the close";
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(startsRecorded(), 1);
}

TEST_F(FlagTest, AFailedSaveOrRestartSaysSoAndTheConsoleStaysOpen)
{
    pv::TForm_Main w;
    w.show();
    // The previous-settings file is gone: nothing to save into.
    QFile::remove(home.path("profile/PreviousSet.ZKR"));
    w.Image_Country_Genman->clicked();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Language, 0);
    EXPECT_EQ(startsRecorded(), 0);
    EXPECT_TRUE(dialogs.saw("Unable to write to " + home.path("profile/PreviousSet.ZKR") + ": No such file or directory"))
        << dialogs.texts().join(" | ").toStdString();
    // A folder in its place: the reason is the refused read.
    ASSERT_TRUE(QDir().mkpath(home.path("profile/PreviousSet.ZKR")));
    dialogs.clear();
    w.Image_Country_Genman->clicked();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Language, 0);
    EXPECT_TRUE(dialogs.saw("Unable to write to " + home.path("profile/PreviousSet.ZKR")
                            + ": the file on disk cannot be read (Is a directory)"))
        << dialogs.texts().join(" | ").toStdString();
    // The folder has to go before the shipped file can be copied back under the same name.
    ASSERT_TRUE(QDir().rmdir(home.path("profile/PreviousSet.ZKR")));

    home.copyShipped({"profile"});
    shell.result = false;
    dialogs.clear();
    w.Image_Country_Genman->clicked();
    EXPECT_TRUE(w.isVisible()) << "no new console, so this one stays";
    // The failed attempt is recorded too, so the count is 1 although no console came up.
    EXPECT_EQ(startsRecorded(), 1);
    EXPECT_TRUE(dialogs.saw("Unable to start " + QCoreApplication::applicationFilePath()))
        << dialogs.texts().join(" | ").toStdString();
    shell.result = true;
    // The failed restart must not stay pending, or this ordinary close would raise the count to 2.
    w.close();
    EXPECT_EQ(startsRecorded(), 1) << "a later plain close starts nothing";
}

// Empty when the resource cannot be opened, which the "%PDF" check in the test then catches.
QByteArray guideResource()
{
    QFile f(":/File_CMD/SRC1");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(FlagTest, HelpWritesTheGuideWhenMissingAndOpensIt)
{
    const QByteArray guide = guideResource();
    ASSERT_TRUE(guide.startsWith("%PDF")) << "the built guide is compiled in";
    const QString path = home.path("LYR_Guide.pdf");
    ASSERT_EQ(pv::ProgramFile("LYR_Guide.pdf"), path);
    pv::TForm_Main w;

    w.Btn_HelpClick();
    EXPECT_EQ(home.read("LYR_Guide.pdf"), guide);
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].kind, pv::RecordingShell::Call::Kind::Open);
    EXPECT_EQ(shell.calls[0].target, path);

    // One the user replaced opens as it is.
    home.write("LYR_Guide.pdf", "%PDF-1.4 the user's own");
    // The file exists now, so it must be opened without being written again; the user's bytes
    // prove it.
    w.Btn_HelpClick();
    EXPECT_EQ(home.read("LYR_Guide.pdf"), "%PDF-1.4 the user's own");
    EXPECT_EQ(shell.calls.size(), 2u);

    // The file is still there, so just the opening fails. The call is recorded all the same and is
    // the third.
    shell.result = false;
    w.Btn_HelpClick();
    EXPECT_TRUE(dialogs.saw("Unable to open " + path)) << dialogs.texts().join(" | ").toStdString();

    // A folder in the file's place stops even root from writing it.
    shell.result = true;
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    dialogs.clear();
    w.Btn_HelpClick();
    EXPECT_TRUE(dialogs.saw("Unable to write to " + path + ": Is a directory")) << dialogs.texts().join(" | ").toStdString();
    // Still the three calls from the clicks before: when the guide cannot be written, the shell
    // isn't called.
    EXPECT_EQ(shell.calls.size(), 3u) << "nothing to open";
    // The trailing * and the Hidden flag also find a temporary file left beside the target. The
    // folder at the path itself is not counted, because the filter takes files only.
    EXPECT_EQ(QDir(home.root()).entryList({"LYR_Guide.pdf*"}, QDir::Files | QDir::Hidden).size(), 0)
        << "no partial file left";
}

} // namespace
