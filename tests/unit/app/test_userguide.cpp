// The user guide compiled into the console: it builds into a PDF that the
// poppler tools read, it has a section for each thing a service engineer
// does on site, every picture in it was drawn from this build's window, and
// what it names (transports, captions, folders, options, variables) is what
// the window shows and the README says.

#include "programfolder.h"

#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "app/mainwindow.h"
#include "platform/scripteddialogs.h"
#include "support/testfiles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace {

const QString kSource = QStringLiteral(PVCONSOLE_SOURCE_DIR);
const QString kBuild = QStringLiteral(PVCONSOLE_BINARY_DIR);

QByteArray shippedGuide()
{
    QFile f(":/File_CMD/SRC1");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Standard output of a poppler tool run on the compiled-in guide; empty,
// with a failure added, when it did not run.
QString popplerOutput(const QString &tool, QStringList args)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("LYR_Guide.pdf");
    testfiles::writeBytes(pdf, shippedGuide());
    args << pdf;
    if (tool == "pdftotext")
        args << "-";
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " (poppler-utils) did not read the guide: "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString guideSource()
{
    return QString::fromUtf8(testfiles::readBytes(kSource + "/doc/guide.ms"));
}

// The guide's text as a reader sees it, from the source: comments and the
// picture macro's definition left out, requests reduced to their arguments,
// the escapes of quotes, spaces and fonts resolved, white space collapsed.
QString guideText(const QString &source = guideSource())
{
    QStringList kept;
    bool inDefinition = false;
    for (QString line : source.split('\n')) {
        if (line.startsWith(".de "))
            inDefinition = true;
        if (inDefinition) {
            inDefinition = line != "..";
            continue;
        }
        if (line.startsWith(".\\\""))
            continue;
        if (line.startsWith('.'))
            line = line.section(' ', 1);
        kept << line;
    }
    QString t = kept.join(' ');
    const std::pair<const char *, const char *> escapes[] = {
        {"\\(lq", "\u201C"}, {"\\(rq", "\u201D"}, {"\\(em", "\u2014"}, {"\\(bu", ""}, {"\\~", " "},
        {"\\[*f]", "\u03C6"}, {"\\f(CW", ""},  {"\\fB", ""},         {"\\fI", ""},  {"\\fP", ""},
        {"\\fR", ""},         {"\\&", ""},      {"\\e", "\\"},
    };
    for (const auto &[from, to] : escapes)
        t.replace(QLatin1String(from), QString::fromUtf8(to));
    return t.simplified();
}

// The source of the top-level section under this heading, up to the next one.
QString guideSection(const QString &heading)
{
    const QString source = guideSource();
    const qsizetype at = source.indexOf(".NH 1\n" + heading + '\n');
    if (at < 0)
        return {};
    const qsizetype end = source.indexOf(".NH 1\n", at + 1);
    return source.mid(at, end < 0 ? -1 : end - at);
}

QStringList captured(const QString &text, const QString &pattern)
{
    QStringList out;
    for (const QRegularExpressionMatch &m : QRegularExpression(pattern).globalMatch(text))
        out << m.captured(1);
    return out;
}

QString readme()
{
    return QString::fromUtf8(testfiles::readBytes(kSource + "/README.md"));
}

TEST(UserGuide, BuildsIntoAPdfWithASectionForEachTask)
{
    ASSERT_TRUE(shippedGuide().startsWith("%PDF")) << "the built guide is compiled in";
    const QString meta = popplerOutput("pdfinfo", {});
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(meta);
    ASSERT_TRUE(pages.hasMatch()) << meta.toStdString();
    EXPECT_GE(pages.captured(1).toInt(), 10);

    // Numbered headings, in this order (further ones may stand between).
    const QString body = popplerOutput("pdftotext", {"-layout"});
    ASSERT_FALSE(body.isEmpty());
    EXPECT_TRUE(body.contains("User Guide"));
    const char *const headings[] = {
        "What the console does", "The window", "Connecting", "RS-485", "Wi-Fi", "Bluetooth LE",
        "Data logger on a serial port or on the network", "Finding inverters", "The pages", "Main",
        "Config and Ctrl", "Settings", "Tools", "Auto ID", "IV curve", "Energy clone", "Power-meter history",
        "Temperature-difference check", "Settings and gain files", "On-site repair", "Service workbook",
        "Data log", "Profiles and access codes", "Arranging the pages", "The Modbus TCP gateway",
        "Upgrading firmware", "Over RS-485 or through the data logger on its serial port", "Over Wi-Fi",
        "Over the Bluetooth bridge", "The result", "Language and this guide", "Files and folders",
        "What the console does not do", "The blocks of each page", "Monitor", "SinglePhase", "ThreePhase",
    };
    qsizetype from = 0;
    for (const char *h : headings) {
        const QRegularExpression line(QStringLiteral("^\\s*\\d+\\.(\\d+\\.)?\\s+%1\\s*$")
                                          .arg(QRegularExpression::escape(QString::fromUtf8(h))),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(body, from);
        EXPECT_TRUE(m.hasMatch()) << "heading \"" << h << "\" after the ones before it";
        if (m.hasMatch())
            from = m.capturedEnd();
    }
}

// pictures.txt of this build: name -> "width height file".
std::map<QString, QStringList> pictureManifest()
{
    std::map<QString, QStringList> pictures;
    const QString text = QString::fromUtf8(testfiles::readBytes(kBuild + "/doc/pictures/pictures.txt"));
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ');
        if (f.size() == 4)
            pictures[f[0]] = f.mid(1);
        else
            ADD_FAILURE() << "manifest line: " << line.toStdString();
    }
    return pictures;
}

TEST(UserGuide, EveryPictureInItWasDrawnFromThisBuildsWindow)
{
    const QStringList used = captured(guideSource(), QStringLiteral("(?m)^\\.PIC\\s+(\\S+)"));
    ASSERT_GE(used.size(), 8) << "the guide shows the window";
    const std::map<QString, QStringList> drawn = pictureManifest();
    QStringList drawnNames;
    for (const auto &entry : drawn)
        drawnNames << entry.first;
    QStringList usedSorted = used;
    usedSorted.sort();
    usedSorted.removeDuplicates();
    EXPECT_EQ(usedSorted, drawnNames) << "the renderer draws exactly the pictures the guide shows";

    // Drawn by the renderer of this build, before the guide was made of them.
    const QFileInfo renderer(kBuild + "/doc/pvguidepictures");
    const QFileInfo guide(kBuild + "/doc/LYR_Guide.pdf");
    ASSERT_TRUE(renderer.exists() && guide.exists());
    for (const auto &[name, f] : drawn) {
        const QFileInfo picture(f[2]);
        ASSERT_TRUE(picture.exists()) << name.toStdString();
        EXPECT_GE(picture.lastModified(), renderer.lastModified()) << name.toStdString();
        EXPECT_LE(picture.lastModified(), guide.lastModified()) << name.toStdString();
        EXPECT_TRUE(testfiles::readBytes(f[2]).startsWith("%PDF")) << name.toStdString();
    }
    EXPECT_EQ(testfiles::readBytes(guide.filePath()), shippedGuide()) << "the guide compiled in is this build's";

    // The compiled-in guide holds those pictures, in the guide's order.
    QStringList expected, embedded;
    for (const QString &name : used)
        if (drawn.count(name))
            expected << drawn.at(name)[0] + 'x' + drawn.at(name)[1];
    const QString list = popplerOutput("pdfimages", {"-list"});
    for (const QString &line : list.split('\n').mid(2)) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() > 4 && f[2] == "image")
            embedded << f[3] + 'x' + f[4];
    }
    EXPECT_EQ(embedded, expected);
}

