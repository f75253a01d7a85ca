// Images written by intelhex and srec_cat (make_images.py), loaded by our
// loaders and compared with what those tools and crcmod say they hold.
#include "upgrade/imageload.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace pv {
namespace {

// Writes one line per row: its number, or "-" for a row without one, then the address and the
// bytes in upper-case hex. This has to match the rows files of the generator character for
// character, including the line end after the last row.
QString rowsText(const FirmwareImage &image)
{
    QString out;
    for (int r = 1; r <= image.rowCount(); ++r) {
        out += image.numbered(r) ? QString::number(r) : QStringLiteral("-");
        out += u' ' + image.addressText(r) + u' ';
        out += QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(image.rowData(r)), image.rowSize()).toHex().toUpper());
        out += u'\n';
    }
    return out;
}

// A key that is absent from a case reads as an empty array, so a case that lists no messages or
// log lines expects none.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out << e.toString();
    return out;
}

// The generator runs once for the whole suite, and its folder, output and success flag are static
// so that each test can use them. The tests only read the folder, so their order does not matter.
class GeneratedImages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        QProcess gen;
        // Merging the channels puts Python's error text into s_output, which SetUp prints when the
        // generator fails.
        gen.setProcessChannelMode(QProcess::MergedChannels);
        gen.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/unit/upgrade/make_images.py"), s_dir->path()});
        const bool finished = gen.waitForFinished(120000);
        s_output = QString::fromLocal8Bit(gen.readAll());
        // The exit status and code tell something only once the process has ended. A missing
        // interpreter or a run over two minutes leaves finished false, so it is tested first.
        s_ok = finished && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // A fatal failure in SetUp keeps the test body from running, so no test reads files that the
    // generator did not write.
    void SetUp() override { ASSERT_TRUE(s_ok) << "make_images.py failed:\n" << s_output.toStdString(); }

    static QString path(const QString &name) { return s_dir->path() + u'/' + name; }
    // An unreadable list gives no cases, and a loop over it would pass without checking anything;
    // the minimum counts at the end of the two table tests catch that.
    static QJsonArray cases()
    {
        QFile f(path(QStringLiteral("cases.json")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).array();
    }
    // Any kind other than "hex" is loaded as binary.
    static ImageLoad load(const QJsonObject &c)
    {
        const QString file = path(c[QStringLiteral("file")].toString());
        return c[QStringLiteral("kind")].toString() == QLatin1String("hex") ? LoadHexFile(file) : LoadBinFile(file);
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline QString s_output;
    static inline bool s_ok = false;
};

// Each case with result 0 is loaded and compared in turn: rows, lengths and CRCs, upgrade log,
// meta labels and event log. An ASSERT that fails ends the whole test, so the cases after it go
// unchecked; an EXPECT lets them run on.
TEST_F(GeneratedImages, ValidImagesLoadToTheToolsRowsLengthsAndCrcs)
{
    int valid = 0;
    for (const QJsonValue &v : cases()) {
        const QJsonObject c = v.toObject();
        if (c[QStringLiteral("result")].toInt() != 0)
            continue;
        ++valid;
        const QString name = c[QStringLiteral("name")].toString();
        SCOPED_TRACE(name.toStdString());
        const ImageLoad r = load(c);
        ASSERT_EQ(r.result, 0) << r.messages.join(u'|').toStdString()
                               << (r.upgradeLog.isEmpty() ? std::string() : r.upgradeLog.last().text.toStdString());
        EXPECT_TRUE(r.messages.isEmpty());

        QFile rows(path(c[QStringLiteral("rows")].toString()));
        ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
        const QStringList want = QString::fromLatin1(rows.readAll()).split(u'\n');
        const QStringList got = rowsText(r.image).split(u'\n');
        EXPECT_EQ(got.size(), want.size());
        // The loop stops at the shorter list because the size check above does not end the test.
        // Only the first differing row is reported, since one missing row would shift all rows
        // behind it.
        for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) {
            if (got[i] != want[i]) {
                ADD_FAILURE() << "first differing row " << i + 1 << "\n got: " << got[i].toStdString()
                              << "\nwant: " << want[i].toStdString();
                break;
            }
        }

        const bool hex = c[QStringLiteral("kind")].toString() == QLatin1String("hex");
        // The length10 and crc10 pair is compared for hex files only; a binary load does not
        // supply it.
        if (hex) {
            EXPECT_EQ(r.length10, c[QStringLiteral("length10")].toInt());
            EXPECT_EQ(r.crc10, c[QStringLiteral("crc10")].toInt());
        }
        EXPECT_EQ(r.length20, c[QStringLiteral("length20")].toInt());
        EXPECT_EQ(r.crc20, c[QStringLiteral("crc20")].toInt());

        QStringList log;
        for (const LogLine &l : r.upgradeLog) {
            EXPECT_FALSE(l.red) << l.text.toStdString();
            log << l.text;
        }
        EXPECT_EQ(log, strings(c[QStringLiteral("upgrade_log")]));

        ASSERT_TRUE(r.meta.has_value());
        const QJsonObject labels = c[QStringLiteral("labels")].toObject();
        const auto texts = MetaLabelTexts(*r.meta);
        // Equal sizes together with a lookup of each text by its label show that no label is
        // missing or extra.
        EXPECT_EQ(texts.size(), labels.size());
        for (const auto &t : texts)
            EXPECT_EQ(t.second, labels[t.first].toString()) << t.first.toStdString();

        // The event log: (binary: the bytes before the end marker,) the
        // banner and the 13 field lines, (binary: a running CRC per row).
        const QStringList metaLog = strings(c[QStringLiteral("meta_log")]);
        if (hex) {
            EXPECT_EQ(r.eventLog, metaLog);
        } else {
            // The offsets below rely on this sum: 28 lines of bytes, the meta lines, then one line
            // per row. With 14 meta lines and 4 rows that makes 46.
            ASSERT_EQ(r.eventLog.size(), 28 + metaLog.size() + r.image.rowCount());
            EXPECT_EQ(r.eventLog.mid(28, metaLog.size()), metaLog);
            const QStringList tail = strings(c[QStringLiteral("event_tail")]);
            EXPECT_EQ(r.eventLog.mid(r.eventLog.size() - tail.size()), tail);
            if (c.contains(QStringLiteral("event_head"))) {
                EXPECT_EQ(r.eventLog.mid(0, 28), strings(c[QStringLiteral("event_head")]));
            }
            // The CRC runs on from row to row, so its last line must equal the result for the
            // whole image, padded to four digits: 0xAB would show as 00AB.
            EXPECT_EQ(r.eventLog.last(), QStringLiteral("%1").arg(r.crc20, 4, 16, QChar(u'0')).toUpper());
        }
    }
    EXPECT_GE(valid, 10);
}

