// The derating records: one procedure for the eight kinds, each reading the
// first twelve records of its area into the rows 01 to 12 of its own block.

#include "readers/reader_derating.h"

#include "app/mainwindow.h"
#include "common/convert.h"
#include "common/datetime.h"
#include "forms/vcl.h"

#include <QLabel>

#include <iterator>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

constexpr int kDeratingRows = 12;

// The place in start and addUp is the record row, so both arrays must run in the same order or a
// duration lands beside another record's start.
struct Kind {
    const char *name;
    const char *progress;
    BlockRef block;
    LabelRef start[kDeratingRows];
    LabelRef addUp[kDeratingRows];
};

// Pastes kind, column and a two-digit row into a member name: Thermal with Start gives
// Label_RecordsThermalStart01 to 12. The list must name exactly kDeratingRows labels: a missing
// one would leave a null member pointer that the reader's row loops go on to use.
#define PV_ROWS(K, what)                                                                                              \
    {                                                                                                                 \
        &F::Label_Records##K##what##01, &F::Label_Records##K##what##02, &F::Label_Records##K##what##03,              \
            &F::Label_Records##K##what##04, &F::Label_Records##K##what##05, &F::Label_Records##K##what##06,          \
            &F::Label_Records##K##what##07, &F::Label_Records##K##what##08, &F::Label_Records##K##what##09,          \
            &F::Label_Records##K##what##10, &F::Label_Records##K##what##11, &F::Label_Records##K##what##12           \
    }
#define PV_KIND(name, progress, group, K) {name, progress, &F::group, PV_ROWS(K, Start), PV_ROWS(K, AddUp)}

// In the order of the flag bits: kind n reads the area of bit n.
const Kind kKinds[8] = {
    PV_KIND("ReadDeratingRecordsThermal", "D_Thermal...", Group_DeratingRecordsThermal, Thermal),
    PV_KIND("ReadDeratingRecordsOpv", "D_OPV...", Group_DeratingRecordsOPV, OPV),
    PV_KIND("ReadDeratingRecordsVin", "D_Vin...", Group_DeratingRecordsVin, Vin),
    PV_KIND("ReadDeratingRecordsOpvLo", "OPVLo...", Group_DeratingRecordsOPVLo, OPVLo),
    PV_KIND("ReadDeratingRecordsPm", "D_PM...", Group_DeratingRecordsPM, PM),
    PV_KIND("ReadDeratingRecordsPf", "D_PF...", Group_DeratingRecordsPF, PF),
    PV_KIND("ReadDeratingRecordsRampUp", "D_Ramp...", Group_DeratingRecordsRampUp, RampUp),
    PV_KIND("ReadDeratingRecordsOthers", "D_Others...", Group_DeratingRecordsOthers, Others),
};

#undef PV_KIND
#undef PV_ROWS

QString deratingSecondsText(quint16 seconds)
{
    return FormatIntOrEmpty(seconds, QStringLiteral(" sec"));
}

// Builds the reader of kind n, 1 to 8. The same n picks the table row and the register area, so
// the order of kKinds decides which block shows which area. For n = 3 that is kKinds[2], the Vin
// block, filled from input register 21056 + 64 * 2 = 21184.
ReaderDesc makeReader(int n)
{
    const Kind &k = kKinds[n - 1];
    ReaderDesc d = DescribeReader(k.name, k.block, QString::fromLatin1(k.progress));
    // One read of 12 * 3 = 36 words covers all rows; row 11 uses words 33 to 35, the last three.
    // The step keeps k by reference after this function returns, which holds because k lies in the
    // static table kKinds and not in a local copy.
    d.steps = {
        ReadIR(DeratingRecordArea(n), kDeratingRows * kDeratingRecordWords).endOnBadReply().then([&k](Pass &p, const Reply &r) {
            // All start times first, then all durations; an empty record
            // leaves its row blank.
            for (int row = 0; row < kDeratingRows; ++row)
                vcl::setCaption(p.w.*k.start[row], DeratingRecordStart(r, row));
            for (int row = 0; row < kDeratingRows; ++row)
                vcl::setCaption(p.w.*k.addUp[row], deratingSecondsText(DeratingRecordSeconds(r, row)));
        }),
    };
    // The possible texts come from the same two formatters that fill the captions. A change of
    // format belongs in those functions, so that the declared and the shown texts stay alike.
    d.painted = {{{std::begin(k.start), std::end(k.start)}, [] { return TextsAtPairEnds(DeratingStartText); }},
                 {{std::begin(k.addUp), std::end(k.addUp)}, [] { return TextsAtWordEnds(deratingSecondsText); }}};
    return d;
}

} // namespace

// Row 2 starts at word 6: words 6 and 7 form the time, and word 8 is left to
// DeratingRecordSeconds.
QString DeratingRecordStart(const Reply &reply, int row)
{
    return DeratingStartText(reply.pair(kDeratingRecordWords * row));
}

// Passes the bytes on as low word high byte, low word low byte, then high word high byte, high
// word low byte. Received words 0x1234 and 0x5678 make the pair 0x56781234, and the arguments
// become 0x12, 0x34, 0x56, 0x78.
QString DeratingStartText(quint32 time)
{
    return FormatTimestamp4(quint8(time >> 8), quint8(time), quint8(time >> 24), quint8(time >> 16), 0);
}

// All eight descriptions are built together on the first call and live until the program ends, so
// callers may keep the reference. n is not checked and must lie in 1 to 8.
const ReaderDesc &DeratingRecordsReader(int n)
{
    static const ReaderDesc d[8] = {makeReader(1), makeReader(2), makeReader(3), makeReader(4),
                                    makeReader(5), makeReader(6), makeReader(7), makeReader(8)};
    return d[n - 1];
}

PV_READER_CALL(DeratingRecordsThermal, DeratingRecordsReader, 1)
PV_READER_CALL(DeratingRecordsOpv, DeratingRecordsReader, 2)
PV_READER_CALL(DeratingRecordsVin, DeratingRecordsReader, 3)
PV_READER_CALL(DeratingRecordsOpvLo, DeratingRecordsReader, 4)
PV_READER_CALL(DeratingRecordsPm, DeratingRecordsReader, 5)
PV_READER_CALL(DeratingRecordsPf, DeratingRecordsReader, 6)
PV_READER_CALL(DeratingRecordsRampUp, DeratingRecordsReader, 7)
PV_READER_CALL(DeratingRecordsOthers, DeratingRecordsReader, 8)

} // namespace pv::readers
