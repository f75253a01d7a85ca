#pragma once
// Test tooling, not shipped: the road of a setting against the simulated
// inverter on the serial bus. A control used at the end of a pass, what it
// queued, the writes and waits the inverter saw in the next pass, the label
// red until then and blue with its text after that pass's readers; passes
// without a user action write nothing, and the controls the readers set
// queue nothing.

#include "e2e/readers/showblocks.h"
#include "support/cycle.h"
#include "support/useractions.h"
#include "support/wiretrace.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "lib/datafile.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace roadtest {

using namespace pv;

// A request without its slave ID (always 1 here).
inline QString requestLine(const QByteArray &bytes)
{
    return wiretest::FrameLine(bytes).section(u' ', 1);
}

class Road;

// How the window reaches the simulated inverter.
enum class Transport { Serial, Wifi };

struct Leg {
    const char *name;
    std::function<void(Road &)> act; // at the end of a pass
    quint32 code;                           // what it queued
    QStringList writes;                     // what the next pass sent
    std::function<QWidget *(Road &)> label; // red until read back; null: none
    std::function<QString(Road &)> shown;   // after the next pass
    QString expected;
};

class Road : public ::testing::Test {
public: // the legs' table drives the fixture
    // The device of dataFile (under sim/data) at the given ID and rate on the
    // bus, the window's link open to it (on the bus or on the Wi-Fi link)
    // with only blocks shown; before() runs on the simulator before it
    // starts.
    void open(const char *dataFile, quint8 id, int baudIndex, std::initializer_list<VclPanel *> blocks,
              const std::function<void()> &before = {}, Transport transport = Transport::Serial)
    {
        QString error;
        constexpr int kRates[] = {0, 9600, 19200, 38400, 57600, 115200};
        dev = sim.addDeviceFile(pvsim::defaultDataDir() + u'/' + QLatin1String(dataFile), &error, id,
                                kRates[qBound(1, baudIndex, 5)]);
        ASSERT_GE(dev, 0) << qPrintable(error);
        pty = sim.openPty(QString(), &error);
        ASSERT_FALSE(pty.isEmpty()) << qPrintable(error);
        onWifi = transport == Transport::Wifi;
        if (onWifi) {
            const int wifiPort = sim.listenWifi(0, dev, &error);
            ASSERT_GT(wifiPort, 0) << qPrintable(error);
            wifiPortEnv = std::make_unique<linktest::ScopedEnv>("PVCONSOLE_WIFI_PORT", QString::number(wifiPort));
        }
        sim.setResponseLatencyUs(500);
        if (before)
            before();
        sim.start();
        ASSERT_TRUE(home.isValid());
        w.AppDir = home.path() + u'/';
        w.ModbusLink.PrepareUserCmdLog(w.AppDir);
        w.ModbusLink.NoConCount = 0;
        Modbus &link = w.ModbusLink;
        if (onWifi) {
            // The module answers for the one inverter behind it.
            link.ConnMode = Modbus::ModeWifi;
            link.SlaveId = 255;
        } else {
            ASSERT_EQ(link.OpenCom(pty), 0u);
            link.ConnMode = Modbus::ModeSerial;
            link.SlaveId = id;
            link.InvExist[id] = quint8(baudIndex);
            link.SetBaud(baudIndex);
        }
        readertest::SetStartScales(w);
        readertest::ShowOnlyBlocks(w, blocks);
    }
    void TearDown() override
    {
        w.ModbusLink.TcpClient.CloseAll();
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    // Passes over the fixture's readers until atEnd(pass), called after the
    // readers, returns false.
    void run(const std::function<void(int)> &atStart, const std::function<bool(int)> &atEnd)
    {
        cycletest::RunPasses(w, readers, atStart, atEnd);
    }

    // What the bus heard since mark(): requests (reads only with keepReads)
    // and the waits between them.
    QStringList heardSinceMark(bool keepReads)
    {
        QStringList out;
        wiretest::WalkHeard(
            clk, 0,
            [&](const wiretest::WaitRecordingClock::Wait &wait) {
                if (wait.afterFrames >= heardAtMark && !isLinkWait(wait.ms))
                    out << QStringLiteral("wait %1").arg(wait.ms);
            },
            [&](const pvsim::JournalEntry &e, int frame) {
                if (e.bytes.size() < 6 || frame <= heardAtMark)
                    return;
                const QString line = requestLine(e.bytes);
                if (readerWrites.contains(line) || (onWifi && line.startsWith(kWifiKeepAlive)))
                    return;
                if (keepReads || line.contains(u":="))
                    out << line;
            });
        // Waits around the requests belong to the cycle, not to the command.
        while (!out.isEmpty() && out.first().startsWith("wait"))
            out.removeFirst();
        while (!out.isEmpty() && out.last().startsWith("wait"))
            out.removeLast();
        return out;
    }
    void mark() { heardAtMark = clk.framesSeen(); }
    // The Wi-Fi link's own pause after each exchange, not a command's wait.
    bool isLinkWait(int ms) const { return onWifi && ms == Modbus::kAfterExchangeMs; }
    // The loop writes the module's keep-alive word every pass on Wi-Fi.
    static constexpr const char *kWifiKeepAlive = "HR 60515 :=";

    // A few quiet passes, then one leg a pass: each acts at the end of a
    // pass and is checked against what the next pass wrote and showed.
    void travel(std::span<const Leg> legs);

    // The writes the pass after act (at the end of the first pass) sent.
    QStringList writesAfter(const std::function<void()> &act)
    {
        QStringList writes;
        run([](int) {},
            [&](int pass) {
                if (pass >= 1)
                    writes << heardSinceMark(false);
                if (pass == 0) {
                    mark();
                    act();
                }
                return pass < 1;
            });
        return writes;
    }

    std::vector<cycletest::Reader> readers;
    // Writes the readers make on every pass (page selects), not the user's.
    QStringList readerWrites;
    pvsim::Simulator sim;
    wiretest::WaitRecordingClock clk{sim};
    ScopedClock scopedClock{clk};
    int dev = -1;
    int heardAtMark = 0;
    bool onWifi = false;
    std::unique_ptr<linktest::ScopedEnv> wifiPortEnv;
    QString pty;
    QTemporaryDir home;
    ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    // Before the window: its link takes the Wi-Fi addresses when made.
    linktest::ScopedEnv wifiHosts{"PVCONSOLE_WIFI_HOSTS", QStringLiteral("127.0.0.1:127.0.0.1")};
    TForm_Main w;
};

inline void Road::travel(std::span<const Leg> legs)
{
    constexpr int kQuiet = 2; // passes without a user action first
    const int kLegs = int(legs.size());
    std::vector<quint32> queued(kLegs);
    std::vector<QStringList> sent(kLegs);
    std::vector<quint32> colourBefore(kLegs, 0), colourAfter(kLegs, 0);
    std::vector<QString> shown(kLegs);
    QStringList quietWrites;
    std::vector<quint32> quietPending;

    run(
        [&](int pass) {
            // The command of leg i ran at the end of the last pass.
            const int i = pass - kQuiet - 1;
            if (i >= 0 && i < kLegs) {
                sent[size_t(i)] = heardSinceMark(true);
                if (legs[i].label)
                    colourBefore[size_t(i)] = vcl::fontColor(legs[i].label(*this));
            }
        },
        [&](int pass) {
            const int i = pass - kQuiet - 1;
            if (pass < kQuiet) {
                quietWrites << heardSinceMark(false);
                quietPending.push_back(w.ModbusLink.PendingCode());
            } else if (i >= 0 && i < kLegs) {
                shown[size_t(i)] = legs[i].shown(*this);
                if (legs[i].label)
                    colourAfter[size_t(i)] = vcl::fontColor(legs[i].label(*this));
            }
            const int next = pass - kQuiet;
            if (next >= 0 && next < kLegs) {
                mark();
                legs[next].act(*this);
                queued[size_t(next)] = w.ModbusLink.PendingCode();
            }
            return pass < kQuiet + kLegs;
        });

    EXPECT_EQ(quietWrites, QStringList()) << "passes without a user action write nothing";
    for (quint32 code : quietPending)
        EXPECT_EQ(code, 0u) << "the radios the readers set queue nothing";
    for (int i = 0; i < kLegs; ++i) {
        SCOPED_TRACE(legs[i].name);
        EXPECT_EQ(queued[size_t(i)], legs[i].code);
        EXPECT_EQ(sent[size_t(i)], legs[i].writes);
        if (legs[i].label) {
            EXPECT_EQ(colourBefore[size_t(i)], vcl::clRed);
            EXPECT_EQ(colourAfter[size_t(i)], vcl::clBlue);
        }
        EXPECT_EQ(shown[size_t(i)], legs[i].expected);
    }
    EXPECT_TRUE(dialogs.shown().empty()) << qPrintable(dialogs.texts().join(" | "));
}

inline void choose(QComboBox *c, int index) { usertest::Choose(c, index); }

inline QString checkedOf(QAbstractButton *b)
{
    return b->objectName() + (b->isChecked() ? " checked" : " unchecked");
}

// A press on a radio button that writes one word or coil; after the next
// pass the button and another one (its partner or a radio of the same word)
// show what was read.
inline Leg pressLeg(const char *name, QAbstractButton *pressed, quint32 code, const char *write, QAbstractButton *other,
             bool otherChecked)
{
    return {name, [pressed](Road &) { usertest::Press(pressed); }, code, {QString::fromLatin1(write)}, nullptr,
            [pressed, other](Road &) { return checkedOf(pressed) + ", " + checkedOf(other); },
            pressed->objectName() + " checked, " + other->objectName() + (otherChecked ? " checked" : " unchecked")};
}

// A choice in a combo box whose label is red until the next pass shows it.
inline Leg chooseLeg(const char *name, QComboBox *combo, int index, quint32 code, QStringList writes, QLabel *label,
              const char *shown)
{
    return {name, [combo, index](Road &) { choose(combo, index); }, code, std::move(writes),
            [label](Road &) { return label; }, [label](Road &) { return label->text(); },
            QString::fromUtf8(shown)};
}

} // namespace roadtest
