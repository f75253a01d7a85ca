// The IV-curve block against the simulated inverter on the serial bus: "Run"
// at the end of a pass, the sweep in the executor with the busy dialog up,
// every string's curve in both charts with the simulator's points, the
// DC-input check boxes, the CSV and workbook exports read back by Python,
// the sweeps that fail (no curve of theirs on show, no export), and the
// string-count edits' read-modify-write.

#include "e2e/readers/showblocks.h"
#include "e2e/tools/toolonbus.h"
#include "support/cycle.h"
#include "support/simdevice.h"
#include "support/useractions.h"
#include "support/wiretrace.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/formwait.h"
#include "app/mainwindow.h"
#include "forms/charts.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/ivsweep.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"
#include "readers/readers.h"

#include <QCheckBox>
#include <QChartView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace pv;

namespace {

// Waits of 100 ms and more (plain or pumped), and a look at the block at
// each pumped one.
class SweepClock : public wiretest::WaitRecordingClock {
public:
    using WaitRecordingClock::WaitRecordingClock;
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (ms >= 100 && wakeFd < 0 && onWait)
            onWait(ms);
        WaitRecordingClock::pumpMs(ms, wakeFd);
    }
    // The sweep's own waits since a mark (the link's pauses after a bad
    // reply are not the sweep's).
    std::vector<int> waitsSince(size_t from) const
    {
        std::vector<int> out;
        for (size_t i = from; i < waits.size(); ++i)
            if (waits[i].ms == 5000 || waits[i].ms == 1000 || waits[i].ms == 200)
                out.push_back(waits[i].ms);
        return out;
    }
    std::function<void(int)> onWait;
};

// Runs Python on a file; its standard output parsed as JSON.
QJsonDocument python(const QString &script, const QString &path, QString *problem)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        *problem = QString::fromUtf8(py.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput());
}

constexpr int kShaded = 3; // string 4 sees a shadow

class IvCurveE2e : public ToolOnBus<SweepClock> {
public: // the case tables act on the fixture
    void SetUp() override
    {
        dev = sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        setCounts(0x0302); // DC1 2 strings, DC2 3
        setTop(10000);     // 1000.0 V
        sim.setIvString(dev, kShaded, 5.5, 880.0);
        model.setString(kShaded, {5.5, 880.0});
        sim.setIvSweepTiming(dev, 0, 2); // finished at the second poll

        w.AppDir = home.root();
        Form_wait = &busy;
        Modbus &link = w.ModbusLink;
        link.PrepareUserCmdLog(w.AppDir);
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = 1;
        link.InvExist[1] = 1;
        link.SetBaud(1);
        readertest::ShowOnlyBlocks(w, {w.Group_IV_Curve});
        clk.onWait = [this](int ms) {
            waitShows.push_back({ms, vcl::caption(w.Label_IVCurve_Status), busy.isVisible()});
        };
    }

    // A case's arrangement: replies to reads (function 3) that include reg
    // spoilt this way (count: how many; -1 all).
    static std::function<void(IvCurveE2e &)> spoil(pvsim::FaultKind kind, int reg, int count = -1, int code = 0,
                                                   std::function<void(IvCurveE2e &)> then = {})
    {
        return [=](IvCurveE2e &t) {
            pvsim::Fault f(kind);
            f.function = 3;
            f.reg = reg;
            f.count = count;
            f.code = code;
            t.sim.addFault(f);
            if (then)
                then(t);
        };
    }
    void setCounts(quint16 dc12, quint16 dc34 = 0)
    {
        sim.setValue(dev, pvsim::Space::Holding, 48931, dc12);
        sim.setValue(dev, pvsim::Space::Holding, 48932, dc34);
    }
    void setTop(quint16 word)
    {
        top = word;
        sim.setValue(dev, pvsim::Space::Holding, 39938, word);
    }

