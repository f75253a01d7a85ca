// The service workbook (code 808) against two simulated inverters on the
// serial bus, read back by Python's openpyxl: the sheets in their order,
// each inverter's band, the service history where the simulator keeps it,
// the reports that stop (a refused day, a counter of another number), the
// repair profile's "RMA Log" sheet and its file name, and the saves that
// fail.

#include "e2e/readers/showblocks.h"
#include "e2e/tools/toolonbus.h"
#include "support/cycle.h"
#include "support/simdevice.h"
#include "support/wiretrace.h"
#include "unit/app/programfolder.h"

#include "app/formwait.h"
#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "common/eventtexts.h"
#include "common/datetime.h"
#include "forms/vcl.h"
#include "lib/servicehistory.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pv;
using pvsim::ServiceHistory;

namespace {

// Every sheet's cells as {"sheets": [names], "cells": {name: {"A1": "text"}}},
// each value as Python's str of what openpyxl read, with its type for text.
const char *kReadBack = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "cells": {}, "text": {}}
for ws in wb.worksheets:
    cells, text = {}, {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                v = c.value
                if isinstance(v, float) and v.is_integer():
                    v = int(v)
                cells[c.coordinate] = str(v)
                text[c.coordinate] = isinstance(c.value, str)
    out["cells"][ws.title] = cells
    out["text"][ws.title] = text
print(json.dumps(out))
)";

// Column numbers start at 1 and have no zero digit, so one is taken off before each division. 26
// gives "Z"; 27 gives 26 % 26 = 0, "A", then 26 / 26 = 1, another "A", so "AA". Zero gives an
// empty string.
QString columnName(int column)
{
    QString s;
    for (; column > 0; column = (column - 1) / 26)
        s.prepend(QChar(u'A' + (column - 1) % 26));
    return s;
}

class Book {
public:
    // The script goes in through -c, so the path arrives as its sys.argv[1]. A Python that cannot
    // start, takes over 60 seconds or exits with an error returns false and leaves m_doc as it
    // was; problem then holds whatever came on standard error, which may be nothing after a
    // timeout.
    bool load(const QString &path, QString *problem)
    {
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kReadBack), path});
        if (!py.waitForFinished(60000) || py.exitCode() != 0) {
            *problem = QString::fromUtf8(py.readAllStandardError());
            return false;
        }
        m_doc = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
        return true;
    }
    QStringList sheets() const
    {
        QStringList out;
        for (const QJsonValue &v : m_doc.value("sheets").toArray())
            out << v.toString();
        return out;
    }
    // An unknown sheet and an empty cell both come back as an empty string, because the script
    // leaves out cells without a value and Qt's JSON lookups default quietly. A check against ""
    // therefore proves little unless the sheet names are checked too.
    QString at(const QString &sheet, int row, int column) const
    {
        return m_doc.value("cells").toObject().value(sheet).toObject().value(columnName(column) + QString::number(row)).toString();
    }
    // at() turns everything into strings, so a number 5 and a text "5" look alike there; this asks
    // which of them the workbook holds. A cell that is not there answers false.
    bool isText(const QString &sheet, int row, int column) const
    {
        return m_doc.value("text").toObject().value(sheet).toObject().value(columnName(column) + QString::number(row)).toBool();
    }
    // The first row from 1 to 3000 whose cell in column holds text; 0 none.
    int rowOf(const QString &sheet, int column, const QString &text) const
    {
        // The limit lies just above the longest sheet checked here, "Quarter", whose last row is
        // 2977.
        for (int r = 1; r <= 3000; ++r)
            if (at(sheet, r, column) == text)
                return r;
        return 0;
    }
    int cellCount(const QString &sheet) const { return m_doc.value("cells").toObject().value(sheet).toObject().size(); }
    // The cells of columns first..last, for a band that must stay empty.
    int cellsIn(const QString &sheet, int first, int last) const
    {
        int n = 0;
        const QJsonObject cells = m_doc.value("cells").toObject().value(sheet).toObject();
        // The character after the column letters must be a digit, or column A would also count
        // AB7. The startsWith test comes first, so at() is reached just for keys that begin with
        // those letters and still have their row number behind them.
        for (int c = first; c <= last; ++c)
            for (auto it = cells.begin(); it != cells.end(); ++it)
                n += it.key().startsWith(columnName(c)) && it.key().at(columnName(c).size()).isDigit();
        return n;
    }