// Every text the window and its dialogs show: captions, titles, tabs, list
// entries and menu items, with the mnemonic escape resolved.
QSet<QString> windowTexts()
{
    ProgramFolder home;
    home.copyShipped({"Monitor", "SinglePhase", "ThreePhase", "Hybrid", "Japan", "OlderSeries", "RMARepair",
                      "MoonGlade", "MoonGladeTemplate", "profile"});
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scope(dialogs);
    pv::TForm_Main w;
    pv::TForm_PLC plc(&w);
    pv::TForm_Message message(&w);
    pv::TForm_wait wait(&w);
    QSet<QString> texts;
    const auto add = [&texts](QString t) {
        t.replace("&&", "\x01");
        t.remove('&');
        t.replace("\x01", "&");
        texts.insert(t);
    };
    for (QWidget *top : std::initializer_list<QWidget *>{&w, &plc, &message, &wait}) {
        for (const QLabel *l : top->findChildren<QLabel *>())
            add(l->text());
        for (const QAbstractButton *b : top->findChildren<QAbstractButton *>())
            add(b->text());
        for (const QGroupBox *g : top->findChildren<QGroupBox *>())
            add(g->title());
        for (const QTabWidget *t : top->findChildren<QTabWidget *>())
            for (int i = 0; i < t->count(); ++i)
                add(t->tabText(i));
        for (const QComboBox *c : top->findChildren<QComboBox *>())
            for (int i = 0; i < c->count(); ++i)
                add(c->itemText(i));
    }
    for (const QMenu *m : w.findChildren<QMenu *>())
        for (const QAction *a : m->actions())
            add(a->text());
    // The profile box lists the profile folders of the program folder.
    for (const QFileInfo &folder : QDir(kSource + "/data").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(folder.filePath() + "/MonitorSet.ZKR"))
            texts.insert(folder.fileName());
    return texts;
}