    // Two passes of the block's reader; act at the end of the first (where
    // a user's action lands) and the command runs after it.
    void passes(const std::function<void()> &act)
    {
        // The last run's end closed the port, as closing a connection does.
        if (!w.ModbusLink.Comm.IsOpen()) {
            ASSERT_EQ(w.ModbusLink.OpenCom(pty), 0u);
            w.ModbusLink.SetBaud(1);
        }
        journalBefore = journalAfter = 0;
        waitsBefore = clk.waits.size();
        cycletest::RunPasses(
            w, {readers::ReadIvCurveInfo},
            [this](int pass) {
                if (pass == 1)
                    journalAfter = sim.journalSize();
            },
            [&](int pass) {
                if (pass == 0) {
                    journalBefore = sim.journalSize();
                    waitsBefore = clk.waits.size();
                    act();
                }
                return pass < 1;
            });
    }
    void sweep()
    {
        passes([this] { usertest::Press(w.Btn_IVCurve_Run); });
    }

    // What the command sent, one line per request (the next pass's reader
    // comes after it).
    QStringList sent() const
    {
        QStringList out;
        const QList<pvsim::JournalEntry> entries = sim.journalSince(journalBefore);
        for (int i = 0; i < entries.size() && i < journalAfter - journalBefore; ++i)
            if (entries[i].kind == pvsim::JournalEntry::Received && entries[i].bytes.size() >= 6)
                out << wiretest::FrameLine(entries[i].bytes);
        return out;
    }
    QStringList writesSent() const { return sent().filter(QStringLiteral(":=")); }

    // The requests of a sweep that reads n strings after p polls.
    static QStringList sweepRequests(int polls, int n)
    {
        QStringList out{QStringLiteral("1 HR 39936 := 1")};
        for (int i = 0; i < polls; ++i)
            out << QStringLiteral("1 read HR 39936 x1");
        out << QStringLiteral("1 read HR 39938 x1") << QStringLiteral("1 read HR 48931 x6");
        for (int s = 0; s < n; ++s)
            out << QStringLiteral("1 HR 39940 := %1").arg(100 * s) << QStringLiteral("1 read HR 39940 x51")
                << QStringLiteral("1 HR 39940 := %1").arg(100 * s + 50) << QStringLiteral("1 read HR 39941 x50");
        return out;
    }

    double startVolts() const { return pvsim::IvSweep::startVolts(top); }
    double volts(int p) const { return pvsim::IvSweep::pointVolts(top, p); }
    // The simulator's current word of string s at point p.
    int word(int s, int p) const { return pvsim::IvSweep::currentWord(model.string(s, top * 0.1), volts(p)); }

    // The CSV the simulator's points make, built here on its own.
    QByteArray expectedCsv(int strings) const
    {
        QByteArray out = "Voltage";
        for (int s = 1; s <= strings; ++s)
            out += ";String" + QByteArray::number(s);
        out += "\r\n";
        char buf[32];
        for (int p = 0; p < 100; ++p) {
            std::snprintf(buf, sizeof buf, "%.1f", volts(p));
            out += buf;
            for (int s = 0; s < strings; ++s) {
                std::snprintf(buf, sizeof buf, ";%.2f", word(s, p) * 0.01);
                out += buf;
            }
            out += "\r\n";
        }
        return out;
    }

    QString stem() const
    {
        // The PC's local time with the year, as the other files are named.
        return QStringLiteral("IV_Curve_ID1_") + clk.localNow().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    }
    QString eventLog() const { return w.List_Event->toPlainText(); }

    // Marks the measurement in force, to show that a failed sweep keeps it.
    void markKept()
    {
        w.IvCurve.vmax = 123.4;
        w.EnableIvExports(true);
    }
    void expectNothingOfTheRun(const char *why)
    {
        SCOPED_TRACE(why);
        EXPECT_DOUBLE_EQ(w.IvCurve.vmax, 123.4) << "the last measurement stays";
        EXPECT_FALSE(w.Btn_IVCurve_CSV->isEnabled());
        EXPECT_FALSE(w.Btn_IVCurve_Excel->isEnabled());
        for (int n = 1; n <= 24; ++n) {
            EXPECT_EQ(charts::series(w.Chart_IV_Curve, n)->count(), 0) << "series " << n;
            EXPECT_EQ(charts::series(w.Chart_PV_Curve, n)->count(), 0) << "series " << n;
        }
        EXPECT_FALSE(busy.isVisible()) << "the busy dialog is down";
    }

    struct Shown {
        int ms;
        QString status;
        bool busy;
    };

