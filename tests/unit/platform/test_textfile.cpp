/*
 * Checks text on its way between bytes on disk and lines in the program: conversion and line
 * splitting on literals first, then readers and writers on real files in a temporary folder. The
 * last two tests turn to failure. One hands the capped read, the text reader and the workbook
 * reader files they must refuse; the other runs four ways of saving on a read-only and on a full
 * disk. Both compare the reasons word for word, so rewording a message in the platform code breaks
 * them. The tests share no state: those that need files make their own folder.
 */
#include "platform/cappedfile.h"
#include "platform/codepage.h"
#include "platform/inifile.h"
#include "platform/spreadsheet.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratchdisk.h"
#include "support/testfiles.h"

namespace {

using testfiles::readBytes;
using testfiles::writeBytes;

TEST(Codepage, EveryByteRoundTripsAndTheHighRowIsWindows1252)
{
    QByteArray all;
    // An int counter: an unsigned char would wrap from 255 to 0 and the loop would never end.
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = pv::decodeCp1252(all);
    ASSERT_EQ(text.size(), 256);
    // Starts as the opposite of what is expected, so that the check below proves the encoder set
    // it.
    bool lossless = false;
    EXPECT_EQ(pv::encodeCp1252(text, &lossless), all);
    EXPECT_TRUE(lossless);

    // 0x80 to 0x9F is where Windows-1252 parts from Latin-1. 0x81 has no character there and
    // becomes the control code of the same value, which is what lets it survive the round trip;
    // from 0xA0 on, byte and code point are equal.
    const std::pair<unsigned char, char16_t> samples[] = {
        {0x80, 0x20AC}, {0x8A, 0x0160}, {0x99, 0x2122}, {0x9F, 0x0178}, {0x81, 0x0081}, {0xA0, 0x00A0}, {0xFC, 0x00FC},
    };
    // Byte n was appended at position n and gave one character, so the byte serves as the index
    // into the text.
    for (const auto &[byte, ch] : samples)
        EXPECT_EQ(text[byte].unicode(), ch) << int(byte);

    // One question mark for each character, not for each UTF-16 unit: the emoji is a surrogate
    // pair, so five units go in and four bytes come out.
    EXPECT_EQ(pv::encodeCp1252(QString::fromUtf8("a中😀b"), &lossless), QByteArray("a??b"));
    EXPECT_FALSE(lossless);
}

TEST(Codepage, Utf8WhenValidElseWindows1252)
{
    // One bad sequence anywhere turns the whole text over to Windows-1252. In "ok \xC3" the last
    // byte announces a second one that never comes, so it is read as Ã. A leading byte order mark
    // counts as valid UTF-8 but is dropped from the text.
    const std::tuple<QByteArray, bool, QString> cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, QString::fromUtf8("café")},
        {"\xEF\xBB\xBF" "marked", true, "marked"},
        {"caf\xE9", false, QString::fromUtf8("café")},
        {"\x80 10", false, QString::fromUtf8("€ 10")},  // a lone continuation byte
        {"ok \xC3", false, QString::fromUtf8("ok Ã")},  // cut-off sequence at the end
        {"\xC0\xAF", false, QString::fromUtf8("À¯")},  // an overlong form is not UTF-8
    };
    for (const auto &[bytes, valid, want] : cases) {
        EXPECT_EQ(pv::isValidUtf8(bytes), valid) << bytes.toHex().toStdString();
        EXPECT_EQ(pv::decodeText(bytes), want) << bytes.toHex().toStdString();
    }
}

TEST(TextFile, LinesSplitAtEveryLineEnd)
{
    // A line end closes a line and does not open another: "a\nb\n" is two lines, "\n" is one empty
    // line and "" is none. "\r\n" counts once, so "a\n\r\nb" has a single empty line in the
    // middle.
    const std::pair<QString, QStringList> cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},
        {"\n", {""}},
        {"", {}},
        {"a\n\r\nb", {"a", "", "b"}},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(pv::splitTextLines(text), want) << text.toStdString();
}

