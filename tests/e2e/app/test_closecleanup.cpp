// A window close and a SIGTERM with a connection open: the cycle ends and
// the transport's clean-up reaches the simulator before the window goes,
// the bridge's stop write on the bridge, the closed socket on the access
// point and the network logger; nothing is asked after it.

#include "e2e/designer/designerwindow.h"
#include "support/simdevice.h"
#include "support/useractions.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "lib/simulator.h"
#include "link/crc.h"
#include "platform/shell.h"
#include "platform/termsignals.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace pv;
using linktest::ScopedEnv;

namespace {

// Drives the main window over an open connection to one of three simulated endpoints, then ends it
// by a window close or a raised SIGTERM. Each table row names the radio button to press, the
// endpoint whose journal counts and the way of closing. A 20 ms timer reads that journal while the
// opening click runs the cycle, and triggers the close from inside it. Once the window is gone,
// the same journal is searched for the last request and for what came after it.
struct CloseCase {
    const char *name;
    QRadioButton *TForm_Main::*radio;
    pvsim::Endpoint endpoint;
    bool bySignal;
};
void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

const CloseCase kCloses[] = {
    {"BridgeWindowClose", &TForm_Main::Radio_ComBLE, pvsim::Endpoint::Bridge, false},
    {"BridgeSigterm", &TForm_Main::Radio_ComBLE, pvsim::Endpoint::Bridge, true},
    {"WifiWindowClose", &TForm_Main::Radio_ComWifi, pvsim::Endpoint::Wifi, false},
    {"WifiSigterm", &TForm_Main::Radio_ComWifi, pvsim::Endpoint::Wifi, true},
    {"ModbusTcpWindowClose", &TForm_Main::Radio_PLC_SelectIP, pvsim::Endpoint::ModbusTcp, false},
    {"ModbusTcpSigterm", &TForm_Main::Radio_PLC_SelectIP, pvsim::Endpoint::ModbusTcp, true},
};

class CloseCleanup : public designertest::DesignerWindow, public ::testing::WithParamInterface<CloseCase> {
protected:
    // The console's links are closed while the simulator still runs. The check on w covers a test
    // that stopped before it was set.
    void TearDown() override
    {
        if (w) {
            w->ModbusLink.TcpClient.CloseAll();
            w->ModbusLink.Comm.Close();
        }
        sim.stop();
    }

    // Keeps the journal's order, which the test needs to tell what came after the last request.
    QList<pvsim::JournalEntry> onEndpoint(pvsim::Endpoint ep) const
    {
        QList<pvsim::JournalEntry> out;
        for (const pvsim::JournalEntry &e : sim.journal())
            if (e.endpoint == ep)
                out.push_back(e);
        return out;
    }

    pvsim::Simulator sim;
    // Must stand before scopedShell, which takes a reference to it and is destroyed first.
    RecordingShell shellRecord;
    ScopedShell scopedShell{shellRecord};
};

TEST_P(CloseCleanup, TheTransportsCleanUpIsTheLastTheSimulatorHears)
{
    const CloseCase &c = GetParam();
    sim.addDevice(SimDevice("inverter-1p.txt", 1, 9600));
    sim.setLogger(pvsim::LoggerSpec{});
    // Port 0 lets the system pick a free one; the number returned goes into the environment below.
    const int wifiPort = sim.listenWifi(0, 0);
    const int bridgePort = sim.listenBridge(0, 0);
    const int tcpPort = sim.listenModbusTcp(0);
    ASSERT_GT(wifiPort, 0);
    ASSERT_GT(bridgePort, 0);
    ASSERT_GT(tcpPort, 0);
    sim.setBridgeReadyDelayMs(0);
    sim.start();
    ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    ScopedEnv wifi("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    ScopedEnv bridge("PVCONSOLE_BRIDGE_PORT", QString::number(bridgePort));
    ScopedEnv plc("PVCONSOLE_PLC_PORT", QString::number(tcpPort));

    TForm_Main &win = window();
    choose("Monitor");
    win.Edit_PLC_IP1->setText(QStringLiteral("127.0.0.1"));
    usertest::Press(win.*c.radio);
    // Made only for the signal rows, and before the raise: without a handler SIGTERM would end the
    // test process itself.
    std::optional<TermSignalClose> onSignal;
    if (c.bySignal) {
        onSignal.emplace(&win);
        ASSERT_TRUE(onSignal->active());
    }

    // Closed once the cycle polls; after 20 s at the latest.
    QElapsedTimer sinceClose;
    QTimer watch;
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int polls = 0;
        for (const pvsim::JournalEntry &e : onEndpoint(c.endpoint))
            polls += e.kind == pvsim::JournalEntry::Received ? 1 : 0;
        // Seven requests after 3 s keep waiting; the eighth, or 20 s without it, goes on to the
        // close.
        if (polls < 8 && sinceOpen.elapsed() < 20000)
            return;
        // Stopped first, so a close that runs events cannot come back in here and restart
        // sinceClose.
        watch.stop();
        sinceClose.start();
        if (c.bySignal)
            ::raise(SIGTERM);
        else
            win.close();
    });
    watch.start(20);
    win.OpenPortClick();
    // An invalid sinceClose means the cycle returned before any close; the loop is then skipped
    // and the assertion below reports it.
    while (win.isVisible() && sinceClose.isValid() && sinceClose.elapsed() < 5000)
        QTest::qWait(20);
    ASSERT_TRUE(sinceClose.isValid()) << "the cycle ended before the close";
    EXPECT_FALSE(win.isVisible());
    EXPECT_LT(sinceClose.elapsed(), 2000);

    // The console's last word on the endpoint, then nothing more.
    QTest::qWait(200);
    const QList<pvsim::JournalEntry> seen = onEndpoint(c.endpoint);
    // Stays -1 when nothing was asked, which the assertion catches before the value is used as an
    // index.
    qsizetype lastAsked = -1;
    for (qsizetype i = 0; i < seen.size(); ++i)
        if (seen[i].kind == pvsim::JournalEntry::Received)
            lastAsked = i;
    ASSERT_GE(lastAsked, 0);
    if (c.endpoint == pvsim::Endpoint::Bridge) {
        // Slave 255, function 6, address 0x0063 = 99, which is register 100 counted from 1, value
        // 1. The checksum fills the last two bytes.
        uint8_t stop[8] = {0xFF, 0x06, 0x00, 0x63, 0x00, 0x01};
        AppendCrc16(stop, 6);
        EXPECT_EQ(seen[lastAsked].bytes.toHex(' '), QByteArray(reinterpret_cast<char *>(stop), 8).toHex(' '))
            << "the stop write is the last request";
    }
    // Only a note behind the last request counts; a socket closed earlier proves nothing.
    bool closed = false;
    for (qsizetype i = lastAsked + 1; i < seen.size(); ++i)
        closed = closed || (seen[i].kind == pvsim::JournalEntry::Note && seen[i].text == "closed by peer");
    EXPECT_TRUE(closed) << "the socket closed after the last request";
}

// The row's name becomes part of the test's name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Table, CloseCleanup, ::testing::ValuesIn(kCloses),
                         [](const ::testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

} // namespace
