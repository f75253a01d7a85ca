// The device each transport talks to, in the whole window against the
// simulated installation on loopback: the access point and the bridge stay
// at their own address whatever the tree or a profile pick selects, the
// network logger picked in the scan dialog is the one connected to, the
// serial logger dialog leaves no logger to be polled as an inverter, the
// radios keep the transport that is open, and values marked stale on one
// opening come back blue on the next.

#include "e2e/designer/designerwindow.h"
#include "support/simclock.h"
#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/link/linktestkit.h"

#include "app/formplc.h"
#include "app/mainwindow.h"
#include "common/valuehelpers.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/shell.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

using namespace pv;
using linktest::ScopedEnv;

namespace {

class Transports : public designertest::DesignerWindow {
protected:
    void SetUp() override
    {
        DesignerWindow::SetUp();
        sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        sim.addDevice(SimDevice("inverter-1p.txt", 2, 9600));
        sim.setResponseLatencyUs(1000);
    }
    void TearDown() override
    {
        if (w) {
            w->ModbusLink.TcpClient.CloseAll();
            w->ModbusLink.Comm.Close();
        }
        plc.reset();
        Form_PLC = nullptr;
        Form_Main = nullptr;
        sim.stop();
    }

    // The window with its scan dialog, as start-up makes them.
    TForm_Main &console()
    {
        TForm_Main &win = window();
        if (!plc) {
            Form_Main = &win;
            plc = std::make_unique<TForm_PLC>(&win);
            Form_PLC = plc.get();
        }
        return win;
    }
    // The tree lists exactly these inverters (at 9600 baud), the first selected.
    void knowInverters(std::initializer_list<int> ids)
    {
        TForm_Main &win = console();
        Modbus &link = win.ModbusLink;
        link.InvIdList = {};
        link.InvExist = {};
        for (int id : ids) {
            link.InvIdList[size_t(id)] = uint8_t(id);
            link.InvExist[size_t(id)] = 1;
        }
        for (int i = win.TreeRoot->childCount() - 1; i >= 0; --i)
            delete win.TreeRoot->takeChild(i);
        CompactIdTable(win.FoundList, link.InvIdList, link.InvExist);
        win.BuildIdTree();
    }
    // A reader after the window's own that runs the script once per pass
    // (counted from 0 across restarts of the cycle).
    void duringPasses(std::function<void(int pass)> script)
    {
        auto passes = std::make_shared<int>(0);
        console().PollReaders.push_back([script, passes](Modbus &, quint8 stop) -> int {
            if (stop == 1)
                return 1;
            script((*passes)++);
            return 0;
        });
    }
    void doubleClickNode(int index)
    {
        QTreeWidgetItem *node = console().TreeRoot->child(index);
        console().TreeView->setCurrentItem(node);
        emit console().TreeView->itemDoubleClicked(node, 0);
    }
    // The requests one endpoint heard since a journal index: the unit or
    // slave address and the 1-based register.
    QList<std::pair<int, int>> heard(pvsim::Endpoint ep, int since = 0) const
    {
        QList<std::pair<int, int>> out;
        const int at = ep == pvsim::Endpoint::ModbusTcp ? 6 : 0; // the unit follows the MBAP header
        for (const pvsim::JournalEntry &e : sim.journalSince(since))
            if (e.kind == pvsim::JournalEntry::Received && e.endpoint == ep && e.bytes.size() >= at + 4)
                out.push_back({quint8(e.bytes[at]), (quint8(e.bytes[at + 2]) << 8 | quint8(e.bytes[at + 3])) + 1});
        return out;
    }
    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    RecordingShell shellRecord;
    ScopedShell scopedShell{shellRecord};
    std::unique_ptr<TForm_PLC> plc;
};

// On the access point and the bridge a profile pick while connected, a
// double click on the tree and a "Broadcast" write with two inverters in the
// tree leave the address alone: the bridge's readiness poll, start and stop,
// every reader's request and the one write reach only address 255.
TEST_F(Transports, TheAccessPointAndTheBridgeKeepTheirAddressWhateverTheTreeOrAProfileSelects)
{
    constexpr int kBroadcastReg = 20013;
    const int wifiPort = sim.listenWifi(0, 0);
    const int bridgePort = sim.listenBridge(0, 0);
    ASSERT_GT(wifiPort, 0);
    ASSERT_GT(bridgePort, 0);
    for (int device : {0, 1})
        sim.setValue(device, pvsim::Space::Holding, kBroadcastReg, 0);
    sim.start();
    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    ScopedEnv wifi("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    ScopedEnv bridge("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));