    pvsim::IvSweep model;
    int dev = -1;
    quint16 top = 0;
    int journalBefore = 0, journalAfter = 0;
    size_t waitsBefore = 0;
    std::vector<Shown> waitShows;
};

} // namespace

TEST_F(IvCurveE2e, RunDrawsEveryStringWithTheSimulatorsPoints)
{
    sweep();

    EXPECT_EQ(sent(), sweepRequests(2, 5));
    EXPECT_EQ(clk.waitsSince(waitsBefore), (std::vector<int>{5000, 1000, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                                                             200}));
    ASSERT_GE(waitShows.size(), 2u);
    EXPECT_TRUE(waitShows[0].busy) << "busy dialog up while the sweep waits";
    EXPECT_EQ(waitShows[1].status, "1") << "the status word of the first poll";
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_Status), "16");
    EXPECT_FALSE(busy.isVisible());
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);

    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        QLineSeries *iv = charts::series(w.Chart_IV_Curve, n);
        QLineSeries *pv = charts::series(w.Chart_PV_Curve, n);
        if (n > 5) {
            EXPECT_EQ(iv->count(), 0);
            EXPECT_FALSE(iv->isVisible());
            EXPECT_FALSE(vcl::visible(w.findChild<QLabel *>(QStringLiteral("Label_IVCURVE_SC%1").arg(n))));
            continue;
        }
        ASSERT_EQ(iv->count(), 100);
        ASSERT_EQ(pv->count(), 100);
        EXPECT_TRUE(iv->isVisible());
        for (int p = 0; p < 100; ++p) {
            EXPECT_NEAR(iv->at(p).x(), 550.0 + p * 450.0 / 99, 1e-9);
            EXPECT_NEAR(iv->at(p).y(), word(n - 1, p) * 0.01, 1e-9) << "point " << p;
            EXPECT_NEAR(pv->at(p).x(), iv->at(p).x(), 1e-9);
            EXPECT_NEAR(pv->at(p).y(), iv->at(p).x() * iv->at(p).y(), 1e-6);
            if (n - 1 != kShaded && p < 70) {
                EXPECT_LT(charts::series(w.Chart_IV_Curve, kShaded + 1)->at(p).y(), iv->at(p).y())
                    << "the shaded string lies below string " << n;
            }
        }
        QLabel *legend = w.findChild<QLabel *>(QStringLiteral("Label_IVCURVE_SC%1").arg(n));
        EXPECT_TRUE(vcl::visible(legend));
        EXPECT_EQ(vcl::caption(legend), QStringLiteral("S%1--").arg(n));
        EXPECT_EQ(vcl::fontColor(legend), vcl::fromQColor(iv->color()));
    }
    EXPECT_EQ(charts::series(w.Chart_IV_Curve, 1)->color(), QColor(255, 0, 0));
    EXPECT_EQ(charts::series(w.Chart_PV_Curve, 2)->color(), QColor(192, 207, 3));
    EXPECT_TRUE(w.Btn_IVCurve_CSV->isEnabled());
    EXPECT_TRUE(w.Btn_IVCurve_Excel->isEnabled());
    EXPECT_EQ(w.IvCurve.stringCount, 5);
    EXPECT_EQ(w.IvCurve.stringsPerInput[0], 2);
    EXPECT_EQ(w.IvCurve.stringsPerInput[1], 3);

    // The left axis holds the highest current with room above it.
    QValueAxis *left = charts::leftAxis(w.Chart_IV_Curve);
    EXPECT_GT(left->max(), word(0, 0) * 0.01);
    EXPECT_LT(left->max(), word(0, 0) * 0.01 * 1.1);
    EXPECT_NEAR(charts::bottomAxis(w.Chart_IV_Curve)->min(), 550.0, 1e-9);

    // DC1 unchecked: its two strings go, DC2's three stay.
    usertest::Press(w.Check_IV_Curve_DC1);
    ASSERT_FALSE(w.Check_IV_Curve_DC1->isChecked());
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const bool shown = n > 2;
        EXPECT_EQ(charts::series(w.Chart_IV_Curve, n)->isVisible(), shown);
        EXPECT_EQ(charts::series(w.Chart_PV_Curve, n)->isVisible(), shown);
        EXPECT_EQ(vcl::visible(w.findChild<QLabel *>(QStringLiteral("Label_IVCURVE_SC%1").arg(n))), shown);
    }
    usertest::Press(w.Check_IV_Curve_DC3);
    EXPECT_TRUE(charts::series(w.Chart_IV_Curve, 3)->isVisible()) << "an input without strings changes nothing";
}

