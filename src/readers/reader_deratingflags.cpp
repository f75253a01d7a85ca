// Which of the eight derating kinds are active (the font colour of each
// kind's name alone shows it) and the 30 per-code occurrence counters.

#include "readers/reader_servicepages.h"

#include "app/mainwindow.h"
#include "forms/vclcolors.h"

#include <QLabel>

namespace pv::readers {
namespace {

using F = ui::TForm_Main;

// Bit n (1 to 8) is kind n.
const LabelRef kKindNames[] = {&F::Label_DerateRecord1, &F::Label_DerateRecord2, &F::Label_DerateRecord3,
                               &F::Label_DerateRecord4, &F::Label_DerateRecord5, &F::Label_DerateRecord6,
                               &F::Label_DerateRecord7, &F::Label_DerateRecord8};

// This reader writes no text and so declares no painted texts. The flag word 0x0006 has bits 1 and
// 2 set, which concerns Label_DerateRecord1 and Label_DerateRecord2. The numbering is that of
// DeratingRecordArea, so a flag and its record block share the same n.
ReaderDesc makeDeratingFlags()
{
    ReaderDesc d = DescribeReader("ReadDeratingFlags", &F::Group_DeratingRecords, QStringLiteral("Derating..."));
    Step read = ReadIR(20991, 1);
    // The closing 1 is the bit of the first name; with 0 each name would follow its neighbour's
    // flag.
    read.colour(BitColours(0, kKindNames, kAlarmRed, vcl::clBtnFace, 1));
    d.steps = {read};
    return d;
}

// The position in this table is the word offset in the reply, not just a display order:
// Label_Codes_F06 is entry 4 and shows word 4. Inserting or sorting entries would move the later
// counters to the wrong codes.
const LabelRef kCounters[] = {
    &F::Label_Codes_F00, &F::Label_Codes_F01, &F::Label_Codes_F02, &F::Label_Codes_F03, &F::Label_Codes_F06,
    &F::Label_Codes_F07, &F::Label_Codes_F08, &F::Label_Codes_F09, &F::Label_Codes_P11, &F::Label_Codes_E15,
    &F::Label_Codes_d15, &F::Label_Codes_E16, &F::Label_Codes_d16, &F::Label_Codes_E17, &F::Label_Codes_d17,
    &F::Label_Codes_E18, &F::Label_Codes_d19, &F::Label_Codes_d20, &F::Label_Codes_E21, &F::Label_Codes_d21,
    &F::Label_Codes_E22, &F::Label_Codes_d22, &F::Label_Codes_E23, &F::Label_Codes_d23, &F::Label_Codes_E26,
    &F::Label_Codes_d26, &F::Label_Codes_E27, &F::Label_Codes_d27, &F::Label_Codes_E28, &F::Label_Codes_d40,
};

ReaderDesc makeErrorCodeCounters()
{
    ReaderDesc d = DescribeReader("ReadErrorCodeCounters", &F::Group_ErrorCodes, QStringLiteral("Error Codes..."));
    Step read = ReadIR(1152, 30);
    // The table sets the number of fields while the read above asks for a fixed 30 words, so both
    // must change together.
    for (int k = 0; k < int(std::size(kCounters)); ++k)
        read.fields.push_back(RawField(k, kCounters[k]));
    d.steps = {read};
    return d;
}

} // namespace

PV_READER(DeratingFlags, makeDeratingFlags)
PV_READER(ErrorCodeCounters, makeErrorCodeCounters)

} // namespace pv::readers