    struct Case {
        QRadioButton *TForm_Main::*radio;
        pvsim::Endpoint endpoint;
    };
    for (const Case c : {Case{&TForm_Main::Radio_ComWifi, pvsim::Endpoint::Wifi},
                         Case{&TForm_Main::Radio_ComBLE, pvsim::Endpoint::Bridge}}) {
        TForm_Main &w = console();
        SCOPED_TRACE(pvsim::endpointName(c.endpoint));
        choose("Monitor");
        knowInverters({1, 2});
        const int since = sim.journalSize();
        int passes = 0;
        duringPasses([&](int pass) {
            passes = pass + 1;
            if (pass == 0)
                choose("Monitor");
            else if (pass == 1) {
                doubleClickNode(1);
                vcl::setChecked(w.Radio_CmdBroadcast, true);
                w.WritePermission = 0; // the Monitor profile locks writes
                std::lock_guard<std::mutex> lock(w.ModbusLink.GatewayLock);
                w.ModbusLink.CmdRegister = kBroadcastReg;
                w.ModbusLink.CmdValue = 555;
                w.ModbusLink.CmdCode = 26; // the write to every found inverter
            } else
                w.ClosePortClick();
        });
        usertest::Press(w.*c.radio);
        ASSERT_TRUE((w.*c.radio)->isChecked());
        // A bridge asked for its readiness at another address never says
        // ready: the user gives up after a while.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &w, [&w] { w.ClosePortClick(); });
        giveUp.start(10000);
        w.OpenPortClick();
        EXPECT_EQ(passes, 3);

        const auto asked = heard(c.endpoint, since);
        std::set<int> addresses;
        std::set<int> registers;
        for (const auto &[address, reg] : asked) {
            addresses.insert(address);
            registers.insert(reg);
        }
        EXPECT_EQ(addresses, std::set<int>{255});
        EXPECT_GT(asked.size(), 10) << "the readers polled";
        EXPECT_EQ(std::count(asked.begin(), asked.end(), std::pair<int, int>{255, kBroadcastReg}), 1)
            << "the broadcast write, once";
        vcl::setChecked(w.Radio_SendSingle, true);
        if (c.endpoint == pvsim::Endpoint::Bridge) {
            EXPECT_EQ(registers.count(102), 1u) << "readiness";
            EXPECT_EQ(registers.count(101), 1u) << "start";
            EXPECT_EQ(asked.back(), (std::pair<int, int>{255, 100})) << "stop at close";
        }
        EXPECT_EQ(w.ModbusLink.SlaveId, 255);
        w.PollReaders.pop_back();
    }
}

