/*
 * Checks how the program folder is chosen, seeded and tidied at a start, and how pvconsole.ini is
 * read into installation settings with built-in defaults and hashed access codes. The folder tests
 * share a fixture that redirects $PVCONSOLE_HOME into a temporary directory, so the path has to be
 * set through home() before pv::AppDir() or pv::ProgramFile() is asked. The settings tests write a
 * small ini file, load it and compare the result with a default-constructed object or with the
 * bytes left on disk. Loading can itself rewrite the file, since plain codes are replaced by
 * hashes, so some tests load twice and compare.
 */
#include "platform/appdir.h"
#include "platform/installsettings.h"
#include "platform/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"

#include "support/testfiles.h"

namespace {

using testfiles::readBytes;
using testfiles::writeBytes;

// Ends in a slash because file names are appended to it directly.
const QString kShipped = QStringLiteral(PVCONSOLE_SOURCE_DIR "/data/");

// Points $PVCONSOLE_HOME at a folder for one test and restores it after.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both values are kept because qgetenv() gives an empty array for an unset variable as
        // well as for one set to nothing.
        m_had = qEnvironmentVariableIsSet("PVCONSOLE_HOME");
        m_old = qgetenv("PVCONSOLE_HOME");
    }
    void TearDown() override
    {
        // Putting back an empty value would leave the variable present, so one that was absent
        // before has to be unset.
        if (m_had)
            qputenv("PVCONSOLE_HOME", m_old);
        else
            qunsetenv("PVCONSOLE_HOME");
    }
    // Changes the environment of the whole test process, so it holds until TearDown().
    void home(const QString &dir) { qputenv("PVCONSOLE_HOME", QFile::encodeName(dir)); }

    // Lives as long as the fixture object, which GoogleTest builds anew for every test, so the
    // tests never see one another's files.
    QTemporaryDir m_tmp;
    bool m_had = false;
    QByteArray m_old;
};

TEST_F(ProgramFolder, FirstStartCreatesAndSeedsTheFolder)
{
    // Neither of the two levels exists yet, so the start has to create the parent as well.
    const QString dir = m_tmp.filePath("fresh/pvconsole");
    home(dir);
    EXPECT_EQ(pv::AppDir(), dir + "/");
    EXPECT_EQ(readBytes(dir + "/pvconsole.ini"), readBytes(kShipped + "pvconsole.ini"));
    EXPECT_TRUE(QFileInfo(dir + "/pvconsole.ini").isWritable());

    // Deleting a seeded file later does not bring it back.
    QFile::remove(dir + "/pvconsole.ini");
    // Called again purely for its effect on the folder.
    pv::AppDir();
    EXPECT_FALSE(QFile::exists(dir + "/pvconsole.ini"));
}

TEST_F(ProgramFolder, FolderThatHoldsFilesIsLeftAlone)
{
    const QString dir = m_tmp.filePath("used");
    writeBytes(dir + "/pvconsole.ini", "[Access]\r\nCode1=1\r\n");
    home(dir);
    EXPECT_EQ(pv::AppDir(), dir + "/");
    // Comparing the whole listing, folders included, shows that nothing was seeded beside the
    // file; without NoDotAndDotDot it would also hold "." and "..".
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"pvconsole.ini"}));
    EXPECT_EQ(readBytes(dir + "/pvconsole.ini"), QByteArray("[Access]\r\nCode1=1\r\n"));

    // An empty existing folder counts as a first start; a relative or
    // untidy path resolves to a clean absolute one.
    const QString empty = m_tmp.filePath("empty");
    QDir().mkpath(empty);
    home(empty + "/./");
    EXPECT_EQ(pv::AppDir(), empty + "/");
    EXPECT_TRUE(QFile::exists(empty + "/pvconsole.ini"));
}

