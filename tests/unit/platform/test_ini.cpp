/*
 * Checks that pv::IniFile changes as few bytes as it can when writing and follows the Windows
 * private profile rules when reading. Tests put raw bytes into a temporary folder, work on them
 * through IniFile and mostly compare the raw bytes afterwards, so that line ends, blanks, comments
 * and encoding count as well as values. Several IniFile objects may stand for one file, and each
 * call has to work from the current disk content. The later tests cover refused names, places that
 * cannot be written and a long run of single writes.
 */
#include "platform/inifile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/testfiles.h"

#include <unistd.h>

namespace {

using testfiles::readBytes;
using testfiles::writeBytes;

// Each test gets its own fixture object and so its own folder, which is removed with it. The tests
// can therefore all use the same file name.
class Ini : public ::testing::Test {
protected:
    QString file(const char *name = "t.ini") const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

// The first section mixes spellings of the equals sign and ends in a blank line and a comment, so
// a key inserted at the wrong place shows in the bytes.
const QByteArray kThreeSections = "; previous settings\r\n"
                                  "[Search]\r\n"
                                  "StartID=1\r\n"
                                  "EndID = 20\r\n"
                                  "\r\n"
                                  "; end of search\r\n"
                                  "[Language]\r\n"
                                  "Set=1\r\n"
                                  "\r\n"
                                  "[PLC]\r\n"
                                  "IP1=127.0.0.1\r\n";

TEST_F(Ini, MissingKeyGoesAfterLastKeyLineOfItsSectionAndNothingElseMoves)
{
    writeBytes(file(), kThreeSections);
    pv::IniFile ini(file());
    // The lower-case name has to find [Search]. A case-sensitive match would add a second section
    // at the end.
    ASSERT_TRUE(ini.writeString("search", "HideTab", "1"));

    QByteArray expected = kThreeSections;
    // The new line belongs directly after "EndID = 20", ahead of the blank line and the closing
    // comment.
    expected.replace("EndID = 20\r\n", "EndID = 20\r\nHideTab=1\r\n");
    EXPECT_EQ(readBytes(file()), expected);

    // Every section reads back through a fresh object, i.e. from the disk.
    pv::IniFile again(file());
    EXPECT_EQ(again.readString("Search", "StartID"), "1");
    // Blanks around the equals sign stay in the file but are not part of the key or the value.
    EXPECT_EQ(again.readString("Search", "EndID"), "20");
    EXPECT_EQ(again.readString("Search", "HideTab"), "1");
    EXPECT_EQ(again.readInteger("Language", "Set", -1), 1);
    EXPECT_EQ(again.readString("PLC", "IP1"), "127.0.0.1");
    EXPECT_EQ(again.sections(), QStringList({"Search", "Language", "PLC"}));
    // Lookup ignores case, while the listed keys keep the spelling and order of the file.
    EXPECT_EQ(again.keys("SEARCH"), QStringList({"StartID", "EndID", "HideTab"}));
}

// One write: the bytes before it, the arguments, and the whole file expected after it.
struct WriteCase {
    const char *name;
    QByteArray before; // "<none>" for no file
    const char *section, *key, *value;
    QByteArray after;
};

TEST_F(Ini, WriteChangesOnlyWhatItMust)
{
    // New lines take the line end the file already uses, and CRLF when there is none to copy. An
    // unterminated last line is ended first, so "x=1" and "y=2" do not run together. Each CR and
    // LF inside a value becomes one blank, which is why two blanks stand where a CRLF was.
    const WriteCase cases[] = {
        {"existing key keeps spelling and blanks", "[A]\r\n  Key =  old value \r\nB=2\r\n", "a", "KEY", "new",
         "[A]\r\n  Key =  new\r\nB=2\r\n"},
        {"first of two equal keys", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "9", "[A]\r\nk=9\r\nk=2\r\n"},
        {"LF file stays LF", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"section without keys", "[A]\r\n; note\r\n[B]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n; note\r\n[B]\r\n"},
        {"missing section at the end", "[A]\r\nx=1\r\n", "New", "k", "v", "[A]\r\nx=1\r\n[New]\r\nk=v\r\n"},
        {"last line without line end", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"new section after unterminated line", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        {"empty file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"new file is CRLF", "<none>", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"section header with blanks and trailer", "[ Mixed Case ] ;c\r\nk=1\r\n", "mixed case", "K", "2",
         "[ Mixed Case ] ;c\r\nk=2\r\n"},
        {"value line breaks cannot add lines", "[A]\r\n", "A", "k", "x\r\n[Evil]\r\ny=1",
         "[A]\r\nk=x  [Evil]  y=1\r\n"},
        {"UTF-8 mark kept", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
    };
    int n = 0;
    for (const WriteCase &c : cases) {
        const QString path = file(QByteArray("w" + QByteArray::number(n++) + ".ini").constData());
        if (c.before != "<none>")
            writeBytes(path, c.before);
        pv::IniFile ini(path);
        ASSERT_TRUE(ini.writeString(c.section, c.key, c.value)) << c.name << ": " << ini.lastError().toStdString();
        EXPECT_EQ(readBytes(path), c.after) << c.name;
    }
}

TEST_F(Ini, ReadsLikeThePrivateProfileApi)
{
    writeBytes(file(), "orphan=before any section\r\n"
                       "[Values]\r\n"
                       "Plain = some text \r\n"
                       "Quoted=\" padded \"\r\n"
                       "Single='x'\r\n"
                       "Half=\"open\r\n"
                       "Empty=\r\n"
                       "NoEquals\r\n"
                       "Eq=a=b\r\n"
                       "[Numbers]\r\n"
                       "Dec=42\r\nNeg=-5\r\nHex=0x1F\r\nHexUp=0XfF\r\nTail=12ab\r\nWord=abc\r\nSpaced=  7  \r\n"
                       "Empty=\r\nBig=4294967295\r\n"
                       "[Bools]\r\nT=true\r\nF=FALSE\r\nOne=1\r\nZero=0\r\nTwo=2\r\nJunk=maybe\r\n"
                       "[Values]\r\nLate=second section of the same name\r\n");
    pv::IniFile ini(file());
    EXPECT_EQ(ini.readString("values", "plain"), "some text");
    EXPECT_EQ(ini.readString("Values", "Quoted"), " padded ");
    EXPECT_EQ(ini.readString("Values", "Single"), "x");
    // Quotes are removed only as a pair, so a lone opening quote is part of the value.
    EXPECT_EQ(ini.readString("Values", "Half"), "\"open");
    EXPECT_EQ(ini.readString("Values", "Empty", "def"), "") << "present but empty is not the default";
    EXPECT_EQ(ini.readString("Values", "Missing", "def"), "def");
    // A line without an equals sign does not count as a key, so the default comes back.
    EXPECT_EQ(ini.readString("Values", "NoEquals", "def"), "def");
    EXPECT_EQ(ini.readString("Values", "Eq"), "a=b");
    EXPECT_EQ(ini.readString("Values", "Late", "def"), "def") << "the first section of a name counts";
    EXPECT_EQ(ini.readString("Nowhere", "Plain", "def"), "def");
    // Lines ahead of the first header belong to no section, and an empty section name does not
    // reach them.
    EXPECT_FALSE(ini.valueExists("", "orphan"));

    // Leading digits count and the rest is dropped, so "12ab" gives 12 and "abc" gives 0. The
    // default is for a missing or empty value. 4294967295 has all 32 bits set and wraps to -1.
    const std::pair<const char *, int> ints[] = {
        {"Dec", 42}, {"Neg", -5}, {"Hex", 31}, {"HexUp", 255}, {"Tail", 12}, {"Word", 0},
        {"Spaced", 7}, {"Empty", -99}, {"Missing", -99}, {"Big", -1},
    };
    for (const auto &[key, want] : ints)
        EXPECT_EQ(ini.readInteger("NUMBERS", key, -99), want) << key;

    // Each row holds key, default and expected result. "Junk" appears with both defaults to show
    // that unreadable text returns the default, while 2 counts as true like any other non-zero
    // number here.
    const std::tuple<const char *, bool, bool> bools[] = {
        {"T", false, true}, {"F", true, false}, {"One", false, true}, {"Zero", true, false},
        {"Two", false, true}, {"Junk", true, true}, {"Junk", false, false}, {"Missing", true, true},
    };
    for (const auto &[key, def, want] : bools)
        EXPECT_EQ(ini.readBool("bools", key, def), want) << key << " default " << def;

    EXPECT_TRUE(ini.sectionExists("BOOLS"));
    // A section name has to match in full; the beginning of "Bools" is not enough.
    EXPECT_FALSE(ini.sectionExists("Bool"));
    EXPECT_TRUE(ini.valueExists("values", "EMPTY"));
    // [Values] occurs twice in the file but is listed once, at its first place.
    EXPECT_EQ(ini.sections(), QStringList({"Values", "Numbers", "Bools"}));
}

TEST_F(Ini, Windows1252FileStaysInItsCodePage)
{
    // The bytes FC and 80 do not form valid UTF-8 here. In Windows-1252 they are ü and €.
    const QByteArray before = "[Text]\r\nName=M\xFCller\r\nSign=\x80 5\r\n";
    writeBytes(file(), before);
    pv::IniFile ini(file());
    EXPECT_EQ(ini.readString("Text", "Name"), QString::fromUtf8("Müller"));
    EXPECT_EQ(ini.readString("Text", "Sign"), QString::fromUtf8("€ 5"));

    ASSERT_TRUE(ini.writeString("Text", "City", QString::fromUtf8("Zürich")));
    ASSERT_TRUE(ini.writeString("Text", "Name", QString::fromUtf8("Grüße 中")));
    // A character outside the code page becomes "?", and the untouched Sign line keeps its byte.
    // The literal is split before "e" because the compiler would read it as another hex digit of
    // \xDF.
    EXPECT_EQ(readBytes(file()), QByteArray("[Text]\r\nName=Gr\xFC\xDF" "e ?\r\nSign=\x80 5\r\nCity=Z\xFCrich\r\n"));
}

TEST_F(Ini, Utf8FileWritesUtf8)
{
    // No byte order mark: the valid two-byte sequence for é is all that shows this file to be
    // UTF-8.
    writeBytes(file(), "[T]\nA=caf\xC3\xA9\n");
    pv::IniFile ini(file());
    EXPECT_EQ(ini.readString("t", "a"), QString::fromUtf8("café"));
    ASSERT_TRUE(ini.writeString("T", "B", QString::fromUtf8("€")));
    // The euro sign takes three bytes here, not the single 80 of Windows-1252, and the added line
    // ends in LF like the others.
    EXPECT_EQ(readBytes(file()), QByteArray("[T]\nA=caf\xC3\xA9\nB=\xE2\x82\xAC\n"));
}

TEST_F(Ini, EveryCallSeesTheFileAsItIsOnDisk)
{
    writeBytes(file(), "[S]\r\nk=1\r\n");
    pv::IniFile a(file()), b(file());
    // This read comes before the write through a, so a copy of the file kept inside b would give
    // the old value below.
    EXPECT_EQ(b.readString("S", "k"), "1");
    ASSERT_TRUE(a.writeString("S", "k", "2"));
    EXPECT_EQ(b.readString("S", "k"), "2");
    ASSERT_TRUE(b.writeString("S", "other", "x"));
    ASSERT_TRUE(a.writeString("S", "k", "3")); // must not drop b's line
    EXPECT_EQ(readBytes(file()), QByteArray("[S]\r\nk=3\r\nother=x\r\n"));
    // An edit by hand with the same size is seen as well.
    writeBytes(file(), "[S]\r\nk=4\r\nother=y\r\n");
    EXPECT_EQ(a.readString("S", "other"), "y");
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"t.ini"}));
}

TEST_F(Ini, BadNamesAreRefusedAndTheFileKept)
{
    writeBytes(file(), "[S]\r\nk=1\r\n");
    pv::IniFile ini(file());
    // Written out, these names would change the structure of the file: "a=b" would read back as
    // key "a", "]" would end the header early, a line break would start a new line, and "[T]" or
    // ";c" would become a header or a comment.
    const std::pair<const char *, const char *> bad[] = {
        {"", "k"}, {"S", ""}, {"S", "a=b"}, {"a]b", "k"}, {"S", "x\ny"}, {"S", "[T]"}, {"S", ";c"},
    };
    for (const auto &[section, key] : bad) {
        EXPECT_FALSE(ini.writeString(section, key, "v")) << section << "/" << key;
        EXPECT_FALSE(ini.lastError().isEmpty());
    }
    EXPECT_EQ(readBytes(file()), QByteArray("[S]\r\nk=1\r\n"));
}

TEST_F(Ini, UnwritablePlaceFailsCleanly)
{
    // Below a plain file: fails for every user, root included.
    writeBytes(file("plain"), "x");
    // A path through a plain file cannot exist, so neither reading nor writing can open it.
    pv::IniFile below(file("plain") + "/sub.ini");
    EXPECT_FALSE(below.writeString("S", "k", "v"));
    EXPECT_TRUE(below.lastError().contains("sub.ini")) << below.lastError().toStdString();
    EXPECT_EQ(below.readString("S", "k", "def"), "def");

    // A folder nobody may create files in, root included.
    pv::IniFile proc(QStringLiteral("/proc/pvconsole-test.ini"));
    EXPECT_FALSE(proc.writeString("S", "k", "v"));
    EXPECT_FALSE(proc.lastError().isEmpty());
}

TEST_F(Ini, ReadOnlyFolderAndFileFailCleanly)
{
    // Root passes the permission checks this test relies on.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QString ro = m_dir.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(ro));
    writeBytes(ro + "/t.ini", "[S]\r\nk=1\r\n");
    // Without write permission no file can be created or replaced in the folder, but the existing
    // one stays readable.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    pv::IniFile ini(ro + "/t.ini");
    EXPECT_FALSE(ini.writeString("S", "k", "2"));
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_EQ(ini.readString("S", "k"), "1");
    // Write permission has to come back, or the temporary folder could not be emptied at the end.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    writeBytes(file(), "x");
    // The folder is writable here and would allow a new file to be renamed over this one, so the
    // read-only mode of the file itself must be respected.
    QFile::setPermissions(file(), QFileDevice::ReadOwner);
    pv::IniFile readOnlyFile(file());
    EXPECT_FALSE(readOnlyFile.writeString("S", "k", "v"));
    EXPECT_EQ(readBytes(file()), QByteArray("x"));
}

TEST_F(Ini, AllInverterKeysOfOneSaveWriteAndReadBack)
{
    // The previous-settings file writes its 253 inverter keys one by one.
    writeBytes(file(), "[InvExist]\r\n");
    pv::IniFile ini(file());
    QElapsedTimer t;
    t.start();
    // The stored values run from 0 to 5, so the default of -1 used when reading back cannot pass
    // for one of them.
    for (int id = 1; id <= 253; ++id)
        ASSERT_TRUE(ini.writeInteger("InvExist", QStringLiteral("ID%1").arg(id), id % 6));
    const qint64 writeMs = t.elapsed();
    for (int id = 1; id <= 253; ++id)
        ASSERT_EQ(ini.readInteger("InvExist", QStringLiteral("ID%1").arg(id), -1), id % 6);
    // The times go into the test report and are not held to a limit, as they depend on the
    // machine.
    RecordProperty("write253_ms", static_cast<int>(writeMs));
    RecordProperty("read253_ms", static_cast<int>(t.elapsed() - writeMs));
}

} // namespace
