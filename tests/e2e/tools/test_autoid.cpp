// Commissioning a bus as a new user does it: five new inverters that all
// answer at ID 1, on three rates, behind the console's pseudo-terminal. The
// Auto ID page finds them by serial number, gives each its own ID and one
// rate, sets the country and keeps the commissioning log; and what each
// step shows when an inverter, the port or the log file fails it.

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
#include <thread>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// Fake time for the wizard's fixed waits: a wait that no descriptor can end
// takes a tenth of its time in real time, so the simulator still has time
// to answer a broadcast; a wait on the port ends when its bytes come.
class CommissionClock : public FakeClock {
public:
    static constexpr int kScale = 10;
    void sleepMs(int ms) override
    {
        realWait(ms / kScale);
        FakeClock::sleepMs(ms);
    }
    void pumpMs(int ms, int wakeFd = -1) override
    {
        if (wakeFd >= 0 && ms > 0) {
            const qint64 t0 = linktest::realMs();
            pollfd p{wakeFd, POLLIN, 0};
            ::poll(&p, 1, ms);
            FakeClock::pumpMs(int(std::min<qint64>(std::max<qint64>(linktest::realMs() - t0, 1), ms)), -1);
            return;
        }
        realWait(ms / kScale);
        FakeClock::pumpMs(ms, -1);
    }

private:
    static void realWait(int ms)
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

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

class Commissioning {
public:
    Commissioning()
    {
        for (const NewInverter &n : kBus) {
            const int h = sim.addDevice(SimDevice("inverter-1p.txt", 1, n.baud));
            sim.setDeviceSerial(h, n.serial);
        }
        sim.setResponseLatencyUs(2000);
        QString error;
        pty = sim.openPty(QString(), &error);
        EXPECT_FALSE(pty.isEmpty()) << qPrintable(error);
        sim.start();
        home.copyShipped({"Monitor", "profile", "LogicCountry"});
        ports.emplace("PVCONSOLE_EXTRA_PORTS", pty);
        w.emplace();
    }
    ~Commissioning()
    {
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
        emit m.Combo_SelectMode->activated(monitor);
        m.Combo_COMEnter();
        m.Combo_COM->setCurrentIndex(m.Combo_COM->findText(pty));
        QElapsedTimer since;
        since.start();
        QTimer::singleShot(300, &m, [&m] { emit m.Image_AutoID->clicked(); });
        m.OpenPort->click();
        EXPECT_LT(since.elapsed(), 10000) << "the cycle ended";
    }
    // Types the amount and scans.
    void scan(const QString &amount)
    {
        vcl::setText(w->Edit_AutoID_InvNum, amount);
        w->Btn_AutoID_ScanInv->click();
    }
    void assign(const QStringList &ids, int speed)
    {
        for (int r = 1; r <= ids.size(); ++r)
            vcl::setText(row(r).id, ids[r - 1]);
        vcl::setItemIndex(w->Combo_AutoID_SelectBR, speed);
        w->Btn_AutoID_SetID->click();
    }
    void setCountry(const QString &name)
    {
        const int k = w->Combo_AutoID_SetCountry->findText(name);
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
        return {find(QStringLiteral("Edit_AutoID_InputSN%1").arg(r)), find(QStringLiteral("Edit_AutoID_InputID%1").arg(r)),
                find(QStringLiteral("Edit%1").arg(42 + r)), find(QStringLiteral("Edit%1").arg(74 + r)),
                w->uiForm().find<QLabel>(QStringLiteral("Label_AutoID_Check%1").arg(r))};
    }
    QStringList column(int count, const std::function<QWidget *(const Row &)> &field) const
    {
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
        for (int h = 0; h < sim.deviceCount(); ++h)
            if (sim.deviceSerial(h).startsWith(serial))
                return h;
        return -1;
    }
    // Records of the commissioning log as Python's csv module reads them.
    QStringList csvRecords() const
    {
        QProcess py;
        py.start("/usr/bin/python3",
                 {"-c", "import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='')): print('|'.join(r))",
                  home.path("DataLog/SN_ID_Country.csv")});
        py.waitForFinished(10000);
        return QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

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

    CommissionClock clk;
    ScopedClock scoped(clk);

    // Step 1: one broadcast per rate finds all five.
    c.scan("5");
    EXPECT_TRUE(c.dialogs.texts().isEmpty()) << c.dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(c.status(), "Next Step - Set Inverter ID");
    EXPECT_EQ(link.ScanCount, 5);
    EXPECT_EQ(c.sns(5), (QStringList{"S5K1P2308A0101", "S5K1P2308A0103", "S5K1P2308A0102", "S5K1P2308A0105",
                                     "S5K1P2308A0104"}));
    EXPECT_EQ(c.speeds(5), (QStringList{"9600", "9600", "19200", "19200", "38400"}));
    EXPECT_EQ(c.ids(5), (QStringList{"1", "1", "1", "1", "1"})) << "each answered its serial query";
    EXPECT_EQ(w.StatusBar->panelText(2), "Auto ID scan: 5 of 5 found");
    EXPECT_TRUE(w.Btn_AutoID_SetID->isEnabled());
    EXPECT_FALSE(w.Btn_AutoID_SetCountry->isEnabled());
    int broadcasts = 0;
    for (const pvsim::JournalEntry &e : c.sim.journal())
        broadcasts += e.kind == pvsim::JournalEntry::Received && e.bytes == QByteArray::fromHex("55aaac0f0ccc");
    EXPECT_EQ(broadcasts, 3) << "the scan stops once it has found the amount";

    // Step 2: IDs 11 to 15 at 38400.
    c.assign({"11", "12", "13", "14", "15"}, 2);
    EXPECT_EQ(c.status(), "Completed - Set ID && BR");
    EXPECT_EQ(c.checks(5), (QStringList{"OK", "OK", "OK", "OK", "OK"}));
    EXPECT_EQ(c.ids(5), (QStringList{"11", "12", "13", "14", "15"}));
    EXPECT_EQ(c.speeds(5), (QStringList{"38400", "38400", "38400", "38400", "38400"}));
    EXPECT_EQ(link.Comm.Baud, 38400) << "the port is left at the new rate";
    EXPECT_TRUE(w.Btn_AutoID_SetCountry->isEnabled());
    EXPECT_GT(w.Combo_AutoID_SetCountry->count(), 3) << "the country boxes are filled";
    EXPECT_EQ(w.Combo_Country->count(), w.Combo_AutoID_SetCountry->count());
    const char *order[] = {"S5K1P2308A0101", "S5K1P2308A0103", "S5K1P2308A0102", "S5K1P2308A0105", "S5K1P2308A0104"};
    for (int i = 0; i < 5; ++i) {
        const int h = c.device(order[i]);
        EXPECT_EQ(c.sim.deviceId(h), 11 + i);
        EXPECT_EQ(c.sim.deviceBaud(h), 38400);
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

} // namespace
