// A reader over the socket transports whose handling of a reply and whose
// painting are slow: the pause after each exchange runs from the reply's
// arrival and the reply is handled and painted within it, so the time from
// a reply to the next request stays the pause, as the simulator's journal
// shows; the last exchange's pause is kept before the reader returns.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "e2e/readers/showblocks.h"
#include "lib/simulator.h"
#include "readers/readerengine.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

using namespace pv;

namespace {

constexpr int kPaintMs = 50;
constexpr int kHandleMs = 50; // a reply's labels set, as a slow layout of their texts takes

// What a reply paints, at a cost far beyond the inverter's answer time.
class SlowPainting : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { std::this_thread::sleep_for(std::chrono::milliseconds(kPaintMs)); }
};

struct SocketCase {
    const char *name;
    int mode;
    pvsim::Endpoint endpoint;
};

TEST(PaintPacingSim, TheTimeFromAReplyToTheNextRequestIsThePauseHoweverLongThePaintingTakes)
{
    pvsim::Simulator sim;
    const int inverter = sim.addDevice(SimDevice("inverter-1p.txt"));
    const int wifiPort = sim.listenWifi(0, inverter);
    const int tcpPort = sim.listenModbusTcp(0);
    ASSERT_GT(wifiPort, 0);
    ASSERT_GT(tcpPort, 0);
    sim.setResponseLatencyUs(5000);
    sim.start();
    linktest::ScopedEnv hosts("PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1"));
    linktest::ScopedEnv wifi("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
    linktest::ScopedEnv plc("PVCONSOLE_PLC_PORT", QString::number(tcpPort));
    // The console and the simulator on one timeline, the painting's real
    // time counted in it: a busy machine that runs the console's thread late
    // after a pause does not stretch the pause the journal shows.
    testsupport::SimClock clk{sim};
    ScopedClock scopedClock{clk};

    // The window need not be shown: the reader goes by its blocks' flags.
    TForm_Main w;
    readertest::SetStartScales(w);
    readertest::ShowOnlyBlocks(w, {w.Group_Version});
    SlowPainting painting;
    painting.resize(40, 20);
    painting.show();
    QApplication::processEvents();

    using namespace pv::readers;
    ReaderDesc reader = DescribeReader("SlowPaint", &ui::TForm_Main::Group_Version, QStringLiteral("slow paint"));
    for (int i = 0; i < 4; ++i)
        reader.steps.push_back(ReadHR(33552, 12).then([&](Pass &, const Reply &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kHandleMs));
            painting.update();
        }));

    const SocketCase cases[] = {
        {"Wi-Fi", Modbus::ModeWifi, pvsim::Endpoint::Wifi},
        {"Modbus TCP", Modbus::ModeTcp, pvsim::Endpoint::ModbusTcp},
    };
    for (const SocketCase &c : cases) {
        SCOPED_TRACE(c.name);
        Modbus &link = w.ModbusLink;
        link.ConnMode = c.mode;
        link.SlaveId = c.mode == Modbus::ModeWifi ? 255 : 1;
        link.SetPlcIp(QStringLiteral("127.0.0.1"));
        sim.clearJournal();
        ASSERT_EQ(RunReader(reader, w, link, 0), 0);
        ASSERT_TRUE(link.Accepted(3));

        // Each reply's last byte out, then the next request's arrival.
        QList<qint64> repliedUs, requestedUs;
        for (const pvsim::JournalEntry &e : sim.journal()) {
            if (e.endpoint != c.endpoint)
                continue;
            if (e.kind == pvsim::JournalEntry::Received)
                requestedUs << e.timeUs;
            else if (e.kind == pvsim::JournalEntry::Sent)
                repliedUs << e.timeUs;
        }
        ASSERT_EQ(requestedUs.size(), 4);
        ASSERT_EQ(repliedUs.size(), 4);
        for (int i = 1; i < 4; ++i) {
            const double gapMs = (requestedUs[i] - repliedUs[i - 1]) / 1000.0;
            EXPECT_GE(gapMs, Modbus::kAfterExchangeMs - 0.5) << "exchange " << i;
            EXPECT_LT(gapMs, Modbus::kAfterExchangeMs + kPaintMs / 2) << "exchange " << i;
        }
        EXPECT_GE((sim.nowUs() - repliedUs.last()) / 1000.0, Modbus::kAfterExchangeMs - 0.5)
            << "the last exchange's pause";
        link.TcpClient.CloseAll();
    }
    sim.stop();
}

} // namespace