TEST_F(IvCurveE2e, ExportsWriteTheMeasurementAndReadBack)
{
    // Nine hours east of UTC, where a name in UTC would be another day's.
    linktest::ZoneScope zone("JST-9");
    sweep();
    ASSERT_TRUE(w.Btn_IVCurve_CSV->isEnabled());
    usertest::Press(w.Check_IV_Curve_DC1); // hidden strings are exported all the same

    usertest::Press(w.Btn_IVCurve_CSV);
    const QString csv = home.path("DataLog/" + stem() + ".csv");
    ASSERT_TRUE(QFileInfo::exists(csv)) << qPrintable(csv) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(home.read("DataLog/" + stem() + ".csv"), expectedCsv(5));
    QString problem;
    const QJsonDocument rows = python(QStringLiteral("import csv, json, sys\n"
                                                     "with open(sys.argv[1], newline='') as f:\n"
                                                     "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n"),
                                      csv, &problem);
    ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
    ASSERT_EQ(rows.array().size(), 101);
    EXPECT_EQ(rows.array()[0].toArray().size(), 6);
    EXPECT_EQ(rows.array()[100].toArray()[0].toString(), "1000.0");

    // Within the same second the next export takes a number of its own.
    usertest::Press(w.Btn_IVCurve_CSV);
    EXPECT_EQ(home.read("DataLog/" + stem() + "_2.csv"), expectedCsv(5));
    EXPECT_EQ(home.read("DataLog/" + stem() + ".csv"), expectedCsv(5));

    usertest::Press(w.Btn_IVCurve_Excel);
    const QString xlsx = home.path("DataLog/" + stem() + ".xlsx");
    ASSERT_TRUE(QFileInfo::exists(xlsx)) << dialogs.texts().join('|').toStdString();
    ASSERT_EQ(shellCalls.calls.size(), 1u) << "the workbook is shown";
    EXPECT_EQ(shellCalls.calls[0].target, xlsx);
    const QJsonDocument sheet =
        python(QStringLiteral("import json, sys, openpyxl\n"
                              "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                              "rows = [[c.value for c in r] for r in ws.iter_rows()]\n"
                              "ok = all(isinstance(v, (int, float)) for r in rows[1:] for v in r)\n"
                              "print(json.dumps({'rows': rows, 'numeric': ok}))\n"),
               xlsx, &problem);
    ASSERT_TRUE(problem.isEmpty()) << qPrintable(problem);
    const QJsonArray book = sheet.object()["rows"].toArray();
    ASSERT_EQ(book.size(), 101);
    const QJsonArray head = book[0].toArray();
    ASSERT_EQ(head.size(), 6);
    EXPECT_TRUE(head[0].isNull());
    for (int s = 1; s <= 5; ++s)
        EXPECT_EQ(head[s].toString(), QStringLiteral("String%1").arg(s));
    EXPECT_TRUE(sheet.object()["numeric"].toBool()) << "100 rows of numbers";
    for (int p = 0; p < 100; ++p) {
        const QJsonArray row = book[p + 1].toArray();
        const QJsonArray line = rows.array()[p + 1].toArray();
        for (int c = 0; c < 6; ++c)
            EXPECT_DOUBLE_EQ(row[c].toDouble(), line[c].toString().toDouble()) << "row " << p + 2 << " col " << c;
    }
}

namespace {

struct SweepCase {
    const char *name;
    quint16 top;     // HR 39938
    quint16 counts;  // HR 48931
    int finishPolls; // the simulator's sweep finishes at this status read
    std::function<void(IvCurveE2e &)> arrange;
    int polls;       // the console's status reads
    int strings;     // measured and drawn
    double start, step;
    QString line;    // in the event log; empty: none
};

} // namespace