private:
    QJsonObject m_doc;
};

// Fake time, and a hook on every pumped wait (where the report pauses).
class WorkbookClock : public wiretest::WaitRecordingClock {
public:
    using WaitRecordingClock::WaitRecordingClock;
    void pumpMs(int ms, int wakeFd = -1) override
    {
        // The hook runs before the wait is passed on, so what it changes in the simulator or the
        // window is already in place when the wait begins.
        if (onPump)
            onPump();
        WaitRecordingClock::pumpMs(ms, wakeFd);
    }
    std::function<void()> onPump;
};

class ServiceWorkbook : public ToolOnBus<WorkbookClock> {
protected:
    void SetUp() override
    {
        // one and two are the simulator's handles for setValue, faults and the journal. They are
        // not the bus IDs 1 and 2, which the window and the found list use.
        one = sim.addDevice(SimDevice("inverter-1p.txt", 1, 115200));
        two = sim.addDevice(SimDevice("inverter-3p.txt", 2, 115200));
        // A lifetime of 1:02:05 and a total that overflows 32 bits once scaled.
        sim.setValue(one, pvsim::Space::Input, 1076, 0xFFFF);
        // The total is stored low word first: 0xFFFF at 1076 and 0x7FFF at 1077 make 0x7FFFFFFF.
        // Times ten that is 21474836470 Wh, the "21474836.470 KWh" expected on the Information
        // sheet.
        sim.setValue(one, pvsim::Space::Input, 1077, 0x7FFF);
        // 3725 seconds are 1 * 3600 + 2 * 60 + 5, shown without padding as "1:2:5".
        sim.setValue(one, pvsim::Space::Input, 1078, 3725);
        sim.setValue(one, pvsim::Space::Input, 1079, 0);
        home.write("LogicCountry/LogicID.ZKR", "L0\r\nL1\r\nL2\r\nL3\r\nL4\r\nL5\r\n");
        QString error;
        pty = readertest::StartBus(sim, &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        w.AppDir = home.root();
        // The global pointer borrows the fixture's own form; TearDown sets it back to null before
        // that form is destroyed.
        Form_wait = &busy;
        ASSERT_TRUE(readertest::OpenOnBus(w, pty, 1, 5));
        w.ModbusLink.PrepareUserCmdLog(w.AppDir);
        w.ModbusLink.InvExist[1] = 5;
        w.ModbusLink.InvExist[2] = 5;
        found({1, 2});
    }
    void found(std::initializer_list<int> ids)
    {
        // Resetting the count is enough to replace the list, as the old entries beyond it are
        // simply overwritten or left. The count goes up in the second assignment, so an ID and its
        // rate land in the same slot: {1, 2} fills slots 0 and 1 and leaves a count of 2.
        w.FoundList.count = 0;
        for (int id : ids) {
            w.FoundList.ids[size_t(w.FoundList.count)] = id;
            w.FoundList.bauds[size_t(w.FoundList.count++)] = 5;
        }
    }
    void profile(const QString &name)
    {
        // The name is appended and the last entry selected, so the result does not depend on what
        // the box already lists.
        w.Combo_SelectMode->addItem(name);
        w.Combo_SelectMode->setCurrentIndex(w.Combo_SelectMode->count() - 1);
    }
    // The command at the end of pass `at` (0: before any pass completed).
    void run(int at = 0)
    {
        // The tests look for this same ID after the report, to see that the command puts it back
        // once it has addressed other inverters.
        w.ModbusLink.SlaveId = 1;
        // A test may call run() twice, so the port is opened just when it is closed. A failed
        // assertion here leaves run() and not the test that called it.
        if (!w.ModbusLink.Comm.IsOpen()) {
            ASSERT_EQ(w.ModbusLink.OpenCom(pty), 0u);
        }
        w.ModbusLink.SetBaud(5);
        cycletest::RunPasses(
            w, {}, [](int) {},
            [&](int pass) {
                if (pass == at)
                    emit w.Image_QuarterLog->clicked();
                // One more pass is allowed after the click: with at = 0 the click comes at pass 0,
                // which returns true, and pass 1 returns false and ends the run.
                return pass < at + 1;
            });
    }
    QStringList workbooks() const
    {
        // Hidden files are not listed, so the test that closes the window looks for those
        // separately.
        return QDir(home.path("DataLog")).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name);
    }
    void load(Book &book)
    {
        const QStringList files = workbooks();
        // Exactly one workbook must be there, or the test could read the wrong one. On failure
        // just this helper returns, and the caller goes on with an empty Book.
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        QString problem;
        ASSERT_TRUE(book.load(home.path("DataLog/" + files.first()), &problem)) << qPrintable(problem);
    }
    QString eventLog() const { return w.List_Event->toPlainText(); }

