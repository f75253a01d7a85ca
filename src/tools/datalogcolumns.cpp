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

DataLogColumn fixed(const char *name, QLabel *F::*value, DataLogCut cut = DataLogCut::Token)
{
    DataLogColumn c;
    c.fixedName = name;
    c.value = value;
    c.cut = cut;
    return c;
}

DataLogColumn whole(const char *name, QLabel *F::*value)
{
    return fixed(name, value, DataLogCut::Whole);
}

// The blocks whose labels are on the window today; the other blocks of the
// catalogue join at their places as their readers bring their labels.
DataLogCatalogue makeCatalogue()
{
#define PV_DC(n)                                                                                                \
    DataLogBlock{&F::Group_GetDC##n,                                                                            \
                 {fixed("Vdc" #n, &F::Label_Vdc##n), fixed("Idc" #n, &F::Label_Idc##n),                          \
                  fixed("Pdc" #n, &F::Label_Pdc##n)}}
#define PV_AC(k, p)                                                                                             \
    DataLogBlock{&F::Group_GetAC##k,                                                                            \
                 {fixed("Vac" #k, &F::Label_Vac##p##_Grid), fixed("Iac" #k, &F::Label_Iac##p),                   \
                  fixed("Pac" #k, &F::Label_Pac##p), fixed("Fac" #k, &F::Label_Fac##p)}}
#define PV_ADC_IN(n)                                                                                            \
    whole("ADC Vdc" #n, &F::Label_Input##n##AdcVolt), whole("ADC Idc" #n, &F::Label_Input##n##AdcCurr),          \
        whole("ADC Pdc" #n, &F::Label_Input##n##AdcPower)
#define PV_ADC_GRID(k)                                                                                          \
    whole("ADC Grid Vac" #k, &F::Label_Output##k##AdcVolt), whole("ADC Grid Iac" #k, &F::Label_Output##k##AdcCurr), \
        whole("ADC Grid Pac" #k, &F::Label_Output##k##AdcPower),                                                 \
        whole("ADC Grid Vac" #k "_Red", &F::Label_Output##k##AdcVRed)
#define PV_ADC_OUT(k)                                                                                           \
    whole("ADC Out Vac" #k, &F::Label_Output##k##AdcVout), whole("ADC Out Vac" #k "_Red", &F::Label_Output##k##AdcVoutRed)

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
        {&F::Group_TotalPower,
         {fixed("Total Pin", &F::Label_TotalInputPower), fixed("Total Pout", &F::Label_TotalOutputPower),
          whole("Q(Polarity)", &F::Label_Q_Polarity), whole("Q(Var)", &F::Label_Q_Sum),
          whole("PF(Polarity)", &F::Label_PF_Polarity), whole("PF", &F::Label_PowerFactor)}},
        {&F::Group_ADC,
         {PV_ADC_IN(1), PV_ADC_IN(2), PV_ADC_IN(3), PV_ADC_IN(4), PV_ADC_IN(5), PV_ADC_IN(6),
          PV_ADC_IN(7), PV_ADC_IN(8), PV_ADC_IN(9), PV_ADC_IN(10), PV_ADC_IN(11), PV_ADC_IN(12),
          PV_ADC_GRID(1), PV_ADC_GRID(2), PV_ADC_GRID(3),
          PV_ADC_OUT(1), PV_ADC_OUT(2), PV_ADC_OUT(3),
          whole("P bus", &F::Label_PbusAdcVolt), whole("N bus", &F::Label_NbusAdcVolt)}},
    };
#undef PV_DC
#undef PV_AC
#undef PV_ADC_IN
#undef PV_ADC_GRID
#undef PV_ADC_OUT
    return c;
}

QString textOf(const QWidget *w)
{
    return w ? vcl::caption(w) : QString();
}

} // namespace

const DataLogCatalogue &DataLogBlocks()
{
    static const DataLogCatalogue catalogue = makeCatalogue();
    return catalogue;
}

QString DataLogColumnName(const ui::TForm_Main &window, const DataLogColumn &column)
{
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

QString DataLogCutText(const QString &text, DataLogCut cut)
{
    if (cut == DataLogCut::Whole)
        return text;
    qsizetype n = 0;
    while (n < text.size() && text[n] != u' ' && text[n] != u'\r' && text[n] != QChar(0))
        ++n;
    return text.left(n);
}

QString DataLogColumnValue(const ui::TForm_Main &window, const DataLogColumn &column)
{
    return column.value ? DataLogCutText(textOf(window.*column.value), column.cut) : QString();
}

std::vector<int> VisibleDataLogBlocks(const ui::TForm_Main &window, const DataLogCatalogue &catalogue)
{
    std::vector<int> out;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const VclPanel *panel = window.*catalogue[i].panel;
        if (panel && vcl::visible(panel))
            out.push_back(int(i));
    }
    return out;
}

QString DataLogHeaderLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                          const std::vector<int> &blocks)
{
    QString line = QStringLiteral(",ID,SN,PC Time,");
    for (int b : blocks) {
        if (b < 0 || size_t(b) >= catalogue.size())
            continue;
        for (const DataLogColumn &column : catalogue[size_t(b)].columns)
            line += CsvField(DataLogColumnName(window, column)) + u',';
    }
    return line;
}

QString DataLogRowLine(const ui::TForm_Main &window, const DataLogCatalogue &catalogue,
                       const std::vector<int> &blocks, int slaveId, const QTime &time)
{
    QString line = u',' + QString::number(slaveId) + u',' + CsvField(textOf(window.Label_KorvoSN)) + u','
                   + QStringLiteral("%1:%2:%3,").arg(time.hour()).arg(time.minute()).arg(time.second());
    for (int b : blocks) {
        if (b < 0 || size_t(b) >= catalogue.size())
            continue;
        const DataLogBlock &block = catalogue[size_t(b)];
        const VclPanel *panel = window.*block.panel;
        const bool shown = panel && vcl::visible(panel);
        for (const DataLogColumn &column : block.columns)
            line += (shown ? CsvField(DataLogColumnValue(window, column)) : QString()) + u',';
    }
    return line;
}

} // namespace pv