// Top voltages on both sides of 1000.0 V, a sweep finished at once, one
// without strings, one with more strings than the charts hold, and a status
// reply spoilt once.
TEST_F(IvCurveE2e, SweepCases)
{
    const SweepCase cases[] = {
        {"top 800.0 V", 8000, 0x0101, 2, {}, 2, 2, 250.0, 550.0 / 99, {}},
        {"top 1000.0 V", 10000, 0x0101, 2, {}, 2, 2, 550.0, 450.0 / 99, {}},
        {"top 999.9 V", 9999, 0x0101, 2, {}, 2, 2, 250.0, 749.9 / 99, {}},
        {"finished at the first poll", 10000, 0x0001, 1, {}, 1, 1, 550.0, 450.0 / 99, {}},
        {"no strings", 10000, 0x0000, 2, {}, 2, 0, 550.0, 450.0 / 99, {}},
        {"30 strings", 10000, 0x0F0F, 2, {}, 2, 24, 550.0, 450.0 / 99,
         "IV Curve: 30 strings reported, the first 24 measured"},
        {"a spoilt status reply", 10000, 0x0001, 2, spoil(pvsim::FaultKind::BadCrc, 39936, 1), 2, 1, 550.0,
         450.0 / 99, {}},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        setTop(c.top);
        setCounts(c.counts);
        sim.setIvSweepTiming(dev, 0, c.finishPolls);
        sim.clearFaults();
        if (c.arrange)
            c.arrange(*this);
        w.List_Event->clear();
        waitShows.clear();
        sweep();

        EXPECT_EQ(sent(), sweepRequests(c.polls, c.strings));
        std::vector<int> waits{5000};
        waits.insert(waits.end(), size_t(c.polls - 1), 1000);
        waits.insert(waits.end(), size_t(2 * c.strings), 200);
        EXPECT_EQ(clk.waitsSince(waitsBefore), waits);
        EXPECT_EQ(w.IvCurve.stringCount, c.strings);
        EXPECT_NEAR(w.IvCurve.startVoltage(), c.start, 1e-9);
        EXPECT_NEAR(w.IvCurve.vstep, c.step, 1e-9);
        for (int n = 1; n <= 24; ++n)
            ASSERT_EQ(charts::series(w.Chart_IV_Curve, n)->count(), n <= c.strings ? 100 : 0) << n;
        if (c.strings > 0) {
            QLineSeries *last = charts::series(w.Chart_IV_Curve, c.strings);
            EXPECT_NEAR(last->at(0).x(), c.start, 1e-9);
            EXPECT_NEAR(last->at(99).x(), c.top * 0.1, 1e-9);
            EXPECT_NEAR(last->at(99).y(), word(c.strings - 1, 99) * 0.01, 1e-9);
        }
        EXPECT_TRUE(w.Btn_IVCurve_CSV->isEnabled());
        EXPECT_TRUE(w.Btn_IVCurve_Excel->isEnabled());
        if (c.line.isEmpty())
            EXPECT_FALSE(eventLog().contains("IV Curve")) << qPrintable(eventLog());
        else
            EXPECT_TRUE(eventLog().contains(c.line)) << qPrintable(eventLog());
    }

    // The last case had no strings to show; the CSV of a sweep without any
    // holds the voltages alone.
    setCounts(0);
    sim.clearFaults();
    sweep();
    usertest::Press(w.Btn_IVCurve_CSV);
    QByteArray voltagesOnly = "Voltage\r\n";
    char buf[16];
    for (int p = 0; p < 100; ++p) {
        std::snprintf(buf, sizeof buf, "%.1f\r\n", volts(p));
        voltagesOnly += buf;
    }
    EXPECT_EQ(home.read("DataLog/" + stem() + ".csv"), voltagesOnly);
}

namespace {

struct FaultCase {
    const char *name;
    std::function<void(IvCurveE2e &)> arrange;
    QString line;
    bool cycleEnds;
};

} // namespace

