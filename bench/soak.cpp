// The console as it is left running: the whole window on the program folder
// in $PVCONSOLE_HOME, the shipped monitoring profile, the communication cycle
// on a serial port (the simulator's pseudo-terminal), data recording on and
// the Modbus TCP gateway listening on $PVCONSOLE_GATEWAY_PORT. Runs for the
// given minutes, then closes the port the way the button does. bench/soak
// starts it with the simulator and a gateway client and samples this
// process's memory, threads and descriptors from outside.
//
//   bench_soak --port PATH [--minutes N] [--event-log FILE]
#include "app/mainwindow.h"
#include "bench/benchkit.h"
#include "bench/programwindows.h"
#include "e2e/readers/showblocks.h"
#include "forms/vcl.h"
#include "platform/appdir.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

namespace {

// Every box is answered by itself (OK, or cancelled where it asks for
// something) and counted, so a long run never stops at a prompt.
class CountingDialogs : public pv::ScriptedDialogs {
public:
    pv::DialogResult messageBox(const QString &text, const QString &caption, pv::MessageIcon icon,
                                pv::MessageButtons buttons) override
    {
        note(text);
        return ScriptedDialogs::messageBox(text, caption, icon, buttons);
    }
    std::optional<QString> inputQuery(const QString &caption, const QString &prompt, const QString &initial,
                                      bool masked) override
    {
        note(prompt);
        return ScriptedDialogs::inputQuery(caption, prompt, initial, masked);
    }
    int count = 0;

private:
    void note(const QString &text)
    {
        ++count;
        std::printf("soak: dialog \"%s\"\n", qPrintable(text));
        std::fflush(stdout);
        clear(); // keeps nothing of what was shown
    }
};

// What the program holds from the allocator, in its arenas and mapped alone.
size_t heapInUseKb()
{
    const struct mallinfo2 m = mallinfo2();
    return (m.uordblks + m.hblkhd) / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    benchkit::HeadlessAndLoopbackOnly();
    QApplication app(argc, argv);
    QString port, eventLog;
    double minutes = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--port"))
            port = args[i + 1];
        else if (args[i] == QLatin1String("--minutes"))
            minutes = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--event-log"))
            eventLog = args[i + 1];
    }
    if (port.isEmpty() || minutes <= 0 || qEnvironmentVariableIsEmpty("PVCONSOLE_HOME")) {
        std::fprintf(stderr, "usage: PVCONSOLE_HOME=DIR bench_soak --port PATH [--minutes N]\n");
        return 2;
    }

    CountingDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    pv::AppDir();
    pv::TForm_Main w;
    const benchkit::ProgramWindows windows(w);
    w.show();

    if (!readertest::ChooseProfile(w, QStringLiteral("Monitor"))) {
        std::fprintf(stderr, "soak: no Monitor profile in %s\n", qgetenv("PVCONSOLE_HOME").constData());
        return 2;
    }
    w.Combo_COM->clear();
    w.Combo_COM->addItem(port);
    w.Combo_COM->setCurrentIndex(0);
    w.Radio_ComRS485->click();
    w.StartServer();
    if (!w.ModbusGateway.Running()) {
        std::fprintf(stderr, "soak: the gateway did not start\n");
        return 2;
    }

    // Once a minute a line; recording starts after the first pass and the
    // port closes at the end.
    const qint64 endMs = qint64(minutes * 60e3);
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 nextLine = 0;
    QString logFile;
    int rows = 0;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (pv::ReportingActive == 0 && pv::PollRoundCounter >= 1 && elapsed.elapsed() < endMs)
            emit w.Image_DataLog->clicked();
        if (pv::ReportingActive == 1) {
            logFile = pv::DataLogFileName;
            rows = pv::ReportRowCount;
        }
        if (elapsed.elapsed() >= nextLine) {
            // The heap's bytes in use tell a leak (they rise) from memory the
            // allocator keeps after a free (only the resident size rises).
            std::printf("soak: %3lld min  passes %d  rows %d  gateway threads %d  event log %d lines"
                        "  heap in use %zu kB  Vdc1 %s\n",
                        elapsed.elapsed() / 60000, pv::PollRoundCounter, pv::ReportRowCount,
                        w.ModbusGateway.ClientThreads(), w.List_Event->document()->blockCount(),
                        heapInUseKb(), qPrintable(pv::vcl::caption(w.Label_Vdc1)));
            std::fflush(stdout);
            nextLine += 60000;
        }
        if (elapsed.elapsed() >= endMs && !w.OpenPort->isEnabled())
            w.ClosePortClick();
    });
    tick.start();
    std::printf("soak: polling %s for %.1f min, data log in %s\n", qPrintable(port), minutes,
                qgetenv("PVCONSOLE_HOME").constData());
    std::fflush(stdout);
    w.OpenPort->click(); // the cycle runs until the timer closes the port
    tick.stop();

    const bool ok = pv::PollRoundCounter > 0 && rows > 0;
    std::printf("soak: done after %lld s: passes %d, %d rows in %s, dialogs %d\n", elapsed.elapsed() / 1000,
                pv::PollRoundCounter, rows, qPrintable(logFile), dialogs.count);
    w.ModbusGateway.Stop();
    // What the event log holds at the end (it starts afresh past 5,000 lines).
    if (!eventLog.isEmpty()) {
        QFile f(eventLog);
        if (f.open(QIODevice::WriteOnly))
            f.write(w.List_Event->toPlainText().toUtf8());
    }
    return ok ? 0 : 1;
}
