#pragma once
#include <QList>
#include <QPointF>
#include <QStringList>

class QChartView;
class QLineSeries;
class QValueAxis;
class QWidget;

// The line charts of the window descriptions (kind Chart): a two-dimensional
// chart with its line series in list order, lines only (no point markers,
// no value marks), without title or built-in legend, with a left and a
// bottom axis only (none on the right or at the top) and no axis titles.
namespace pv::charts {

// Builds the chart the loader places: one line series per name, named and
// with objectName set to it, in the colour of the same position of rgb
// (0xRRGGBB) when given.
QChartView *makeLineChart(QWidget *parent, const QStringList &seriesNames, const QList<quint32> &rgb);

int seriesCount(const QChartView *view);
// Series n, counted from 1; nullptr when the chart has none of that number.
QLineSeries *series(const QChartView *view, int n);
QValueAxis *bottomAxis(const QChartView *view);
QValueAxis *leftAxis(const QChartView *view);

// Automatic axes: the bottom axis spans the X values of the visible series,
// the left axis their Y values with headroomPx pixels above the highest. A
// chart without a visible point keeps its axes.
void fitAxesToVisible(QChartView *view, int headroomPx);

// The value under a position of the view's viewport (mouse coordinates),
// through the axes of series n; anywhere over the view, also outside the
// plotted area.
QPointF valueAt(const QChartView *view, const QPointF &viewportPos, int n = 1);
// Where a value lies in the view's viewport.
QPointF positionOf(const QChartView *view, const QPointF &value, int n = 1);

} // namespace pv::charts
