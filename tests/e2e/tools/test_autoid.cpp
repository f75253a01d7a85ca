// Commissioning a bus as a new user does it: five new inverters that all
// answer at ID 1, on three rates, behind the console's pseudo-terminal. The
// Auto ID page finds them by serial number, gives each its own ID and one
// rate, sets the country and keeps the commissioning log; and what each
// step shows when an inverter, the port or the log file fails it.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "link/autoid.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// The clock shared with the simulator: the wizard's fixed waits pass at
// once, and the answers to a broadcast still come within them.
class CommissionClock : public testsupport::SimFakeClock {
public:
    using SimFakeClock::SimFakeClock;
};

// The starting state of one simulated inverter. The ID is not a field, because the Commissioning
// constructor puts every entry on the bus at ID 1, and that clash is what step 2 has to resolve.
struct NewInverter {
    const char *serial;
    int baud;
};
// Two at 9600, two at 19200, one at 38400, all at the factory ID 1.
const NewInverter kBus[] = {{"S5K1P2308A0101", 9600},
                            {"S5K1P2308A0102", 19200},
                            {"S5K1P2308A0103", 9600},
                            {"S5K1P2308A0104", 38400},
                            {"S5K1P2308A0105", 19200}};

// Joins the simulated bus, a temporary program folder, scripted dialogs and the real main window
// for one test. The helpers press the page's own buttons and read back its fields, so a test
// compares what the page shows with what the simulator holds.
class Commissioning {
public:
    explicit Commissioning(std::vector<NewInverter> bus = {std::begin(kBus), std::end(kBus)})
    {
        for (const NewInverter &n : bus) {
            const int h = sim.addDevice(SimDevice("inverter-1p.txt", 1, n.baud));
            sim.setDeviceSerial(h, n.serial);
        }
        sim.setResponseLatencyUs(2000);
        QString error;
        pty = sim.openPty(QString(), &error);
        // EXPECT rather than ASSERT, since the fatal macros return from the function and cannot be
        // used in a constructor.
        EXPECT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.start();
        home.copyShipped({"Monitor", "profile", "LogicCountry"});
        ports.emplace("PVCONSOLE_EXTRA_PORTS", pty);
        // The window is built last, when the pseudo-terminal runs, the shipped files are in place
        // and the extra port is in the environment. This is why ports and w are optionals: both
        // have to wait until the terminal's name is known.
        w.emplace();
    }
    ~Commissioning()
    {
        // The window's port is closed before the simulator stops, so nothing is left talking to a
        // stopped bus. The window itself is destroyed after this body has run.
        w->ModbusLink.Comm.Close();
        sim.stop();
    }
    // Opens the port with the profile "Monitor" and enters the Auto ID page
    // from inside the running cycle, as the user clicks it.
    void openAndEnterAutoId()
    {
        TForm_Main &m = *w;
        m.show();
        const int monitor = m.Combo_SelectMode->findText("Monitor");
        ASSERT_GE(monitor, 0);
        m.Combo_SelectMode->setCurrentIndex(monitor);
        // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the signal is
        // sent by hand to make the page react as to a real pick.
        emit m.Combo_SelectMode->activated(monitor);
        m.Combo_COMEnter();
        m.Combo_COM->setCurrentIndex(m.Combo_COM->findData(pty));
        QElapsedTimer since;
        since.start();
        // The timer has to be armed before the port is opened: the click below runs the polling
        // cycle and returns when that cycle ends. Entering the Auto ID page 300 ms into it is what
        // ends the cycle, and the 10 s limit catches one that hangs on much longer.
        QTimer::singleShot(300, &m, [&m] { emit m.Image_AutoID->clicked(); });
        m.OpenPort->click();
        EXPECT_LT(since.elapsed(), 10000) << "the cycle ended";
    }
    // The port opened on RS-485 as entering the page leaves it.
    void openDirect()
    {
        // This shortcut skips the profile choice and the polling cycle and leaves the window
        // unshown. The values that those steps would have set are therefore filled in here by
        // hand.
        ASSERT_EQ(w->ModbusLink.OpenCom(pty), 0u);
        w->ModbusLink.ConnMode = Modbus::ModeSerial;
        w->KeepPortOpen = 1;
        // As start-up sets it when the window is shown.
        w->AppDir = home.root();
    }
    // Types the amount and scans.
    void scan(const QString &amount)
    {
        // The amount stays a string so that a test can also type values the page must refuse, such
        // as "abc" or nothing.
        vcl::setText(w->Edit_AutoID_InvNum, amount);
        w->Btn_AutoID_ScanInv->click();
    }
    void assign(const QStringList &ids, int speed)
    {
        // Rows count from 1 and the list from 0, so ids[0] goes to row 1. Rows beyond the list
        // keep what they held. The speed is an index into the box, not a rate: on RS-485, 1 gives
        // 19200 and 2 gives 38400.
        for (int r = 1; r <= ids.size(); ++r)
            vcl::setText(row(r).id, ids[r - 1]);
        vcl::setItemIndex(w->Combo_AutoID_SelectBR, speed);
        w->Btn_AutoID_SetID->click();
    }
    void setCountry(const QString &name)
    {
        const int k = w->Combo_AutoID_SetCountry->findText(name);
        // A failed ASSERT leaves this helper but not the test that called it, so the test runs on
        // without the button having been pressed.
        ASSERT_GE(k, 0) << name.toStdString();
        vcl::setItemIndex(w->Combo_AutoID_SetCountry, k);
        w->Btn_AutoID_SetCountry->click();
    }
    struct Row {
        QLineEdit *sn, *id, *speed, *model;
        QLabel *check;
    };
    Row row(int r) const
    {
        const auto find = [&](const QString &name) { return w->uiForm().find<QLineEdit>(name); };
        // The speed and model fields have plain running numbers: row 1 uses Edit43 and Edit75, row
        // 5 uses Edit47 and Edit79. With the page's limit of 32 rows the speeds end at Edit74,
        // just below the first model field.
        return {find(QStringLiteral("Edit_AutoID_InputSN%1").arg(r)), find(QStringLiteral("Edit_AutoID_InputID%1").arg(r)),
                find(QStringLiteral("Edit%1").arg(42 + r)), find(QStringLiteral("Edit%1").arg(74 + r)),
                w->uiForm().find<QLabel>(QStringLiteral("Label_AutoID_Check%1").arg(r))};
    }
    QStringList column(int count, const std::function<QWidget *(const Row &)> &field) const
    {
        // The getter returns a QWidget pointer so that one loop serves both the line edits and the
        // check label. The result is in row order, with row 1 first.
        QStringList out;
        for (int r = 1; r <= count; ++r)
            out << vcl::text(field(row(r)));
        return out;
    }
    QStringList sns(int n) const { return column(n, [](const Row &r) { return r.sn; }); }
    QStringList ids(int n) const { return column(n, [](const Row &r) { return r.id; }); }
    QStringList speeds(int n) const { return column(n, [](const Row &r) { return r.speed; }); }
    QStringList checks(int n) const { return column(n, [](const Row &r) { return r.check; }); }
    QString status() const { return vcl::caption(w->Label_AutoID_Status); }
    QString commissionLog() const { return w->List_CommissionEvent->toPlainText(); }
    // The device handle that carries this serial number.
    int device(const char *serial) const
    {
        // Compares by prefix, so a stored serial number that is longer than the one asked for
        // still matches. If several match, the lowest handle wins, and -1 means that none did.
        for (int h = 0; h < sim.deviceCount(); ++h)
            if (sim.deviceSerial(h).startsWith(serial))
                return h;
        return -1;
    }
    // Records of the commissioning log as Python's csv module reads them.
    QStringList csvRecords() const
    {
        // A separate CSV reader checks the file's quoting and line ends independently of the
        // program that wrote it. Fields come back joined by "|". If the file is missing, Python
        // prints nothing to standard output and the list is empty.
        QProcess py;
        py.start("/usr/bin/python3",
                 {"-c", "import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='')): print('|'.join(r))",
                  home.path("DataLog/SN_ID_Country.csv")});
        py.waitForFinished(10000);
        return QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The order of these members matters. They are destroyed from the bottom up, so the window
    // goes first, while the dialogs, settings, folder and simulator it may use still exist. A
    // member that the window depends on belongs above w.
    pvsim::Simulator sim;
    QString pty;
    ProgramFolder home;
    std::optional<ScopedEnv> ports;
    ScopedInstallSettings install{InstallSettings{}};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    std::optional<TForm_Main> w;
};

TEST(AutoIdE2e, FiveNewInvertersAtIdOneGetTheirOwnIdsOneRateAndACountry)
{
    Commissioning c;
    c.openAndEnterAutoId();
    TForm_Main &w = *c.w;
    Modbus &link = w.ModbusLink;
    ASSERT_TRUE(link.Comm.IsOpen()) << "the port stays open for the wizard";
    EXPECT_TRUE(vcl::tabVisible(w.Tab_AutoID));
    EXPECT_FALSE(vcl::tabVisible(w.TabSheet1));
    EXPECT_EQ(c.sim.journalSize(), 0) << "no inverter was known, none was polled";

    // The clock is swapped after the page was entered, because that part relies on a real 300 ms
    // timer. It refers to the simulator inside c, so it has to be declared after c.
    CommissionClock clk{c.sim};
    ScopedClock scoped(clk);

    // Step 1: one broadcast per rate finds all five.
    c.scan("5");
    EXPECT_TRUE(c.dialogs.texts().isEmpty()) << c.dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(c.status(), "Next Step - Set Inverter ID");
    EXPECT_EQ(link.ScanCount, 5);
    // Rows follow the rates in the order scanned, not the serial numbers: the two at 9600 come
    // first, then the two at 19200, then the one at 38400. Inverter 0103 therefore stands in row 2
    // and 0102 in row 3.
    EXPECT_EQ(c.sns(5), (QStringList{"S5K1P2308A0101", "S5K1P2308A0103", "S5K1P2308A0102", "S5K1P2308A0105",
                                     "S5K1P2308A0104"}));
    EXPECT_EQ(c.speeds(5), (QStringList{"9600", "9600", "19200", "19200", "38400"}));
    EXPECT_EQ(c.ids(5), (QStringList{"1", "1", "1", "1", "1"})) << "each answered its serial query";
    EXPECT_EQ(w.StatusBar->panelText(2), "Auto ID scan: 5 of 5 found");
    EXPECT_TRUE(w.Btn_AutoID_SetID->isEnabled());
    EXPECT_FALSE(w.Btn_AutoID_SetCountry->isEnabled());
    int broadcasts = 0;
    // Received is seen from the simulator's side: a frame that the program sent. Only exact copies
    // of the broadcast count, so the serial queries of the same scan are left out. Three rates at
    // one broadcast each give 3.
    for (const pvsim::JournalEntry &e : c.sim.journal())
        broadcasts += e.kind == pvsim::JournalEntry::Received && e.bytes == QByteArray::fromHex("55aaac0f0ccc");
    EXPECT_EQ(broadcasts, 3) << "the scan stops once it has found the amount";

    // Step 2: IDs 11 to 15 at 38400.
    c.assign({"11", "12", "13", "14", "15"}, 2);
    EXPECT_EQ(c.status(), "Completed - Set ID & BR");
    EXPECT_EQ(c.checks(5), (QStringList{"OK", "OK", "OK", "OK", "OK"}));
    EXPECT_EQ(c.ids(5), (QStringList{"11", "12", "13", "14", "15"}));
    EXPECT_EQ(c.speeds(5), (QStringList{"38400", "38400", "38400", "38400", "38400"}));
    EXPECT_EQ(link.Comm.Baud, 38400) << "the port is left at the new rate";
    EXPECT_TRUE(w.Btn_AutoID_SetCountry->isEnabled());
    EXPECT_GT(w.Combo_AutoID_SetCountry->count(), 3) << "the country boxes are filled";
    EXPECT_EQ(w.Combo_Country->count(), w.Combo_AutoID_SetCountry->count());
    // The serial numbers in row order, so index i belongs to row i + 1 and to ID 11 + i. For
    // example, 0102 is at index 2 and must have received ID 13.
    const char *order[] = {"S5K1P2308A0101", "S5K1P2308A0103", "S5K1P2308A0102", "S5K1P2308A0105", "S5K1P2308A0104"};
    for (int i = 0; i < 5; ++i) {
        const int h = c.device(order[i]);
        EXPECT_EQ(c.sim.deviceId(h), 11 + i);
        EXPECT_EQ(c.sim.deviceBaud(h), 38400);
        // The loop leaves SlaveId at 15. The last check of this test, which expects 1, therefore
        // shows that the later steps put it back.
        link.SlaveId = uint8_t(11 + i);
        ASSERT_EQ(link.Request(44032, 8, 3), 0u);
        EXPECT_TRUE(link.Accepted(3)) << "ID " << 11 + i << " answers at 38400";
    }

    // Model names of the rows in use.
    w.Btn_AutoID_GetModelName->click();
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(vcl::text(c.row(r).model), "SPX5000-1P");
        EXPECT_TRUE(vcl::visible(c.row(r).model));
    }

