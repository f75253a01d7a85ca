// A reader over the socket transports whose handling of a reply and whose
// painting are slow: the pause after each exchange runs from the reply's
// arrival and the reply is handled and painted within it, so the time from
// a reply to the next request stays the pause, as the simulator's journal
// shows; the last exchange's pause is kept before the reader returns.
// While the window's cycle runs on a bus, its paints are paced: a few a
// second, however many exchanges change its values, and a text that has
// stood for a second is on screen.

#include "support/simclock.h"
#include "support/simdevice.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/pacing.h"
#include "e2e/readers/showblocks.h"
#include "lib/simulator.h"
#include "readers/readerengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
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

// What is on screen: each label's text when it was last painted, and the
// window's paints, told apart by the quiet between them (the labels of one
// paint follow each other within microseconds, two exchanges lie 30 ms
// apart).
class OnScreen : public QObject {
public:
    OnScreen() { qApp->installEventFilter(this); }
    ~OnScreen() override { qApp->removeEventFilter(this); }
    QHash<const QLabel *, QString> texts;
    int paints = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        if (auto *l = qobject_cast<QLabel *>(o)) {
            texts[l] = l->text();
            if (!m_last.isValid() || m_last.elapsed() > 10)
                ++paints;
            m_last.start();
        }
        return false;
    }

private:
    QElapsedTimer m_last;
};

TEST(PaintPacingSim, WhileTheCycleRunsTheWindowPaintsAFewTimesASecondAndEveryStandingTextIsOnScreen)
{
    pvsim::Simulator sim;
    sim.addDevice(SimDevice("inverter-3p.txt")); // ID 2
    QString error;
    const QString pty = readertest::StartBus(sim, &error);
    ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
    // Real time: the pace rides on the thread's sleeps in the cycle's waits.
    TForm_Main w;
    OnScreen screen;
    w.resize(1600, 1000);
    w.show();
    vcl::setTabVisible(w.TabSheet1, true);
    vcl::setTabIndex(w.PageControl, 0);
    readertest::ShowOnlyBlocks(w, {w.Group_Version, w.Group_GetAC1, w.Group_GetAC2, w.Group_GetAC3,
                                   w.Group_TotalPower, w.Group_GetDC1, w.Group_GetDC2, w.Group_GetVbus, w.Group_ADC});
    ASSERT_TRUE(readertest::OpenOnBus(w, pty, 2, 2));
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();

    const int sent0 = w.ModbusLink.TxCount;
    const int paints0 = screen.paints;
    QElapsedTimer running;
    running.start();
    // After each reader, the texts that changed, and when; at the start of
    // each pass, after a second or more since the last look: every visible
    // label whose text has stood for a second shows that text on screen.
    constexpr qint64 kStoodMs = 4 * PaintPacer::kPaceMs;
    struct Text {
        QString text;
        qint64 sinceMs;
    };
    QHash<const QLabel *, Text> texts;
    const auto follow = [&] {
        const qint64 now = running.elapsed();
        for (QLabel *l : w.findChildren<QLabel *>()) {
            auto it = texts.find(l);
            if (it == texts.end())
                texts.insert(l, {l->text(), now});
            else if (it->text != l->text())
                *it = {l->text(), now};
        }
    };
    qint64 lookedAtMs = -1;
    int looks = 0, checked = 0, passes = 0;
    const std::vector<TForm_Main::PollReader> installed = w.PollReaders;
    w.PollReaders.clear();
    w.PollReaders.push_back([&](Modbus &, quint8 stop) {
        if (stop != 0)
            return 1;
        follow();
        const qint64 now = running.elapsed();
        if (lookedAtMs >= 0 && now - lookedAtMs < kStoodMs)
            return 0;
        if (lookedAtMs >= 0) {
            ++looks;
            for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
                const QLabel *l = it.key();
                if (now - it->sinceMs < kStoodMs || !l->isVisible() || l->visibleRegion().isEmpty())
                    continue;
                ++checked;
                EXPECT_EQ(screen.texts.value(l, QStringLiteral("<never painted>")), it->text)
                    << qPrintable(l->objectName()) << ", its text for " << now - it->sinceMs << " ms";
            }
        }
        lookedAtMs = now;
        if (looks == 3 || ++passes == 10) {
            w.ClosePortClick();
            return 1;
        }
        return 0;
    });
    for (const TForm_Main::PollReader &reader : installed)
        w.PollReaders.push_back([&follow, reader](Modbus &link, quint8 stop) {
            const int rc = reader(link, stop);
            follow();
            return rc;
        });
    w.CommLoop();
    w.PollReaders = installed;
    const qint64 ranMs = running.elapsed();
    const int sent = w.ModbusLink.TxCount - sent0;
    const int paints = screen.paints - paints0;

    EXPECT_EQ(looks, 3);
    EXPECT_GT(checked, 3 * 40);
    // Paced: at most one paint a pace, and a few more for the ends.
    EXPECT_GT(sent, 60);
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, ranMs / PaintPacer::kPaceMs + 5) << sent << " exchanges in " << ranMs << " ms";
    sim.stop();
}

} // namespace