    int one = -1, two = -1;
};

TEST_F(ServiceWorkbook, TwoInvertersEachFillTheirOwnBand)
{
    sim.refuseServiceDay(one, ServiceHistory::kMaxDaySelect, 3);
    // The second inverter will not select quarter day 3: its window keeps day 2.
    sim.refuseServiceDay(two, ServiceHistory::kQuarterSelect, 3);
    // The first quarter day of the first inverter never answers.
    pvsim::Fault silent(pvsim::FaultKind::NoReply);
    // The fault is narrowed to one device, function and start register, so the other quarter days
    // still answer. Day 0 of the first inverter then reads "not read" in rows 2 to 97, and day 1
    // has its values from row 98.
    silent.device = one;
    silent.function = 4;
    silent.reg = ServiceHistory::kFirstQuarter;
    silent.count = 5;
    sim.addFault(silent);
    run();

    ASSERT_EQ(workbooks().size(), 1);
    EXPECT_TRUE(workbooks().first().startsWith("Kvf_" + FormatLocalTimeA() + '_'));
    Book b;
    load(b);
    EXPECT_EQ(b.sheets(), QStringList({"Information", "Error code", "Kvf", "Quarter", "Max Record", "Event"}));
    EXPECT_FALSE(busy.isVisible());
    EXPECT_EQ(w.ModbusLink.SlaveId, 1);
    EXPECT_TRUE(eventLog().contains(home.path("DataLog/" + workbooks().first()))) << eventLog().toStdString();
    EXPECT_FALSE(eventLog().contains("stopped")) << "a refused day is no stop";
    ASSERT_EQ(shellCalls.calls.size(), 1u) << "the saved workbook is shown";
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join('|').toStdString();

    // The rows follow fixed steps below the ID row. "Max Record" day d starts at 2 + 11 * d, so
    // the refused day 3 would be row 35. "Quarter" day d, quarter q is row 2 + 96 * d + q, so day
    // 30 ends at 2 + 2880 + 95 = 2977. "Error code" record r starts at 2 + 305 * r, and the sixth
    // one's last data word is 1527 + 4 + 299 = 1830.
    const struct {
        const char *sheet;
        int row, column;
        QString text;
    } cells[] = {
        {"Information", 1, 1, "ID:1"},
        {"Information", 1, 4, "ID:2"},
        {"Information", 2, 1, "SN"},
        {"Information", 2, 2, "S5K1P2308A0017"},
        {"Information", 2, 5, "T20K3P2311B004"},
        {"Information", 3, 1, "COMM:"},
        {"Information", 3, 2, "V1.50"},
        {"Information", 4, 2, "V2.07"},
        {"Information", 5, 2, "V2.03"},
        {"Information", 6, 1, "Country:"},
        {"Information", 6, 2, "L5"},
        // (0x7FFFFFFF * 10) Wh, past 32 bits
        {"Information", 7, 2, "21474836.470 KWh"},
        {"Information", 8, 1, "Life Time:"},
        {"Information", 8, 2, "1:2:5"},
        // the second band from column D, on "Quarter" from E
        {"Max Record", 2, 1, "Day -0"},
        {"Max Record", 3, 1, "DC_RCMU_Max"},
        {"Max Record", 3, 3, "-5"},
        {"Max Record", 4, 3, "-50"},
        {"Max Record", 5, 2, QString::number(ServiceHistory::maxDayWord(0, 7))},
        {"Max Record", 12, 1, "ARC_Zone4 MAX"},
        {"Max Record", 13, 1, "Day -1"},
        {"Max Record", 24, 1, "Day -2"},
        {"Max Record", 35, 1, ""}, // day 3 refused: the days end there
        {"Max Record", 2 + 27 * 11, 4, "Day -27"},
        {"Max Record", 2 + 27 * 11 + 10, 5, QString::number(ServiceHistory::maxDayWord(27, 14))},
        {"Event", 1, 4, "ID:2"},
        {"Quarter", 1, 5, "ID:2"},
        {"Quarter", 2, 2, "00:00"},
        {"Quarter", 2, 3, "not read"}, // no valid read: no values of another day
        {"Quarter", 97, 3, "not read"},
        {"Quarter", 98, 2, "00:00"},
        {"Quarter", 98, 3, QString::number(ServiceHistory::quarterValue(1, 0))},
        {"Quarter", 2, 7, "0"},
        {"Quarter", 97, 2, "23:45"},
        {"Quarter", 2977, 2, "23:45"},
        {"Quarter", 2977, 3, QString::number(ServiceHistory::quarterValue(30, 95))},
        {"Quarter", 2977, 7, QString::number(ServiceHistory::quarterValue(30, 95))},
        {"Quarter", 2978, 1, ""},
        {"Kvf", 1, 1, "ID:1"},
        {"Kvf", 3, 1, "Total Count"},
        {"Kvf", 3, 2, "3"},
        {"Error code", 2, 1, "Index"},
        {"Error code", 2, 2, "0"},
        {"Error code", 4, 2, QString::number(ServiceHistory::errorCommCode(0))},
        {"Error code", 5, 2, QString::number(ServiceHistory::errorDspCode(0))},
        {"Error code", 6, 1, "DATA_0"},
        {"Error code", 305, 1, "DATA_299"},
        {"Error code", 305, 2, QString::number(ServiceHistory::errorData(0, 299))},
        {"Error code", 2 + 5 * 305, 2, "30"},
        {"Error code", 1830, 5, QString::number(ServiceHistory::errorData(5, 299))},
        {"Error code", 1831, 1, ""},
    };
    for (const auto &c : cells)
        EXPECT_EQ(b.at(c.sheet, c.row, c.column), c.text) << c.sheet << " " << c.row << "," << c.column;
    EXPECT_TRUE(b.isText("Information", 8, 2)) << "the lifetime stays text";

    // The record's time, high word first, in UTC.
    EXPECT_EQ(b.at("Error code", 3, 2),
              QDateTime::fromSecsSinceEpoch(ServiceHistory::errorTime(0), Qt::UTC).toString("yyyy/MM/dd HH:mm:ss"));
    // The quarter days count back from the inverter's date.
    const QDate today = QDateTime::fromSecsSinceEpoch(*sim.deviceClock(one), Qt::UTC).date();
    // Month and day carry no leading zero: 7 May 2024 becomes "2024/5/7".
    const auto dateText = [](QDate d) { return QStringLiteral("%1/%2/%3").arg(d.year()).arg(d.month()).arg(d.day()); };
    EXPECT_EQ(b.at("Quarter", 2, 1), dateText(today));
    EXPECT_EQ(b.at("Quarter", 98, 1), dateText(today.addDays(-1)));
    EXPECT_EQ(b.at("Quarter", 2977, 1), dateText(today.addDays(-30)));
    // The second inverter's refused day 3: its 96 rows keep their date and
    // times and say not read; the days around it keep their own values.
    const int day3 = 2 + 96 * 3;
    EXPECT_EQ(b.at("Quarter", day3, 5), dateText(QDateTime::fromSecsSinceEpoch(*sim.deviceClock(two), Qt::UTC).date().addDays(-3)));
    EXPECT_EQ(b.at("Quarter", day3 + 95, 6), "23:45");
    // Rows 289 and 386 are the last quarter of day 2 and the first of day 4. They show that the
    // refusal neither spills into its neighbours nor shifts them.
    EXPECT_EQ(b.at("Quarter", day3 - 1, 7), QString::number(ServiceHistory::quarterValue(2, 95)));
    EXPECT_EQ(b.at("Quarter", day3 + 96, 7), QString::number(ServiceHistory::quarterValue(4, 0)));
    // The count over all 31 days and the loop below belong together: exactly 96 rows say "not
    // read", and they are the 96 rows of day 3. Had the window's old content been taken, day 2's
    // values would stand there instead.
    int notRead = 0;
    for (int row = 2; row <= 2977; ++row)
        notRead += b.at("Quarter", row, 7) == "not read";
    EXPECT_EQ(notRead, 96);
    for (int q = 0; q < 96; ++q)
        EXPECT_EQ(b.at("Quarter", day3 + q, 7), "not read") << q;
    // Events: the time in the first column, the text in the second.
    EXPECT_FALSE(b.at("Event", 2, 1).isEmpty());
    EXPECT_TRUE(b.isText("Event", 2, 1));
}

