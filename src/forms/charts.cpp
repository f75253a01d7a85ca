/*
 * Builds line charts with one bottom and one left value axis, and reads them back through the
 * QChart itself: no state is kept here, so the helpers find series and axes by asking the view's
 * chart. makeLineChart attaches the series to both axes, which the later range setting and
 * coordinate mapping depend on. fitAxesToVisible has to be called again after points or visibility
 * change, as nothing here listens for that.
 */
#include "forms/charts.h"

#include <QChart>
#include <QChartView>
#include <QColor>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>

#include <limits>

namespace pv::charts {

namespace {

QValueAxis *axisAt(const QChartView *view, Qt::Alignment where)
{
    const QList<QAbstractAxis *> axes = view->chart()->axes(where == Qt::AlignBottom ? Qt::Horizontal : Qt::Vertical);
    // The orientation alone could also give an axis at the opposite edge, so the alignment is
    // compared too; an axis that is no QValueAxis gives nullptr.
    for (QAbstractAxis *a : axes)
        if (a->alignment() == where)
            return qobject_cast<QValueAxis *>(a);
    return nullptr;
}

QPointF toChart(const QChartView *view, const QPointF &viewportPos)
{
    // The viewport's own transform keeps the fraction of a pixel.
    return view->chart()->mapFromScene(view->viewportTransform().inverted().map(viewportPos));
}

} // namespace

QChartView *makeLineChart(QWidget *parent, const QStringList &seriesNames, const QList<quint32> &rgb)
{
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setTitle(QString());
    auto *x = new QValueAxis;
    auto *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (int i = 0; i < seriesNames.size(); ++i) {
        auto *s = new QLineSeries;
        s->setName(seriesNames[i]);
        s->setObjectName(seriesNames[i]);
        s->setPointsVisible(false);
        s->setPointLabelsVisible(false);
        if (i < rgb.size()) {
            // 0xFF8000 splits into red 255, green 128 and blue 0.
            const quint32 c = rgb[i];
            s->setColor(QColor(int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)));
        }
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
    auto *view = new QChartView(chart, parent);
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    return view;
}

int seriesCount(const QChartView *view)
{
    return int(view->chart()->series().size());
}

QLineSeries *series(const QChartView *view, int n)
{
    const QList<QAbstractSeries *> all = view->chart()->series();
    if (n < 1 || n > all.size())
        return nullptr;
    return qobject_cast<QLineSeries *>(all[n - 1]);
}

QValueAxis *bottomAxis(const QChartView *view) { return axisAt(view, Qt::AlignBottom); }

QValueAxis *leftAxis(const QChartView *view) { return axisAt(view, Qt::AlignLeft); }

void fitAxesToVisible(QChartView *view, int headroomPx)
{
    double minX = std::numeric_limits<double>::max(), maxX = std::numeric_limits<double>::lowest();
    double minY = minX, maxY = maxX;
    bool any = false;
    for (QAbstractSeries *a : view->chart()->series()) {
        auto *s = qobject_cast<QXYSeries *>(a);
        if (!s || !s->isVisible())
            continue;
        for (const QPointF &p : s->points()) {
            any = true;
            minX = qMin(minX, p.x());
            maxX = qMax(maxX, p.x());
            minY = qMin(minY, p.y());
            maxY = qMax(maxY, p.y());
        }
    }
    QValueAxis *x = bottomAxis(view);
    QValueAxis *y = leftAxis(view);
    if (!any || !x || !y)
        return;
    // A single point or a flat line would give a range of no width; a lone x of 5 becomes 5 to 6
    // instead.
    if (maxX <= minX)
        maxX = minX + 1;
    if (maxY <= minY)
        maxY = minY + 1;
    // The plot area is laid out once the view has a size; before that the
    // view's height less the axis margins stands in for it.
    double plotHeight = view->chart()->plotArea().height();
    if (plotHeight <= 2.0 * headroomPx)
        plotHeight = qMax(4.0 * headroomPx, view->height() * 0.85);
    // Scales the range so that the highest value ends headroomPx below the top: values 0 to 100
    // with a plot of 220 pixels and 20 of headroom give 100 * 220 / 200 = 110, which puts 100 at
    // pixel 200 of 220. The replacement height above keeps the divisor positive for a positive
    // headroom.
    const double top = minY + (maxY - minY) * plotHeight / (plotHeight - headroomPx);
    x->setRange(minX, maxX);
    y->setRange(minY, top);
}

QPointF valueAt(const QChartView *view, const QPointF &viewportPos, int n)
{
    return view->chart()->mapToValue(toChart(view, viewportPos), series(view, n));
}

QPointF positionOf(const QChartView *view, const QPointF &value, int n)
{
    const QPointF inChart = view->chart()->mapToPosition(value, series(view, n));
    return view->viewportTransform().map(view->chart()->mapToScene(inChart));
}

} // namespace pv::charts