    // Step 3: Germany on all five, one record each; a second run adds five.
    c.setCountry("Germany");
    EXPECT_EQ(c.status(), "Completed - Set Country");
    EXPECT_EQ(c.checks(5), (QStringList{"Germany", "Germany", "Germany", "Germany", "Germany"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c.sim.value(c.device(order[i]), pvsim::Space::Holding, 48161), 5);
    QStringList records = c.csvRecords();
    // One header and five records make 6. The second run appends five more and must not repeat the
    // header, which gives 11 with a single header line.
    ASSERT_EQ(records.size(), 6) << records.join(" / ").toStdString();
    EXPECT_EQ(records[0], "Time|SN|ID|Country");
    EXPECT_TRUE(records[1].endsWith("|S5K1P2308A0101|11|Germany")) << records[1].toStdString();
    EXPECT_TRUE(records[5].endsWith("|S5K1P2308A0104|15|Germany")) << records[5].toStdString();
    EXPECT_TRUE(records[1].startsWith("2024/3/5 9:")) << "the fixed date, no leading zeros";
    c.setCountry("Germany");
    records = c.csvRecords();
    EXPECT_EQ(records.size(), 11);
    EXPECT_EQ(records.count("Time|SN|ID|Country"), 1);
    EXPECT_EQ(link.SlaveId, 1);
}

// Two inverters at 9600 and ID 1: scanned and queried, ready for step 2.
class TwoOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's members are built before SetUp runs, so the simulated clock is already in
        // force for this scan. If the ASSERT fails, googletest skips the test body, and no test
        // goes on with handles of -1.
        c.openDirect();
        c.scan("2");
        ASSERT_EQ(c.status(), "Next Step - Set Inverter ID");
        first = c.device("S5K1P2308A0201");
        second = c.device("S5K1P2308A0202");
    }
    int sentSince(int index) const
    {
        // Counts the frames sent to the bus from a journal position onward. The journal holds
        // other kinds of entries too, so its growth alone would not give this number.
        int n = 0;
        for (const pvsim::JournalEntry &e : c.sim.journalSince(index))
            n += e.kind == pvsim::JournalEntry::Received ? 1 : 0;
        return n;
    }
    Commissioning c{{{"S5K1P2308A0201", 9600}, {"S5K1P2308A0202", 9600}}};
    CommissionClock clk{c.sim};
    ScopedClock scoped{clk};
    int first = -1, second = -1;
};

