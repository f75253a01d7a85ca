// How long the main window with every block takes to build and show, the
// way the program starts it (offscreen here). Bar: 0.8 s.

#include "app/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // A throw-away program folder, seeded from the shipped data at start-up.
    QTemporaryDir home;
    qputenv("PVCONSOLE_HOME", (home.path() + "/home").toLocal8Bit());
    QApplication app(argc, argv);
    constexpr int kRuns = 5;
    constexpr double kBarMs = 800;
    std::vector<qint64> ms;
    int controls = 0;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        {
            pv::TForm_Main w;
            w.show();
            QApplication::processEvents();
            ms.push_back(t.elapsed());
            controls = int(w.findChildren<QWidget *>().size());
        }
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    const qint64 median = ms[kRuns / 2];
    QTextStream out(stdout);
    out << "main window: " << controls << " controls\n";
    out << "build and show: " << median << " ms (median of " << kRuns << ", range " << ms.front() << ".."
        << ms.back() << ")   bar " << kBarMs << " ms   ratio " << QString::number(median / kBarMs, 'f', 2) << "\n";
    return median <= kBarMs ? 0 : 1;
}
