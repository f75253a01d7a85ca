// A bare Qt main window with one label, shown the way the console shows its
// own (maximized), for bench_window_build to compare with: prints the
// milliseconds from the monotonic time given as its argument until the
// window is exposed.
//
//   bench_bare_window T0_NS
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QWindow>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv)
{
    const long long t0 = argc > 1 ? std::atoll(argv[1]) : 0;
    QApplication app(argc, argv);
    QMainWindow w;
    w.setCentralWidget(new QLabel(QStringLiteral("pvconsole")));
    w.showMaximized();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::printf("mapped %.1f\n", (t.tv_sec * 1e9 + t.tv_nsec - double(t0)) / 1e6);
    return 0;
}