// Opening on the network logger: the logger picked in the scan dialog is
// the one connected to; while connected the radios keep that transport, so
// a profile pick goes on polling the logger, as the radios show.
TEST_F(Transports, TheNetworkLoggerPickedIsConnectedAndTheRadiosKeepTheTransportOpen)
{
    sim.setLogger(pvsim::LoggerSpec{});
    QString error;
    const int port = sim.listenModbusTcp(0, &error, QStringLiteral("127.0.0.1"));
    ASSERT_GT(port, 0) << qPrintable(error);
    sim.start();
    ScopedEnv plcPort("PVCONSOLE_PLC_PORT", QString::number(port));

    TForm_Main &w = console();
    choose("Monitor");
    knowInverters({});
    usertest::Press(w.Radio_PLC_SelectIP);
    w.Edit_PLC_IP1->setText(QStringLiteral("127.0.0.2")); // nothing listens there
    QTimer::singleShot(0, plc.get(), [&] {
        usertest::TypeOver(plc->Edit_ScanIP_Start, QStringLiteral("127.0.0.1"));
        usertest::TypeOver(plc->Edit_ScanIP_End, QStringLiteral("127.0.0.2"));
        plc->Btn_Scan_QTX734_IP->click();
        EXPECT_EQ(vcl::text(plc->Edit1), "127.0.0.1");
        plc->Button_Select_IP_SN->click();
    });
    int afterPick = -1;
    bool bleTicked = true, radiosLocked = false;
    duringPasses([&](int pass) {
        if (pass == 0) {
            usertest::Press(w.Radio_ComBLE);
            bleTicked = w.Radio_ComBLE->isChecked();
            radiosLocked = !w.Radio_ComRS485->isEnabled() && !w.Radio_PLC_SelectCOM->isEnabled();
            afterPick = sim.journalSize();
            choose("Monitor");
        } else {
            w.ClosePortClick();
        }
    });
    w.OpenPortClick();

    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join(" | ").toStdString();
    EXPECT_EQ(w.Edit_PLC_IP1->text(), "127.0.0.1");
    EXPECT_STREQ(w.ModbusLink.PlcIp.data(), "127.0.0.1");
    ASSERT_GE(afterPick, 0) << "the cycle ran on the logger picked";
    EXPECT_FALSE(bleTicked);
    EXPECT_TRUE(radiosLocked);
    EXPECT_TRUE(w.Radio_PLC_SelectIP->isChecked());
    EXPECT_EQ(w.ModbusLink.ConnMode, Modbus::ModeTcp);
    EXPECT_GT(heard(pvsim::Endpoint::ModbusTcp, afterPick).size(), 5) << "polling went on after the pick";
    EXPECT_TRUE(heard(pvsim::Endpoint::Bridge).isEmpty());
    // Closed: the radios are the user's again.
    EXPECT_TRUE(w.Radio_ComBLE->isEnabled());
    EXPECT_TRUE(w.Radio_PLC_SelectIP->isEnabled());
}

