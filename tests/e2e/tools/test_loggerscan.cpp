// The data-logger scan dialog against loggers on loopback: two simulated
// ones (one answering with too few serial characters) and one written with
// pymodbus on addresses of 127.0.0.x for the network scan, a simulated
// logger on the pseudo-terminal for the serial scan and its rate change;
// and the range checks.

#include "support/simclock.h"
#include "support/useractions.h"
#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/formplc.h"
#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/simulator.h"
#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// Both tests start simulated loggers first, then build a bench that owns the main window and the
// scan dialog. They drive the dialog through its widgets and read results back from captions,
// edits, the event log and, in the serial test, the simulator's journal. Form_Main is shared
// global state: the bench sets it before the dialog is created and clears it once the dialog is
// gone. The connection mode has to be set before FormShow, because the title and the visible group
// follow from it.
class DialogBench {
public:
    DialogBench()
    {
        // The global must point at the window before the dialog is built, which is why dlg is an
        // optional filled here and not a plain member.
        Form_Main = &w;
        dlg.emplace(&w);
    }
    ~DialogBench()
    {
        // The dialog goes first, while the window, its link and Form_Main still exist; the window
        // itself is destroyed only after this body.
        dlg.reset();
        w.ModbusLink.Comm.Close();
        Form_Main = nullptr;
    }
    // Looks widgets up by object name, prefix plus running number: ("Button", 12, 2) reads
    // Button12 and Button13.
    QStringList captions(const QString &prefix, int first, int count) const
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << vcl::caption(dlg->findChild<QWidget *>(prefix + QString::number(first + i)));
        return out;
    }
    // Declaration order matters: the folder, settings and scripted dialogs are in place before the
    // window is constructed and, as members go in reverse, outlive it.
    ProgramFolder home;
    ScopedInstallSettings install{InstallSettings{}};
    ScriptedDialogs dialogs;
    ScopedDialogs dialogScope{dialogs};
    TForm_Main w;
    std::optional<TForm_PLC> dlg;
};

TEST(LoggerScanDialog, ANetworkScanListsTheLoggersOfTheRangeInOrderAndARowGivesItsAddress)
{
    // A simulated logger on 127.0.0.2; on 127.0.0.3 one whose first 13 data
    // bytes hold a lower-case letter, so only 12 characters count; pymodbus's
    // on 127.0.0.5, same port. Nothing listens on the other addresses.
    pvsim::Simulator sim, shortSerial;
    pvsim::LoggerSpec logger;
    logger.serial = "QTX7342405A017";
    sim.setLogger(logger);
    QString error;
    // Port 0 lets the system pick a free port. The number is then reused on the other two
    // addresses, since the dialog is given one port for the whole range.
    const int port = sim.listenModbusTcp(0, &error, QStringLiteral("127.0.0.2"));
    ASSERT_GT(port, 0) << qPrintable(error);
    sim.start();
    logger.serial = "QTX7342405a017";
    shortSerial.setLogger(logger);
    ASSERT_EQ(shortSerial.listenModbusTcp(port, &error, QStringLiteral("127.0.0.3")), port) << qPrintable(error);
    shortSerial.start();
    QProcess server;
    server.start("/usr/bin/python3", {QStringLiteral(PVCONSOLE_SOURCE_DIR "/tests/e2e/tools/logger_server.py"),
                                      "127.0.0.5", QString::number(port), "QTX7342405B099"});
    ASSERT_TRUE(server.waitForReadyRead(15000));
    ASSERT_TRUE(server.readAll().contains("READY"));
    ScopedEnv plcPort("PVCONSOLE_PLC_PORT", QString::number(port));

    FakeHost pc;
    pc.ipv4 = QStringLiteral("127.0.9.9");
    ScopedHost pcScope(pc);
    DialogBench b;
    b.w.ModbusLink.ConnMode = Modbus::ModeTcp;
    b.dlg->FormShow();
    EXPECT_EQ(vcl::caption(b.dlg->Label_Title), "QTX_734(NET)");
    EXPECT_EQ(vcl::text(b.dlg->Edit_ScanIP_Start), "127.0.9.1") << "the PC's own network";
    EXPECT_EQ(vcl::text(b.dlg->Edit_ScanIP_End), "127.0.9.254");
    // The dialog has not been shown yet, so isVisible would be false for both groups; isVisibleTo
    // ignores that.
    EXPECT_TRUE(b.dlg->Group_ForIP->isVisibleTo(&*b.dlg));
    EXPECT_FALSE(b.dlg->Group_ForCOM->isVisibleTo(&*b.dlg));

    struct Range {
        const char *start, *end, *message;
    };
    // In turn: three octets, a letter as octet, no address at all, and two valid addresses in the
    // wrong order. Each must give exactly one message.
    for (const Range &r : {Range{"127.0.0", "127.0.0.6", "Error - Start IP"}, Range{"127.0.0.x", "127.0.0.6", "Error - Start IP"},
                           Range{"127.0.0.1", "abc", "Error - End IP"}, Range{"127.0.0.6", "127.0.0.1", "Error - Start IP > End IP"}}) {
        b.dialogs.clear();
        vcl::setText(b.dlg->Edit_ScanIP_Start, r.start);
        vcl::setText(b.dlg->Edit_ScanIP_End, r.end);
        b.dlg->Btn_Scan_QTX734_IP->click();
        EXPECT_EQ(b.dialogs.texts(), QStringList{r.message}) << r.start << " ~ " << r.end;
    }
    b.dialogs.clear();
    usertest::TypeOver(b.dlg->Edit_ScanIP_Start, "127.0.0.1");
    usertest::TypeOver(b.dlg->Edit_ScanIP_End, "127.0.0.6");
    // The checks follow without any wait, so the whole scan has to run inside the click.
    b.dlg->Btn_Scan_QTX734_IP->click();
    EXPECT_TRUE(b.dialogs.texts().isEmpty());
    EXPECT_EQ(vcl::caption(b.dlg->Label_Title), "QTX_734(NET)");
    EXPECT_EQ(vcl::caption(b.dlg->Button_Select_IP_SN), "QTX7342405A01") << "13 characters make the serial";
    EXPECT_EQ(vcl::caption(b.dlg->Button2), "QTX7342405B09");
    EXPECT_EQ(vcl::text(b.dlg->Edit1), "127.0.0.2");
    EXPECT_EQ(vcl::text(b.dlg->Edit2), "127.0.0.5");
    EXPECT_EQ(vcl::text(b.dlg->Edit3), "");
    // Of the six addresses, .2, .3 and .5 listen, which leaves .1, .4 and .6 for the three
    // refusals counted below.
    const QString log = b.dlg->List_Event->toPlainText();
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(log.contains(QStringLiteral("Try to connect IP:127.0.0.%1").arg(n))) << n;
    // The addresses where nothing listens refuse the connection, and say so.
    EXPECT_EQ(log.count(QStringLiteral("Error - Connect: connection failed: Connection refused")), 3) << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("Error - Send")));
    // The range typed stays, for the next scan and the next showing.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(vcl::text(b.dlg->Edit_ScanIP_Start), "127.0.0.1") << again;
        EXPECT_EQ(vcl::text(b.dlg->Edit_ScanIP_End), "127.0.0.6") << again;
        // The second pass checks that showing the form again does not bring the 127.0.9.x defaults
        // back.
        b.dlg->FormShow();
    }

    // Shown first, so that being invisible after the click proves the click closed it.
    b.dlg->show();
    b.dlg->Button2->click();
    EXPECT_EQ(b.w.Edit_PLC_IP1->text(), "127.0.0.5");
    EXPECT_FALSE(b.dlg->isVisible());
    // End of input is sent before the wait; after five seconds the test goes on regardless.
    server.closeWriteChannel();
    server.waitForFinished(5000);
}