TEST_F(ServiceWorkbook, ACounterOfAnotherNumberEndsThatInvertersReport)
{
    // After the select of counter 5 the inverter shows counter 6.
    bool shifted = false;
    int seen = 0;
    clk.onPump = [&] {
        if (shifted)
            return;
        // seen marks how far the journal has been examined, so each pump looks at new entries
        // alone and an earlier write cannot trigger the change twice.
        const QList<pvsim::JournalEntry> entries = sim.journalSince(seen);
        seen += int(entries.size());
        for (const pvsim::JournalEntry &e : entries)
            if (e.kind == pvsim::JournalEntry::Write && e.device == one && e.reg == 24240 && e.value == 5) {
                // The number is changed after the select has been journalled, so the inverter
                // accepted counter 5 and yet shows 6 when the report reads it back.
                sim.setValue(one, pvsim::Space::Holding, 24240, 6);
                shifted = true;
            }
    };
    run();
    // Without this the test could pass or fail for a reason unrelated to the changed counter.
    ASSERT_TRUE(shifted);
    Book b;
    load(b);
    EXPECT_GT(b.rowOf("Kvf", 1, CounterNames[4]), 0) << "the counters before it are written";
    EXPECT_EQ(b.rowOf("Kvf", 1, CounterNames[5]), 0);
    EXPECT_GT(b.rowOf("Kvf", 4, CounterNames[23]), 0) << "the next inverter has them all";
    // "Error code" stands before "Kvf" in the workbook, yet this band is empty: the sheet order is
    // not the order in which the report fills its sheets.
    EXPECT_EQ(b.cellsIn("Error code", 1, 3), 0) << "its error-code band stays empty, ID cell too";
    EXPECT_EQ(b.at("Error code", 1, 4), "ID:2") << "the next inverter's report goes on";
    EXPECT_EQ(b.at("Error code", 1830, 5), QString::number(ServiceHistory::errorData(5, 299)));
    EXPECT_EQ(eventLog().count("stopped"), 1) << eventLog().toStdString();
    EXPECT_TRUE(eventLog().contains("ID 1")) << eventLog().toStdString();
    EXPECT_EQ(w.ModbusLink.SlaveId, 1);
}