// Opening on the serial logger with no inverter known: the dialog finds the
// logger at 247 and its rate is set; the cycle then polls nothing (never
// the logger as an inverter) and says how to find the inverters.
TEST_F(Transports, AfterTheSerialLoggerDialogNoLoggerIsPolledAsAnInverter)
{
    pvsim::LoggerSpec logger; // ID 247 at 38400 baud
    sim.setLogger(logger);
    QString error;
    const QString pty = sim.openPty(QString(), &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    sim.start();

    TForm_Main &w = console();
    choose("Monitor");
    knowInverters({});
    usertest::Press(w.Radio_PLC_SelectCOM);
    w.Combo_COM->clear();
    w.Combo_COM->addItem(pty);
    w.Combo_COM->setCurrentIndex(0);
    int afterDialog = -1;
    QTimer::singleShot(0, plc.get(), [&] {
        plc->Btn_Scan_QTX734_COM->click();
        EXPECT_EQ(vcl::caption(plc->Button_Select_COM_ID), "247");
        usertest::Choose(plc->Combo_BR_MasterToQTX734, 2); // 38400, as it is
        EXPECT_EQ(vcl::text(plc->Edit21), "38400");
        afterDialog = sim.journalSize();
        plc->Button_Select_COM_ID->click();
        QTimer::singleShot(300, &w, [&w] { w.ClosePortClick(); });
    });
    w.OpenPortClick();

    ASSERT_GE(afterDialog, 0);
    EXPECT_TRUE(heard(pvsim::Endpoint::Pty, afterDialog).isEmpty());
    EXPECT_EQ(w.StatusBar->panelText(TForm_Main::MessagePanel), "No inverter: press \"Search INV\"");
    EXPECT_EQ(w.StatusBar->panelText(4), "COM Close");
}

// Seconds of refused reads mark every value "??" in red, per read and by the
// link's streak; after a close, the fault gone and a reopening (which starts
// the link's counts afresh), the first pass gives each value the reader
// painted before back in blue, on every transport.
TEST_F(Transports, AfterRefusedReadsAReopeningRepaintsEveryValueBlueWithinOnePass)
{
    const int wifiPort = sim.listenWifi(0, 0);
    const int bridgePort = sim.listenBridge(0, 0);
    ASSERT_GT(wifiPort, 0);
    ASSERT_GT(bridgePort, 0);
    QString error;
    const QString pty = sim.openPty(QString(), &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    sim.start();
    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    ScopedEnv wifi("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    ScopedEnv bridge("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
    const QString unpainted = QStringLiteral("\u00a7unpainted");
    constexpr int kOutput1Voltage = 49153; // 0.1 V
    quint16 voltage = *sim.value(0, pvsim::Space::Input, kOutput1Voltage);

    for (QRadioButton *TForm_Main::*radio :
         {&TForm_Main::Radio_ComWifi, &TForm_Main::Radio_ComBLE, &TForm_Main::Radio_ComRS485}) {
        TForm_Main &w = console();
        SCOPED_TRACE((w.*radio)->objectName().toStdString());
        choose("Monitor");
        knowInverters({1});
        w.Combo_COM->clear();
        w.Combo_COM->addItem(pty);
        w.Combo_COM->setCurrentIndex(0);
        usertest::Press(w.*radio);
        QList<QLabel *> labels;
        for (QLabel *l : w.findChildren<QLabel *>())
            if (!w.StatusBar->isAncestorOf(l)) {
                vcl::setCaption(l, unpainted);
                labels.push_back(l);
            }

        // The values the first pass painted blue, then eight seconds of
        // refused reads.
        QHash<QLabel *, QString> live;
        qint64 refusedSince = -1;
        bool streakMarked = false;
        duringPasses([&](int) {
            if (refusedSince < 0) {
                for (QLabel *l : labels)
                    if (vcl::fontColor(l) == vcl::clBlue && vcl::caption(l) != unpainted)
                        live.insert(l, vcl::caption(l));
                sim.addFault(pvsim::Fault(pvsim::FaultKind::Exception));
                // What changes while no read gets through is shown as it
                // is now, not as it was.
                sim.setValue(0, pvsim::Space::Input, kOutput1Voltage, ++voltage);
                refusedSince = clk.monotonicMs();
                return;
            }
            streakMarked = w.ModbusLink.StaleStreak >= 10;
            if (clk.monotonicMs() - refusedSince >= 8000)
                w.ClosePortClick();
        });
        w.OpenPortClick();
        w.PollReaders.pop_back();
        ASSERT_GT(live.size(), 20) << "the readers painted";
        ASSERT_TRUE(streakMarked);
        for (auto it = live.cbegin(); it != live.cend(); ++it)
            ASSERT_EQ(vcl::fontColor(it.key()), vcl::clRed) << qPrintable(it.key()->objectName());

        sim.clearFaults();
        std::map<QString, QString> notBlue;
        duringPasses([&](int) {
            for (auto it = live.cbegin(); it != live.cend(); ++it)
                if (vcl::fontColor(it.key()) != vcl::clBlue || vcl::caption(it.key()) == QStringLiteral("??"))
                    notBlue[it.key()->objectName()] = vcl::caption(it.key());
            w.ClosePortClick();
        });
        w.OpenPortClick();
        w.PollReaders.pop_back();
        EXPECT_EQ(vcl::caption(w.Label_VacR_Grid), QString::number(voltage / 10.0, 'f', 1) + QStringLiteral(" V"));
        EXPECT_TRUE(notBlue.empty()) << notBlue.size() << " of " << live.size() << ", first "
                                     << qPrintable(notBlue.begin()->first) << " \"" << qPrintable(notBlue.begin()->second)
                                     << "\"";
    }
}

} // namespace