TEST(TextFile, ReadsUtf8And1252WritesUtf8Crlf)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
    // The literal is split before the "e" because that is a hex digit and would be taken into the
    // escape \x9F. The two lines end differently on purpose, one in LF and one in CRLF.
    writeBytes(a, "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e\nzwei\r\n");
    writeBytes(b, "Gr\xFC\xDF" "e\r\n\x80\r\n");
    EXPECT_EQ(pv::readTextLines(a).value(), QStringList({QString::fromUtf8("Grüße"), "zwei"}));
    EXPECT_EQ(pv::readTextLines(b).value(), QStringList({QString::fromUtf8("Grüße"), QString::fromUtf8("€")}));

    QString error;
    EXPECT_FALSE(pv::readTextLines(dir.filePath("none.txt"), &error));
    EXPECT_TRUE(error.contains("none.txt"));

    // Replaces the Windows-1252 file from above. The result is UTF-8 without a mark, and every
    // line gets its CRLF, the empty one and the last included.
    ASSERT_TRUE(pv::writeTextLines(b, {QString::fromUtf8("Grüße"), "", "x"}));
    EXPECT_EQ(readBytes(b), QByteArray("Gr\xC3\xBC\xC3\x9F" "e\r\n\r\nx\r\n"));

    // The file does not exist yet, so the first append has to create it.
    const QString log = dir.filePath("log.txt");
    ASSERT_TRUE(pv::appendTextLine(log, "one"));
    ASSERT_TRUE(pv::appendTextLine(log, QString::fromUtf8("zwei ü")));
    EXPECT_EQ(readBytes(log), QByteArray("one\r\nzwei \xC3\xBC\r\n"));

    EXPECT_FALSE(pv::appendTextLine(dir.filePath("no/such/dir/log.txt"), "x", &error));
    EXPECT_FALSE(pv::writeTextLines(dir.filePath("no/such/dir/f.txt"), {"x"}, &error));
    EXPECT_TRUE(error.contains("f.txt"));
}

TEST(TextFile, Utf16WithOrWithoutMark)
{
    QTemporaryDir dir;
    const QString text = QString::fromUtf8("English\tDeutsch\tFrançais\r\nOpen\tÖffnen\tOuvrir\r\n");
    // Low byte first; "E" becomes 45 00.
    auto le = [&](bool mark) {
        QByteArray d = mark ? QByteArray("\xFF\xFE") : QByteArray();
        for (QChar c : text) {
            d.append(static_cast<char>(c.unicode() & 0xFF));
            d.append(static_cast<char>(c.unicode() >> 8));
        }
        return d;
    };
    QByteArray be("\xFE\xFF");
    for (QChar c : text) {
        be.append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() & 0xFF));
    }
    const QStringList want = {QString::fromUtf8("English\tDeutsch\tFrançais"), QString::fromUtf8("Open\tÖffnen\tOuvrir")};
    // The unmarked file has to be recognised by its content. Every character here is below U+0100,
    // so each second byte is zero.
    const std::pair<const char *, QByteArray> files[] = {{"le-mark", le(true)}, {"le", le(false)}, {"be-mark", be}};
    for (const auto &[name, bytes] : files) {
        const QString path = dir.filePath(name);
        writeBytes(path, bytes);
        EXPECT_EQ(pv::readUtf16Lines(path).value(), want) << name;
    }
}

// Every reader of the program folder's files reads through one capped
// read: a file over its kind's cap, a folder, a FIFO or a device is refused
// unread with the reason, and a text file without a usable line too.
TEST(CappedRead, RefusesUnreadWhatIsNoFileOfItsKindAndSaysWhy)
{
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    // Sparse: the size counts, not the bytes on disk.
    const auto sized = [&](const char *name, qint64 size) {
        QFile f(at(name));
        // EXPECT and not ASSERT, which returns without a value and so does not compile in a lambda
        // that returns a string.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return at(name);
    };
    writeBytes(at("fits.txt"), QByteArray(1024, 'a'));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.txt"));
    // A blocking open for reading waits until some writer opens the FIFO. None does here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(at("fifo.txt").toLocal8Bit().constData(), 0600), 0);
    using Status = pv::CappedRead::Status;
    struct Case {
        const char *what;
        QString path;
        qint64 cap;
        Status status;
        const char *reason;
    };
    // The cap itself is still allowed: 1024 bytes pass at 1024 and are refused at 1023. A missing
    // file has a status of its own, apart from the refusals.
    const Case cases[] = {
        {"exactly the cap", at("fits.txt"), 1024, Status::Read, ""},
        {"one byte over", at("fits.txt"), 1023, Status::Refused, "larger than 1023 bytes (1024 bytes)"},
        {"a folder", at("folder.txt"), 1024, Status::Refused, "Is a directory"},
        {"a FIFO nobody writes", at("fifo.txt"), 1024, Status::Refused, "not a regular file"},
        {"a device", QStringLiteral("/dev/zero"), 1024, Status::Refused, "not a regular file"},
        {"missing", at("none.txt"), 1024, Status::Missing, "No such file or directory"},
        {"a padded file", sized("padded.txt", 50 << 20), pv::filecap::kProfileFile, Status::Refused,
         "larger than 1 MiB (52428800 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const pv::CappedRead r = pv::readCappedFile(c.path, c.cap);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, QLatin1String(c.reason));
        // fits.txt is the one file that is read, hence the fixed 1024; another readable case of a
        // different size needs its own number. A refusal must leave no bytes behind.
        EXPECT_EQ(r.bytes.size(), c.status == Status::Read ? 1024 : 0);
    }

    // The text layer (model tables, settings and gain files) and the
    // workbook reader give the same reasons, naming the file.
    struct Text {
        const char *what;
        QString path;
        const char *reason;
    };
    // The length is given because the constructor would otherwise stop at the first NUL: 12
    // characters, CRLF and two NULs make 16.
    writeBytes(at("nul.csv"), QByteArray("Name,Address\r\n\0\0", 16));
    writeBytes(at("blank.csv"), " \r\n\t\r\n");
    // big.csv is sparse and so reads as nothing but NULs, yet the reason expected is its size: the
    // cap has to be checked before the content.
    const Text texts[] = {
        {"over 16 MiB", sized("big.csv", (16 << 20) + 1), "larger than 16 MiB (16777217 bytes)"},
        {"NUL bytes", at("nul.csv"), "holds NUL bytes, not text"},
        {"blanks only", at("blank.csv"), "no usable line"},
        {"a folder", at("folder.txt"), "Is a directory"},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.what);
        QString error;
        EXPECT_FALSE(pv::readTextLines(t.path, &error));
        EXPECT_EQ(error, QStringLiteral("Cannot read %1: %2").arg(t.path, QLatin1String(t.reason)));
    }
    QString error;
    EXPECT_EQ(pv::Workbook::open(sized("big.xlsx", (64 << 20) + 1), &error), nullptr);
    // The workbook reader puts the path first, unlike the "Cannot read" of the text layer.
    EXPECT_EQ(error, at("big.xlsx") + QStringLiteral(": larger than 64 MiB (67108865 bytes)"));
    EXPECT_EQ(pv::Workbook::open(at("folder.txt"), &error), nullptr);
    EXPECT_EQ(error, at("folder.txt") + QStringLiteral(": Is a directory"));
}

} // namespace