TEST_F(TwoOnTheBus, AnInverterThatFailsItsIdOrSpeedShowsErrorAndTheOtherIsStillDone)
{
    struct Case {
        const char *what;
        pvsim::Fault fault;
        QStringList failLines;
        QString speedShown;
        int secondBaud; // where the second inverter really is afterwards
    };
    // Names neither function nor register, so this inverter stays silent to the set-ID frame as
    // well. The fault below is narrowed to a single register write and lets the ID step succeed.
    pvsim::Fault silent;
    silent.kind = pvsim::FaultKind::NoReply;
    // The write takes effect, but its answer is lost: not confirmed.
    pvsim::Fault unconfirmedSpeed;
    unconfirmedSpeed.kind = pvsim::FaultKind::NoReply;
    unconfirmedSpeed.function = 6;
    unconfirmedSpeed.reg = 33821;
    const QString fail = QStringLiteral("Set ID:12 Fail");
    // In the first case five set-ID tries fail and no speed write follows, so the page and the
    // inverter both stay at 9600. In the second the ID is confirmed, but the answer to the speed
    // write is lost: the page still shows 9600 while the inverter already runs at 19200.
    const Case cases[] = {
        {"silent to the set-ID frame", silent, {fail, fail, fail, fail, fail}, "9600", 9600},
        {"its speed write not confirmed", unconfirmedSpeed, {"Set BR:12,3 Fail"}, "9600", 19200},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c.w->List_CommissionEvent->clear();
        pvsim::Fault f = k.fault;
        f.device = second;
        const int handle = c.sim.addFault(f);
        c.assign({"11", "12"}, 1);
        c.sim.removeFault(handle);
        EXPECT_EQ(c.status(), "Completed - Set ID & BR");
        EXPECT_EQ(c.checks(2), (QStringList{"OK", "Error"}));
        EXPECT_EQ(c.speeds(2), (QStringList{"19200", k.speedShown})) << "the old speed stays";
        // The first filter keeps the lines about ID 12, the second its failures. Comparing the
        // whole list also fixes the number of tries, because each failed try leaves one line.
        QStringList lines = c.commissionLog().split(u'\n').filter(QStringLiteral(":12"));
        EXPECT_EQ(lines.filter(QStringLiteral("Fail")), k.failLines);
        EXPECT_EQ(c.sim.deviceId(first), 11);
        EXPECT_EQ(c.sim.deviceBaud(first), 19200);
        EXPECT_EQ(c.sim.deviceBaud(second), k.secondBaud);
        // Both back as they were for the next case.
        c.sim.setDeviceId(first, 1);
        c.sim.setDeviceBaud(first, 9600);
        c.sim.setDeviceId(second, 1);
        c.sim.setDeviceBaud(second, 9600);
        // The window keeps its own note of each row's rate, apart from the simulator. Without this
        // reset the next case would start with a note that no longer fits inverters put back to
        // 9600.
        c.w->ModbusLink.ScanBaud[0] = c.w->ModbusLink.ScanBaud[1] = 1;
    }
}