// A close in the middle of the first inverter's report: nothing is saved
// under a report's name, and the event log says why.
TEST_F(ServiceWorkbook, ACloseDuringTheReportSavesNoWorkbook)
{
    int pumps = 0;
    clk.onPump = [&] {
        // Testing for equality closes the window once, though the pumps may go on. The later check
        // for at least 20 pumps proves that the close really happened during the run.
        if (++pumps == 20)
            w.close();
    };
    run();
    EXPECT_GE(pumps, 20);
    EXPECT_TRUE(workbooks().isEmpty()) << workbooks().join(' ').toStdString();
    // Hidden files count here, and the filter matches ".xlsx" anywhere in a name, so a leftover
    // temporary file with a further ending would be found too.
    EXPECT_TRUE(QDir(home.path("DataLog")).entryList(QDir::Files | QDir::Hidden).filter(".xlsx").isEmpty());
    EXPECT_TRUE(eventLog().contains("Kvf: not saved, the console closed during the report")) << eventLog().toStdString();
}

TEST_F(ServiceWorkbook, RepairProfileWaitsForAPassThenPutsTheRmaLogFirst)
{
    found({1});
    profile("RMA Service");
    // The serial holds characters unfit for a file name. The name gets "xy", while the "RMA Log"
    // sheet keeps the caption unchanged.
    vcl::setCaption(w.Label_KorvoSN, "../x y");
    vcl::setCaption(w.Label_InvYMD, "2024/05/07");

    run(0);
    EXPECT_EQ(dialogs.texts(), QStringList({"Wait 10 sec & Retry Kvf"}));
    EXPECT_TRUE(workbooks().isEmpty());
    // The refused command must not stay pending, or it would run by itself in a later pass.
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);

    run(1);
    ASSERT_EQ(workbooks().size(), 1) << "after one pass the workbook is made";
    EXPECT_TRUE(workbooks().first().startsWith("ID1_xy_" + FormatLocalTimeA() + '_')) << workbooks().first().toStdString();
    Book b;
    load(b);
    EXPECT_EQ(b.sheets(),
              QStringList({"RMA Log", "Information", "Error code", "Kvf", "Quarter", "Max Record", "Event"}));
    EXPECT_EQ(b.at("RMA Log", 1, 1), "ID:1");
    EXPECT_EQ(b.at("RMA Log", 2, 1), "PC Time:");
    EXPECT_EQ(b.at("RMA Log", 2, 2), FormatLocalDateTime());
    EXPECT_EQ(b.at("RMA Log", 4, 1), "Inverter Time");
    EXPECT_EQ(b.at("RMA Log", 4, 2), "2024/05/07");
    EXPECT_EQ(b.at("RMA Log", 10, 2), "../x y");
    EXPECT_EQ(b.at("Information", 2, 2), "S5K1P2308A0017") << "the inverter's own sheets follow";
}