// A refused load must hand back an empty image, so that a caller cannot send part of a broken
// file, together with the messages that explain the refusal.
TEST_F(GeneratedImages, MalformedImagesAreRefusedWithTheirMessage)
{
    int refused = 0;
    for (const QJsonValue &v : cases()) {
        const QJsonObject c = v.toObject();
        if (c[QStringLiteral("result")].toInt() != 1)
            continue;
        ++refused;
        SCOPED_TRACE(c[QStringLiteral("name")].toString().toStdString());
        const ImageLoad r = load(c);
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(r.image.isEmpty());
        EXPECT_EQ(r.messages, strings(c[QStringLiteral("messages")]));
        QStringList plain, red;
        // Plain and red lines are compared as separate lists, so the order within each is checked
        // but not how the two interleave.
        for (const LogLine &l : r.upgradeLog)
            (l.red ? red : plain) << l.text;
        EXPECT_EQ(plain, strings(c[QStringLiteral("upgrade_log")]));
        EXPECT_EQ(red, strings(c[QStringLiteral("red")]));
    }
    EXPECT_GE(refused, 15);
}

TEST_F(GeneratedImages, CrlfAndLfFilesLoadTheSame)
{
    const ImageLoad lf = LoadHexFile(path(QStringLiteral("hex_small_lf.hex")));
    const ImageLoad crlf = LoadHexFile(path(QStringLiteral("hex_small_crlf.hex")));
    QFile f(path(QStringLiteral("hex_small_crlf.hex")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Makes sure the file really has CRLF line ends; without them the comparison would say nothing
    // about how they are read.
    ASSERT_TRUE(f.readAll().contains("\r\n"));
    ASSERT_EQ(lf.result, 0);
    ASSERT_EQ(crlf.result, 0);
    EXPECT_EQ(rowsText(lf.image), rowsText(crlf.image));
    EXPECT_EQ(lf.crc10, crlf.crc10);
}

// One HexInfo goes through three loads in a row, and each step builds on what the one before left
// in it, so the order of the loads is part of the test.
TEST_F(GeneratedImages, RefusedLoadKeepsEarlierLengthsAndBinaryKeepsTheHexPair)
{
    HexInfo info;
    LoadHexFile(path(QStringLiteral("hex_linear.hex"))).applyTo(info);
    // A copy, because the later loads write into info itself.
    const HexInfo afterHex = info;
    EXPECT_EQ(info.Length10, 81920);
    EXPECT_EQ(info.ProgramSize, 128);
    EXPECT_EQ(info.Processor, 200);
    EXPECT_EQ(info.StartAddress, QStringLiteral("0x08000000"));

    // Decoded but refused: the fields change, the lengths do not.
    LoadHexFile(path(QStringLiteral("hex_baud0.hex"))).applyTo(info);
    EXPECT_EQ(info.BaudRate, 0);
    EXPECT_EQ(info.Length10, afterHex.Length10);
    EXPECT_EQ(info.Crc20, afterHex.Crc20);

    // A binary load replaces the 20 pair and the meta fields but must leave the 10 pair as the hex
    // load set it.
    const ImageLoad bin = LoadBinFile(path(QStringLiteral("bin_64k.bin")));
    bin.applyTo(info);
    EXPECT_EQ(info.Length20, 65536);
    EXPECT_EQ(info.Crc20, bin.crc20);
    EXPECT_EQ(info.Length10, afterHex.Length10);
    EXPECT_EQ(info.Crc10, afterHex.Crc10);
    EXPECT_EQ(info.Processor, 255);
}

} // namespace
} // namespace pv