TEST_F(TwoOnTheBus, StepTwoRefusesARepeatedOrMissingIdBeforeSendingAnything)
{
    struct Case {
        const char *what;
        QStringList ids;
        QString logLine;
    };
    // In the cases with one bad field the other row is valid. Finding nothing sent then shows that
    // the whole list is checked before the first frame goes out. An empty logLine means that the
    // log is not compared.
    const Case cases[] = {
        {"ID 12 twice", {"12", "12"}, "Error - Inv ID 12 in rows 1,2"},
        {"an empty ID field", {"12", ""}, ""},
        {"ID 250", {"250", "3"}, ""},
        {"not a number", {"1x", "3"}, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Taken anew for each case, so that the frames of the scan in SetUp are not counted.
        const int before = c.sim.journalSize();
        c.assign(k.ids, 0);
        EXPECT_EQ(c.status(), "Error - Inv ID");
        EXPECT_EQ(sentSince(before), 0) << "nothing sent";
        if (!k.logLine.isEmpty()) {
            EXPECT_TRUE(c.commissionLog().contains(k.logLine)) << c.commissionLog().toStdString();
        }
    }
    EXPECT_EQ(c.sim.deviceId(first), 1);
    EXPECT_EQ(c.sim.deviceId(second), 1);
}

TEST_F(TwoOnTheBus, StepThreeAndFourJudgeEachInverterByWhatItConfirms)
{
    // Only the second inverter refuses Germany (code 5); both are preset models.
    c.sim.setValue(second, pvsim::Space::Input, 41269, 0xFFEF & ~(1 << 5));
    // Starts at 0 so that the 5 found later can only come from the write in this test.
    c.sim.setValue(second, pvsim::Space::Holding, 48161, 0);
    for (int h : {first, second})
        c.sim.setValue(h, pvsim::Space::Holding, 25338, 4610);
    c.assign({"11", "12"}, 0);
    ASSERT_EQ(c.checks(2), (QStringList{"OK", "OK"}));

    // No country chosen: nothing is written.
    const int before = c.sim.journalSize();
    vcl::setItemIndex(c.w->Combo_AutoID_SetCountry, -1);
    c.w->Btn_AutoID_SetCountry->click();
    EXPECT_EQ(c.dialogs.texts(), QStringList{"Please select a country"});
    EXPECT_EQ(sentSince(before), 0);
    c.dialogs.clear();

    c.setCountry("Germany");
    EXPECT_EQ(c.checks(2), (QStringList{"Germany", "Country Error"}));
    EXPECT_EQ(c.status(), "Fail - Set Country");
    EXPECT_EQ(c.csvRecords().size(), 2) << "the header and the one record";
    EXPECT_TRUE(c.w->Group_AutoID_MaxApparentPow->isVisibleTo(c.w->Tab_AutoID)) << "a preset model was seen";

    // The log's folder replaced by a file: the record cannot be written.
    c.sim.setValue(second, pvsim::Space::Input, 41269, 0xFFEF);
    QDir(c.home.path("DataLog")).removeRecursively();
    // A plain file under the folder's name blocks the log even for root, which changed permissions
    // would not do.
    c.home.write("DataLog", "not a folder");
    c.setCountry("Germany");
    EXPECT_EQ(c.checks(2), (QStringList{"Report Error", "Report Error"}));
    EXPECT_EQ(c.status(), "Fail - Set Country");
    // The inverter is written before the record. "Report Error" therefore means that the setting
    // was made but not logged, not that the inverter refused it.
    EXPECT_EQ(c.sim.value(second, pvsim::Space::Holding, 48161), 5) << "the country itself is set";

    // Step 4 with a refused coil write on the second inverter.
    pvsim::Fault refusedCoil;
    refusedCoil.kind = pvsim::FaultKind::Exception;
    refusedCoil.function = 5;
    refusedCoil.reg = 24594;
    refusedCoil.device = second;
    // The fault strikes once. The first write to this coil, which switches it off, is refused; the
    // later write that switches it on again gets through, so both coils end at 1.
    refusedCoil.count = 1;
    c.sim.addFault(refusedCoil);
    vcl::setItemIndex(c.w->Combo_AutoID_MaxApparentPow, 1);
    c.w->Btn_AutoID_MaxApparentPow->click();
    EXPECT_EQ(c.checks(2), (QStringList{"125KW/132KVA/127.5A", "Error"}));
    EXPECT_EQ(c.status(), "Fail - Max. Apparent Power");
    for (int h : {first, second}) {
        EXPECT_EQ(c.sim.value(h, pvsim::Space::Coil, 24593), 1) << "switched on again";
        EXPECT_EQ(c.sim.value(h, pvsim::Space::Coil, 24594), 1) << "switched on again";
    }
    EXPECT_EQ(c.sim.value(first, pvsim::Space::Holding, 24858), 1242);
    EXPECT_EQ(c.sim.value(second, pvsim::Space::Holding, 24858), 0) << "not written while a coil stayed on";
}

// The adapter pulled after step 2: each later step says "COM Error" once
// and judges no inverter by replies that cannot come.
TEST_F(TwoOnTheBus, APulledAdapterIsSaidOnceByEachStepAndJudgesNoInverter)
{
    c.assign({"11", "12"}, 0);
    ASSERT_EQ(c.checks(2), (QStringList{"OK", "OK"}));
    c.sim.closePty();
    Modbus &link = c.w->ModbusLink;
    // Clearing first and then comparing the whole list makes a second message fail as surely as a
    // missing one.
    const auto step = [&](const char *what, const std::function<void()> &press) {
        SCOPED_TRACE(what);
        c.dialogs.clear();
        press();
        EXPECT_EQ(c.dialogs.texts(), QStringList{"COM Error"});
    };
    step("model names", [&] { c.w->Btn_AutoID_GetModelName->click(); });
    step("country", [&] { c.setCountry("Germany"); });
    EXPECT_EQ(c.checks(2), (QStringList{"OK", "OK"})) << "no inverter is said to refuse the country";
    EXPECT_EQ(c.status(), "Fail - Set Country");
    step("power preset", [&] {
        vcl::setItemIndex(c.w->Combo_AutoID_MaxApparentPow, 0);
        c.w->Btn_AutoID_MaxApparentPow->click();
    });
    EXPECT_EQ(c.checks(2), (QStringList{"OK", "OK"}));
    EXPECT_EQ(c.status(), "Fail - Max. Apparent Power");
    // Called directly instead of through the button, because its return value is part of the
    // check.
    step("serial query", [&] { EXPECT_FALSE(c.w->Btn_InvestInvIDClick()); });
    EXPECT_EQ(link.ScanId[0], 11) << "a query never sent is no ID 0";
    EXPECT_EQ(c.ids(2), (QStringList{"11", "12"}));
}

TEST(AutoIdE2eScan, AmountsOutsideTheRangeFewerInvertersAndAnUnpluggedPort)
{
    Commissioning c({{"S5K1P2308A0301", 19200}});
    c.openDirect();
    CommissionClock clk{c.sim};
    ScopedClock scoped(clk);
    // 0 and 33 lie just outside both ends of the range from 1 to 32; the other two are not numbers
    // at all.
    for (const char *amount : {"0", "33", "abc", ""}) {
        SCOPED_TRACE(amount);
        c.dialogs.clear();
        c.scan(QString::fromLatin1(amount));
        EXPECT_EQ(c.dialogs.texts(), QStringList{"Please input inverter amount(1~32)"});
        EXPECT_TRUE(c.w->Btn_AutoID_ScanInv->isEnabled());
        EXPECT_FALSE(c.w->Btn_AutoID_SetID->isEnabled());
        EXPECT_EQ(c.sim.journalSize(), 0);
    }
    c.dialogs.clear();

    // Two asked for, one there: all twelve broadcasts, then the warning.
    c.scan("2");
    EXPECT_EQ(c.status(), "Warning - Inverter Number");
    EXPECT_EQ(c.sns(1), QStringList{"S5K1P2308A0301"});
    EXPECT_EQ(c.speeds(1), QStringList{"19200"});
    EXPECT_FALSE(c.w->Btn_AutoID_SetID->isEnabled());
    EXPECT_TRUE(c.w->Btn_AutoID_ScanInv->isEnabled());
    int broadcasts = 0;
    for (const pvsim::JournalEntry &e : c.sim.journal())
        broadcasts += e.kind == pvsim::JournalEntry::Received && e.bytes.startsWith(QByteArray::fromHex("55aa"));
    EXPECT_EQ(broadcasts, 12);

    // The adapter pulled out during the scan, 50 ms into it on the clock.
    const qint64 pullAt = clk.monotonicMs() + 50;
    bool pulled = false;
    // The hook runs as the clock waits, which puts the unplugging in the middle of the scan
    // without a second thread. The flag keeps the terminal from being closed twice.
    clk.eachWait = [&] {
        if (!pulled && clk.monotonicMs() >= pullAt) {
            pulled = true;
            c.sim.closePty();
        }
    };
    c.scan("2");
    clk.eachWait = nullptr;
    EXPECT_TRUE(pulled);
    // The dialogs were last cleared before the scan that found too few inverters. This one entry
    // therefore also shows that the earlier warning appeared in the status alone, without a
    // message box.
    EXPECT_EQ(c.dialogs.texts(), QStringList{"COM Error"});
    EXPECT_TRUE(c.w->Btn_AutoID_ScanInv->isEnabled());
}

TEST(AutoIdImport, AWorkbookFillsTheIdFieldsAndACorruptOneChangesNothing)
{
    Commissioning c({{"S5K1P2308A0411", 9600}, {"XS5K1P2308A042", 9600}, {"S5K1P2308A0433", 9600}});
    c.openDirect();
    CommissionClock clk{c.sim};
    ScopedClock scoped(clk);
    c.scan("3");
    ASSERT_EQ(c.status(), "Next Step - Set Inverter ID");
    ASSERT_TRUE(c.w->Btn_Load_ID_SN->isEnabled());

    // Sheet 2: a header, a 13- and a 14-character serial number, a shifted
    // one (the scanned one has an extra leading character), END at I50 and a
    // pair after it that does not count.
    const QString book = c.home.path("plan.xlsx");
    // IDs are in column F, serial numbers in column I. The IDs 98 and 99 are traps: 98 belongs to
    // a 12-character number that begins like row 1's but is too short to count, and 99 to an exact
    // match for row 1 below the END mark. Either would show in the fields if it were taken.
    const char *script = R"(
import openpyxl, sys
wb = openpyxl.Workbook()
wb.active.title = "Notes"
ws = wb.create_sheet("Plan")
ws["F1"] = "ID"; ws["I1"] = "SN"
ws["F2"] = 21; ws["I2"] = "S5K1P2308A041"
ws["F3"] = 98; ws["I3"] = "S5K1P2308A04"
ws["F4"] = 22; ws["I4"] = "S5K1P2308A042"
ws["F5"] = 23; ws["I5"] = "S5K1P2308A0433"
ws["I50"] = "END"
ws["F51"] = 99; ws["I51"] = "S5K1P2308A0411"
wb.save(sys.argv[1])
)";
    ASSERT_EQ(QProcess::execute("/usr/bin/python3", {"-c", script, book}), 0);
    // The answer has to be queued before the click, because the file dialog opens and is answered
    // within it.
    c.dialogs.answerPath(book);
    c.w->Btn_Load_ID_SN->click();
    EXPECT_EQ(c.status(), "Completed - Load Excel(ID)");
    EXPECT_EQ(c.dialogs.texts(), QStringList{"Load ID-SN file"}) << "the file dialog and no message";
    EXPECT_EQ(c.dialogs.shown()[0].initial, c.home.path("DataLog/")) << "starts where the workbooks lie";
    // Row 1 matches the 13-character pair on its first 13; row 2 is the
    // shifted serial number; row 3 its 14-character pair.
    EXPECT_EQ(c.ids(3), (QStringList{"21", "22", "23"}));

    // A corrupt workbook: its message, the fields as they were.
    c.home.write("broken.xlsx", "PK\x03\x04 not really a workbook");
    c.dialogs.clear();
    c.dialogs.answerPath(c.home.path("broken.xlsx"));
    c.w->Btn_Load_ID_SN->click();
    ASSERT_EQ(c.dialogs.texts().size(), 2) << c.dialogs.texts().join(" | ").toStdString();
    EXPECT_TRUE(c.dialogs.texts()[1].startsWith("Cannot read broken.xlsx")) << c.dialogs.texts()[1].toStdString();
    EXPECT_EQ(c.ids(3), (QStringList{"21", "22", "23"}));
    EXPECT_EQ(c.status(), "Load Excel(ID)");
}