// Sweeps that do not complete: none of their curves stays on show, the
// last measurement stays as it was and neither export is offered.
TEST_F(IvCurveE2e, FaultTable)
{
    const FaultCase cases[] = {
        {"never finished", [](IvCurveE2e &t) { t.sim.setIvSweepTiming(t.dev, -1); }, "IV Curve: sweep not finished",
         false},
        {"silent window read", spoil(pvsim::FaultKind::NoReply, 39990), "IV Curve: no reply (string 1)", false},
        {"top voltage refused", spoil(pvsim::FaultKind::Exception, 39938, -1, 4),
         "IV Curve: refused, exception 04 (top voltage)", false},
        {"port unplugged mid-sweep",
         [](IvCurveE2e &t) {
             t.clk.onWait = [&t](int ms) {
                 if (ms == 1000)
                     t.sim.closePty();
             };
         },
         "IV Curve: link failure (status)", true},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim.setIvSweepTiming(dev, 0, 2);
        markKept();
        w.List_Event->clear();
        c.arrange(*this);
        sweep();
        sim.clearFaults();
        EXPECT_TRUE(eventLog().contains(c.line)) << qPrintable(eventLog());
        EXPECT_EQ(journalAfter == 0, c.cycleEnds) << "the cycle goes on unless the link failed";
        expectNothingOfTheRun(c.name);
        if (!c.cycleEnds) {
            EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
        }
    }
}

TEST_F(IvCurveE2e, ExportWithoutADataLogFolderSaysSo)
{
    sweep();
    ASSERT_TRUE(w.Btn_IVCurve_CSV->isEnabled());
    home.write("DataLog", "a file where the folder should be");
    usertest::Press(w.Btn_IVCurve_CSV);
    usertest::Press(w.Btn_IVCurve_Excel);
    ASSERT_EQ(dialogs.texts().size(), 2);
    for (const QString &t : dialogs.texts())
        EXPECT_TRUE(t.startsWith("IV Curve: cannot create ")) << qPrintable(t);
    EXPECT_EQ(home.read("DataLog"), "a file where the folder should be");
    EXPECT_TRUE(shellCalls.calls.empty());
}

TEST_F(IvCurveE2e, AWorkbookNoDesktopProgramOpensSaysSoWithItsPath)
{
    sweep();
    shellCalls.result = false;
    usertest::Press(w.Btn_IVCurve_Excel);
    const QString xlsx = home.path("DataLog/" + stem() + ".xlsx");
    EXPECT_TRUE(QFileInfo::exists(xlsx)) << "saved all the same";
    ASSERT_EQ(shellCalls.calls.size(), 1u);
    ASSERT_EQ(dialogs.texts().size(), 1) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(dialogs.texts()[0], "IV Curve: saved " + xlsx + ", but no program on this computer opens it");
}

namespace {

struct CountCase {
    const char *name;
    std::function<void(IvCurveE2e &)> act;
    QStringList sent;     // what the command sent
    QString message;      // a dialog's text; empty: none
    QString line;         // in the event log; empty: not checked
};

} // namespace

// The string-count edits: a whole number 0 to 255 into its input's byte of
// the register as read; anything else, or a read without a reply, writes
// nothing.
TEST_F(IvCurveE2e, StringCountEdits)
{
    const QStringList none;
    const CountCase cases[] = {
        {"DC4 := 7", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC4, "7"); },
         {"1 read HR 48932 x1", "1 HR 48932 := 1797"}, {}, {}},
        {"DC3 := 7", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC3, "7"); },
         {"1 read HR 48932 x1", "1 HR 48932 := 775"}, {}, {}},
        {"256", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC1, "256"); }, none, "Please input 0~255", {}},
        {"-1", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC2, "-1"); }, none, "Please input 0~255", {}},
        {"abc", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC2, "abc"); }, none,
         "'abc' is not a valid whole number", {}},
        {"empty", [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC5, ""); }, none, "Please input a value",
         {}},
        {"silent read",
         spoil(pvsim::FaultKind::NoReply, 48932, 1, 0,
               [](IvCurveE2e &t) { usertest::TypeEnter(t.w.Edit_IVCurve_DC4, "7"); }),
         {"1 read HR 48932 x1"}, {}, "HR 48932 not read"},
        {"hidden K73C_419 with a leftover slot",
         [](IvCurveE2e &t) {
             t.w.ModbusLink.CmdRegister = 48948;
             t.w.ModbusLink.CmdValue = 5;
             t.w.ModbusLink.CmdAux = 0;
             usertest::Press(t.w.Btn_Wiring_K73C419);
         },
         none, {}, "IV Curve strings: no DC input in the command (HR 48948, half 0, count 5), nothing written"},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        setCounts(0x0302, 0x0305);
        dialogs.clear();
        w.List_Event->clear();
        quint32 queued = 0;
        passes([&] {
            c.act(*this);
            queued = w.ModbusLink.PendingCode();
        });
        sim.clearFaults();
        EXPECT_EQ(queued, c.sent.isEmpty() && c.line.isEmpty() ? 0u : 8931u);
        EXPECT_EQ(sent(), c.sent);
        if (c.message.isEmpty())
            EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
        else
            EXPECT_EQ(dialogs.texts(), QStringList{c.message});
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(eventLog().contains(c.line)) << qPrintable(eventLog());
        }
    }
    // The count read back after the write: DC4 shows 7 in blue again.
    setCounts(0x0302, 0x0305);
    passes([this] {
        usertest::TypeEnter(w.Edit_IVCurve_DC4, "7");
        EXPECT_EQ(vcl::fontColor(w.Label_IVCurve_DC4), vcl::clRed);
    });
    EXPECT_EQ(sim.value(dev, pvsim::Space::Holding, 48932), std::optional<quint16>(0x0705));
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_DC4), "7");
    EXPECT_EQ(vcl::fontColor(w.Label_IVCurve_DC4), vcl::clBlue);
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_DC3), "5");
}

