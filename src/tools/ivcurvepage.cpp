// The IV-curve block: drawing a sweep's strings, the DC-input check boxes
// that show or hide them, the mouse read-outs over the two charts, and the
// CSV and workbook exports of the last complete measurement.

#include "app/mainwindow.h"
#include "app/executorblocks.h"

#include "common/convert.h"
#include "forms/charts.h"
#include "forms/vcl.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/spreadsheet.h"
#include "platform/textfile.h"
#include "tools/datalogfile.h"

#include <QChartView>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

namespace pv {

namespace {

// Shows a sweep as two line charts over voltage, one of current and one of power, and exports the
// last measurement. The string number ties the parts together: 0-based string s of the measurement
// is series s + 1 on both charts and legend label s + 1. DrawIvString fills the series,
// Check_IV_Curve_DCClick works out from the check boxes and IvCurve.stringsPerInput which series
// and labels are visible, and both refit the axes at the end. The exports are built from IvCurve,
// not from the charts, so hiding a string does not drop it from a file.
constexpr int kHeadroomPx = 10;

// Calls a handler with the position of every mouse move over the watched
// chart's viewport.
class ChartMouseFilter : public QObject {
public:
    // The viewport becomes the parent, so the filter is deleted with it and the caller keeps no
    // pointer.
    ChartMouseFilter(QWidget *viewport, std::function<void(const QPointF &)> handler)
        : QObject(viewport), m_handler(std::move(handler))
    {
        viewport->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove)
            m_handler(static_cast<QMouseEvent *>(event)->position());
        // The base class returns false, so the chart still receives the event after the read-out
        // has used it.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QPointF &)> m_handler;
};

// input counts from 0 and is not checked: 0 gives DC1, and it must stay below kInputs.
QCheckBox *inputBox(const TForm_Main &w, int input)
{
    QCheckBox *const boxes[IvMeasurement::kInputs] = {
        w.Check_IV_Curve_DC1, w.Check_IV_Curve_DC2,  w.Check_IV_Curve_DC3,  w.Check_IV_Curve_DC4,
        w.Check_IV_Curve_DC5, w.Check_IV_Curve_DC6,  w.Check_IV_Curve_DC7,  w.Check_IV_Curve_DC8,
        w.Check_IV_Curve_DC9, w.Check_IV_Curve_DC10, w.Check_IV_Curve_DC11, w.Check_IV_Curve_DC12,
    };
    return boxes[input];
}

// n counts from 1, like the chart series and unlike inputBox: 1 gives SC1 at index 0. It is not
// checked and must lie in 1 to kStrings.
QLabel *legendLabel(const TForm_Main &w, int n)
{
    QLabel *const labels[IvMeasurement::kStrings] = {
        w.Label_IVCURVE_SC1,  w.Label_IVCURVE_SC2,  w.Label_IVCURVE_SC3,  w.Label_IVCURVE_SC4,
        w.Label_IVCURVE_SC5,  w.Label_IVCURVE_SC6,  w.Label_IVCURVE_SC7,  w.Label_IVCURVE_SC8,
        w.Label_IVCURVE_SC9,  w.Label_IVCURVE_SC10, w.Label_IVCURVE_SC11, w.Label_IVCURVE_SC12,
        w.Label_IVCURVE_SC13, w.Label_IVCURVE_SC14, w.Label_IVCURVE_SC15, w.Label_IVCURVE_SC16,
        w.Label_IVCURVE_SC17, w.Label_IVCURVE_SC18, w.Label_IVCURVE_SC19, w.Label_IVCURVE_SC20,
        w.Label_IVCURVE_SC21, w.Label_IVCURVE_SC22, w.Label_IVCURVE_SC23, w.Label_IVCURVE_SC24,
    };
    return labels[n - 1];
}

void fitBoth(TForm_Main &w)
{
    charts::fitAxesToVisible(w.Chart_IV_Curve, kHeadroomPx);
    charts::fitAxesToVisible(w.Chart_PV_Curve, kHeadroomPx);
}

// The export's file in the data-log folder (made when missing); empty after
// the message that says why there is none.
QString exportFile(const TForm_Main &w, const QString &ext)
{
    // The folder has to exist before a free name is looked for in it. Both failures show their own
    // message here, so callers only test for an empty name and return.
    const QString folder = DataLogFolder();
    QString why;
    if (!MakeFolderPath(folder, &why)) {
        dialogs().showMessage(QStringLiteral("IV Curve: cannot create %1 (%2)").arg(folder, why));
        return QString();
    }
    const QString stem = IvCurveFileStem(w.ModbusLink.SlaveId, clock().localNow());
    const QString name = IvCurveFreeName(folder, stem, ext);
    if (name.isEmpty())
        dialogs().showMessage(QStringLiteral("IV Curve: no free file name for %1 in %2").arg(stem, folder));
    return name;
}

} // namespace

void TForm_Main::connectIvCurveControls()
{
    // The handler is not told which box was clicked; it reads all the boxes again, so one handler
    // serves every input.
    for (int i = 0; i < IvMeasurement::kInputs; ++i)
        vcl::onClick(inputBox(*this, i), this, [this] { Check_IV_Curve_DCClick(); });
    vcl::onClick(Btn_IVCurve_CSV, this, [this] { Btn_IVCurve_CSVClick(); });
    vcl::onClick(Btn_IVCurve_Excel, this, [this] { Btn_IVCurve_ExcelClick(); });
    new ChartMouseFilter(Chart_IV_Curve->viewport(), [this](const QPointF &p) { Chart_IV_CurveMouseMove(p); });
    new ChartMouseFilter(Chart_PV_Curve->viewport(), [this](const QPointF &p) { Chart_PV_CurveMouseMove(p); });
}

// Removes the points only. Series and legend labels keep their visibility until
// Check_IV_Curve_DCClick runs again.
void TForm_Main::ClearIvCharts()
{
    for (int n = 1; n <= IvMeasurement::kStrings; ++n) {
        charts::series(Chart_IV_Curve, n)->clear();
        charts::series(Chart_PV_Curve, n)->clear();
    }
}

// s counts from 0, and a value outside the measurement is ignored. Visibility is left alone, so a
// string drawn while its series is hidden stays hidden until the check boxes are evaluated.
void TForm_Main::DrawIvString(const IvMeasurement &m, int s)
{
    if (s < 0 || s >= IvMeasurement::kStrings)
        return;
    QList<QPointF> iv, pv;
    iv.reserve(IvMeasurement::kPoints);
    pv.reserve(IvMeasurement::kPoints);
    for (int p = 0; p < IvMeasurement::kPoints; ++p) {
        // The voltage depends on the point alone, so all strings share the same x values. Power is
        // the product: 600 V at 8 A gives the points (600, 8) and (600, 4800).
        const double volts = m.voltage(p), amps = m.current(s, p);
        iv.append({volts, amps});
        pv.append({volts, volts * amps});
    }
    // replace swaps the whole point list in one step, so a repeated sweep leaves no old points
    // behind and the chart is not updated once per point.
    charts::series(Chart_IV_Curve, s + 1)->replace(iv);
    charts::series(Chart_PV_Curve, s + 1)->replace(pv);
    fitBoth(*this);
}

void TForm_Main::Check_IV_Curve_DCClick()
{
    // Everything is hidden first, so strings beyond the number the inputs account for stay hidden
    // without a case of their own.
    for (int n = 1; n <= IvMeasurement::kStrings; ++n) {
        QLineSeries *iv = charts::series(Chart_IV_Curve, n);
        iv->setVisible(false);
        charts::series(Chart_PV_Curve, n)->setVisible(false);
        QLabel *label = legendLabel(*this, n);
        vcl::setFontColor(label, vcl::fromQColor(iv->color()));
        vcl::setCaption(label, QStringLiteral("S%1--").arg(n));
        vcl::setVisible(label, false);
    }
    // Strings belong to the inputs in input order; a series without points
    // (a sweep that did not complete) shows nothing and gets no label.
    int n = 1;
    for (int i = 0; i < IvMeasurement::kInputs && n <= IvMeasurement::kStrings; ++i) {
        const bool shown = vcl::checked(inputBox(*this, i));
        for (int k = 0; k < IvCurve.stringsPerInput[size_t(i)] && n <= IvMeasurement::kStrings; ++k, ++n) {
            QLineSeries *iv = charts::series(Chart_IV_Curve, n);
            // The continue still runs ++n, so strings of an unchecked input use up their numbers.
            // With 2, 1 and 2 strings per input and the first box cleared, strings 1 and 2 are
            // skipped and the second input still gets string 3.
            if (!shown || iv->count() == 0)
                continue;
            iv->setVisible(true);
            charts::series(Chart_PV_Curve, n)->setVisible(true);
            vcl::setVisible(legendLabel(*this, n), true);
        }
    }
    // Refitting comes last because the axes follow the visible series, which the loops above have
    // just changed.
    fitBoth(*this);
}

void TForm_Main::Chart_IV_CurveMouseMove(const QPointF &pos)
{
    const QPointF v = charts::valueAt(Chart_IV_Curve, pos, 1);
    vcl::setCaption(Label_IVCurve_ShowData, FormatFloatN(float(v.x()), 1) + QStringLiteral("V, ") +
                                                FormatFloatN(float(v.y()), 2) + QStringLiteral("A"));
}

void TForm_Main::Chart_PV_CurveMouseMove(const QPointF &pos)
{
    const QPointF v = charts::valueAt(Chart_PV_Curve, pos, 1);
    vcl::setCaption(Label_PVCurve_ShowData, FormatFloatN(float(v.x()), 1) + QStringLiteral("V, ") +
                                                FormatFloatN(float(v.y()), 1) + QStringLiteral("W"));
}

void TForm_Main::EnableIvExports(bool on)
{
    Btn_IVCurve_CSV->setEnabled(on);
    Btn_IVCurve_Excel->setEnabled(on);
}

void TForm_Main::Btn_IVCurve_CSVClick()
{
    const QString name = exportFile(*this, QStringLiteral("csv"));
    if (name.isEmpty())
        return;
    QString reason;
    if (!writeFileAtomically(name, IvCurveCsv(IvCurve), nullptr, &reason))
        ReportSaveFailure(this, name, reason);
}

void TForm_Main::Btn_IVCurve_ExcelClick()
{
    // No spreadsheet program holds it open: the workbook is saved beside the
    // CSV files and shown with the desktop's program.
    Workbook book;
    // The sheet is filled before a name is sought; if there is none, the local workbook is simply
    // dropped.
    FillIvCurveSheet(*book.sheet(1), IvCurve);
    const QString name = exportFile(*this, QStringLiteral("xlsx"));
    if (name.isEmpty())
        return;
    // Showing is requested before the save, but its outcome is looked at only once the save has
    // worked, so a failed save brings one message and not two.
    book.setVisible(true);
    if (!book.saveAs(name))
        ReportSaveFailure(this, name, book.lastReason());
    else if (book.showFailed())
        dialogs().showMessage(QStringLiteral("IV Curve: saved %1, but no program on this computer opens it").arg(name));
}

} // namespace pv
