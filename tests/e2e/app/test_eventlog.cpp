// The event log of the shipped window against the simulated inverter: the
// frame log while the debug block is on the page (and only then), the
// failures that land whether it is or not, the cap of the view, the caption
// dump, and a command that nothing performs.

#include "e2e/readers/showblocks.h"
#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/executorblocks.h"
#include "app/mainwindow.h"
#include "forms/logviews.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// "Tx:8: 01 03 ..." as the link writes a frame.
QString frameLine(const char *prefix, const QByteArray &bytes)
{
    QString line = QString::fromLatin1(prefix) + QString::number(bytes.size()) + u':';
    for (char b : bytes)
        line += QStringLiteral(" %1").arg(quint8(b), 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

// A loopback port that nobody listens on.
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

class EventLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev = sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
        QString error;
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        wifiPort = sim.listenWifi(0, dev, &error);
        ASSERT_GT(wifiPort, 0) << qPrintable(error);
        sim.setResponseLatencyUs(500);
        sim.start();
        ASSERT_TRUE(home.isValid());
        w.AppDir = home.path() + u'/';
        w.ModbusLink.PrepareUserCmdLog(w.AppDir);
        w.ModbusLink.NoConCount = -1;
    }
    void TearDown() override
    {
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    void openSerial() { ASSERT_TRUE(readertest::OpenOnBus(w, pty, 1, 1)); }
    // The debug block on the page as a page load puts it there, or off it.
    void debugBlock(bool shown)
    {
        vcl::setVisible(w.Group_Debug, shown);
        vcl::setHeight(w.Group_Debug, shown ? vcl::tag(w.Group_Debug) : 40);
    }
    QStringList lines() const
    {
        const QString text = w.List_Event->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    pvsim::Simulator sim;
    testsupport::SimFakeClock clk{sim};
    ScopedClock scopedClock{clk};
    int dev = -1;
    QString pty;
    int wifiPort = 0;
    QTemporaryDir home;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    TForm_Main w;
};

// Each exchange adds its two lines, with the bytes the inverter heard and
// answered, while the debug block is on the page; none once it is off.
TEST_F(EventLog, FramesAreLoggedWhileTheDebugBlockIsOnThePage)
{
    openSerial();
    debugBlock(true);
    const int since = sim.journalSize();
    for (uint32_t reg : {33597u, 33552u})
        ASSERT_EQ(w.ModbusLink.Request(reg, 2, 3), 0u);
    ASSERT_TRUE(w.ModbusLink.Accepted(3));
    QStringList expected;
    for (const pvsim::JournalEntry &e : sim.journalSince(since)) {
        if (e.kind == pvsim::JournalEntry::Received)
            expected << frameLine("Tx:", e.bytes);
        else if (e.kind == pvsim::JournalEntry::Sent)
            expected << frameLine("Rx:", e.bytes);
    }
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(lines(), expected);

    debugBlock(false);
    ASSERT_EQ(w.ModbusLink.Request(33597, 2, 3), 0u);
    ASSERT_TRUE(w.ModbusLink.Accepted(3));
    EXPECT_EQ(lines(), expected) << "no frame log while the block is off the page";
}

// A refused write, and a Wi-Fi access point that goes away, are said
// in the event log although the debug block is off the page.
TEST_F(EventLog, FailuresAreLoggedWhileTheDebugBlockIsOffThePage)
{
    debugBlock(false);
    openSerial();
    pvsim::Fault refuse(pvsim::FaultKind::Exception);
    refuse.function = 6;
    refuse.count = 1;
    sim.addFault(refuse);
    w.ModbusLink.CmdCode = 6; // a user's write
    ReportWriteResult(&w, 33552, 2500, 6, w.ModbusLink.Request(33552, 2500, 6));
    w.ModbusLink.CmdCode = 0;
    EXPECT_EQ(lines(), QStringList{"ID 1: write HR 33552 := 2500 failed (refused, exception 04)"});
    w.ModbusLink.Comm.Close();

    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    ScopedEnv port("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    Modbus &link = w.ModbusLink;
    link.ConnMode = Modbus::ModeWifi;
    link.SlaveId = 255;
    link.WifiIp = QStringLiteral("127.0.0.1");
    // The first exchange also connects; on a loaded machine it may take a try more.
    bool connected = false;
    for (int i = 0; i < 3 && !connected; ++i) {
        ASSERT_EQ(link.Request(33597, 1, 3), 0u);
        connected = link.Accepted(3);
    }
    ASSERT_TRUE(connected);
    // The access point drops the connection and is out of reach after it.
    pvsim::Fault drop(pvsim::FaultKind::DropConnection);
    drop.endpoint = pvsim::Endpoint::Wifi;
    sim.addFault(drop);
    ScopedEnv gone("PVCONSOLE_WIFI_PORT", QString::number(closedPort()));
    for (int i = 0; i < 5 && !lines().contains(QStringLiteral("Error - Send")); ++i)
        ASSERT_EQ(link.Request(33597, 1, 3), 0u);
    EXPECT_TRUE(lines().contains(QStringLiteral("Error - Send"))) << qPrintable(lines().join(" | "));
    EXPECT_TRUE(lines().contains(QStringLiteral("Try to connect IP:127.0.0.1"))) << qPrintable(lines().join(" | "));
}

// However long the console runs, the view holds at most 5,001 lines.
TEST_F(EventLog, ALongRunNeverHoldsMoreThan5001Lines)
{
    int most = 0;
    for (int i = 0; i < 12000; ++i) {
        w.logLine(LinkLog::Event, QStringLiteral("line %1").arg(i));
        most = std::max(most, LogView(w.List_Event).lineCount());
    }
    EXPECT_EQ(most, 5001);
    EXPECT_EQ(LogView(w.List_Event).lineCount(), 12000 - 2 * 5001);
    EXPECT_EQ(lines().last(), "line 11999");
}

// "Print" lists the caption of every label in the order the window
// describes them, also after a page has taken blocks onto its scroll box.
TEST_F(EventLog, PrintListsEveryLabelCaptionInComponentOrder)
{
    w.Group_Version->setParent(w.Scroll_Page2->surface());
    w.Group_Debug->setParent(w.Scroll_Page3->surface());
    vcl::setCaption(w.Label_KorvoSN, QStringLiteral("T20K3P2311B004"));
    QStringList expected;
    for (QWidget *c : w.uiForm().widgets())
        if (const auto *label = qobject_cast<const QLabel *>(c))
            expected << label->text();
    ASSERT_GT(expected.size(), 1000);
    w.Btn_PrintLabel->click();
    EXPECT_EQ(w.List_Event->toPlainText(), expected.join(u'\n'));
}

// A command that no block performs: one line in the event log and the
// status bar, its label back to the colour the last read gave it, and
// nothing on the wire.
TEST_F(EventLog, ACommandWithoutABlockIsReportedAndNothingIsSent)
{
    openSerial();
    vcl::setFontColor(w.Label_InvProtocol, vcl::clGreen);
    w.ModbusLink.SetPendingCode(9876);
    w.MarkPendingLabel(w.Label_InvProtocol);
    ASSERT_EQ(vcl::fontColor(w.Label_InvProtocol), vcl::clRed);
    const int since = sim.journalSize();
    EXPECT_EQ(TForm_Main::ExecuteCommand(&w), 0);
    EXPECT_EQ(lines(), QStringList{"Command 9876 is not available"});
    EXPECT_EQ(w.StatusBar->panelText(10), "Command 9876 is not available");
    EXPECT_EQ(vcl::fontColor(w.Label_InvProtocol), vcl::clGreen);
    EXPECT_EQ(w.ModbusLink.CmdCode, 0u);
    EXPECT_TRUE(sim.journalSince(since).isEmpty()) << "nothing was sent";
    EXPECT_TRUE(dialogs.shown().empty());
}

} // namespace
