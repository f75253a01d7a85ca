// How long the main window with every block takes to build and show, the
// way the program starts it (offscreen here), in English and, translated
// from the shipped language table at start-up, in German; with the whole
// layout-edit popup menu. Bar: 0.8 s.

#include "app/mainwindow.h"
#include "platform/appdir.h"
#include "platform/inifile.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

struct Figure {
    qint64 median, fastest, slowest;
    int controls, menuItems;
};

Figure measure(int runs)
{
    std::vector<qint64> ms;
    int controls = 0, menuItems = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        {
            pv::TForm_Main w;
            w.show();
            QApplication::processEvents();
            ms.push_back(t.elapsed());
            controls = int(w.findChildren<QWidget *>().size());
            menuItems = int(w.ScrollPopMenu->findChildren<QAction *>().size());
        }
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back(), controls, menuItems};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // A throw-away program folder, seeded from the shipped data at start-up.
    QTemporaryDir home;
    qputenv("PVCONSOLE_HOME", (home.path() + "/home").toLocal8Bit());
    QApplication app(argc, argv);
    constexpr int kRuns = 5;
    constexpr double kBarMs = 800;
    QTextStream out(stdout);
    bool met = true;
    for (const int language : {0, 1}) {
        pv::IniFile(pv::AppDir() + "profile/PreviousSet.ZKR").writeString("Language", "Set", QString::number(language));
        const Figure f = measure(kRuns);
        if (language == 0)
            out << "main window: " << f.controls << " controls, layout-edit menu of " << f.menuItems
                << " items and submenus\n";
        out << (language == 0 ? "build and show, English:" : "build and show, German: ") << ' ' << f.median
            << " ms (median of " << kRuns << ", range " << f.fastest << ".." << f.slowest << ")   bar " << kBarMs
            << " ms   ratio " << QString::number(f.median / kBarMs, 'f', 2) << "\n";
        met = met && f.median <= kBarMs;
    }
    return met ? 0 : 1;
}
