// How long the main window with every block takes to build and show, the
// way the program starts it (offscreen here), in English and, translated
// from the shipped language table at start-up, in German; with the whole
// layout-edit popup menu. Bar: 0.8 s. Then, from a new process's start
// until its window is mapped: the console's main window against a bare Qt
// main window with one label (bench_bare_window), alternately in the same
// run. Bar: six times the bare window.

#include "app/consoleapplication.h"
#include "app/mainwindow.h"
#include "bench/programwindows.h"
#include "platform/appdir.h"
#include "platform/inifile.h"
#include "platform/startupheap.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QProcess>
#include <QTextStream>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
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

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The child: the program's own start (its main()), then the milliseconds
// from t0 until the window is mapped.
int mappedChild(int argc, char **argv, long long t0)
{
    std::optional<pv::StartupHeap> startupHeap(std::in_place);
    pv::ConsoleApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pvconsole"));
    pv::AppDir();
    pv::TForm_Main w;
    const benchkit::ProgramWindows windows(w);
    w.ShowMaximizedOnScreen();
    startupHeap.reset();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    std::printf("mapped %.1f\n", double(monotonicNs() - t0) / 1e6);
    return 0;
}

// One child's "mapped" figure, or -1.
double mappedMs(const QString &program, QStringList args)
{
    QProcess p;
    args << QString::number(monotonicNs());
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("mapped "))
            return line.mid(7).toDouble();
    return -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc == 3 && qstrcmp(argv[1], "--mapped") == 0)
        return mappedChild(argc, argv, std::atoll(argv[2]));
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

    // From a process's start until its window is mapped, alternately, on
    // the program folder seeded above (English).
    pv::IniFile(pv::AppDir() + "profile/PreviousSet.ZKR").writeString("Language", "Set", QStringLiteral("0"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    // The hidden pages are built before the window is mapped, as the show
    // handler needs them: the map is held to a multiple of a bare window.
    constexpr double kMappedBar = 6;
    std::vector<double> console, bareMs;
    for (int i = 0; i < kRuns; ++i) {
        bareMs.push_back(mappedMs(bare, {}));
        console.push_back(mappedMs(self, {QStringLiteral("--mapped")}));
    }
    const double c = median(console), e = median(bareMs);
    const bool mappedMet = e > 0 && c > 0 && c <= kMappedBar * e;
    out << "mapped from the process's start: console " << QString::number(c, 'f', 0)
        << " ms, bare main window with a label " << QString::number(e, 'f', 0) << " ms (medians of " << kRuns
        << ")   ratio " << QString::number(e > 0 ? c / e : 0, 'f', 2) << " (bar "
        << QString::number(kMappedBar, 'f', 2) << ")" << (mappedMet ? "" : "  MISSED") << "\n";
    return met && mappedMet ? 0 : 1;
}
