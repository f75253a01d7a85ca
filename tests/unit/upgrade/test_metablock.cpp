// The meta-block search over block lists, the decoding of its fields and
// the texts the upgrade page shows for them.
#include "imagebuilder.h"
#include "upgrade/metablock.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

using test::endMarker;
using test::filler;
using test::metaFields;
using test::startMarker;

// Byte arrays become block lists, on which the tests run two searches, one for HEX and one for
// binary images, and two parsers that start at a given block index. A search returns a list
// position counted from 0, or -1; a parser returns 0 with the MetaBlock filled, or 1. The field
// tests skip the lists: they decode 27 raw bytes directly, apply the result to a HexInfo and check
// the texts made from a MetaBlock.
RawBlockList blocksOf(const QList<QByteArray> &parts)
{
    RawBlockList list;
    for (const QByteArray &p : parts)
        list.append(0, reinterpret_cast<const quint8 *>(p.constData()), int(p.size()));
    return list;
}

// Each row goes through both searches because they accept different layouts. With both markers in
// one block the HEX search gives -1, while the binary search finds it unless that block is the
// first.
TEST(MetaBlockSearch, FindsTheBlockWhereTheStartMarkerCompletes)
{
    const QByteArray fields = metaFields(test::sampleMeta(0, 0x1000));
    const QByteArray whole = startMarker() + fields + endMarker();
    const QByteArray f16 = filler(16);
    struct Case {
        const char *what;
        QList<QByteArray> blocks;
        int hex, bin;
    };
    // The first row cuts the 41 bytes at 4, 20 and 36: the seven-byte start marker begins in block
    // 1 and ends in block 2, so 2 is expected. In the distance rows the start is in block 1; an
    // end marker in block 5 is still found, one in block 6 is not.
    const Case cases[] = {
        {"markers straddling blocks: the completing block counts",
         {f16, whole.left(4), whole.mid(4, 16), whole.mid(20, 16), whole.mid(36) + f16}, 2, 2},
        {"whole block inside one block after the first", {f16, whole, f16}, -1, 1},
        {"whole block inside the first block", {whole + f16, f16, f16}, -1, -1},
        {"end marker four blocks after the start", {f16, startMarker(), f16, f16, fields, endMarker()}, 1, 1},
        {"end marker five blocks after the start", {f16, startMarker(), f16, f16, f16, fields, endMarker()}, -1, -1},
        {"no markers", {f16, f16, f16}, -1, -1},
        {"only six bytes of the end marker", {f16, startMarker() + fields + endMarker().left(6) + f16}, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RawBlockList list = blocksOf(c.blocks);
        EXPECT_EQ(FindMetaBlock(list), c.hex);
        EXPECT_EQ(FindBinMetaBlock(list), c.bin);
    }
}

TEST(MetaBlockSearch, DecoderNeedsTheFullEndMarkerAnd27BytesBeforeIt)
{
    MetaBlock m;
    QStringList log;
    // The binary search accepts six bytes of the end marker; the decoder not.
    const RawBlockList six = blocksOf({filler(16), startMarker() + metaFields(test::sampleMeta(0, 1)) + endMarker().left(6)});
    EXPECT_EQ(ParseBinMetaBlock(six, FindBinMetaBlock(six), m, log), 1);
    // Too few bytes before the end marker.
    const RawBlockList shortField = blocksOf({startMarker(), filler(10), endMarker()});
    // The search succeeds here, so the refusal below comes from the parser: only 7 marker and 10
    // filler bytes, 17 in all, precede the end marker.
    ASSERT_EQ(FindMetaBlock(shortField), 0);
    EXPECT_EQ(ParseMetaBlock(shortField, 0, m, log), 1);
    // Both refusals show in the return value alone and add no line to the log.
    EXPECT_TRUE(log.isEmpty());

    // A HEX window holds 512 bytes: an end marker at byte 599 of it is not
    // seen, while the binary window (1,024 bytes) reaches it.
    const QByteArray fields = metaFields(test::sampleMeta(0, 1));
    // Blocks 1 to 4 hold 128 bytes each, 512 together; 60 filler and 27 field bytes more put the
    // end marker at 599. It lies in block 5, four blocks after the start, so the search still
    // accepts it and the window length alone decides.
    const RawBlockList far = blocksOf({filler(128), startMarker() + filler(121), filler(128), filler(128),
                                       filler(128), filler(60) + fields + endMarker() + filler(34)});
    ASSERT_EQ(FindMetaBlock(far), 1);
    EXPECT_EQ(ParseMetaBlock(far, 1, m, log), 1);
    EXPECT_EQ(ParseBinMetaBlock(far, 1, m, log), 0);
}

TEST(MetaBlockSearch, LastEndMarkerInTheWindowCounts)
{
    MetaBlock first = test::sampleMeta(0x100, 0x200);
    MetaBlock second = test::sampleMeta(0x300, 0x400);
    // The second set of fields has no start marker of its own. The parser reads the 27 bytes
    // before the last end marker, so 0x300 is expected and not 0x100.
    const RawBlockList list = blocksOf({filler(16), startMarker() + metaFields(first) + endMarker(),
                                        metaFields(second) + endMarker()});
    MetaBlock m;
    QStringList log;
    ASSERT_EQ(ParseMetaBlock(list, 1, m, log), 0);
    EXPECT_EQ(m.startAddress, 0x300u);
}

TEST(MetaBlockFields, EachFieldAtItsOffsetLittleEndian)
{
    quint8 f[MetaFieldBytes];
    // Each byte is its offset plus one, so an expected value shows where it was read: 0x06050403
    // comes from offsets 2 to 5, lowest byte first, and 0x1B1A from the last two, 25 and 26.
    for (int i = 0; i < MetaFieldBytes; ++i)
        f[i] = quint8(i + 1);
    const MetaBlock m = DecodeMetaFields(f);
    EXPECT_EQ(m.versionMinor, 1);
    EXPECT_EQ(m.versionMajor, 2);
    EXPECT_EQ(m.productId, 0x06050403u);
    EXPECT_EQ(m.processor, 7);
    EXPECT_EQ(m.hwMinor, 8);
    EXPECT_EQ(m.hwMajor, 9);
    EXPECT_EQ(m.swMinor, 10);
    EXPECT_EQ(m.swMajor, 11);
    EXPECT_EQ(m.baudRate, 0x0D0C);
    EXPECT_EQ(m.startAddress, 0x11100F0Eu);
    EXPECT_EQ(m.stopAddress, 0x15141312u);
    EXPECT_EQ(m.eraseSize, 0x16);
    EXPECT_EQ(m.programSize, 0x17);
    EXPECT_EQ(m.delay, 0x18);
    EXPECT_EQ(m.fillValue, 0x19);
    EXPECT_EQ(m.checksum, 0x1B1A);

    HexInfo info;
    // Set beforehand so that a reset by ApplyMetaBlock would show.
    info.Length10 = 77;
    info.FrameDelay = 9;
    ApplyMetaBlock(m, info);
    EXPECT_EQ(info.ProductId, QStringLiteral("0x06050403"));
    EXPECT_EQ(info.StartAddress, QStringLiteral("0x11100F0E"));
    EXPECT_EQ(info.StopAddress, QStringLiteral("0x15141312"));
    EXPECT_EQ(info.FillValue, QStringLiteral("0x19"));
    EXPECT_EQ(info.Checksum, QStringLiteral("0x1B1A"));
    EXPECT_EQ(info.ProgramSize, 0x17);
    EXPECT_EQ(info.Delay, 0x18);
    EXPECT_EQ(info.BaudRate, 0x0D0C);
    EXPECT_EQ(info.Length10, 77); // not a meta field
    EXPECT_EQ(info.FrameDelay, 9);
}

TEST(MetaBlockFields, ShownTexts)
{
    // The minor number is padded to at least two digits, so 5 gives 1.05, and 123 is not cut.
    const struct {
        int major, minor;
        const char *text;
    } versions[] = {{1, 5, "1.05"}, {2, 30, "2.30"}, {3, 123, "3.123"}, {0, 0, "0.00"}, {255, 255, "255.255"}};
    for (const auto &v : versions)
        EXPECT_EQ(VersionText(v.major, v.minor), QLatin1String(v.text));

    MetaBlock m;
    // The top bit is set because the product ID is shown as a signed 32-bit decimal.
    m.productId = 0x80000000;
    m.processor = 0x23;
    m.fillValue = 0x0A;
    m.checksum = 0x00BC;
    m.startAddress = 0x0003A000;
    const auto texts = MetaLabelTexts(m);
    // An absent name gives a text that no expectation matches, so the check fails and prints it.
    auto text = [&](const char *name) {
        for (const auto &t : texts) {
            if (t.first == QLatin1String(name))
                return t.second;
        }
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("L_PRODUCTID"), QStringLiteral("-2147483648"));
    EXPECT_EQ(text("L_PROCESSOR"), QStringLiteral("35"));
    EXPECT_EQ(text("L_FILLVALUE"), QStringLiteral("0x0A"));
    EXPECT_EQ(text("L_CHECKSUM"), QStringLiteral("0x00BC"));
    EXPECT_EQ(text("L_STARTADDR"), QStringLiteral("0x0003A000"));

    // Every shown control is one that emptying the view clears.
    QStringList shown;
    for (const auto &t : texts)
        shown << t.first;
    // Sorting leaves order out of the comparison; a name missing or repeated on either side still
    // fails.
    QStringList cleared = MetaLabelNames();
    shown.sort();
    cleared.sort();
    EXPECT_EQ(shown, cleared);
}

} // namespace
} // namespace pv