TEST(AutoIdE2eLogger, ThroughTheDataLoggerEachInverterGetsItsCarrierAndTheLoggerIsAlwaysSlaveOne)
{
    // The empty list is spelled out because a constructor call without an argument would put the
    // five default inverters on the bus.
    Commissioning c(std::vector<NewInverter>{});
    pvsim::LoggerSpec logger;
    logger.baud = 38400;
    logger.carrier = 3;
    c.sim.setLogger(logger);
    int onCarrier[2];
    for (int i = 0; i < 2; ++i) {
        pvsim::DeviceSpec spec = SimDevice("inverter-plc.txt", 1, 0);
        spec.carrier = 3 + i;
        onCarrier[i] = c.sim.addDevice(spec);
        c.sim.setDeviceSerial(onCarrier[i], i == 0 ? "S5K1P2309C0501" : "S5K1P2309C0502");
    }
    c.openDirect();
    // Has to come after openDirect(), which sets the serial mode that this click replaces.
    c.w->Radio_PLC_SelectCOM->click();
    ASSERT_EQ(c.w->ModbusLink.ConnMode, Modbus::ModeLogger);
    EXPECT_EQ(c.w->Btn_AutoID_SetID->text(), "Set ID && Freq");
    CommissionClock clk{c.sim};
    ScopedClock scoped(clk);

    c.scan("2");
    ASSERT_EQ(c.status(), "Next Step - Set Inverter ID") << c.dialogs.texts().join(" | ").toStdString();
    // The scan order is the reverse of the order in which the devices were added: the inverter on
    // carrier 4 (750K) fills row 1, the one on carrier 3 (500K) row 2. ID 21 therefore goes to
    // onCarrier[1] and ID 22 to onCarrier[0].
    EXPECT_EQ(c.sns(2), (QStringList{"S5K1P2309C0502", "S5K1P2309C0501"})) << "carrier 4 is scanned first";
    EXPECT_EQ(c.speeds(2), (QStringList{"750K", "500K"}));
    EXPECT_EQ(c.ids(2), (QStringList{"1", "1"}));

    c.assign({"21", "22"}, 1);
    EXPECT_EQ(c.status(), "Completed - Set ID & BR");
    EXPECT_EQ(c.checks(2), (QStringList{"OK", "OK"}));
    EXPECT_EQ(c.speeds(2), (QStringList{"750K", "750K"}));
    EXPECT_EQ(c.sim.deviceId(onCarrier[1]), 21);
    EXPECT_EQ(c.sim.deviceId(onCarrier[0]), 22);
    for (int h : onCarrier) {
        EXPECT_EQ(c.sim.deviceCarrier(h), 4);
        EXPECT_EQ(c.sim.value(h, pvsim::Space::Holding, 33605), 4);
    }
    EXPECT_EQ(c.sim.loggerCarrier(), 4);
    int carrierWrites = 0;
    for (const pvsim::JournalEntry &e : c.sim.journal()) {
        const QByteArray &b = e.bytes;
        // Picks out Modbus writes of a single register: 8 bytes, function 6, then the register
        // address with its high byte first. The casts are needed because char may be signed, and
        // 0xED would then compare as a negative number.
        if (e.kind != pvsim::JournalEntry::Received || b.size() != 8 || b.at(1) != 6 || quint8(b.at(2)) != 0xED ||
            quint8(b.at(3)) != 0xBB)
            continue;
        ++carrierWrites;
        EXPECT_EQ(quint8(b.at(0)), 1) << "the logger's carrier register goes to slave 1";
    }
    // Without a lower bound the slave check in the loop would also pass if no such write had been
    // seen.
    EXPECT_GE(carrierWrites, 5);
}

} // namespace
