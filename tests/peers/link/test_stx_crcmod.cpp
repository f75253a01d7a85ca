// The older series' frame against a CRC that nobody here wrote: python3's
// crcmod computes CRC-16/ARC over the same five bytes for a table of IDs,
// classes and items.

#include "link/stxframe.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// One Python process serves the whole table, and its answers are matched to the requests by
// position alone, so both sides must keep the order of reqs.
TEST(StxFramePeer, CrcmodAgreesOnTheCrcOfEveryFrame)
{
    struct Req {
        int id, cls, item;
    };
    std::vector<Req> reqs;
    // 6 IDs, 3 classes and 7 items make 126 requests, with both ends of the byte range, 0 and 255,
    // in each field.
    for (int id : {0, 1, 3, 127, 254, 255})
        for (int cls : {0, 16, 255})
            for (int item : {0, 1, 9, 13, 32, 33, 255})
                reqs.push_back({id, cls, item});

    QStringList lines;
    for (const Req &r : reqs)
        lines << QStringLiteral("%1 %2 %3").arg(r.id).arg(r.cls).arg(r.item);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import sys, crcmod\n"
                                                   "arc = crcmod.mkCrcFun(0x18005, initCrc=0, rev=True, xorOut=0)\n"
                                                   "for line in sys.stdin:\n"
                                                   "    i, c, t = map(int, line.split())\n"
                                                   "    print('%04x' % arc(bytes([5, i, 2, c, t])))\n")});
    ASSERT_TRUE(py.waitForStarted(5000));
    py.write((lines.join(u'\n') + u'\n').toLatin1());
    // The script's loop runs until its input ends, so without this the wait below would time out.
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(15000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
    const QStringList crcs = QString::fromLatin1(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The loop below indexes crcs by request, so a missing line must stop the test here.
    ASSERT_EQ(crcs.size(), qsizetype(reqs.size()));

    for (size_t k = 0; k < reqs.size(); ++k) {
        const Req &r = reqs[k];
        uint8_t f[pv::kStxFrameLength];
        pv::BuildStxFrame(f, uint8_t(r.id), uint8_t(r.cls), uint8_t(r.item));
        SCOPED_TRACE(lines[qsizetype(k)].toStdString());
        // The frame carries its CRC low byte first: f[6]=0x34 and f[7]=0x12 give "1234", padded to
        // four digits as Python's %04x does.
        EXPECT_EQ(QStringLiteral("%1").arg(f[7] << 8 | f[6], 4, 16, QLatin1Char('0')), crcs[qsizetype(k)]);
    }
}

} // namespace