// The temporary copies that killed saves left beside their files go at the
// next start; every other file stays.
TEST_F(ProgramFolder, AStartRemovesTheCopiesInterruptedSavesLeft)
{
    const QString dir = m_tmp.filePath("killed");
    const QStringList left = {"profile/PreviousSet.ZKR.Ab12Cd", "Monitor/MonitorSet.ZKR.x9Y8z7",
                              "pvconsole.ini.QwErTy", "Japan/Layout.zkr.000000",
                              // A profile edit's copy, saved through a temporary file of its own.
                              "MoonGlade/MonitorSet0.ZKR.urtsVi.NqnaJz",
                              // The save layer's own, beside any kind of file.
                              "MoonGlade/MonitorSet0.ZKR.~Ab12Cd", "DataLog/PowerMeter_Day_PacIn_0303.csv.~x9Y8z7",
                              "DataLog/Kvf_20240310.xlsx.~QwErTy", "UserGuide.pdf.~000000",
                              "DataLog/.Kvf_20240310.xlsx.Ab12Cd", "ConfigLog/Setting_20240310.csv.part"};
    // Near misses that must survive: a six-character ending without a tilde on a .txt or .csv
    // file, an ending of three or seven characters on a .ZKR file, a tilde with four characters
    // instead of six, and a file called just "part".
    const QStringList kept = {"profile/PreviousSet.ZKR", "Monitor/MonitorSet.ZKR", "pvconsole.ini",
                              "Monitor/MonitorSet.ZKR.old", "Monitor/notes.txt.Ab12Cd", "DataLog/20240310.csv",
                              "Monitor/MonitorSet.ZKR.backup1", "DataLog/20240310.csv.backup",
                              "DataLog/Kvf_20240310.xlsx", "MoonGlade/MonitorSet0.ZKR.~Ab12", "ConfigLog/part"};
    for (const QString &f : left + kept)
        writeBytes(dir + "/" + f, "x");
    // One whose save is still going on (an export's rows, say) stays.
    QString busy;
    // The open descriptor is what marks this save as still running, so it has to stay open across
    // the AppDir() call. The name of the new file comes back in busy.
    const int held = pv::createTemporaryBeside(dir + "/ConfigLog/Config_2024_3_5.csv", &busy);
    ASSERT_GE(held, 0);
    home(dir);
    EXPECT_EQ(pv::AppDir(), dir + "/");
    for (const QString &f : left)
        EXPECT_FALSE(QFile::exists(dir + "/" + f)) << f.toStdString();
    for (const QString &f : kept)
        EXPECT_TRUE(QFile::exists(dir + "/" + f)) << f.toStdString();
    EXPECT_TRUE(QFile::exists(busy));
    ::close(held);
    // The same file goes now that its descriptor is closed, which shows that the open file, not
    // its name, protected it.
    pv::RemoveInterruptedSaves(dir);
    EXPECT_FALSE(QFile::exists(busy)) << "once its save let go of it";
}

TEST(Seed, CopiesWhatIsMissingAndOverwritesNothing)
{
    QTemporaryDir src, dst;
    writeBytes(src.filePath("profile/PreviousSet.ZKR"), "shipped");
    writeBytes(src.filePath("top.txt"), "shipped top");
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and be empty.
    writeBytes(src.filePath("deep/er/x.bin"), QByteArray("\0\1\2", 3));
    writeBytes(dst.filePath("top.txt"), "mine");
    // A read-only source, as shipped files may be. QFile::copy() alone would carry that permission
    // over, and the user could not save to the copy.
    QFile::setPermissions(src.filePath("deep/er/x.bin"), QFileDevice::ReadOwner);

    ASSERT_TRUE(pv::SeedFolder(src.path(), dst.path()));
    // A file that exists counts as present whatever it holds; its content is not compared with the
    // shipped one.
    EXPECT_EQ(readBytes(dst.filePath("top.txt")), QByteArray("mine"));
    EXPECT_EQ(readBytes(dst.filePath("profile/PreviousSet.ZKR")), QByteArray("shipped"));
    EXPECT_EQ(readBytes(dst.filePath("deep/er/x.bin")), QByteArray("\0\1\2", 3));
    EXPECT_TRUE(QFile::permissions(dst.filePath("deep/er/x.bin")) & QFileDevice::WriteOwner);
}

