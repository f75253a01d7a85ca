// The power meter's history files against the simulated bus: a meter at 252
// and 19200 baud beside an inverter at 9600; the six files as they must read
// for a fixed UTC date, a day the meter never loads or refuses to select,
// IDs that address no meter, no profile, and a meter that went silent.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "support/wiretrace.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <functional>

using namespace pv;
using pvsim::MeterHistory;

namespace {

// The tests put an inverter and a meter with different rates on one simulated bus, press an export
// button, run the command it queued, and compare the files under DataLog with text built from the
// history the simulated meter holds. Every test calls start() first, which sets up the clock, bus,
// home folder and link. The simulator's journal shows what an export sent. Outside the month test,
// the checks also require the link to be back on the inverter's ID and rate after an export,
// whether it worked or not.
constexpr int kInverter = 1, kMeter = 252;

class MeterHistoryExport : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    // The given time fixes the dates in the files and the month and day in their names.
    void start(const QDateTime &utc)
    {
        clk.emplace(sim, utc);
        scopedClock.emplace(*clk);
        // ID and rate both differ between the two devices, so an export has to switch both and put
        // both back.
        inverter = sim.addDevice(SimDevice("inverter-1p.txt", kInverter, 9600));
        meter = sim.addDevice(SimDevice("power-meter.txt", kMeter, 19200));
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.setResponseLatencyUs(200);
        sim.start();
        ASSERT_TRUE(home.isValid());
        QFile marker(home.filePath("seeded")); // a folder with files is not seeded
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // The window was already built with the fixture, so the variable acts on lookups made from
        // here on.
        homeEnv.emplace("PVCONSOLE_HOME", home.path());
        Modbus &link = w.ModbusLink;
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        link.SlaveId = kInverter;
        link.InvExist[kInverter] = 1;
        // Index 1 is 9600 baud, the inverter's rate, which the tests expect to find again after an
        // export.
        link.SetBaud(1);
        // An export needs a selected profile; with index -1 it stops with a message.
        w.Combo_SelectMode->addItem("Service");
        vcl::setItemIndex(w.Combo_SelectMode, 0);
    }
    void TearDown() override
    {
        // The program's end of the pseudo-terminal is closed before the simulator behind it stops.
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // The click only leaves a code in CmdCode; ExecuteCommand then does the work before returning.
    // The result is 0 for refused IDs and a silent meter too, so it does not show that files were
    // written.
    int press(QPushButton *button, quint32 code)
    {
        button->click();
        EXPECT_EQ(w.ModbusLink.CmdCode, code);
        return TForm_Main::ExecuteCommand(&w);
    }
    QByteArray file(const QString &name) const
    {
        QFile f(home.filePath("DataLog/" + name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    // Takes a copy, so changes to the meter's history must be made before this call to show up in
    // the expected text.
    MeterHistory history()
    {
        MeterHistory h;
        sim.withMeterHistory(meter, [&](MeterHistory &m) { h = m; });
        return h;
    }
    // Entries shorter than six bytes are left out, so what remains can be read as request frames.
    QList<pvsim::JournalEntry> heard() const
    {
        QList<pvsim::JournalEntry> out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6)
                out << e;
        return out;
    }

    // The simulator is declared first and the window last: the window is destroyed first, while
    // the clock, dialogs and simulator it uses still exist.
    pvsim::Simulator sim;
    std::optional<testsupport::SimClock> clk;
    std::optional<ScopedClock> scopedClock;
    // These hold what addDevice returned, not bus IDs: withMeterHistory takes meter, while frames
    // carry kMeter.
    int inverter = -1, meter = -1;
    QString pty;
    QTemporaryDir home;
    std::optional<linktest::ScopedEnv> homeEnv;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

QDateTime utc(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(10, 0, 0), Qt::UTC);
}

// The last line gets its CRLF as well, so an empty string at the end of the list becomes a closing
// blank line.
QByteArray crlf(const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

// No zero padding: 2024/3/3, although the file names of the same day carry 0303.
QString date(const QDate &d)
{
    return QString::asprintf("%d/%d/%d", d.year(), d.month(), d.day());
}

// The quarter file as it must read: 30 days back from today, the quarter
// ends from 00:15 to 00:00, a blank line after each day; skip: a day whose
// date line says it was not read, with no values.
QByteArray quarterFile(const MeterHistory &h, MeterHistory::Flow f, const QDate &today, int skip = -1)
{
    QStringList lines;
    for (int d = 0; d < 30; ++d) {
        // The default -1 matches no day. A skipped day keeps its date line and blank line, so the
        // days after it stay in place.
        if (d == skip) {
            lines << date(today.addDays(-d)) + ",not read" << QString();
            continue;
        }
        lines << date(today.addDays(-d));
        for (int q = 0; q < 96; ++q) {
            // Minutes at the end of the quarter: q = 0 gives 15, so 00:15; q = 95 gives 1440, hour
            // 24, which wraps to 00:00 but stays under the day it ends.
            const int end = (q + 1) * 15;
            lines << QString::asprintf("%02d:%02d,%u", end / 60 % 24, end % 60, h.quarter(f, d, q));
        }
        lines << QString();
    }
    return crlf(lines);
}

TEST_F(MeterHistoryExport, TheSixFilesReadAsTheMeterKeepsThemAndTheInverterIsAddressedAgain)
{
    // Three days after 29 February of a leap year, so the daily list has to pass through that
    // date.
    const QDate today(2024, 3, 3);
    start(utc(2024, 3, 3));
    sim.withMeterHistory(meter, [](MeterHistory &m) { m.setMonth(MeterHistory::PacOut, 0, 0x0001FFFF); });
    const MeterHistory h = history();

    struct Case {
        QPushButton *button;
        quint32 code;
        std::function<QByteArray(MeterHistory::Flow)> expected;
        const char *in, *out;
    };
    const auto days = [&](MeterHistory::Flow f) {
        QStringList lines;
        for (int k = 0; k < 120; ++k)
            lines << date(today.addDays(-k)) + QString::asprintf(",%u", h.day(f, k));
        return crlf(lines << QString());
    };
    const Case cases[] = {
        {w.Btn_PM_Quarter, 4608, [&](MeterHistory::Flow f) { return quarterFile(h, f, today); },
         "PowerMeter_Quarter_PacIn_0303.csv", "PowerMeter_Quarter_PacOut_0303.csv"},
        {w.Btn_PM_Day, 4097, days, "PowerMeter_Day_PacIn_0303.csv", "PowerMeter_Day_PacOut_0303.csv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Emptied for each export, so the frames checked below belong to this one alone.
        sim.clearJournal();
        EXPECT_EQ(press(c.button, c.code), 0);
        EXPECT_EQ(file(c.in), c.expected(MeterHistory::PacIn));
        EXPECT_EQ(file(c.out), c.expected(MeterHistory::PacOut));
        // Nothing may go to the inverter or at its rate while an export runs.
        for (const pvsim::JournalEntry &e : heard()) {
            EXPECT_EQ(quint8(e.bytes[0]), kMeter) << qPrintable(wiretest::FrameLine(e.bytes));
            EXPECT_EQ(e.baud, 19200);
        }
        EXPECT_EQ(w.ModbusLink.SlaveId, kInverter);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
        EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    }
    const QByteArray quarter = file("PowerMeter_Quarter_PacIn_0303.csv");
    // Dates and times are spelled out here because the comparison above builds them with this
    // file's own helpers, and an error shared with the program would go unnoticed there.
    EXPECT_TRUE(quarter.startsWith(QStringLiteral("2024/3/3\r\n00:15,%1\r\n").arg(h.quarter(MeterHistory::PacIn, 0, 0)).toUtf8()));
    EXPECT_TRUE(quarter.contains(QStringLiteral("\r\n00:00,%1\r\n\r\n2024/3/2\r\n").arg(h.quarter(MeterHistory::PacIn, 0, 95)).toUtf8()));
    EXPECT_TRUE(file("PowerMeter_Day_PacIn_0303.csv").contains("\r\n2024/2/29,"));
    // 120 entries starting with today end 119 days back.
    EXPECT_TRUE(file("PowerMeter_Day_PacIn_0303.csv").endsWith(date(today.addDays(-119)).toUtf8() +
                                                               QString::asprintf(",%u\r\n\r\n", h.day(MeterHistory::PacIn, 119)).toUtf8()));
    EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
}

TEST_F(MeterHistoryExport, MonthEntriesAreThirtyTwoBitsLowWordFirstBackIntoTheYearBefore)
{
    start(utc(2024, 2, 10));
    sim.withMeterHistory(meter, [](MeterHistory &m) {
        // Both values need more than 16 bits. 70000 is high word 1 and low word 4464; 0x00020001
        // is 131073, and with its words swapped it would read 65538.
        m.setMonth(MeterHistory::PacIn, 0, 70000);
        m.setMonth(MeterHistory::PacIn, 2, 0x00020001);
    });
    const MeterHistory h = history();
    EXPECT_EQ(press(w.Btn_PM_Month, 5121), 0);
    for (const MeterHistory::Flow f : {MeterHistory::PacIn, MeterHistory::PacOut}) {
        QStringList lines;
        for (int k = 0; k < 60; ++k) {
            // Counting from the first of the month keeps addMonths from clipping the day. k = 2
            // gives 2023/12, where 131073 must appear, and k = 59 gives 2019/3, the last line.
            const QDate m = QDate(2024, 2, 1).addMonths(-k);
            lines << QString::asprintf("%d/%d,%u", m.year(), m.month(), h.month(f, k));
        }
        EXPECT_EQ(file(f == MeterHistory::PacIn ? "PowerMeter_Month_PacIn_0210.csv" : "PowerMeter_Month_PacOut_0210.csv"),
                  crlf(lines << QString()));
    }
    EXPECT_TRUE(file("PowerMeter_Month_PacIn_0210.csv").startsWith("2024/2,70000\r\n2024/1,"));
    EXPECT_TRUE(file("PowerMeter_Month_PacIn_0210.csv").contains("\r\n2023/12,131073\r\n"));
    EXPECT_TRUE(file("PowerMeter_Month_PacIn_0210.csv").contains("\r\n2019/3,"));
}

// A day the meter does not give costs that day alone: the other 29 keep
// their values, the day's line says it was not read, the other flow is whole.
TEST_F(MeterHistoryExport, ADayTheMeterNeverLoadsOrRefusesIsMarkedNotReadAndTheOtherDaysStay)
{
    // Days count back from today at 0, so day 4 is 2024/2/28 and day 3 is 2024/2/29. The last two
    // fields are the frames that day may cost.
    struct Case {
        const char *what;
        int day;
        bool refused;
        int selectsOfTheDay, readyReadsOfTheDay;
    };
    const Case cases[] = {
        // one select, then 100 ready reads before the next day
        {"never loads", 4, false, 1, 100},
        // the five tries of the select, then the next day at once
        {"select refused", 3, true, 5, 0},
    };
    start(utc(2024, 3, 3));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.withMeterHistory(meter, [&](MeterHistory &m) {
            // -1 switches a fault off. Both are set in each round, otherwise day 4 would still
            // fail to load in the second case.
            m.setNeverLoads(MeterHistory::PacIn, c.refused ? -1 : c.day);
            m.setRefuses(MeterHistory::PacIn, c.refused ? c.day : -1);
        });
        sim.clearJournal();
        dialogs.clear();
        const MeterHistory h = history();
        EXPECT_EQ(press(w.Btn_PM_Quarter, 4608), 0);
        EXPECT_EQ(file("PowerMeter_Quarter_PacIn_0303.csv"), quarterFile(h, MeterHistory::PacIn, QDate(2024, 3, 3), c.day));
        EXPECT_EQ(file("PowerMeter_Quarter_PacOut_0303.csv"), quarterFile(h, MeterHistory::PacOut, QDate(2024, 3, 3)));
        // Every day that was read has one 00:15 line, so 30 days less the missing one make 29.
        EXPECT_EQ(file("PowerMeter_Quarter_PacIn_0303.csv").count("\r\n00:15,"), 29);
        EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join('|'));
        // What the day cost on the wire, from its first select to the next day's.
        int selects = 0, readyReads = 0;
        // Counting starts at the first select of the day and stops at the first select of the
        // next: for day 4, from "252 HR 3602 := 4" up to "252 HR 3602 := 5". Later passes over the
        // days stay out of the counts.
        bool inDay = false;
        for (const pvsim::JournalEntry &e : heard()) {
            const QString frame = wiretest::FrameLine(e.bytes);
            if (frame == QStringLiteral("252 HR 3602 := %1").arg(c.day + 1))
                break;
            inDay = inDay || frame == QStringLiteral("252 HR 3602 := %1").arg(c.day);
            if (!inDay)
                continue;
            // A select is a write of the day number to holding register 3602, a ready read fetches
            // one word from input register 4608. The comparisons add 0 or 1.
            selects += frame.startsWith("252 HR 3602 := ");
            readyReads += frame == "252 read IR 4608 x1";
        }
        EXPECT_EQ(selects, c.selectsOfTheDay);
        EXPECT_EQ(readyReads, c.readyReadsOfTheDay);
        EXPECT_EQ(w.ModbusLink.SlaveId, kInverter);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
    }
}

TEST_F(MeterHistoryExport, NoMeterToAddressOrNoProfileSendsNothingAndSaysWhy)
{
    start(utc(2024, 3, 3));
    struct Case {
        const char *id;
        int profile;
        QStringList said;
    };
    const QString bad = QStringLiteral("Power meter ID must be 1~254");
    const QString noProfile = QStringLiteral("Please Select Mode of Monitor");
    // Above the range, empty, not a number, and below the range; then a valid ID, so that only the
    // missing profile can stop the export. That message comes twice, the ID message once.
    const Case cases[] = {
        {"300", 0, {bad}},
        {"", 0, {bad}},
        {"abc", 0, {bad}},
        {"0", 0, {bad}},
        {"252", -1, {noProfile, noProfile}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        sim.clearJournal();
        dialogs.clear();
        w.Combo_PowerMeter_ID->setEditText(c.id);
        vcl::setItemIndex(w.Combo_SelectMode, c.profile);
        EXPECT_EQ(press(w.Btn_PM_Day, 4097), 0);
        EXPECT_EQ(dialogs.texts(), c.said);
        EXPECT_TRUE(heard().isEmpty());
        // Each test has its own temporary folder, so no file from another test can be found here.
        EXPECT_EQ(file("PowerMeter_Day_PacIn_0303.csv"), "<none>");
        EXPECT_EQ(w.ModbusLink.SlaveId, kInverter);
        EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
    }
}

TEST_F(MeterHistoryExport, ASilentMeterIsACommErrorAndLeavesTheDaysEarlierFileAsItWas)
{
    start(utc(2024, 3, 3));
    // This export has to succeed: its two files are what the failed one must leave alone.
    ASSERT_EQ(press(w.Btn_PM_Day, 4097), 0);
    const QByteArray earlierIn = file("PowerMeter_Day_PacIn_0303.csv");
    const QByteArray earlierOut = file("PowerMeter_Day_PacOut_0303.csv");
    ASSERT_NE(earlierIn, "<none>");
    // Switched on only now, with the port open and the first export done, so the second fails for
    // lack of replies and nothing else.
    sim.setSilentBus(true);
    EXPECT_EQ(press(w.Btn_PM_Day, 4097), 0);
    EXPECT_EQ(dialogs.texts(), QStringList({"COMM Error", "COMM Error"}));
    // File names carry only month and day, so the second export aims at the same two names. Equal
    // bytes show that it neither emptied nor replaced them.
    EXPECT_EQ(file("PowerMeter_Day_PacIn_0303.csv"), earlierIn);
    EXPECT_EQ(file("PowerMeter_Day_PacOut_0303.csv"), earlierOut);
    // The log entry names the file without its extension.
    EXPECT_TRUE(w.List_Event->toPlainText().contains("PowerMeter_Day_PacIn: no valid reply"));
    EXPECT_EQ(w.ModbusLink.SlaveId, kInverter);
    EXPECT_EQ(w.ModbusLink.Comm.Baud, 9600);
}

} // namespace
