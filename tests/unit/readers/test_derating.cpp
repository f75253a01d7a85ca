// Derating records: each of the eight kinds reads its own area into its own
// 24 labels, the start and duration texts, and what a bad reply leaves.

#include "unit/readers/fakelink.h"
#include "e2e/readers/showblocks.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/vclcolors.h"
#include "readers/reader_derating.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace pv;
using namespace pv::readers;
using readertest::Asked;
using readertest::FakeLink;

namespace {

using F = ui::TForm_Main;

// One kind of derating record as the test expects it: the number passed to DeratingRecordsReader,
// the first input register of its area, the text shown in status panel 2, the block that must hold
// its labels, and the part of the label names that tells the kinds apart.
struct KindCase {
    int n;
    uint32_t area;
    const char *progress;
    BlockRef block;
    const char *key; // the labels' key
};
// The areas lie 64 registers apart, so kind n starts at 21056 + 64 * (n - 1); kind 5, for example,
// starts at 21312. The numbers are written out instead of computed, so that a wrong formula in
// DeratingRecordArea cannot also shape the expectation.
const KindCase kKinds[] = {
    {1, 21056, "D_Thermal...", &F::Group_DeratingRecordsThermal, "Thermal"},
    {2, 21120, "D_OPV...", &F::Group_DeratingRecordsOPV, "OPV"},
    {3, 21184, "D_Vin...", &F::Group_DeratingRecordsVin, "Vin"},
    {4, 21248, "OPVLo...", &F::Group_DeratingRecordsOPVLo, "OPVLo"},
    {5, 21312, "D_PM...", &F::Group_DeratingRecordsPM, "PM"},
    {6, 21376, "D_PF...", &F::Group_DeratingRecordsPF, "PF"},
    {7, 21440, "D_Ramp...", &F::Group_DeratingRecordsRampUp, "RampUp"},
    {8, 21504, "D_Others...", &F::Group_DeratingRecordsOthers, "Others"},
};

// The label of a row by its name, so a mixed-up entry in the reader's
// table shows here.
QLabel *rowLabel(TForm_Main &w, const char *key, const char *what, int row)
{
    // The row is padded to two digits, so key "PM", what "Start" and row 3 give
    // Label_RecordsPMStart03.
    const QString name = QStringLiteral("Label_Records%1%2%3")
                             .arg(QLatin1String(key), QLatin1String(what))
                             .arg(row, 2, 10, QLatin1Char('0'));
    // An ASSERT macro cannot be used in a function that returns a value, so a missing label is
    // only recorded as a failure, with its name, and the null pointer is still returned.
    QLabel *l = w.findChild<QLabel *>(name);
    EXPECT_NE(l, nullptr) << qPrintable(name);
    return l;
}

// Record r: start 1710063000 + 3600 r (2024/03/10 09:30:00 plus r hours),
// duration 100 + r.
std::vector<quint16> records(int count)
{
    std::vector<quint16> out;
    for (int r = 0; r < count; ++r) {
        // The start goes out low word first. Record 0 is 1710063000 = 0x65ED7D98, which becomes
        // the words 0x7D98, 0x65ED and then the duration 100.
        const quint32 start = 1710063000u + 3600u * quint32(r);
        out.insert(out.end(), {quint16(start & 0xFFFF), quint16(start >> 16), quint16(100 + r)});
    }
    return out;
}

class Derating : public ::testing::Test {
protected:
    TForm_Main w;
};

TEST_F(Derating, EachKindReadsItsAreaIntoItsOwnRows)
{
    // All kinds run on the same window, while each gets its own link, so the list of reads holds
    // the requests of one kind only.
    for (const KindCase &k : kKinds) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(DeratingRecordArea(k.n), k.area);
        readertest::ShowOnlyBlocks(w, {w.*k.block});
        FakeLink link;
        // Sixteen records fill 48 registers, more than the 36 (12 rows of 3 words) that the reader
        // is expected to request.
        link.setIr(int(k.area), records(16));
        for (int row = 1; row <= 12; ++row)
            vcl::setFontColor(rowLabel(w, k.key, "Start", row), vcl::clRed);

        ASSERT_EQ(RunReader(DeratingRecordsReader(k.n), w, link, 0), 0);
        // Records 12 to 15 are never asked for.
        EXPECT_EQ(link.reads(), (std::vector<Asked>{{int(k.area), 36, 4}}));
        EXPECT_EQ(w.StatusBar->panelText(2), k.progress);
        for (int row = 1; row <= 12; ++row) {
            // Row 1 shows record 0 at 09:30, hence hour 8 + row; row 12 ends at 20:30, so the date
            // is the same in all rows.
            EXPECT_EQ(vcl::caption(rowLabel(w, k.key, "Start", row)),
                      QStringLiteral("2024/03/10 %1:30:00").arg(8 + row, 2, 10, QLatin1Char('0')))
                << "row " << row;
            // Rows count from 1 and records from 0, so the duration 100 + r reads 99 + row.
            EXPECT_EQ(vcl::caption(rowLabel(w, k.key, "AddUp", row)), QStringLiteral("%1 sec").arg(99 + row))
                << "row " << row;
            EXPECT_EQ(vcl::fontColor(rowLabel(w, k.key, "Start", row)), vcl::clRed) << "no colour is set";
            for (const char *what : {"Start", "AddUp"})
                EXPECT_TRUE((w.*k.block)->isAncestorOf(rowLabel(w, k.key, what, row))) << what << row;
        }
    }
}

