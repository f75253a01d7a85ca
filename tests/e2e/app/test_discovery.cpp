// Discovery, the inverter tree, clock synchronisation and the temperature-
// difference check end to end: the console's window and link against the
// simulated bus on its pseudo-terminal, with the PC clock and zone fixed.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "common/valuehelpers.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include "forms/vcl.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

using namespace pv;

namespace {

// Seconds since 1970 on a wall clock that shows these local fields.
qint64 wall(const QDateTime &local)
{
    return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

// The window on the simulated bus. Devices are added before start().
class Bench {
public:
    explicit Bench(QDateTime start, const char *tz = "Europe/Berlin") : zone(tz), clk(sim, std::move(start))
    {
        // The window is not shown: make the tree's root as start-up does.
        w.TreeRoot = new QTreeWidgetItem(w.TreeView, QStringList{QStringLiteral("Inverters")});
    }
    ~Bench()
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    int add(const char *file, int id, int baud, quint32 word = 0)
    {
        pvsim::DeviceSpec s = SimDevice(QLatin1String(file), id, baud);
        if (word)
            s.deviceWord = word;
        return sim.addDevice(s);
    }
    bool open(int mode = Modbus::ModeSerial)
    {
        sim.setWireTiming(false);
        sim.setResponseLatencyUs(500);
        const QString pty = sim.openPty();
        if (pty.isEmpty())
            return false;
        sim.start();
        Modbus &link = w.ModbusLink;
        if (link.OpenCom(pty) != 0)
            return false;
        link.ConnMode = mode;
        return true;
    }
    void scan(int first, int last)
    {
        vcl::setText(w.Edit_StartID, QString::number(first));
        vcl::setText(w.Edit_EndID, QString::number(last));
        w.KeepPortOpen = 1;
        w.Btn_ScanIDClick();
    }
    int execute()
    {
        return TForm_Main::ExecuteCommand(&w);
    }
    QStringList treeCaptions() const
    {
        QStringList out;
        for (int i = 0; i < w.TreeRoot->childCount(); ++i)
            out << w.TreeRoot->child(i)->text(0);
        return out;
    }
    // (slave, baud) of every probe frame the bus carried.
    std::multiset<std::pair<int, int>> probes() const
    {
        std::multiset<std::pair<int, int>> out;
        for (const pvsim::JournalEntry &e : sim.journal()) {
            const QByteArray &b = e.bytes;
            if (e.kind == pvsim::JournalEntry::Received && b.size() == 8 && b.at(1) == 0 && quint8(b.at(2)) == 0xFF &&
                quint8(b.at(3)) == 0xFF)
                out.insert({quint8(b.at(0)), e.baud});
        }
        return out;
    }
    QList<int> writesTo(int device, int reg) const
    {
        QList<int> out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Write && e.device == device && e.reg == reg)
                out << e.value;
        return out;
    }

    linktest::ZoneScope zone;
    pvsim::Simulator sim;
    // Shared with the simulator: the hundreds of silent probes of a full
    // scan pass at once, and every present device answers within its wait.
    testsupport::SimFakeClock clk;
    ScopedClock scopedClock{clk};
    ProgramFolder home;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

const QDateTime kWinterMorning(QDate(2024, 1, 10), QTime(10, 0, 0));

// ---- discovery and the tree

TEST(DiscoveryE2e, ScanFindsEveryInverterAtItsRateAndDoubleClickSelectsOne)
{
    Bench b(kWinterMorning);
    b.add("inverter-1p.txt", 1, 19200);
    b.add("inverter-1p.txt", 7, 9600);
    b.add("inverter-3p.txt", 254, 38400);
    ASSERT_TRUE(b.open());
    Modbus &link = b.w.ModbusLink;

    b.scan(1, 254);

    const FoundList &found = b.w.FoundList;
    ASSERT_EQ(found.count, 3);
    EXPECT_EQ((std::vector<int>{found.ids[0], found.ids[1], found.ids[2]}), (std::vector<int>{1, 7, 254}));
    EXPECT_EQ((std::vector<int>{found.bauds[0], found.bauds[1], found.bauds[2]}), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(link.InvDevInfo[1], 52000203u);
    EXPECT_EQ(link.InvDevInfo[254], 52000298u);
    for (int id = 0; id <= 255; ++id)
        EXPECT_EQ(link.InvIdList[size_t(id)], (id == 1 || id == 7 || id == 254) ? id : 0) << id;
    // Every address at each of the three rates, none outside 1..254.
    const auto probed = b.probes();
    for (int baud : {9600, 19200, 38400}) {
        for (int id = 1; id <= 254; ++id)
            EXPECT_GE(probed.count({id, baud}), 1u) << id << " @" << baud;
        EXPECT_EQ(probed.count({0, baud}), 0u);
        EXPECT_EQ(probed.count({255, baud}), 0u);
    }

    EXPECT_EQ(b.treeCaptions(), (QStringList{"ID:001", "ID:007", "ID:254"}));
    EXPECT_EQ(TForm_Main::TreeNodeImage(b.w.TreeRoot->child(0)), TForm_Main::TreeImageSelected);
    EXPECT_EQ(link.SlaveId, 1);
    EXPECT_EQ(link.Comm.Baud, 19200);

    // A double click on the root does nothing; on the second node it selects ID 7.
    b.w.TreeView->setCurrentItem(b.w.TreeRoot);
    b.w.TreeViewDblClick();
    EXPECT_EQ(link.SlaveId, 1);
    PollRoundCounter = 5;
    b.w.TreeView->setCurrentItem(b.w.TreeRoot->child(1));
    b.w.TreeViewDblClick();
    EXPECT_EQ(link.SlaveId, 7);
    EXPECT_EQ(link.Comm.Baud, 9600);
    EXPECT_EQ(PollRoundCounter, -1);
    EXPECT_EQ(TForm_Main::TreeNodeImage(b.w.TreeRoot->child(0)), TForm_Main::TreeImageInverter);
    EXPECT_EQ(TForm_Main::TreeNodeImage(b.w.TreeRoot->child(1)), TForm_Main::TreeImageSelected);

    // The next request goes to ID 7 at its own rate, and it answers.
    const int since = b.sim.journalSize();
    ASSERT_EQ(link.Request(40975, 7, 4), 0u);
    EXPECT_TRUE(link.Accepted(4));
    bool seen = false;
    for (const pvsim::JournalEntry &e : b.sim.journalSince(since))
        if (e.kind == pvsim::JournalEntry::Received && !e.bytes.isEmpty() && quint8(e.bytes.at(0)) == 7)
            seen = e.baud == 9600;
    EXPECT_TRUE(seen);
}

TEST(DiscoveryE2e, ScanButtonQueuesTheRescanWhileTheCycleRuns)
{
    Bench b(kWinterMorning);
    b.add("inverter-1p.txt", 3, 9600);
    ASSERT_TRUE(b.open());
    Modbus &link = b.w.ModbusLink;
    link.InvIdList[9] = 9; // found earlier, gone now
    link.InvExist[9] = 1;
    CompactIdTable(b.w.FoundList, link.InvIdList, link.InvExist);
    b.w.BuildIdTree();
    ASSERT_EQ(b.treeCaptions(), QStringList{"ID:009"});

    vcl::setText(b.w.Edit_StartID, QStringLiteral("2"));
    vcl::setText(b.w.Edit_EndID, QStringLiteral("4"));
    b.w.KeepPortOpen = 0;
    b.w.Btn_ScanIDClick();
    EXPECT_EQ(link.CmdCode, 600u);
    EXPECT_TRUE(b.probes().empty());

    // It runs even while writes are locked, and ends with the slot cleared.
    b.w.WritePermission = 1;
    EXPECT_EQ(b.execute(), 0);
    EXPECT_EQ(link.CmdCode, 0u);
    EXPECT_EQ(b.treeCaptions(), QStringList{"ID:003"});
    // Two tries where nobody answers, one where ID 3 does (at 9600 baud).
    EXPECT_EQ(b.probes().size(), 17u);
    EXPECT_TRUE(b.dialogs.texts().isEmpty()) << b.dialogs.texts().join(u'|').toStdString();
}

TEST(DiscoveryE2e, ThroughTheDataLoggerTheScanStopsAtTheFirstCarrierThatFindsOne)
{
    Bench b(kWinterMorning);
    pvsim::DeviceSpec behind = SimDevice("inverter-1p.txt", 5, 9600);
    behind.viaLogger = true;
    behind.carrier = 4;
    b.sim.addDevice(behind);
    b.sim.setLogger(pvsim::LoggerSpec{247, 38400, 3, "QTX7342405A017"});
    ASSERT_TRUE(b.open(Modbus::ModeLogger));
    Modbus &link = b.w.ModbusLink;
    link.ScanStartId = 1;
    link.ScanEndId = 6;

    EXPECT_EQ(link.ScanIds(), 1u);
    EXPECT_EQ(b.writesTo(pvsim::kLoggerHandle, 60860), (QList<int>{3, 4}));
    EXPECT_EQ(link.InvIdList[5], 5);
    EXPECT_EQ(link.InvExist[5], 3); // the logger's rate, 38400 baud
    EXPECT_EQ(link.SlaveId, 1);
}

TEST(DiscoveryE2e, RangeEditsAreCheckedOnLeavingAndTheScanIsNotOfferedOnWifi)
{
    Bench b(kWinterMorning);
    struct Case {
        const char *start, *end;
        bool leaveStart;
        QStringList messages;
        const char *startAfter, *endAfter;
    };
    const Case cases[] = {
        {"0", "32", true, {"ID Range 1~254"}, "1", "32"},
        {"", "32", true, {"ID Range 1~254"}, "1", "32"},
        {"254", "10", false, {"Error: End ID < Start ID"}, "254", "255"},
        {"254", "255", false, {"ID Range 1~254"}, "254", "32"},
        {"5", "5", false, {}, "5", "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        b.dialogs.clear();
        vcl::setText(b.w.Edit_StartID, QString::fromLatin1(c.start));
        vcl::setText(b.w.Edit_EndID, QString::fromLatin1(c.end));
        if (c.leaveStart)
            b.w.Edit_StartIDExit();
        else
            b.w.Edit_EndIDExit();
        EXPECT_EQ(b.dialogs.texts(), c.messages);
        EXPECT_EQ(vcl::text(b.w.Edit_StartID), QLatin1String(c.startAfter));
        EXPECT_EQ(vcl::text(b.w.Edit_EndID), QLatin1String(c.endAfter));
    }

    Modbus &link = b.w.ModbusLink;
    for (int mode : {int(Modbus::ModeWifi), int(Modbus::ModeBridge)}) {
        link.ConnMode = mode;
        link.ScanStartId = 7;
        b.w.Btn_ScanIDClick();
        EXPECT_EQ(link.CmdCode, 0u);
        EXPECT_EQ(link.ScanStartId, 7);
    }
}

// ---- clocks

struct ClockCase {
    const char *what;
    QDateTime now;
    bool readBackFails;
    int expectedLead; // device wall clock minus the PC's local time, seconds
};

TEST(ClockSyncE2e, EveryFoundClockIsSetAndASilentInverterIsReported)
{
    const ClockCase cases[] = {
        {"winter: standard time, no correction", kWinterMorning, false, 3},
        {"summer: corrected to daylight time", QDateTime(QDate(2024, 7, 10), QTime(10, 0, 0)), false, 6},
        {"summer without a read-back: no correction",
         QDateTime(QDate(2024, 7, 10), QTime(10, 0, 0)), true, 3 - 3600},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.now);
        const int d1 = b.add("inverter-3p.txt", 1, 9600);
        const int d2 = b.add("inverter-3p.txt", 2, 9600);
        const int d3 = b.add("inverter-3p.txt", 3, 19200);
        pvsim::Fault silent(pvsim::FaultKind::NoReply);
        silent.device = d2;
        b.sim.addFault(silent);
        if (c.readBackFails) {
            pvsim::Fault f(pvsim::FaultKind::Exception);
            f.device = d1;
            f.function = 4;
            f.reg = 1033;
            b.sim.addFault(f);
        }
        const quint32 skewed = quint32(wall(c.now) - 5000);
        for (int d : {d1, d2, d3})
            b.sim.setDeviceClock(d, skewed);
        ASSERT_TRUE(b.open());
        Modbus &link = b.w.ModbusLink;
        for (int id : {1, 2, 3}) {
            link.InvIdList[size_t(id)] = id;
            link.InvExist[size_t(id)] = id == 3 ? 2 : 1;
        }
        CompactIdTable(b.w.FoundList, link.InvIdList, link.InvExist);
        b.w.BuildIdTree(); // selects ID 1 at 9600
        link.SlaveId = 3;  // ... the user picked ID 3
        link.SetBaud(2);

        b.w.Image_SyncClockClick();
        EXPECT_EQ(vcl::fontColor(b.w.Label_SyncClock), vcl::clRed);
        const qint64 before = wall(b.clk.localNow());
        EXPECT_EQ(b.execute(), 0);
        const qint64 after = wall(b.clk.localNow());
        const qint64 realSlack = 3; // the device clocks run on while the test looks

        auto within = [&](int d, int lead) {
            const qint64 v = b.sim.deviceClock(d).value_or(0);
            return v >= before + lead && v <= after + lead + realSlack;
        };
        if (c.readBackFails) {
            EXPECT_TRUE(within(d1, c.expectedLead)) << b.sim.deviceClock(d1).value_or(0) - before;
            EXPECT_TRUE(within(d3, 6));
        } else {
            EXPECT_TRUE(within(d1, c.expectedLead)) << b.sim.deviceClock(d1).value_or(0) - before;
            EXPECT_TRUE(within(d3, c.expectedLead)) << b.sim.deviceClock(d3).value_or(0) - before;
        }

        const QString summary =
            QStringLiteral("Sync Clock: %1 of 3 failed").arg(c.readBackFails ? 2 : 1);
        QStringList expected{"Sync Clock Fail"};
        if (c.readBackFails)
            expected.prepend("Sync Clock Fail");
        expected << summary;
        EXPECT_EQ(b.dialogs.texts(), expected);
        EXPECT_EQ(vcl::fontColor(b.w.Label_SyncClock), vcl::clRed);
        EXPECT_EQ(link.SlaveId, 3);
        EXPECT_EQ(link.Comm.Baud, 19200);
        EXPECT_EQ(link.CmdCode, 0u);
    }
}

TEST(ClockSyncE2e, AllClocksSetShowsDoneAndTheMeterClockNeedsAValidId)
{
    Bench b(QDateTime(QDate(2024, 7, 10), QTime(0, 30, 0)));
    const int d1 = b.add("inverter-3p.txt", 1, 9600);
    const int meter = b.add("power-meter.txt", 253, 19200);
    ASSERT_TRUE(b.open());
    Modbus &link = b.w.ModbusLink;
    link.InvIdList[1] = 1;
    link.InvExist[1] = 1;
    CompactIdTable(b.w.FoundList, link.InvIdList, link.InvExist);
    b.w.BuildIdTree();
    // Just after midnight in daylight time: standard time is still yesterday.
    const qint64 before = wall(b.clk.localNow());
    b.w.Image_SyncClockClick();
    b.execute();
    EXPECT_EQ(b.dialogs.texts(), QStringList{"Sync Clock Done"});
    EXPECT_EQ(vcl::fontColor(b.w.Label_SyncClock), vcl::clGreen);
    const qint64 v = b.sim.deviceClock(d1).value_or(0);
    EXPECT_GE(v, before + 6);
    EXPECT_LE(v, wall(b.clk.localNow()) + 9);

    // The power meter's clock: only at a real slave ID, at the meter's own
    // rate while the inverter runs at another.
    auto *combo = b.w.uiForm().find<QComboBox>(QStringLiteral("Combo_PowerMeter_ID"));
    if (!combo)
        GTEST_SKIP() << "the power-meter block has no ID box yet";
    for (const char *text : {"0", "300", "abc", ""}) {
        b.dialogs.clear();
        vcl::setText(combo, QString::fromLatin1(text));
        const int since = b.sim.journalSize();
        b.w.Btn_P3_SyncClockClick();
        b.execute();
        EXPECT_EQ(b.dialogs.texts(), QStringList{"Sync Clock: power meter ID must be 1~254"}) << text;
        EXPECT_TRUE(b.sim.journalSince(since).isEmpty()) << text;
    }
    b.dialogs.clear();
    vcl::setText(combo, QStringLiteral("253"));
    b.sim.setDeviceClock(meter, 1000);
    const int since = b.sim.journalSize();
    b.w.Btn_P3_SyncClockClick();
    b.execute();
    EXPECT_EQ(b.dialogs.texts(), QStringList{"Sync Clock Done"});
    EXPECT_GE(qint64(b.sim.deviceClock(meter).value_or(0)), before + 6);
    int heard = 0;
    for (const pvsim::JournalEntry &e : b.sim.journalSince(since)) {
        if (e.kind != pvsim::JournalEntry::Received)
            continue;
        ++heard;
        EXPECT_EQ(quint8(e.bytes.at(0)), 253);
        EXPECT_EQ(e.baud, 19200);
    }
    EXPECT_GT(heard, 0);
    EXPECT_EQ(link.SlaveId, 1);
    EXPECT_EQ(link.Comm.Baud, 9600);
}

// ---- the temperature-difference check

TEST(TempCheckE2e, ReportHoldsPassFailAndNoneAndAnInvalidReadingNeverPasses)
{
    Bench b(QDateTime(QDate(2026, 3, 7), QTime(14, 0, 0)));
    const auto A = 52000298u, B = 52000203u;
    const int pass = b.add("inverter-3p.txt", 1, 9600, A);
    const int rr = b.add("inverter-3p.txt", 2, 9600, A);
    const int low = b.add("inverter-3p.txt", 3, 9600, A);
    const int noTemps = b.add("inverter-3p.txt", 4, 9600, B);
    b.add("inverter-3p.txt", 5, 9600, 12345); // a model the check does not judge
    using pvsim::Space;
    auto put = [&](int d, Space s, int reg, std::vector<quint16> v) {
        for (size_t i = 0; i < v.size(); ++i)
            b.sim.setValue(d, s, reg + int(i), v[i]);
    };
    put(pass, Space::Input, 1232, {35, 60, 35, 52, 50, 45, 50, 99});
    put(pass, Space::Input, 45056, {3805});
    put(pass, Space::Input, 49152, {8000, 2301});
    put(rr, Space::Input, 1232, {36, 61, 35, 52, 50, 45, 50, 0});
    put(rr, Space::Input, 49152, {9000, 2299});
    // Lower case, blanks and a comma are no serial-number characters.
    put(rr, Space::Input, 40975, {0x6162, 0x3132, 0x2043, 0x442C, 0x783A, 0x0000, 0x5A5B});
    put(low, Space::Input, 49152, {7999, 2300});
    put(low, Space::Holding, 44032, {0x5450, 0x582C, 0x3230, 0x4B00, 0, 0, 0, 0}); // "TPX,20K"
    put(noTemps, Space::Input, 49152, {9500, 2302});
    pvsim::Fault f(pvsim::FaultKind::Exception);
    f.device = noTemps;
    f.function = 4;
    f.reg = 1232;
    b.sim.addFault(f);
    ASSERT_TRUE(b.open());
    b.scan(1, 5);
    ASSERT_EQ(b.w.FoundList.count, 5);
    DataLogFileName = QStringLiteral("/recording/Log_2026.3.7_001.csv");

    b.w.Btn_CheckDiffT_RunClick();
    EXPECT_EQ(b.w.ModbusLink.CmdCode, 1250u);
    b.w.WritePermission = 1;
    EXPECT_EQ(b.execute(), 0);

    EXPECT_EQ(b.dialogs.texts(), QStringList{"Done"});
    EXPECT_EQ(DataLogFileName, QStringLiteral("/recording/Log_2026.3.7_001.csv"));
    const QByteArray expected =
        "ID,MN,SN,Vdc(V),Vac(V),Pac(W),AMB,INV_RH,INV_RL,INV_SH,INV_SL,INV_TH,INV_TL,Result\r\n"
        "1,TPX20K-3P,T20K3P2311B004,380.5,230.1,80000,35,60,35,52,50,45,50,Pass\r\n"
        "2,TPX20K-3P,12CD:Z,164.0,229.9,90000,36,61,35,52,50,45,50,Fail\r\n"
        "3,\"TPX,20K\",T20K3P2311B004,164.0,230.0,79990,50,49,47,46,45,44,0,None\r\n"
        "4,TPX20K-3P,T20K3P2311B004,164.0,230.2,95000,,,,,,,,Fail\r\n"
        "\r\n";
    EXPECT_EQ(b.home.read("DataLog/Tdiff_2026.3.7_001.csv"), expected);
    const QString log = b.w.List_CheckDiffT->toPlainText();
    EXPECT_TRUE(log.contains("RR>25")) << log.toStdString();
    EXPECT_TRUE(log.contains("No valid temperatures")) << log.toStdString();
    EXPECT_EQ(log.count("Result: Pass"), 1) << log.toStdString();
    EXPECT_EQ(b.w.ModbusLink.SlaveId, 1);

    // An inverter without probe data ends the run after the rows before it.
    b.dialogs.clear();
    b.w.ModbusLink.InvDevInfo[2] = 0;
    b.w.Btn_CheckDiffT_RunClick();
    EXPECT_TRUE(b.w.List_CheckDiffT->toPlainText().isEmpty());
    b.execute();
    EXPECT_EQ(b.dialogs.texts(), (QStringList{"Please press \"Search INV\" button first", "Done"}));
    EXPECT_EQ(b.home.read("DataLog/Tdiff_2026.3.7_002.csv"),
              expected.left(expected.indexOf("\r\n2,") + 2));

    // The report taken away once its header stands: the failure with the
    // file and the reason, and no "Done".
    b.dialogs.clear();
    const QString third = b.home.path("DataLog/Tdiff_2026.3.7_003.csv");
    b.clk.eachWait = [&] { QFile::remove(third); };
    b.w.Btn_CheckDiffT_RunClick();
    b.execute();
    b.clk.eachWait = nullptr;
    EXPECT_EQ(b.dialogs.texts(), (QStringList{"Please press \"Search INV\" button first",
                                              "Cannot write " + third + ": the file no longer exists"}));
    EXPECT_FALSE(QFile::exists(third));
}

} // namespace