// The read-outs give the value under the mouse through series 1, also
// outside the plotted area, and keep their text when the mouse leaves.
TEST_F(IvCurveE2e, MouseReadOutsShowThePointUnderTheMouse)
{
    IvMeasurement m;
    m.vmax = 1000.0;
    m.vstep = 450.0 / 99;
    m.stringCount = 1;
    m.stringsPerInput[0] = 1;
    for (int p = 0; p < 100; ++p)
        m.currents[0][size_t(p)] = quint16(qMax(0, 900 - 4 * p));
    m.currents[0][14] = 845; // 613.6 V, 8.45 A, 5185.2 W
    w.IvCurve = m;
    w.DrawIvString(m, 0);
    w.Check_IV_Curve_DCClick();
    // Laid out on a screen of its own, so the plot area has its size.
    QWidget host;
    host.resize(1300, 500);
    w.Chart_IV_Curve->setParent(&host);
    w.Chart_PV_Curve->setParent(&host);
    w.Chart_PV_Curve->move(620, 0);
    host.show();
    QCoreApplication::processEvents();

    auto move = [](QChartView *view, const QPointF &at) {
        QMouseEvent e(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
    };
    const double v = m.voltage(14);
    move(w.Chart_IV_Curve, charts::positionOf(w.Chart_IV_Curve, {v, 8.45}));
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_ShowData), "613.6V, 8.45A");
    move(w.Chart_PV_Curve, charts::positionOf(w.Chart_PV_Curve, {v, v * 8.45}));
    EXPECT_EQ(vcl::caption(w.Label_PVCurve_ShowData), "613.6V, 5185.2W");

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.Chart_IV_Curve->viewport(), &leave);
    EXPECT_EQ(vcl::caption(w.Label_IVCurve_ShowData), "613.6V, 8.45A");

    // Left of the plotted area the voltage lies below the axis's start.
    move(w.Chart_IV_Curve, {2, 100});
    EXPECT_LT(charts::valueAt(w.Chart_IV_Curve, {2, 100}).x(), 550.0);
    EXPECT_TRUE(vcl::caption(w.Label_IVCurve_ShowData).endsWith("A"));
    EXPECT_NE(vcl::caption(w.Label_IVCurve_ShowData), "613.6V, 8.45A");

    // 10 pixels of room above the highest current (9.00 A), once the chart
    // has its size.
    charts::fitAxesToVisible(w.Chart_IV_Curve, 10);
    const QRectF plot = w.Chart_IV_Curve->chart()->plotArea();
    const QPointF highest =
        w.Chart_IV_Curve->chart()->mapToPosition({m.voltage(0), 9.0}, charts::series(w.Chart_IV_Curve, 1));
    EXPECT_NEAR(highest.y() - plot.top(), 10.0, 0.5);
}