TEST_F(Derating, RecordTexts)
{
    // The first three fields are the raw words in register order; the other two are the texts
    // expected for them.
    struct Case {
        quint16 low, high, seconds;
        const char *start, *duration;
    };
    // Start and duration are judged apart: either can be blank while the other shows a value. A
    // start of all zeros or all ones gives no text, and so does a duration of 0.
    const Case cases[] = {
        {0, 0, 0, "", ""},                                  // an empty record leaves its row blank
        {0x7D98, 0x65ED, 1, "2024/03/10 09:30:00", "1 sec"},
        {0x7D98, 0x65ED, 0, "2024/03/10 09:30:00", ""},
        {0, 0, 65535, "", "65535 sec"},                     // no conversion to minutes or hours
        {0xFFFF, 0xFFFF, 60, "", "60 sec"},                 // a start never written
        {1, 0, 3600, "1970/01/01 00:00:01", "3600 sec"},    // the low word alone
        {0, 1, 7, "1970/01/01 18:12:16", "7 sec"},          // the high word alone
    };
    readertest::ShowOnlyBlocks(w, {w.Group_DeratingRecordsPM});
    FakeLink link;
    std::vector<quint16> words;
    for (const Case &c : cases)
        words.insert(words.end(), {c.low, c.high, c.seconds});
    link.setIr(21312, words);
    ASSERT_EQ(RunReader(DeratingRecordsReader(5), w, link, 0), 0);
    // Case i was written as record i and so lands in row i + 1. Rows after the last case are not
    // checked.
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vcl::caption(rowLabel(w, "PM", "Start", i + 1)), cases[i].start);
        EXPECT_EQ(vcl::caption(rowLabel(w, "PM", "AddUp", i + 1)), cases[i].duration);
    }
}

TEST_F(Derating, ABadReplyLeavesAllRows)
{
    // The fault is a pointer to one of the link's sets of request numbers, which lets one loop
    // body inject each kind of failure.
    struct Case {
        std::set<int> FakeLink::*fault;
        int result;
    };
    readertest::ShowOnlyBlocks(w, {w.Group_DeratingRecordsVin});
    for (const Case &c : {Case{&FakeLink::checkFails, 0}, Case{&FakeLink::wrongFunction, 0},
                          Case{&FakeLink::shortReplies, 0}, Case{&FakeLink::transportFails, 1}}) {
        // A new link for each case starts with no faults left from the case before. The reader
        // makes a single request, so fault number 1 hits the whole read.
        FakeLink link;
        link.setIr(21184, records(12));
        (link.*c.fault).insert(1);
        for (int row = 1; row <= 12; ++row) {
            vcl::setCaption(rowLabel(w, "Vin", "Start", row), QStringLiteral("old"));
            vcl::setCaption(rowLabel(w, "Vin", "AddUp", row), QStringLiteral("old"));
        }
        EXPECT_EQ(RunReader(DeratingRecordsReader(3), w, link, 0), c.result);
        for (int row = 1; row <= 12; ++row) {
            EXPECT_EQ(vcl::caption(rowLabel(w, "Vin", "Start", row)), "old");
            EXPECT_EQ(vcl::caption(rowLabel(w, "Vin", "AddUp", row)), "old");
        }
    }
}

} // namespace
