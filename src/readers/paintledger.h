#pragma once
#include <QHash>
#include <QSet>

class QLabel;

namespace pv::readers {

struct Step;

// What the reader steps have painted, kept with the window for the mark of
// values no longer current (readerengine.cpp): the labels each step has
// painted, and for each label the step whose paint it shows.
struct PaintLedger {
    QHash<const Step *, QSet<QLabel *>> byStep;
    QHash<const QLabel *, const Step *> lastPainter;
};

} // namespace pv::readers