// The string literals of the console's sources (messages the code shows).
QString sourceText()
{
    QString all;
    QDirIterator it(kSource + "/src", {"*.cpp", "*.h", "*.form"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += QString::fromUtf8(testfiles::readBytes(it.next()));
    return all;
}

TEST(UserGuide, WhatItNamesIsWhatTheWindowShowsAndTheReadmeSays)
{
    const QString text = guideText();
    const QString readmeText = readme();

    // The transports, in the README's words, and the radios that tick them.
    const QRegularExpressionMatch talks =
        QRegularExpression("It talks to inverters over ([^.]*)\\.").match(readmeText.simplified());
    ASSERT_TRUE(talks.hasMatch());
    const QStringList transports =
        talks.captured(1).split(QRegularExpression(",\\s*(or\\s+)?"), Qt::SkipEmptyParts);
    EXPECT_EQ(transports.size(), 4) << talks.captured(1).toStdString();
    for (const QString &t : transports)
        EXPECT_TRUE(text.contains(t)) << "transport: " << t.toStdString();

    const QSet<QString> shown = windowTexts();
    {
        ProgramFolder home;
        pv::ScriptedDialogs dialogs;
        pv::ScopedDialogs scope(dialogs);
        pv::TForm_Main w;
        const QString connecting = guideText(guideSection("Connecting"));
        ASSERT_FALSE(connecting.isEmpty());
        for (const QRadioButton *radio :
             {w.Radio_ComRS485, w.Radio_ComWifi, w.Radio_ComBLE, w.Radio_PLC_SelectCOM, w.Radio_PLC_SelectIP})
            EXPECT_TRUE(connecting.contains(QStringLiteral("\u201C%1\u201D").arg(radio->text())))
                << "\"Connecting\" says how to tick " << radio->text().toStdString();
    }

    // A caption in quotes is one the window shows, a message of the code,
    // or a name the README quotes.
    const QString sources = sourceText();
    // The guide's own sections, which it refers to by name.
    const QSet<QString> headings = [] {
        const QStringList h = captured(guideSource(), QStringLiteral("\\.NH \\d\\n([^\\n]*)"));
        return QSet<QString>(h.begin(), h.end());
    }();
    const QStringList quotes = captured(text, QString::fromUtf8("\u201C([^\u201D]*)\u201D"));
    ASSERT_GE(quotes.size(), 100);
    for (const QString &q : quotes)
        EXPECT_TRUE(shown.contains(q) || headings.contains(q) || sources.contains('"' + q + '"') || readmeText.contains('"' + q + '"')
                    || readmeText.contains("\"" + q))
            << "\"" << q.toStdString() << "\" is neither shown nor said anywhere";

    // Folders, options and variables in constant width are the README's.
    const QStringList literals = captured(guideSource(), QStringLiteral("\\\\f\\(CW(.*?)\\\\fP"));
    ASSERT_GE(literals.size(), 20);
    for (const QString &l : literals) {
        for (const QString &folder : captured(l, QStringLiteral("^([A-Za-z]+/)")))
            EXPECT_TRUE(readmeText.contains("`" + folder) || readmeText.contains(" " + folder)
                        || readmeText.contains("(" + folder))
                << "folder " << folder.toStdString();
        for (const QString &option : captured(l, QStringLiteral("(--[a-z-]+)")))
            EXPECT_TRUE(readmeText.contains(option)) << "option " << option.toStdString();
        for (const QString &variable : captured(l, QStringLiteral("(PVCONSOLE_[A-Z_]+)")))
            EXPECT_TRUE(readmeText.contains("`" + variable + "`")) << "variable " << variable.toStdString();
    }
    for (const QString &path : captured(text, QStringLiteral("((DataLog|ConfigLog|UpgradeLog|profile)/\\S*)")))
        EXPECT_TRUE(readmeText.contains(path.section('/', 0, 0) + '/')) << path.toStdString();

    // What the README says against what an older guide claimed.
    EXPECT_FALSE(text.contains("a day in the DataLog")) << "each start of recording makes a new file";
    EXPECT_FALSE(text.contains("does not change the firmware of data loggers"))
        << "the logger's own image is programmed through its serial port";
    EXPECT_TRUE(readmeText.contains("data logger's own processor") && text.contains("data logger's own processor"));
}

} // namespace