TEST_F(ServiceWorkbook, RepairNameKeepsOnlyLettersDigitsAndDashes)
{
    // Other characters are dropped, not replaced; a name with nothing left becomes "unknown". The
    // last case cuts 36 characters to 32.
    const struct {
        const char *caption, *name;
    } cases[] = {
        {"../x y", "xy"},
        {"S5K-1P 2308/A0017", "S5K-1P2308A0017"},
        {"", "unknown"},
        {"??", "unknown"},
        {"..\\..\\", "unknown"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RepairWorkbookSerial(QString::fromUtf8(c.caption)), c.name) << c.caption;
}

TEST_F(ServiceWorkbook, NoFoundInverterGivesTheNamedSheetsAndAFailedSaveSaysSo)
{
    // SetUp still has both inverters marked in InvExist, so the empty sheets show that the report
    // goes by FoundList.
    found({});
    run();
    Book b;
    load(b);
    EXPECT_EQ(b.sheets(), QStringList({"Information", "Error code", "Kvf", "Quarter", "Max Record", "Event"}));
    for (const QString &s : b.sheets())
        EXPECT_EQ(b.cellCount(s), 0) << s.toStdString();

    // DataLog is a file now: nothing is saved, and the user is told where.
    QDir(home.path("DataLog")).removeRecursively();
    // A plain file of that name keeps the folder from being created, so the save fails whatever
    // the user's rights are.
    home.write("DataLog", "not a folder");
    run();
    // Dialogs add up over both runs, so a count of one also shows that the first, successful save
    // raised none.
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts().first().startsWith("Unable to write to " + home.path("DataLog/Kvf_")))
        << dialogs.texts().first().toStdString();
    EXPECT_FALSE(busy.isVisible());
    EXPECT_EQ(w.ModbusLink.SlaveId, 1);
}

TEST_F(ServiceWorkbook, AWorkbookNoDesktopProgramOpensIsSavedAndSaysSoWithItsPath)
{
    found({});
    // The recording shell now reports that opening failed. The save comes before that, so the
    // workbook must still be there, and the dialog and the event log must carry the same text with
    // its path.
    shellCalls.result = false;
    run();
    ASSERT_EQ(workbooks().size(), 1) << "saved all the same";
    const QString path = home.path("DataLog/" + workbooks().first());
    ASSERT_EQ(shellCalls.calls.size(), 1u);
    ASSERT_EQ(dialogs.texts().size(), 1) << dialogs.texts().join('|').toStdString();
    EXPECT_EQ(dialogs.texts().first(), "Saved " + path + ", but no program on this computer opens it");
    EXPECT_TRUE(eventLog().contains(dialogs.texts().first())) << eventLog().toStdString();
}

} // namespace
