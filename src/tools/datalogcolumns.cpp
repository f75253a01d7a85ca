/*
 * Describes the data-log columns as a table of blocks, each tied to a panel of the main window,
 * and turns that table and the window's current texts into header and row lines. The table holds
 * pointers to members rather than widgets, so one catalogue, built once, works for whichever
 * window is passed in. A recording takes the indices of the visible blocks, builds the header from
 * them, and must hand the same indices to its rows: a panel hidden later then yields empty cells
 * instead of shifted columns. The code here only builds text; writing it to disk is left to the
 * caller.
 */
#include "tools/datalogcolumns.h"

#include "common/csvfield.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace pv {

namespace {

using F = ui::TForm_Main;

// The value is a pointer to a member of the window class, not a label: it is resolved only when a
// line is built, as window.*column.value. Unless told otherwise the text is cut at its first
// space, so a label showing "230.1 V" is logged as 230.1.
DataLogColumn fixed(const char *name, QLabel *F::*value, DataLogCut cut = DataLogCut::Token)
{
    // The naming kind is not set here, so these columns rely on the type's default being the kind
    // that reads fixedName.
    DataLogColumn c;
    c.fixedName = name;
    c.value = value;
    c.cut = cut;
    return c;
}

// For labels whose text may hold spaces that belong to the value: "Mode 2 on" stays as it is,
// where fixed() would log only "Mode".
DataLogColumn whole(const char *name, QLabel *F::*value)
{
    return fixed(name, value, DataLogCut::Whole);
}

// Named after the caption of its row's title label when the header is written.
DataLogColumn titled(QLabel *F::*title, QLabel *F::*value)
{
    // The cut is not set either, so a titled column takes whatever default the type declares, not
    // the default argument of fixed().
    DataLogColumn c;
    // Without this kind DataLogColumnName would pass over titleLabel and use fixedName, which is
    // not filled in here.
    c.name = DataLogColumn::Name::Caption;
    c.titleLabel = title;
    c.value = value;
    return c;
}

// Named after its user poll row's type and address ("HR33552"); its value whole.
DataLogColumn pollRow(QComboBox *F::*type, QLineEdit *F::*addr, QLabel *F::*value)
{
    // Type and address are kept as two separate widgets because the name is joined from their
    // texts only when the header is built; editing the row afterwards does not change a header
    // already written.
    DataLogColumn c;
    c.name = DataLogColumn::Name::PollRow;
    c.pollType = type;
    c.pollAddr = addr;
    c.value = value;
    c.cut = DataLogCut::Whole;
    return c;
}

// The blocks whose labels are on the window today; the other blocks of the
// catalogue join at their places as their readers bring their labels.
DataLogCatalogue makeCatalogue()
{
// The number is used twice: pasted into the member names and, as a string, appended to the column
// name. PV_DC(3) gives the panel Group_GetDC3 and the column "Vdc3" read from Label_Vdc3. A number
// for which the window class has no such member fails to compile.
#define PV_DC(n)                                                                                                \
    DataLogBlock{&F::Group_GetDC##n,                                                                            \
                 {fixed("Vdc" #n, &F::Label_Vdc##n), fixed("Idc" #n, &F::Label_Idc##n),                          \
                  fixed("Pdc" #n, &F::Label_Pdc##n)}}
// Panel and column names go by number but the labels go by phase letter, so both are passed and
// must be paired correctly: PV_AC(2, S) logs Label_VacS_Grid as "Vac2". A swapped letter would
// still compile and log the wrong phase.
#define PV_AC(k, p)                                                                                             \
    DataLogBlock{&F::Group_GetAC##k,                                                                            \
                 {fixed("Vac" #k, &F::Label_Vac##p##_Grid), fixed("Iac" #k, &F::Label_Iac##p),                   \
                  fixed("Pac" #k, &F::Label_Pac##p), fixed("Fac" #k, &F::Label_Fac##p)}}
// The 2 is part of the title label's name and the number follows it: PV_NTC(3) pairs
// Label_TemperTitle23 with Label_TemperatureNTC3.
#define PV_NTC(n) titled(&F::Label_TemperTitle2##n, &F::Label_TemperatureNTC##n)
#define PV_SC(s) fixed("sc" #s, &F::Label_StringCurr##s)
// Expands to three columns separated by commas, without a block around them, so it can stand only
// inside a block's column list. The grid and output macros below work the same way with four and
// two columns.
#define PV_ADC_IN(n)                                                                                            \
    whole("ADC Vdc" #n, &F::Label_Input##n##AdcVolt), whole("ADC Idc" #n, &F::Label_Input##n##AdcCurr),          \
        whole("ADC Pdc" #n, &F::Label_Input##n##AdcPower)
// The adjacent string literals are joined by the compiler, so for 1 the last name becomes "ADC
// Grid Vac1_Red".
#define PV_ADC_GRID(k)                                                                                          \
    whole("ADC Grid Vac" #k, &F::Label_Output##k##AdcVolt), whole("ADC Grid Iac" #k, &F::Label_Output##k##AdcCurr), \
        whole("ADC Grid Pac" #k, &F::Label_Output##k##AdcPower),                                                 \
        whole("ADC Grid Vac" #k "_Red", &F::Label_Output##k##AdcVRed)
#define PV_ADC_OUT(k)                                                                                           \
    whole("ADC Out Vac" #k, &F::Label_Output##k##AdcVout), whole("ADC Out Vac" #k "_Red", &F::Label_Output##k##AdcVoutRed)

// Unlike the ADC macros this is a whole block with its own panel, so it stands directly in the
// catalogue's list.
#define PV_LOAD(n)                                                                                              \
    DataLogBlock{&F::Group_LoadPower##n,                                                                        \
                 {fixed("Load" #n " Volt", &F::Label_Vload##n), fixed("Load" #n " Current", &F::Label_Iload##n),  \
                  fixed("Load" #n " Power", &F::Label_Pload##n), fixed("Load" #n " Freq", &F::Label_Fload##n),    \
                  fixed("Load" #n " PF", &F::Label_PFload##n)}}

// The argument is pasted as spelled and is never evaluated as a number: 01 and 010 give
// Edit_PollAddr01 and Edit_PollAddr010. The leading zeros must therefore stay, and 110 names the
// last row of the second poll block, after 19.
#define PV_POLL(s) pollRow(&F::Combo_PollType##s, &F::Edit_PollAddr##s, &F::Label_PollVal##s)

    // The order here is the order of the columns in the file, and a block's position is the index
    // that VisibleDataLogBlocks returns and the header and row builders take. Moving or inserting
    // a block changes the layout of new recordings. Column names are not unique across blocks:
    // "Vac1" stands both in the first AC block and in the Group_MaxOutputValue block, so the
    // position in the line is what tells them apart.
    DataLogCatalogue c = {
        PV_DC(1), PV_DC(2), PV_DC(3), PV_DC(4), PV_DC(5), PV_DC(6),
        PV_DC(7), PV_DC(8), PV_DC(9), PV_DC(10), PV_DC(11), PV_DC(12),
        PV_AC(1, R), PV_AC(2, S), PV_AC(3, T),
        {&F::Group_GetVbus, {fixed("Pbus", &F::Label_PBus), fixed("Nbus", &F::Label_NBus)}},
        {&F::Group_GetTotalBus, {fixed("Total_Bus", &F::Label_TotalBus)}},
        {&F::Group_StandAlone3P,
         {fixed("U-W voltage", &F::Label_UW_voltage), fixed("U-W current", &F::Label_UW_current),
          fixed("U-W Power", &F::Label_UW_Power), fixed("U-W frequency", &F::Label_UW_frequency),
          fixed("U-O voltage", &F::Label_UO_voltage), fixed("U-O current", &F::Label_UO_current),
          fixed("U-O power", &F::Label_UO_power), fixed("U-O frequency", &F::Label_UO_frequency),
          fixed("W-O voltage", &F::Label_WO_voltage), fixed("W-O current", &F::Label_WO_current),
          fixed("W-O power", &F::Label_WO_power), fixed("W-O frequency", &F::Label_WO_frequency)}},
        {&F::Group_Temper1,
         {titled(&F::Label_TemperTitle11, &F::Label_Temperature11), titled(&F::Label_TemperTitle12, &F::Label_Temperature12),
          titled(&F::Label_TemperTitle13, &F::Label_Temperature13), titled(&F::Label_TemperTitle14, &F::Label_Temperature14)}},
        {&F::Group_Temper2, {PV_NTC(1), PV_NTC(2), PV_NTC(3), PV_NTC(4), PV_NTC(5), PV_NTC(6), PV_NTC(7), PV_NTC(8)}},
        {&F::Group_GroundCurr, {fixed("RCMU(RMS)", &F::Label_RCMU_RMS), fixed("RCMU(AVG)", &F::Label_RCMU_AVG)}},
        {&F::Group_OutputPower,
         {fixed("Today Wh", &F::Label_TodayWh), fixed("Today RunTime", &F::Label_Runtime),
          fixed("Total Wh", &F::Label_TotalWh), fixed("Total RunTime", &F::Label_TotalRuntime)}},
        {&F::Group_TestValue,
         {whole("T00", &F::Label_TestValN0), whole("T01", &F::Label_TestValN1), whole("T02", &F::Label_TestValN2),
          whole("T03", &F::Label_TestValN3), whole("T04", &F::Label_TestValN4), whole("T05", &F::Label_TestValN5),
          whole("T06", &F::Label_TestValN6), whole("T07", &F::Label_TestValN7), whole("T08", &F::Label_TestValN8),
          whole("T09", &F::Label_TestValN9), whole("T10", &F::Label_TestValN10), whole("T11", &F::Label_TestValN11)}},
        {&F::Group_TestValueSpecify,
         {whole("TS00", &F::Label_TestValFix00), whole("TS01", &F::Label_TestValFix01),
          whole("TS02", &F::Label_TestValFix02), whole("TS03", &F::Label_TestValFix03),
          whole("TS04", &F::Label_TestValFix04), whole("TS05", &F::Label_TestValFix05),
          whole("TS06", &F::Label_TestValFix06), whole("TS07", &F::Label_TestValFix07),
          whole("TS08", &F::Label_TestValFix08), whole("TS09", &F::Label_TestValFix09),
          whole("TS10", &F::Label_TestValFix10), whole("TS11", &F::Label_TestValFix11),
          whole("TS12", &F::Label_TestValFix12), whole("TS13", &F::Label_TestValFix13),
          whole("TS14", &F::Label_TestValFix14), whole("TS15", &F::Label_TestValFix15),
          whole("TS16", &F::Label_TestValFix16), whole("TS17", &F::Label_TestValFix17),
          whole("TS18", &F::Label_TestValFix18), whole("TS19", &F::Label_TestValFix19),
          whole("TS20", &F::Label_TestValFix20), whole("TS21", &F::Label_TestValFix21),
          whole("TS22", &F::Label_TestValFix22), whole("TS23", &F::Label_TestValFix23)}},
        {&F::Group_TestValuePage6,
         {whole("T6_0", &F::Label_TestVal6_0), whole("T6_1", &F::Label_TestVal6_1),
          whole("T6_2", &F::Label_TestVal6_2), whole("T6_3", &F::Label_TestVal6_3),
          whole("T6_4", &F::Label_TestVal6_4), whole("T6_5", &F::Label_TestVal6_5),
          whole("T6_6", &F::Label_TestVal6_6), whole("T6_7", &F::Label_TestVal6_7),
          whole("T6_8", &F::Label_TestVal6_8), whole("T6_9", &F::Label_TestVal6_9),
          whole("T6_10", &F::Label_TestVal6_10), whole("T6_11", &F::Label_TestVal6_11)}},
        {&F::Group_TotalPower,
         {fixed("Total Pin", &F::Label_TotalInputPower), fixed("Total Pout", &F::Label_TotalOutputPower),
          whole("Q(Polarity)", &F::Label_Q_Polarity), whole("Q(Var)", &F::Label_Q_Sum),
          whole("PF(Polarity)", &F::Label_PF_Polarity), whole("PF", &F::Label_PowerFactor)}},
        PV_LOAD(1), PV_LOAD(2),
        {&F::Group_BT_Info,
         {fixed("BT SOC", &F::Label_BT_SOC), fixed("BT SOH", &F::Label_BT_SOH),
          fixed("BT MaxVolt", &F::Label_BT_MaxVolt), fixed("BT MinVolt", &F::Label_BT_MinVolt),
          fixed("BT MaxT", &F::Label_BT_MaxT), fixed("BT MinT", &F::Label_BT_MinT),
          fixed("BT Capacity", &F::Label_BT_Capacity), fixed("BT Voltage", &F::Label_BT_Voltage),
          fixed("BT Current", &F::Label_BT_Current), fixed("BT Power", &F::Label_BT_Power),
          fixed("BT MCCL", &F::Label_BT_MCCL), fixed("BT MDCL", &F::Label_BT_MDCL)}},
        {&F::Group_InvTime, {whole("Date", &F::Label_InvYMD), whole("Time", &F::Label_InvHMS)}},
        {&F::Group_Insulation, {whole("string1", &F::Label_LeakageR1_Avg), whole("string2", &F::Label_LeakageR2_Avg)}},
        {&F::Group_StringCurr,
         {PV_SC(1), PV_SC(2), PV_SC(3), PV_SC(4), PV_SC(5), PV_SC(6), PV_SC(7), PV_SC(8),
          PV_SC(9), PV_SC(10), PV_SC(11), PV_SC(12), PV_SC(13), PV_SC(14), PV_SC(15), PV_SC(16),
          PV_SC(17), PV_SC(18), PV_SC(19), PV_SC(20), PV_SC(21), PV_SC(22), PV_SC(23), PV_SC(24)}},
        {&F::Group_StringCurr2,
         {PV_SC(25), PV_SC(26), PV_SC(27), PV_SC(28), PV_SC(29), PV_SC(30), PV_SC(31), PV_SC(32),
          PV_SC(33), PV_SC(34), PV_SC(35), PV_SC(36), PV_SC(37), PV_SC(38), PV_SC(39), PV_SC(40),
          PV_SC(41), PV_SC(42), PV_SC(43), PV_SC(44), PV_SC(45), PV_SC(46), PV_SC(47), PV_SC(48)}},
        {&F::Group_MaxOutputValue,
         {fixed("Vac1", &F::Label_MaxVac1), fixed("Iac1", &F::Label_MaxIac1), fixed("Pac1", &F::Label_MaxPac1),
          fixed("Fac1", &F::Label_MaxFac1), fixed("Vac2", &F::Label_MaxVac2), fixed("Iac2", &F::Label_MaxIac2),
          fixed("Pac2", &F::Label_MaxPac2), fixed("Fac2", &F::Label_MaxFac2), fixed("Vac3", &F::Label_MaxVac3),
          fixed("Iac3", &F::Label_MaxIac3), fixed("Pac3", &F::Label_MaxPac3), fixed("Fac3", &F::Label_MaxFac3)}},
        {&F::Group_ActivePower, {whole("PM(%)", &F::Label_PowerManage)}},
        {&F::Group_ReactivePower,
         {whole("Reactive Power", &F::Label_ReactiveMode), whole("Fix Q(%)", &F::Label_FixKvar)}},
        {&F::Group_QbyNight, {whole("ConstQ_Percent", &F::Label_ConstQ_Percent)}},
        {&F::Group_ErrorCountMoveON,
         {whole("OOCP_Count", &F::Label_ErrorCount_TotalCount_OOCP),
          whole("OOCP_Latest", &F::Label_ErrorCount_LatestTime_OOCP),
          whole("VacDIP_Count", &F::Label_ErrorCount_TotalCount_VacDIP),
          whole("VacDIP_Latest", &F::Label_ErrorCount_LatestTime_VacDIP),
          whole("LVRT_Count", &F::Label_ErrorCount_TotalCount_LVRT),
          whole("LVRT_Latest", &F::Label_ErrorCount_LatestTime_LVRT)}},
        {&F::Group_ADC,
         {PV_ADC_IN(1), PV_ADC_IN(2), PV_ADC_IN(3), PV_ADC_IN(4), PV_ADC_IN(5), PV_ADC_IN(6),
          PV_ADC_IN(7), PV_ADC_IN(8), PV_ADC_IN(9), PV_ADC_IN(10), PV_ADC_IN(11), PV_ADC_IN(12),
          PV_ADC_GRID(1), PV_ADC_GRID(2), PV_ADC_GRID(3),
          PV_ADC_OUT(1), PV_ADC_OUT(2), PV_ADC_OUT(3),
          whole("P bus", &F::Label_PbusAdcVolt), whole("N bus", &F::Label_NbusAdcVolt)}},
        {&F::Group_Poll01, {PV_POLL(01), PV_POLL(02), PV_POLL(03), PV_POLL(04), PV_POLL(05), PV_POLL(06),
                            PV_POLL(07), PV_POLL(08), PV_POLL(09), PV_POLL(010)}},
        {&F::Group_Poll02, {PV_POLL(11), PV_POLL(12), PV_POLL(13), PV_POLL(14), PV_POLL(15), PV_POLL(16),
                            PV_POLL(17), PV_POLL(18), PV_POLL(19), PV_POLL(110)}},
        {&F::Group_Poll03, {PV_POLL(21), PV_POLL(22), PV_POLL(23), PV_POLL(24), PV_POLL(25), PV_POLL(26),
                            PV_POLL(27), PV_POLL(28), PV_POLL(29), PV_POLL(210)}},
        {&F::Group_Poll04, {PV_POLL(31), PV_POLL(32), PV_POLL(33), PV_POLL(34), PV_POLL(35), PV_POLL(36),
                            PV_POLL(37), PV_POLL(38), PV_POLL(39), PV_POLL(310)}},
    };
#undef PV_DC
#undef PV_AC
#undef PV_NTC
#undef PV_SC
#undef PV_ADC_IN
#undef PV_ADC_GRID
#undef PV_ADC_OUT
#undef PV_POLL
#undef PV_LOAD
    return c;
}

// A widget pointer that is null in the window reads as empty text, so its column stays in the line
// as an empty cell.
QString textOf(const QWidget *w)
{
    return w ? vcl::caption(w) : QString();
}

} // namespace

// Built on the first call and kept until the program ends, so the reference may be held, and
// indices taken for a header still mean the same blocks when later rows are built.
const DataLogCatalogue &DataLogBlocks()
{
    static const DataLogCatalogue catalogue = makeCatalogue();
    return catalogue;
}

// Two different things can be missing. The column may have no member pointer, which must be tested
// before window.* is applied to it, or the window's widget itself may be null, which textOf
// handles. Either way that part of the name is empty.
QString DataLogColumnName(const ui::TForm_Main &window, const DataLogColumn &column)
{
    // A new naming kind needs its own case here; without one it would drop out of the switch and
    // be named by fixedName.
    switch (column.name) {
    case DataLogColumn::Name::Fixed:
        break;
    case DataLogColumn::Name::Caption:
        return column.titleLabel ? textOf(window.*column.titleLabel) : QString();
    case DataLogColumn::Name::PollRow:
        // A type box showing no text leaves the address alone.
        return (column.pollType ? textOf(window.*column.pollType) : QString())
               + (column.pollAddr ? textOf(window.*column.pollAddr) : QString());
    }
    return QString::fromUtf8(column.fixedName);
}

// Keeps the text up to the first space, carriage return or null character: "12.3 V" stops at n = 4
// and gives "12.3". Text with none of these is kept in full, and text that starts with a space
// gives an empty value. Tabs and line feeds do not end the token.
QString DataLogCutText(const QString &text, DataLogCut cut)
{
    if (cut == DataLogCut::Whole)
        return text;
    qsizetype n = 0;
    // The length test must come first, since the index is past the end once the whole text has
    // been scanned.
    while (n < text.size() && text[n] != u' ' && text[n] != u'\r' && text[n] != QChar(0))
        ++n;
    return text.left(n);
}

// The label is read at the moment of the call, so a row logs what the window shows then, not a
// value fetched from the inverter.
QString DataLogColumnValue(const ui::TForm_Main &window, const DataLogColumn &column)
{
    return column.value ? DataLogCutText(textOf(window.*column.value), column.cut) : QString();
}

// The indices come out in ascending order, which keeps the header's columns in catalogue order.
// With no panel visible the list is empty, and the lines built from it hold only the leading
// cells.
std::vector<int> VisibleDataLogBlocks(const ui::TForm_Main &window, const DataLogCatalogue &catalogue)
{
    std::vector<int> out;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const VclPanel *panel = window.*catalogue[i].panel;
        // A panel that is null in this window counts as hidden.
        if (panel && vcl::visible(panel))
            out.push_back(int(i));
    }
    return out;
}

// Every name is followed by a comma, so the line ends with one, as does each row. With only the
// first block chosen, and its plain names left unquoted, the result is ",ID,SN,PC
// Time,Vdc1,Idc1,Pdc1,".
QString DataLogHeaderLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                          const std::vector<int> &blocks)
{
    // The leading comma makes an empty first cell; DataLogRowLine starts its line the same way,
    // and the two must change together to stay aligned.
    QString line = QStringLiteral(",ID,SN,PC Time,");
    for (int b : blocks) {
        // An index outside the catalogue adds no columns. The row builder applies the same test,
        // so both skip the same entries and the cells still match.
        if (b < 0 || size_t(b) >= catalogue.size())
            continue;
        for (const DataLogColumn &column : catalogue[size_t(b)].columns)
            line += CsvField(DataLogColumnName(window, column)) + u',';
    }
    return line;
}

// Writes one cell for each column of the given blocks, whether or not the block is visible now.
// For slave 5 with only the first block given and its panel hidden since, the line is ",5,", the
// serial number, then ",9:5:3,,,,": the three cells are there but empty.
QString DataLogRowLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                       const std::vector<int> &blocks, int slaveId, const QTime &time)
{
    // Hours, minutes and seconds are written without leading zeros, so 09:05:03 appears as 9:5:3.
    // The time comes from the caller.
    QString line = u',' + QString::number(slaveId) + u',' + CsvField(textOf(window.Label_KorvoSN)) + u','
                   + QStringLiteral("%1:%2:%3,").arg(time.hour()).arg(time.minute()).arg(time.second());
    for (int b : blocks) {
        if (b < 0 || size_t(b) >= catalogue.size())
            continue;
        const DataLogBlock &block = catalogue[size_t(b)];
        const VclPanel *panel = window.*block.panel;
        // Visibility is checked again for each row because the block list may date from the
        // header. A block hidden in the meantime logs empty cells rather than whatever its labels
        // still hold.
        const bool shown = panel && vcl::visible(panel);
        // The comma is added outside the visibility choice, and that is what keeps the number of
        // cells constant from row to row.
        for (const DataLogColumn &column : block.columns)
            line += (shown ? CsvField(DataLogColumnValue(window, column)) : QString()) + u',';
    }
    return line;
}

} // namespace pv