TEST(LoggerScanDialog, ASerialScanFindsTheLoggerAtItsRateAndARateChangeReachesIt)
{
    pvsim::Simulator sim;
    pvsim::LoggerSpec logger;
    logger.id = 243;
    logger.baud = 38400;
    sim.setLogger(logger);
    sim.setResponseLatencyUs(1000);
    QString error;
    const QString pty = sim.openPty(QString(), &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    sim.start();
    testsupport::SimFakeClock clk{sim};
    ScopedClock scoped(clk);
    DialogBench b;
    Modbus &link = b.w.ModbusLink;
    // OpenCom returns 0 on success.
    ASSERT_EQ(link.OpenCom(pty), 0u);
    link.ConnMode = Modbus::ModeLogger;
    b.dlg->FormShow();
    EXPECT_EQ(vcl::caption(b.dlg->Label_Title), "QTX_734(COM)");

    b.dlg->Btn_Scan_QTX734_COM->click();
    EXPECT_EQ(vcl::caption(b.dlg->Button_Select_COM_ID), "243");
    // The spec sets no serial, so this is the simulator's default, here with all 14 characters.
    EXPECT_EQ(vcl::text(b.dlg->Edit11), "QTX7342405A017");
    EXPECT_EQ(vcl::text(b.dlg->Edit21), "38400");
    EXPECT_EQ(b.captions("Button", 12, 2), (QStringList{"0", "0"}));
    // After the scan the link stands at 115200 and ID 249, not at the logger's 38400 and 243, so
    // the rate change below cannot rely on the link's current settings.
    EXPECT_EQ(link.Comm.Baud, 115200);
    EXPECT_EQ(link.SlaveId, 249);

    // 57600 for row 0: the write goes out at the rate the logger answered at.
    const int before = sim.journalSize();
    // Setting the index in code does not emit activated, so the signal is sent by hand. Item 3 is
    // 57600 and goes out as value 4 in register 60858.
    vcl::setItemIndex(b.dlg->Combo_BR_MasterToQTX734, 3);
    emit b.dlg->Combo_BR_MasterToQTX734->activated(3);
    EXPECT_EQ(sim.loggerBaud(), 57600);
    EXPECT_EQ(vcl::text(b.dlg->Edit21), "57600") << "the value read back";
    bool sawWrite = false;
    // Only entries after the scan are searched, so scan traffic cannot pass for the write.
    for (const pvsim::JournalEntry &e : sim.journalSince(before))
        if (e.kind == pvsim::JournalEntry::Write && e.reg == 60858 && e.value == 4)
            sawWrite = true;
    EXPECT_TRUE(sawWrite);

    // A row without a logger.
    b.dialogs.clear();
    emit b.dlg->ComboBox1->activated(0);
    EXPECT_EQ(b.dialogs.texts(), QStringList{"Error - QTX_734 ID"});
}

} // namespace
