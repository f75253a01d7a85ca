// The service files against two simulated inverters on the serial bus: the
// settings export of a model with a row of each kind, Single and Broadcast,
// the gain export's sections, and the messages when a model, the folder or
// the link fails. Files are read back with Python's csv reader.

#include "support/simclock.h"
#include "support/pythoncsv.h"
#include "support/simdevice.h"
#include "support/testfiles.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pv;

namespace {

const QString kSerial1 = QStringLiteral("S5K1P2308A0017");
const QString kSerial2 = QStringLiteral("S5K1P2308A0099");
const QStringList kHeader = {"ID", "SN", "Name", "Address", "Value"};

// Two simulated inverters and one main form, wired together by a pty. The members are public
// because the case tables hold lambdas taking a ServiceFiles &, and a test body, being in a
// derived class, could not reach protected members through such a reference. A test scripts the
// file dialog, calls run() with a command code, then checks the files, the messages and the
// simulator's journal.
class ServiceFiles : public ::testing::Test {
public: // the cases' tables drive the fixture
    void SetUp() override
    {
        dev1 = sim.addDevice(SimDevice("inverter-1p.txt", 1, 115200));
        dev2 = sim.addDevice(SimDevice("inverter-1p.txt", 2, 115200));
        // Both devices load the same file and would otherwise report the same serial. Seven input
        // registers from 40975 carry its 14 characters.
        setText(dev2, pvsim::Space::Input, 40975, kSerial2);
        QString error;
        pty = sim.openPty(QString(), &error);
        // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still runs,
        // so it has to cope with a half-built fixture.
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        // Wi-Fi and the bridge reach inverter 1 alone, as slave 255.
        const int wifiPort = sim.listenWifi(0, dev1, &error);
        ASSERT_GT(wifiPort, 0) << qPrintable(error);
        const int bridgePort = sim.listenBridge(0, dev1, &error);
        ASSERT_GT(bridgePort, 0) << qPrintable(error);
        // The listeners were opened with port 0, so the real numbers are known only now. The form
        // reaches them through the environment, which is why these two guards are created here and
        // not as plain members.
        wifiPortEnv = std::make_unique<linktest::ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        bridgePortEnv = std::make_unique<linktest::ScopedEnv>("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
        sim.setResponseLatencyUs(300);
        sim.start();

        w.AppDir = home.root();
        Modbus &link = w.ModbusLink;
        // The form opens the slave end of the simulator's pty. 0 is the success code, here and for
        // Request further down.
        ASSERT_EQ(link.OpenCom(pty), 0u);
        link.ConnMode = Modbus::ModeSerial;
        // Stands in for a bus scan: both inverters count as found, with rate code 5, which goes
        // with the 115200 the devices were created at. InvExist is indexed by slave ID, FoundList
        // by position.
        for (int id : {1, 2}) {
            link.InvExist[size_t(id)] = 5;
            w.FoundList.ids[size_t(w.FoundList.count)] = id;
            // The increment belongs in this second statement: ids and bauds have to fill the same
            // slot, and count must end as the number of entries.
            w.FoundList.bauds[size_t(w.FoundList.count++)] = 5;
        }
        link.SlaveId = 1;
        link.SetBaud(5);
        // Used by the ENE_ rows of an export: with 10, a raw 12345 is shown as 123.450 KWh.
        w.EnergyScale = 10;
    }
    // The form's ends of the connections are closed before the simulator serving the other ends is
    // stopped.
    void TearDown() override
    {
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // Stores Latin-1 text two characters to a register, the first in the high byte, so "S5"
    // becomes 0x5335. Shorter text is padded with zero bytes to 14, which also clears what a
    // longer old text left behind. leftJustified does not truncate, but the loop ends after seven
    // registers, so longer text is cut there.
    void setText(int dev, pvsim::Space space, int reg, const QString &text)
    {
        const QByteArray b = text.toLatin1().leftJustified(14, '\0');
        for (int k = 0; k < 7; ++k)
            sim.setValue(dev, space, reg + k, quint16((uchar(b[2 * k]) << 8) | uchar(b[2 * k + 1])));
    }
    // The message boxes shown, without the file dialogs.
    QStringList messages() const
    {
        QStringList out;
        for (const ShownDialog &d : dialogs.shown())
            if (d.kind == ShownDialog::Kind::Message)
                out << d.text;
        return out;
    }
    // Hands the form a command the way the program does, as a pending code on the link, and
    // executes it before returning, so results can be checked on the next line. The codes used are
    // 420 and 421 for settings export and import, 422 and 423 for the same with gains, and 440 for
    // the repair record. Any file dialog the command opens has to be scripted beforehand.
    void run(quint32 code)
    {
        w.ModbusLink.SetPendingCode(code);
        TForm_Main::ExecuteCommand(&w);
    }
    // The files the exports left in the configuration-log folder.
    QStringList configLog(const QString &pattern) const
    {
        // A folder that does not exist gives an empty list, so a run that never created ConfigLog
        // looks the same as one that left it empty.
        return QDir(home.path("ConfigLog")).entryList({pattern}, QDir::Files, QDir::Name);
    }
    // Parses the single file matching the pattern. With none or several it records a failure and
    // returns no rows. ADD_FAILURE is used because the ASSERT macros need a function returning
    // void. Tests that export repeatedly therefore clear the folder between runs.
    QList<QStringList> onlyFile(const QString &pattern)
    {
        const QStringList files = configLog(pattern);
        if (files.size() != 1) {
            ADD_FAILURE() << "files: " << qPrintable(files.join(", "));
            return {};
        }
        QString problem;
        const QList<QStringList> rows = readCsvWithPython(home.path("ConfigLog/" + files[0]), &problem);
        EXPECT_TRUE(problem.isEmpty()) << qPrintable(problem);
        return rows;
    }
    // Lists the write requests of the whole journal, from both inverters, in the order received.
    // Only function 6, write single register, is taken. The address on the wire is one below the
    // register number, hence the + 1: bytes 03 1F are 799 and print as HR 800. The size check
    // keeps short frames from being indexed past their end.
    QStringList writesHeard() const
    {
        QStringList out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received && e.bytes.size() >= 6 && e.bytes[1] == 6)
                out << QStringLiteral("%1 HR %2 := %3")
                           .arg(uchar(e.bytes[0]))
                           .arg((uchar(e.bytes[2]) << 8 | uchar(e.bytes[3])) + 1)
                           .arg(uchar(e.bytes[4]) << 8 | uchar(e.bytes[5]));
        return out;
    }

    // Declaration order matters from here to the end of the class. The clock refers to sim, and
    // the scoped guards refer to the clock and the dialogs. The form comes last, so it is built
    // after all of them are in place and destroyed before any of them goes.
    ProgramFolder home;
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    int dev1 = -1, dev2 = -1;
    QString pty;
    // Set before the form is constructed, so a Wi-Fi connection looks for its inverter on the
    // local machine.
    linktest::ScopedEnv wifiHosts{"PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1")};
    std::unique_ptr<linktest::ScopedEnv> wifiPortEnv, bridgePortEnv;
    TForm_Main w;
};

// One model line for each way a row is treated. A Value next to an address is written to the
// inverter, an address alone is read, and a line with neither address nor a readable number is
// copied or skipped. Expected rows follow the order of the model.
TEST_F(ServiceFiles, SettingsExportWritesARowOfEachKind)
{
    using pvsim::Space;
    // All bits set tells signed from unsigned. Scale 0.1 reads it as -1 and gives -0.10, while the
    // plus sign in +0.1 keeps it at 65535 and gives 6553.50.
    sim.setValue(dev1, Space::Holding, 50001, 0xFFFF);
    sim.setValue(dev1, Space::Holding, 50002, 2500);
    sim.setValue(dev1, Space::Holding, 50003, 0xFFFF);
    sim.setValue(dev1, Space::Holding, 50010, 0xF100); // 1700000000, low word first
    sim.setValue(dev1, Space::Holding, 50011, 0x6553);
    sim.setValue(dev1, Space::Holding, 33000, 0);
    sim.setValue(dev1, Space::Input, 50101, 2301);
    sim.setValue(dev1, Space::Input, 50102, 0x0105);
    // Run time in seconds, low word first, with 50104 as the high word: 3725 is 1 hour, 2 minutes
    // and 5 seconds, shown as 1:2:5 without leading zeros.
    sim.setValue(dev1, Space::Input, 50103, 3725);
    sim.setValue(dev1, Space::Input, 50104, 0);
    sim.setValue(dev1, Space::Input, 50105, 12345);
    sim.setValue(dev1, Space::Input, 50106, 0);
    home.write("model.csv", "Name,Address,Value,Scale\r\n"
                            "Plain,50001,,0.1\r\n"
                            "PlainU,50001,,+0.1\r\n"
                            "Whole,50002,,\r\n"
                            "Minus,50003,,+1\r\n"
                            "\"Ind, page\",800,3\r\n"
                            "IR_volt,50101,,1\r\n"
                            "VE_dsp,50102\r\n"
                            "TIM_run,50103\r\n"
                            "ENE_total,50105\r\n"
                            "RTC_Hold,50010\r\n"
                            "Missing,50500,,\r\n"
                            "\r\n"
                            "Comment,,some text\r\n"
                            "Ind 2,33000,5\n"
                            "Bad,12a,,\r\n"
                            "BadScale,50002,,x0.1\r\n");
    dialogs.answerPath(home.path("model.csv"));
    run(420);

    const QList<QStringList> expected = {
        kHeader,
        {"1", kSerial1, "Plain", "50001", "-0.10"},
        {"1", kSerial1, "PlainU", "50001", "6553.50"},
        {"1", kSerial1, "Whole", "50002", "2500"},
        {"1", kSerial1, "Minus", "50003", "65535"},
        {"1", kSerial1, "Ind, page", "800", "3"},
        {"1", kSerial1, "IR_volt", "50101", "2301.00"},
        {"1", kSerial1, "VE_dsp", "50102", "'1.05"},
        {"1", kSerial1, "TIM_run", "50103", "1:2:5"},
        {"1", kSerial1, "ENE_total", "50105", "123.450 KWh"},
        {"1", kSerial1, "RTC_Hold", "50010", "2023/11/14 22:13:20"},
        {"1", kSerial1, "Missing", "50500", "Error"},
        {"1", kSerial1, "Comment", "", "some text"},
        {"1", kSerial1, "Ind 2", "33000", "5"},
    };
    EXPECT_EQ(onlyFile("Config_*.csv"), expected);
    // A register that cannot be read costs one message and an Error cell. The export goes on, ends
    // with Done and turns the label green.
    EXPECT_EQ(messages(), QStringList({"Error-Read Address(50500)", "Done"}));
    // Only the two rows that carry both an address and a value may write. The row with text but no
    // address must send nothing.
    EXPECT_EQ(writesHeard(), QStringList({"1 HR 800 := 3", "1 HR 33000 := 5"}));
    EXPECT_EQ(vcl::fontColor(w.Label_GridSetLog), vcl::clGreen);
    const QString events = w.List_Event->toPlainText();
    // Lines that cannot be understood are told only in the event list. They raise no message box
    // and leave no row in the file.
    EXPECT_TRUE(events.contains("model.csv line 16 skipped: address \"12a\" is no number")) << qPrintable(events);
    EXPECT_TRUE(events.contains("model.csv line 17 skipped: scale \"x0.1\" is no number")) << qPrintable(events);
    EXPECT_EQ(w.ModbusLink.PendingCode(), 0u);
}

// Single addresses the selected inverter when it is found; Broadcast every
// found one in ID order; the selected ID and rate come back either way.
TEST_F(ServiceFiles, SettingsExportFollowsSingleAndBroadcast)
{
    // Different values in the same register show which inverter a row was really read from, apart
    // from the ID printed beside it.
    sim.setValue(dev1, pvsim::Space::Holding, 50002, 11);
    sim.setValue(dev2, pvsim::Space::Holding, 50002, 22);
    home.write("model.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
    struct Case {
        const char *name;
        bool broadcast;
        quint8 selected;
        QList<QStringList> rows;
    };
    // ID 3 is not in the found list, so Single has nobody to address: the file then holds the
    // header alone and the run still ends with Done.
    const Case cases[] = {
        {"single, selected 2", false, 2, {kHeader, {"2", kSerial2, "Whole", "50002", "22"}}},
        {"single, not found", false, 3, {kHeader}},
        {"broadcast from 2",
         true,
         2,
         {kHeader, {"1", kSerial1, "Whole", "50002", "11"}, {"2", kSerial2, "Whole", "50002", "22"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // onlyFile() accepts exactly one match, so the file of the case before has to go.
        QDir(home.path("ConfigLog")).removeRecursively();
        vcl::setChecked(w.Radio_CmdBroadcast, c.broadcast);
        w.ModbusLink.SlaveId = c.selected;
        dialogs.clear();
        dialogs.answerPath(home.path("model.csv"));
        run(420);
        EXPECT_EQ(onlyFile("Config_*.csv"), c.rows);
        EXPECT_EQ(w.ModbusLink.SlaveId, c.selected);
        EXPECT_EQ(messages(), QStringList({"Done"}));
    }
}

// A second export in the same second keeps the first file.
TEST_F(ServiceFiles, ExportsOfOneSecondKeepEachFile)
{
    home.write("model.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
    for (int i = 0; i < 3; ++i) {
        dialogs.answerPath(home.path("model.csv"));
        run(420);
        // File names carry the local time to the second, without leading zeros. Turning the clock
        // back makes the names collide, and the later files get _2 and _3 instead of replacing the
        // first.
        clk.restartLocalTime(); // the same second again
    }
    EXPECT_EQ(configLog("Config_*.csv"), QStringList({"Config_2024_3_5_9_7_3.csv", "Config_2024_3_5_9_7_3_2.csv",
                                                      "Config_2024_3_5_9_7_3_3.csv"}));
}

// The shipped gain model against an inverter that reports three inputs:
// input sections 51 to 63 are left out, the outputs and buses are not.
TEST_F(ServiceFiles, GainExportLeavesOutTheInputsTheInverterLacks)
{
    home.copyShipped({"profile"});
    // This input register is the number of inputs the inverter reports. Input sections start at
    // 48, so three inputs keep 48, 49 and 50.
    sim.setValue(dev1, pvsim::Space::Input, 40987, 3);
    run(422);
    const QList<QStringList> rows = onlyFile("Gain_*.csv");
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0], QStringList({"Name", "Address", "Value"}));
    QStringList sections;
    int perSection = 0;
    for (const QStringList &r : rows.mid(1)) {
        ASSERT_EQ(r.size(), 3);
        // A row for register 33536 selects a section and opens a new block. The comma operator
        // keeps the counter's reset inside the if, which has no braces. Rows after it are that
        // section's values, at most twelve.
        if (r[1] == "33536")
            sections << r[2], perSection = 0;
        else
            EXPECT_EQ(++perSection <= 12, true) << qPrintable(r.join(','));
    }
    EXPECT_EQ(sections, QStringList({"0", "1", "2", "16", "17", "18", "48", "49", "50", "64", "65", "66"}));
    // One header, then twelve sections of thirteen rows, the selecting row and its twelve values:
    // 157 rows. With the limit checked in the loop, this total means that no section is short.
    EXPECT_EQ(rows.size(), 1 + 12 * 13);
    EXPECT_EQ(messages(), QStringList({"Done"}));
}

// What fails says so, and only a complete run says "Done".
// Each file dialog starts where the console keeps its kind of file: the
// settings models in the profile folder, the exported settings and gains
// that the imports read back in the configuration-log folder.
TEST_F(ServiceFiles, FileDialogsStartWhereTheirFilesLie)
{
    const struct {
        quint32 code;
        const char *folder;
    } cases[] = {{420, "profile/"}, {421, "ConfigLog/"}, {423, "ConfigLog/"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        dialogs.clear();
        // An empty path stands for a cancelled dialog. The command then ends without a message, so
        // the file dialog has to be the only one shown.
        dialogs.answerPath(QString());
        run(c.code);
        ASSERT_EQ(dialogs.shown().size(), 1u) << dialogs.texts().join(" | ").toStdString();
        EXPECT_EQ(dialogs.shown()[0].kind, ShownDialog::Kind::OpenFile);
        EXPECT_EQ(dialogs.shown()[0].initial, home.path(c.folder));
    }
}

// The cases share one fixture and run in table order, and some leave lasting changes behind. A
// closed link stays closed and a written gain model stays in the profile folder, so "no gain
// model" has to precede the case that writes one, and cases that need the link have to come before
// those that close it.
TEST_F(ServiceFiles, FailuresSayWhyAndWriteNoDone)
{
    struct Case {
        const char *name;
        quint32 code;
        std::function<void(ServiceFiles &)> before;
        QStringList texts;
        QStringList files; // in ConfigLog
        // Only the settings export colours this label. The loop sets it to black before each case,
        // so black means untouched: after a cancel, and after any gain export.
        quint32 labelColour;
    };
    home.write("model.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
    const Case cases[] = {
        {"no settings model", 420, [](ServiceFiles &t) { t.dialogs.answerPath(t.home.path("none.csv")); },
         {"Error-No Config Model"}, {}, vcl::clRed},
        {"no gain model", 422, [](ServiceFiles &) {}, {"Error-No Gain Model"}, {}, vcl::clBlack},
        {"cancelled", 420, [](ServiceFiles &t) { t.dialogs.answerPath(QString()); }, {}, {}, vcl::clBlack},
        // An export the link left unfinished leaves no file, under its name
        // or its temporary one: a later import could take it for a whole one.
        {"link gone", 420,
         [](ServiceFiles &t) {
             t.dialogs.answerPath(t.home.path("model.csv"));
             t.w.ModbusLink.Comm.Close();
         },
         {"COMM Error"}, {}, vcl::clRed},
        {"link gone during the gain export", 422,
         [](ServiceFiles &t) {
             t.home.write("profile/GainModel.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
             t.w.ModbusLink.Comm.Close();
         },
         {"COMM Error"}, {}, vcl::clBlack},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.path("ConfigLog")).removeRecursively();
        vcl::setFontColor(w.Label_GridSetLog, vcl::clBlack);
        dialogs.clear();
        c.before(*this);
        run(c.code);
        EXPECT_EQ(messages(), c.texts);
        // The pattern takes any name, so an unfinished file left under another name would show up
        // here too.
        EXPECT_EQ(configLog("*"), c.files);
        EXPECT_EQ(vcl::fontColor(w.Label_GridSetLog), c.labelColour);
        EXPECT_EQ(w.ModbusLink.SlaveId, 1);
    }

    // A file where the folder should be.
    QDir(home.path("ConfigLog")).removeRecursively();
    home.write("ConfigLog", "in the way");
    // This part relies on what the table left behind: the gain model written by the last case,
    // without which 422 would stop earlier, and a closed link. The message is about the folder and
    // not the link, so creating the file has to come before the first request.
    for (quint32 code : {420u, 422u}) {
        dialogs.clear();
        if (code == 420)
            dialogs.answerPath(home.path("model.csv"));
        run(code);
        ASSERT_EQ(messages().size(), 1);
        EXPECT_TRUE(messages()[0].startsWith("Cannot create " + home.path("ConfigLog/")))
            << qPrintable(messages()[0]);
    }
    EXPECT_EQ(testfiles::readBytes(home.path("ConfigLog")), QByteArray("in the way"));
}

// What the inverter heard from mark on: each write with the slave ID, and
// whether the request after it read the same register back.
struct Heard {
    QStringList writes;
    // Stays true when nothing was written, so it says something only together with a check of
    // writes.
    bool eachReadBack = true;
};

// The mark is a journal size taken before the run to be examined, or 0 after clearJournal().
// Entries before it are ignored.
Heard heardSince(const pvsim::Simulator &sim, int mark)
{
    Heard h;
    const QList<pvsim::JournalEntry> journal = sim.journal();
    // Requests are collected first, so that the neighbour of a write in this list is the next
    // request, with replies and other journal entries out of the way.
    QList<QByteArray> requests;
    for (qsizetype i = mark; i < journal.size(); ++i)
        if (journal[i].kind == pvsim::JournalEntry::Received && journal[i].bytes.size() >= 6)
            requests << journal[i].bytes;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const QByteArray &b = requests[i];
        if (b[1] != 6)
            continue;
        h.writes << QStringLiteral("%1 HR %2 := %3")
                        .arg(uchar(b[0]))
                        .arg((uchar(b[2]) << 8 | uchar(b[3])) + 1)
                        .arg(uchar(b[4]) << 8 | uchar(b[5]));
        // The next request has to be a function 3 read with the same slave ID and address bytes.
        // The write 01 06 C3 51 09 C4, which is 2500 into register 50002, needs 01 03 C3 51 after
        // it. A write that is the last request counts as not read back.
        const bool readBack = i + 1 < requests.size() && requests[i + 1][1] == 3 &&
                              requests[i + 1].mid(0, 4) == QByteArray(b.mid(0, 1) + "\x03" + b.mid(2, 2));
        h.eachReadBack = h.eachReadBack && readBack;
    }
    return h;
}

// Settings and gains of inverter 1 exported, both files loaded into
// inverter 2: it then holds what 1 holds, the writes went only where it
// differed and each was read back, and loading again writes nothing.
TEST_F(ServiceFiles, RoundTripMakesTheSecondInverterHoldTheFirstOnesValues)
{
    using pvsim::Space;
    home.copyShipped({"profile"});
    // 50004 already holds 7 in both inverters, so it must be counted as written without a write
    // going out. 50003 is exported with an unsigned-looking raw value under a plain scale, as a
    // signed number, and has to come back as 65535.
    const int regs[] = {50002, 50003, 50004};
    const quint16 a[] = {2500, 0xFFFF, 7};
    const quint16 b[] = {100, 0, 7};
    for (int i = 0; i < 3; ++i) {
        sim.setValue(dev1, Space::Holding, regs[i], a[i]);
        sim.setValue(dev2, Space::Holding, regs[i], b[i]);
    }
    sim.setValue(dev1, Space::Input, 50101, 2301);
    home.write("model.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\nNeg,50003,,1\r\nSame,50004,,+1\r\n"
                            "IR_x,50101,,1\r\nVE_y,50101\r\nTIM_z,50101\r\nENE_w,50101\r\nText,,abc\r\n");
    // Two gains of inverter 1 away from the defaults both share.
    Modbus &link = w.ModbusLink;
    // Order matters: 33536 selects the section the other gain registers then refer to. So 5000
    // goes to 33537 of section 0, and 4100 to 33539 of section 48.
    for (auto [reg, value] : {std::pair{33536, 0}, {33537, 5000}, {33536, 48}, {33539, 4100}})
        ASSERT_EQ(link.Request(uint32_t(reg), uint16_t(value), 6), 0u);

    dialogs.answerPath(home.path("model.csv"));
    run(420);
    run(422);
    const QStringList settingsA = configLog("Config_*.csv"), gainsA = configLog("Gain_*.csv");
    ASSERT_EQ(settingsA.size(), 1);
    ASSERT_EQ(gainsA.size(), 1);

    link.SlaveId = 2;
    const int mark = sim.journalSize();
    dialogs.clear();
    dialogs.answerPath(home.path("ConfigLog/" + settingsA[0]));
    run(421);
    dialogs.answerPath(home.path("ConfigLog/" + gainsA[0]));
    run(423);
    // Both imports ran without clearing the dialogs, so both results are here. Three holding
    // registers count as written; the four formatted rows and the text do not. The gains are ten
    // sections of thirteen lines, 130, and lines whose register already held the value are
    // included.
    EXPECT_EQ(messages(), QStringList({settingsA[0] + ": 3 written, 5 not written",
                                       gainsA[0] + ": 130 written, 0 not written"}));
    const Heard first = heardSince(sim, mark);
    // Inverter 2 still has section 0 selected, so its first gain write is the value 5000 and not a
    // selection. Every later section is selected in turn, although only section 48 holds another
    // difference.
    EXPECT_EQ(first.writes, QStringList({"2 HR 50002 := 2500", "2 HR 50003 := 65535", "2 HR 33537 := 5000",
                                         "2 HR 33536 := 1", "2 HR 33536 := 2", "2 HR 33536 := 16",
                                         "2 HR 33536 := 17", "2 HR 33536 := 18", "2 HR 33536 := 48",
                                         "2 HR 33539 := 4100", "2 HR 33536 := 64", "2 HR 33536 := 65",
                                         "2 HR 33536 := 66"}));
    EXPECT_TRUE(first.eachReadBack);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sim.value(dev2, Space::Holding, regs[i]), a[i]) << regs[i];
    EXPECT_EQ(link.SlaveId, 2);
    // The four shown values and the text were not written, each said.
    EXPECT_EQ(w.List_Event->toPlainText().split(u'\n').filter(QRegularExpression("^" + settingsA[0] + " line \\d+: ")).size(),
              5)
        << qPrintable(w.List_Event->toPlainText());

    // Inverter 2's gains now export as inverter 1's did.
    dialogs.clear();
    // A later second gives the new export a time of its own in its name. The first file is then
    // taken out of the list by name.
    clk.advance(1000);
    run(422);
    QStringList gains = configLog("Gain_*.csv");
    gains.removeAll(gainsA[0]);
    ASSERT_EQ(gains.size(), 1);
    QString problem;
    EXPECT_EQ(readCsvWithPython(home.path("ConfigLog/" + gains[0]), &problem),
              readCsvWithPython(home.path("ConfigLog/" + gainsA[0]), &problem));

    const int again = sim.journalSize();
    dialogs.answerPath(home.path("ConfigLog/" + settingsA[0]));
    run(421);
    dialogs.answerPath(home.path("ConfigLog/" + gainsA[0]));
    run(423);
    // Only the gain sections are selected again (the register holds the
    // last section from before); no value is written.
    EXPECT_EQ(heardSince(sim, again).writes,
              QStringList({"2 HR 33536 := 0", "2 HR 33536 := 1", "2 HR 33536 := 2", "2 HR 33536 := 16",
                           "2 HR 33536 := 17", "2 HR 33536 := 18", "2 HR 33536 := 48", "2 HR 33536 := 64",
                           "2 HR 33536 := 65", "2 HR 33536 := 66"}));
}

// Single writes the selected inverter; Broadcast every found one, each at
// its own rate: a line goes to all of them, in ID order, before the next is
// read. The ID columns of the file (here a Broadcast export's two blocks)
// choose nothing. The selected ID and rate come back either way.
TEST_F(ServiceFiles, SettingsImportFollowsSingleAndBroadcast)
{
    using pvsim::Space;
    // Inverter 2 moves to 9600, rate code 1. Its entry in FoundList is position 1, the second
    // found, while in InvExist it is index 2, its slave ID. Both have to agree with the device, or
    // it would be addressed at the wrong rate.
    sim.setDeviceBaud(dev2, 9600);
    w.FoundList.bauds[1] = 1;
    w.ModbusLink.InvExist[2] = 1;
    home.write("settings.csv", "ID,SN,Name,Address,Value\r\n"
                               "1," + kSerial1.toLatin1() + ",Limit,50002,11\r\n1," + kSerial1.toLatin1() + ",Mode,50003,5\r\n"
                               "2," + kSerial2.toLatin1() + ",Limit,50002,11\r\n2," + kSerial2.toLatin1() + ",Mode,50003,5\r\n");
    struct Case {
        const char *name;
        bool broadcast;
        quint8 selected;
        QStringList writes;
    };
    // The file repeats the same two settings in its second block, so those lines find the values
    // in place and send nothing. The message still counts all four lines: it counts lines, not
    // writes or inverters.
    const Case cases[] = {
        {"single, selected 2", false, 2, {"2 HR 50002 := 11", "2 HR 50003 := 5"}},
        {"single, not found", false, 3, {}},
        {"broadcast from 2", true, 2, {"1 HR 50002 := 11", "2 HR 50002 := 11", "1 HR 50003 := 5", "2 HR 50003 := 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int dev : {dev1, dev2}) {
            // Zero differs from both values in the file, so each case has to send its own writes
            // and cannot profit from the one before.
            sim.setValue(dev, Space::Holding, 50002, 0);
            sim.setValue(dev, Space::Holding, 50003, 0);
        }
        vcl::setChecked(w.Radio_CmdBroadcast, c.broadcast);
        w.ModbusLink.SlaveId = c.selected;
        // The link starts at inverter 1's rate even when inverter 2 is selected, so the import has
        // to change the rate itself.
        w.ModbusLink.SetBaud(5);
        dialogs.clear();
        dialogs.answerPath(home.path("settings.csv"));
        const int mark = sim.journalSize();
        run(421);
        const Heard h = heardSince(sim, mark);
        EXPECT_EQ(h.writes, c.writes);
        EXPECT_TRUE(h.eachReadBack);
        EXPECT_EQ(messages(), QStringList({"settings.csv: 4 written, 0 not written"}));
        EXPECT_EQ(w.ModbusLink.SlaveId, c.selected);
        for (int dev : {dev1, dev2}) {
            // Derived from the expected writes: an inverter named in none of them must still hold
            // the 0 set above.
            const bool written = c.writes.join(' ').contains(QStringLiteral("%1 HR").arg(dev == dev1 ? 1 : 2));
            EXPECT_EQ(sim.value(dev, Space::Holding, 50003), quint16(written ? 5 : 0)) << dev;
        }
    }
    // Back at the selected inverter's own rate: inverter 2 answers at 9600.
    EXPECT_EQ(w.ModbusLink.Request(50002, 1, 3), 0u);
    EXPECT_TRUE(w.ModbusLink.Accepted(3));
}

// On Wi-Fi and over the bridge slave 255 is whichever inverter is
// connected: an export and an import address it once, with Broadcast on
// and two inverters in the found list, and nothing goes out on the bus.
TEST_F(ServiceFiles, OverWifiAndTheBridgeTransfersAddressTheConnectedInverterOnce)
{
    using pvsim::Space;
    home.write("model.csv", "Name,Address,Value,Scale\r\nWhole,50002\r\n");
    // Two lines for the same register with different values. Their order shows in the journal, and
    // the last one, 44, is what the inverter must end with.
    home.write("settings.csv", "ID,SN,Name,Address,Value\r\n1," + kSerial1.toLatin1() + ",Whole,50002,33\r\n"
                               "2," + kSerial2.toLatin1() + ",Whole,50002,44\r\n");
    vcl::setChecked(w.Radio_CmdBroadcast, true);
    const struct {
        const char *name;
        int mode;
        pvsim::Endpoint endpoint;
    } transports[] = {
        {"Wi-Fi", Modbus::ModeWifi, pvsim::Endpoint::Wifi},
        {"bridge", Modbus::ModeBridge, pvsim::Endpoint::Bridge},
    };
    for (const auto &t : transports) {
        SCOPED_TRACE(t.name);
        QDir(home.path("ConfigLog")).removeRecursively();
        sim.setValue(dev1, Space::Holding, 50002, 11);
        sim.setValue(dev2, Space::Holding, 50002, 22);
        Modbus &link = w.ModbusLink;
        // Drops the connection of the previous transport before the mode changes, so the next
        // request has to connect anew through the one under test.
        link.TcpClient.CloseAll();
        link.ConnMode = t.mode;
        link.SlaveId = 255;
        dialogs.clear();
        sim.clearJournal();

        dialogs.answerPath(home.path("model.csv"));
        run(420);
        EXPECT_EQ(onlyFile("Config_*.csv"), QList<QStringList>({kHeader, {"255", kSerial1, "Whole", "50002", "11"}}));

        dialogs.answerPath(home.path("settings.csv"));
        run(421);
        EXPECT_EQ(messages(), QStringList({"Done", "settings.csv: 2 written, 0 not written"}));
        // Each line once: 33 written and read back, then 44 over it.
        const Heard h = heardSince(sim, 0);
        EXPECT_EQ(h.writes, QStringList({"255 HR 50002 := 33", "255 HR 50002 := 44"}));
        EXPECT_TRUE(h.eachReadBack);
        EXPECT_EQ(sim.value(dev1, Space::Holding, 50002), quint16(44));
        // Inverter 2 is on the serial bus only. Its untouched 22 shows that neither the Broadcast
        // setting nor the file's second ID reached it.
        EXPECT_EQ(sim.value(dev2, Space::Holding, 50002), quint16(22));
        EXPECT_EQ(link.SlaveId, 255);
        int onTransport = 0, elsewhere = 0;
        // The conditional yields one of the two counters itself, and the increment acts on that
        // one. A request counts as onTransport only with both the right endpoint and slave 255.
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.kind == pvsim::JournalEntry::Received)
                ++(e.endpoint == t.endpoint && uchar(e.bytes[0]) == 255 ? onTransport : elsewhere);
        EXPECT_GT(onTransport, 0);
        EXPECT_EQ(elsewhere, 0);
    }
}

// What stops an import, and what it skips.
TEST_F(ServiceFiles, ImportFaults)
{
    using pvsim::Space;
    using Rule = pvsim::WritePolicies::Rule;
    using Mode = pvsim::WritePolicies::Mode;
    const QString file = home.path("gains.csv");
    // The program's text is compared literally. It quotes the name from the line's first column
    // and the full path of the file.
    const QString illegal = QString::fromUtf8("Value of \u201CLimit\u201D is illegal , Please check upload excel file at "
                                              "\u201C%1\u201D, follow the setting range to correct the value.")
                                .arg(file);
    struct Case {
        const char *name;
        QByteArray lines;
        std::function<void(ServiceFiles &)> before;
        QStringList writes;
        QStringList messages;
        // Tells whether the import went on after the line in question: the second line of most
        // cases writes 7 here, so 3 means it stopped before.
        quint16 later; // HR 50021 afterwards (it starts at 3)
    };
    // A refused and a clamped value end alike, because a clamped 2000 reads back as 1000. The
    // silent read sends no write at all, since a register is read before it is written. Values
    // with a leading b set a bit: b32769 and bx8001 are the same 0x8001, and nothing is sent if
    // the register, here 0x0003, already has bit 0. A name starting with an asterisk is not read
    // back, so even a refused write counts as written and the import goes on.
    const Case cases[] = {
        {"refused", "Limit,50020,2000\r\nLater,50021,7\r\n",
         [](ServiceFiles &t) { t.sim.setWritePolicy(t.dev1, 50020, Rule{0, 1000, Mode::Refuse}); },
         {"1 HR 50020 := 2000"}, {illegal}, 3},
        {"clamped", "Limit,50020,2000\r\nLater,50021,7\r\n",
         [](ServiceFiles &t) { t.sim.setWritePolicy(t.dev1, 50020, Rule{0, 1000, Mode::Clamp}); },
         {"1 HR 50020 := 2000"}, {illegal}, 3},
        {"silent read", "Limit,50020,2000\r\nLater,50021,7\r\n",
         [](ServiceFiles &t) {
             pvsim::Fault f(pvsim::FaultKind::NoReply);
             f.reg = 50020;
             t.sim.addFault(f);
         },
         {},
         {"Import stopped at line 1 of " + file + ": no valid reply from inverter ID 1 to the read of register 50020"},
         3},
        {"bit already set", "Bit,48976,b32769\r\nLater,50021,7\r\n",
         [](ServiceFiles &t) { t.sim.setValue(t.dev1, Space::Holding, 48976, 0x0003); },
         {"1 HR 50021 := 7"}, {"gains.csv: 2 written, 0 not written"}, 7},
        {"bit clear", "Bit,48976,bx8001\r\n",
         [](ServiceFiles &t) { t.sim.setValue(t.dev1, Space::Holding, 48976, 0x0002); },
         {"1 HR 48976 := 32769"}, {"gains.csv: 1 written, 0 not written"}, 3},
        {"not read back", "*Restart,50020,2000\r\nLater,50021,7\r\n",
         [](ServiceFiles &t) { t.sim.setWritePolicy(t.dev1, 50020, Rule{0, 1000, Mode::Refuse}); },
         {"1 HR 50020 := 2000", "1 HR 50021 := 7"}, {"gains.csv: 2 written, 0 not written"}, 7},
        {"shown values", "Name,Address,Value\r\nA,50021,250.00\r\nB,50021,Error\r\nC,50021,65536\r\nD,50021\r\n"
                         "E,0,1\r\nF,50021,-1\r\n",
         [](ServiceFiles &) {}, {"1 HR 50021 := 65535"}, {"gains.csv: 1 written, 5 not written"}, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case's before() installed: faults are cleared, 50020 takes the
        // full range again, and both registers get start values that differ from those in the
        // files.
        sim.clearFaults();
        sim.setWritePolicy(dev1, 50020, Rule{0, 0xFFFF, Mode::Refuse});
        sim.setValue(dev1, Space::Holding, 50020, 1);
        sim.setValue(dev1, Space::Holding, 50021, 3);
        c.before(*this);
        home.write("gains.csv", c.lines);
        dialogs.clear();
        dialogs.answerPath(file);
        const int mark = sim.journalSize();
        run(423);
        const Heard h = heardSince(sim, mark);
        EXPECT_EQ(h.writes, c.writes);
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(sim.value(dev1, Space::Holding, 50021), c.later);
    }
    // Each line not written, with its line, register and why.
    const QStringList events = w.List_Event->toPlainText().split(u'\n');
    for (const char *line :
         {"gains.csv line 2: register 50021 not written: 250 is a shown value, not a register value: scaled and "
          "input-register rows are never written",
          "gains.csv line 3: register 50021 not written: 'Error' is not a number",
          "gains.csv line 4: register 50021 not written: 65536 is out of range (-32768 to 65535)",
          "gains.csv line 5: register 50021 not written: no value",
          "gains.csv line 6: not written: register 0 out of range (1 to 65536)"})
        EXPECT_TRUE(events.contains(QString::fromUtf8(line))) << line << "\n" << qPrintable(events.join(u'\n'));
    // Left by the "bit clear" case: 0x8001 written over 0x0002 set bit 0 and kept bit 1, giving
    // 0x0003. The top bit of the written value is not stored.
    EXPECT_EQ(sim.value(dev1, Space::Holding, 48976), 0x0003);
}

// A settings file saved with semicolons (a spreadsheet in a comma-decimal
// locale), and one edited by hand with a letter and a spreadsheet float:
// the result names what happened, each line not written is in the event
// log with why, and a file with no line in the expected form writes nothing.
TEST_F(ServiceFiles, ImportSaysWhatWasWrittenAndWhatNotAndWhy)
{
    using pvsim::Space;
    const QString file = home.path("ConfigLog/e47a.csv");
    struct Case {
        const char *name;
        QByteArray lines;
        QStringList writes;
        QStringList messages;
        QStringList events;
    };
    // Without commas a whole line is a single field, so no line has a register, and the message
    // says so instead of giving a count. In the edited file the value 2O ends in the letter O, and
    // 5150.0 is refused for its decimal point although the number is whole.
    const Case cases[] = {
        {"semicolons",
         "ID;SN;Name;Address;Value\r\n1;S1;A;50002;5\r\n1;S1;B;50003;6\r\n",
         {},
         {file + ": no line in the form ID,SN,Name,Address,Value, nothing written"},
         {"e47a.csv line 2: not written: no register", "e47a.csv line 3: not written: no register"}},
        {"edited",
         "ID,SN,Name,Address,Value\r\n1,S1,A,50002,5\r\n1,S1,B,50003,2O\r\n1,S1,C,50021,5150.0\r\n",
         {"1 HR 50002 := 5"},
         {"e47a.csv: 1 written, 2 not written"},
         {"e47a.csv line 3: register 50003 not written: '2O' is not a number",
          "e47a.csv line 4: register 50021 not written: 5150 is a shown value, not a register value: scaled and "
          "input-register rows are never written",
          "e47a.csv: 1 written, 2 not written"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.setValue(dev1, Space::Holding, 50002, 1);
        home.write("ConfigLog/e47a.csv", c.lines);
        // Makes sure the lines looked up below come from this case. They are compared as whole
        // lines, and other lines may stand between them.
        w.List_Event->clear();
        dialogs.clear();
        dialogs.answerPath(file);
        const int mark = sim.journalSize();
        run(421);
        EXPECT_EQ(heardSince(sim, mark).writes, c.writes);
        EXPECT_EQ(messages(), c.messages);
        const QStringList events = w.List_Event->toPlainText().split(u'\n');
        for (const QString &line : c.events)
            EXPECT_TRUE(events.contains(line)) << qPrintable(line) << "\n" << qPrintable(events.join(u'\n'));
    }
}

// The repair record: the header once, then one line per run with what the
// panels show and the install date read now; a silent inverter leaves the
// date empty, a link gone leaves the file as it was.
TEST_F(ServiceFiles, OnSiteRepairAppendsOneWholeRecordPerRun)
{
    const QString file = home.path("ConfigLog/OnSiteRepair.csv");
    w.PhaseCount = 1;
    vcl::setCaption(w.Label_KorvoSN, kSerial1);
    // The comma here and the quotes in the next caption have to survive the CSV quoting and come
    // back unchanged from Python's reader.
    vcl::setCaption(w.Label_Event0, "Grid over voltage, phase R");
    vcl::setCaption(w.Label_Event1, "Say \"hi\"");
    vcl::setCaption(w.Label_DSP_Rev, "V1.05");
    vcl::setCaption(w.Label_TotalWh, "123.4 kWh");
    // Compared literally, spelling included. The empty last entry stands for a comma at the end of
    // the header line; the records have no such field, so they are one shorter, 23 against 24.
    const QStringList header = {"Korvo P/N",
                                "1P/3P",
                                "S/N",
                                "Fault description 1",
                                "Fault description 2",
                                "Fault description 3",
                                "Fault description 4",
                                "Fault description 5",
                                "Out of Wanrranty(Y/N)",
                                "Install date",
                                "Treatment",
                                "Site repaired detail",
                                "Treated date(YYYY/MM/DD)",
                                "Warehourse location",
                                "Replaced Date(YYYY/MM/DD)",
                                "Replaced SN",
                                "New unit(Y/N)",
                                "DSP Ver.",
                                "Red Ver.",
                                "Comm Ver.",
                                "Country setting",
                                "Total Energy",
                                "Total Runtime",
                                ""};
    // Builds the expected line for one run. Fields the console cannot fill hold a single space,
    // while a date that could not be read is empty. Captions the test does not set are taken from
    // the form as they stand.
    auto record = [&](const QString &date) {
        return QStringList{" ", "1P", kSerial1, "Grid over voltage, phase R", "Say \"hi\"",
                           vcl::caption(w.Label_Event2), vcl::caption(w.Label_Event3), vcl::caption(w.Label_Event4),
                           " ", date, " ", " ", " ", " ", " ", " ", " ", "V1.05",
                           vcl::caption(w.Label_Redundant_Rev), vcl::caption(w.Label_Display_Rev), " ", "123.4 kWh",
                           vcl::caption(w.Label_TotalRuntime)};
    };
    run(440);
    pvsim::Fault silent(pvsim::FaultKind::NoReply);
    // The register the install date is read from. Silencing it alone leaves the rest of the link
    // working, so the second run still ends with Done.
    silent.reg = 1168;
    const int fault = sim.addFault(silent);
    run(440);
    sim.removeFault(fault);
    EXPECT_EQ(messages(), QStringList({"Done", "Done"}));
    QString problem;
    const QList<QStringList> rows = readCsvWithPython(file, &problem);
    EXPECT_EQ(rows, QList<QStringList>({header, record("2023/6/15"), record("")})) << qPrintable(problem);

    // The bytes are kept, not the parsed rows, so that even a stray line end added by the failed
    // run would be noticed.
    const QByteArray before = testfiles::readBytes(file);
    dialogs.clear();
    w.ModbusLink.Comm.Close();
    run(440);
    EXPECT_EQ(messages(), QStringList({"COMM Error"}));
    EXPECT_EQ(testfiles::readBytes(file), before);
    // A finished record ends its line, so the next run's record starts on a new one.
    EXPECT_TRUE(before.endsWith("\r\n"));
}

} // namespace