TEST(Seed, TheInstallationSettingsAreTheOwnersAlone)
{
    QTemporaryDir src, dst;
    writeBytes(src.filePath("pvconsole.ini"), "[Access]\n");
    writeBytes(src.filePath("other.ini"), "[Other]\n");
    // The source is mode 0644, so the 0600 expected below cannot come from copying its
    // permissions.
    QFile::setPermissions(src.filePath("pvconsole.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_TRUE(pv::SeedFolder(src.path(), dst.path()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dst.filePath("pvconsole.ini")).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProgramFolder, FilesBesideTheProgramComeFirst)
{
    const QString dir = m_tmp.filePath("home");
    home(dir);
    // The process id keeps test runs going on side by side from using the same file in the shared
    // folder of the test program.
    const QString name = QStringLiteral("pvconsole-test-%1.pdf").arg(QCoreApplication::applicationPid());
    // The path is returned although no such file has been written there either.
    EXPECT_EQ(pv::ProgramFile(name), dir + "/" + name) << "missing beside the program: the program folder";
    EXPECT_EQ(pv::ExeDir(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_FALSE(pv::ShippedDataDir().isEmpty());
    // The checks above have already counted by now; the rest needs to write beside the test
    // program.
    if (!QFileInfo(pv::ExeDir()).isWritable())
        GTEST_SKIP() << "the test program's folder is not writable";
    writeBytes(pv::ExeDir() + name, "beside");
    EXPECT_EQ(pv::ProgramFile(name), pv::ExeDir() + name);
    // This folder is not a temporary one, so the file must be removed by hand. The check before it
    // is an EXPECT, so a failure still reaches this line.
    QFile::remove(pv::ExeDir() + name);
}

TEST(InstallSettingsFile, ShippedCopyMatchesTheBuiltInDefaults)
{
    const pv::InstallSettings s = pv::InstallSettings::load(kShipped);
    // Default construction gives the values used when no file supplies them.
    const pv::InstallSettings builtIn;
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(s.problems, QString());
    EXPECT_EQ(s.layoutEditName, builtIn.layoutEditName);
    EXPECT_EQ(s.templateName, builtIn.templateName);
    EXPECT_EQ(s.templateFolder, builtIn.templateFolder);
    EXPECT_EQ(s.saveGuardWord, builtIn.saveGuardWord);
    EXPECT_EQ(s.serialGuardWord, builtIn.serialGuardWord);
    EXPECT_EQ(s.makerDomain, builtIn.makerDomain);
    EXPECT_NE(s.saveGuardWord, s.serialGuardWord);
    // A time has hours up to 23 and minutes up to 59: 2359 fails both conditions, while 2360
    // passes by its minutes and 2400 by its hours.
    EXPECT_TRUE(s.saveGuardWord / 100 > 23 || s.saveGuardWord % 100 > 59) << "the slot-clear value must be no hhmm time";
    EXPECT_NE(s.layoutEditName, s.templateName);

    // Each shipped code is a PBKDF2 key of enough rounds under a salt of its
    // own, so one guess costs a derivation per code, and none shows another.
    QSet<QString> salts;
    for (const QString &stored : s.accessCodes) {
        const QStringList parts = stored.split(u':');
        // Must be an ASSERT, since the lines below index up to parts[3]. The parts are the method,
        // the rounds, the salt and the key.
        ASSERT_EQ(parts.size(), 4) << stored.toStdString();
        EXPECT_EQ(parts[0], "pbkdf2-sha256");
        EXPECT_GE(parts[1].toInt(), 200000);
        // Hex digits, two to a byte; the 64 of the key are likewise the 32 bytes of a SHA-256
        // result.
        EXPECT_EQ(parts[2].size(), 32) << "16 bytes of salt";
        EXPECT_EQ(parts[3].size(), 64);
        salts.insert(parts[2]);
    }
    // The set drops repeats, so two codes sharing a salt would bring the count below three.
    EXPECT_EQ(salts.size(), 3);
    // Slots count from 1 and 0 means no match; one entry differs from a right code in its last
    // digit alone.
    const std::pair<QString, int> entered[] = {{"3721", 1}, {"5946", 2}, {"8130", 3}, {"3722", 0}, {"", 0},
                                               {"Password", 0}};
    for (const auto &[code, slot] : entered)
        EXPECT_EQ(s.accessCodeSlot(code), slot) << code.toStdString();
}

// The key is the one an independent implementation derives.
TEST(InstallSettingsFile, StoredCodesArePbkdf2AsPythonDerivesThem)
{
    // The salt is given as hex text, but the derivation runs over the 16 bytes it stands for,
    // hence bytes.fromhex() on the Python side. The low round count keeps the test quick.
    const QString stored = pv::InstallSettings::hashAccessCode("4821", "00112233445566778899aabbccddeeff", 1000);
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c", "import hashlib; print('pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:' + "
                    "hashlib.pbkdf2_hmac('sha256', b'4821', bytes.fromhex('00112233445566778899aabbccddeeff'), "
                    "1000).hex())"});
    // False when Python cannot be started or takes over ten seconds, so a machine without it fails
    // this test.
    ASSERT_TRUE(py.waitForFinished(10000));
    EXPECT_EQ(stored, QString::fromLatin1(py.readAllStandardOutput()).trimmed());
    // A fresh salt each time a code is stored.
    EXPECT_NE(pv::InstallSettings::hashAccessCode("4821", {}, 1000), pv::InstallSettings::hashAccessCode("4821", {}, 1000));
}

TEST(InstallSettingsFile, AnUnreadableOrDamagedFileIsToldAtStartUp)
{
    QTemporaryDir dir;
    // A folder where the file should be: unreadable, whoever runs the test.
    ASSERT_TRUE(QDir(dir.path()).mkdir("pvconsole.ini"));
    const pv::InstallSettings unreadable = pv::InstallSettings::load(dir.path());
    EXPECT_EQ(unreadable.startupProblems(),
              QStringLiteral("Cannot read %1/pvconsole.ini: Is a directory").arg(dir.path()));
    // With the file unreadable no code is known, and access stays shut.
    EXPECT_EQ(unreadable.accessCodeSlot("4321"), 0);

    QTemporaryDir other;
    // Code1 has three parts where a stored key has four, and Code3 names another method; Code2 is
    // plain text and still usable.
    writeBytes(other.filePath("pvconsole.ini"), "[Access]\nCode1=pbkdf2-sha256:200000:zz\nCode2=4321\n"
                                                "Code3=sha256:ab:12\n");
    const pv::InstallSettings damaged = pv::InstallSettings::load(other.path());
    // A damaged code spoils its own slot, not the whole load.
    EXPECT_TRUE(damaged.loaded);
    EXPECT_EQ(damaged.startupProblems(), QStringLiteral("Code1 of %1/pvconsole.ini is damaged; Code3 of %1/pvconsole.ini is damaged")
                                             .arg(other.path()));
    EXPECT_EQ(damaged.accessCodeSlot("4321"), 2) << "the sound code still opens its pages";

    EXPECT_EQ(pv::InstallSettings::load(kShipped).startupProblems(), QString());
    // The missing file is still recorded in problems, as PartialOrBadFileFallsBackPerKey checks;
    // it is just not repeated here.
    EXPECT_EQ(pv::InstallSettings::load(dir.filePath("nowhere")).startupProblems(), QString())
        << "a folder without the file is no start-up message";
}

// A fresh installation's codes, typed in plain text, are stored hashed at
// the first start; the rest of the file stays as it was.
TEST(InstallSettingsFile, PlainCodesAreStoredHashedAtTheFirstStart)
{
    QTemporaryDir dir;
    // The comment line, the CRLF endings and the empty Code1 are there to show that the rewrite
    // replaces one value and keeps the bytes around it.
    writeBytes(dir.filePath("pvconsole.ini"), "; mine\r\n[Access]\r\nCode1=\r\nCode2=4711\r\n[Network]\r\nMakerDomain=x\r\n");
    const pv::InstallSettings first = pv::InstallSettings::load(dir.path());
    EXPECT_EQ(first.problems, QString());
    EXPECT_EQ(first.accessCodeSlot("4711"), 2);
    const QByteArray after = readBytes(dir.filePath("pvconsole.ini"));
    EXPECT_FALSE(after.contains("4711")) << after.constData();
    // The salt is random, so the text after the rounds cannot be predicted; the start and the end
    // of the file are compared instead.
    EXPECT_TRUE(after.startsWith("; mine\r\n[Access]\r\nCode1=\r\nCode2=pbkdf2-sha256:200000:")) << after.constData();
    EXPECT_TRUE(after.endsWith("\r\n[Network]\r\nMakerDomain=x\r\n")) << after.constData();
    const pv::InstallSettings second = pv::InstallSettings::load(dir.path());
    EXPECT_EQ(second.accessCodeSlot("4711"), 2);
    EXPECT_EQ(second.accessCodeSlot(""), 0) << "an empty code stays empty and opens nothing";
    // Hashing again would draw a new salt and change these bytes.
    EXPECT_EQ(readBytes(dir.filePath("pvconsole.ini")), after) << "a hashed code is left alone";
}

TEST(InstallSettingsFile, ThreeWrongCodesInARowShutTheDoorForThirtySeconds)
{
    pv::FakeClock clk;
    // Declared after the clock it refers to, so it is destroyed first.
    pv::ScopedClock scoped(clk);
    pv::InstallSettings s;
    s.accessCodes = {"1111", "2222", ""};
    pv::AccessCodeGate gate;
    EXPECT_EQ(gate.check(s, "9999"), 0);
    EXPECT_EQ(gate.check(s, "2222"), 2) << "a right code ends the run of wrong ones";
    // The clock stands still here, so the thirty seconds run from the third of these.
    for (const char *wrong : {"0000", "0001", "0002"})
        EXPECT_EQ(gate.check(s, wrong), 0);
    EXPECT_EQ(gate.check(s, "1111"), 0) << "refused unchecked";
    clk.advance(29999);
    // A refused try at 29999 ms does not start the wait afresh: one millisecond later the same
    // code is accepted.
    EXPECT_EQ(gate.check(s, "1111"), 0);
    clk.advance(1);
    EXPECT_EQ(gate.check(s, "1111"), 1);
}

TEST(InstallSettingsFile, AccessCodesMatchExactly)
{
    pv::InstallSettings s;
    // A hashed, a plain and an empty entry side by side, since the table may hold a mixture.
    s.accessCodes = {pv::InstallSettings::hashAccessCode("1234", "ab12", 1000), "5678", ""};
    // The texts are owned by the table: a pointer into a temporary would
    // dangle before the loop reads it.
    const std::pair<QString, int> cases[] = {
        {"1234", 1}, {"5678", 2}, {"", 0}, {"12345", 0}, {"1234 ", 0}, {"Password", 0},
        {"sha256:ab12:", 0}, {s.accessCodes[0], 0},
    };
    // Longer input and a trailing space are refused, so nothing is trimmed or matched by prefix.
    // Typing the stored text itself fails too: reading the file does not give a usable code.
    for (const auto &[entered, slot] : cases)
        EXPECT_EQ(s.accessCodeSlot(entered), slot) << entered.toStdString();
    EXPECT_EQ(pv::InstallSettings().accessCodeSlot(""), 0) << "no file, no access";
}

TEST(InstallSettingsFile, PartialOrBadFileFallsBackPerKey)
{
    QTemporaryDir dir;
    // Section and key are in lower case to show that case does not matter. 0x10000 is 65536, one
    // more than sixteen bits can hold.
    writeBytes(dir.filePath("pvconsole.ini"), "[inverter]\nsaveguardword=4660\nSerialGuardWord=0x10000\n"
                                              "[Profiles]\nTemplateFolder=Tpl\\Init\n[Access]\nCode2=4321\n");
    const pv::InstallSettings s = pv::InstallSettings::load(dir.path());
    const pv::InstallSettings builtIn;
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.saveGuardWord, 4660);
    // The refused value leaves this key at its default, while the good keys around it still take
    // effect.
    EXPECT_EQ(s.serialGuardWord, builtIn.serialGuardWord);
    EXPECT_TRUE(s.problems.contains("SerialGuardWord")) << s.problems.toStdString();
    // The backslash is turned into a slash and a closing one is added, so a file name can be
    // appended directly.
    EXPECT_EQ(s.templateFolder, "Tpl/Init/");
    EXPECT_EQ(s.layoutEditName, builtIn.layoutEditName);
    EXPECT_EQ(s.accessCodeSlot("4321"), 2);

    // Unlike a bad value, a missing file leaves loaded false, and the reason is given in problems.
    const pv::InstallSettings none = pv::InstallSettings::load(dir.filePath("nowhere"));
    EXPECT_FALSE(none.loaded);
    EXPECT_FALSE(none.problems.isEmpty());
    EXPECT_EQ(none.accessCodeSlot("4321"), 0);
}

TEST(InstallSettingsFile, ScopedSettingsAreInForceAndRestored)
{
    pv::InstallSettings outer;
    outer.makerDomain = "outer.example";
    pv::ScopedInstallSettings a(outer);
    {
        pv::InstallSettings inner;
        inner.makerDomain = "inner.example";
        // Needs a name: an unnamed object would be destroyed at the end of this statement, before
        // the check below.
        pv::ScopedInstallSettings b(inner);
        EXPECT_EQ(pv::InstallSettings::get().makerDomain, "inner.example");
    }
    // Leaving the inner scope brings back the outer settings, not the built-in defaults, so scopes
    // can be nested.
    EXPECT_EQ(pv::InstallSettings::get().makerDomain, "outer.example");
}

} // namespace