namespace {

// Every writer of the save layer, on a disk that refuses it: the file as it
// was, nothing beside it, and the system's own words for why.
TEST(SaveLayer, EachWriterGivesTheSystemsReasonAndLeavesTheFileAsItWas)
{
    struct Writer {
        const char *name;
        // Saves new content into path; false with the reason alone.
        std::function<bool(const QString &path, QString *reason)> save;
    };
    const Writer writers[] = {
        {"atomic replace",
         [](const QString &path, QString *reason) {
             // 8000 bytes against the ten already in the file, so the save needs new room on the
             // disk.
             return pv::writeFileAtomically(path, QByteArray(8000, 'n'), nullptr, reason);
         }},
        {"INI key",
         [](const QString &path, QString *reason) {
             pv::IniFile ini(path);
             const bool ok = ini.writeString("S", "k", QString(8000, u'n'));
             *reason = ini.lastReason();
             return ok;
         }},
        {"staged INI keys",
         [](const QString &path, QString *reason) {
             pv::IniFile ini(path, pv::IniFile::kDefaultMaxBytes, pv::IniFile::Writes::Staged);
             // The first key changes a section that exists, the second adds one. When the save
             // fails, neither may reach the file.
             const bool ok = ini.writeString("S", "k", "2") && ini.writeString("T", "k", QString(8000, u'n'))
                 && ini.commit();
             *reason = ini.lastReason();
             return ok;
         }},
        {"workbook",
         [](const QString &path, QString *reason) {
             // A new book, not one opened from path: saveAs() is to replace a file it never read.
             pv::Workbook book;
             book.sheet(1)->setValue(1, 1, "new");
             const bool ok = book.saveAs(path);
             *reason = book.lastReason();
             return ok;
         }},
    };
    enum class Disk { ReadOnly, Full };
    const QByteArray before = "[S]\r\nk=1\r\n";
    for (const Disk disk : {Disk::ReadOnly, Disk::Full}) {
        QTemporaryDir scratch;
        // Declared after scratch and so destroyed before it: the disk is let go before the folder
        // that holds it is removed.
        testfiles::ScratchDisk mounted(scratch.filePath("disk"), 256);
        if (!mounted.ok())
            GTEST_SKIP() << "cannot mount a file system of the test's own: " << mounted.why();
        const QString folder = scratch.filePath("disk");
        // Has to come before the disk is made read-only or filled, as afterwards this write would
        // fail too.
        writeBytes(folder + "/f.ZKR", before);
        ASSERT_TRUE(disk == Disk::ReadOnly ? mounted.makeReadOnly() : mounted.fill(folder + "/filler"));
        // Listed after the filler is written, so that it belongs to the expected names. Hidden
        // files count, or a temporary file with a leading dot would go unnoticed.
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const QString reason = disk == Disk::ReadOnly ? "Read-only file system" : "No space left on device";
        for (const Writer &w : writers) {
            SCOPED_TRACE(std::string(w.name) + (disk == Disk::ReadOnly ? " on a read-only disk" : " on a full disk"));
            QString why;
            EXPECT_FALSE(w.save(folder + "/f.ZKR", &why));
            EXPECT_EQ(why, reason);
            // Checked after each writer, which also means that the next one starts from the same
            // file.
            EXPECT_EQ(readBytes(folder + "/f.ZKR"), before);
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
        }
    }
}

} // namespace
