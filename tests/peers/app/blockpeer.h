#pragma once
// Test tooling, not shipped: blocks of the window read from a slave that
// nobody here wrote (a pymodbus RTU slave on a socat pseudo-terminal pair)
// or from the simulated inverter, given the same registers, and what they
// show, one line a control.

#include "e2e/readers/showblocks.h"
#include "peers/app/peerconsole.h"
#include "peers/link/pymodbuspeer.h"
#include "support/simdevice.h"

#include "app/mainwindow.h"
#include "lib/simulator.h"
#include "platform/scripteddialogs.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace blockpeer {

using namespace pv;

// Registers as the console counts them.
struct Preset {
    const char *space; // "hr", "ir" or "co"
    int reg;
    std::vector<int> values;
};

// A label's caption, or whether a radio button or check box is checked.
struct Shown {
    const char *control;
    const char *text;
};

// What the window shows of the controls, one line a control.
inline std::string ShownTexts(TForm_Main &w, std::span<const Shown> shown)
{
    QStringList out;
    for (const Shown &s : shown) {
        const QString name = QString::fromLatin1(s.control);
        QString text = QStringLiteral("(missing)");
        if (const auto *label = w.findChild<QLabel *>(name))
            text = label->text();
        else if (const auto *button = w.findChild<QAbstractButton *>(name))
            text = button->isChecked() ? QStringLiteral("checked") : QStringLiteral("unchecked");
        out << name + u' ' + text;
    }
    return out.join(u'\n').toStdString();
}

inline std::string ExpectedTexts(std::span<const Shown> shown)
{
    QStringList out;
    for (const Shown &s : shown)
        out << QString::fromLatin1(s.control) + u' ' + QString::fromUtf8(s.text);
    return out.join(u'\n').toStdString();
}

using peertest::Console;

enum class Slave { Simulator, Pymodbus };

inline const char *SlaveName(Slave s)
{
    return s == Slave::Pymodbus ? "Pymodbus" : "Simulator";
}

// One of the two slaves at ID 1 with the presets, and the window's link open
// to it at 9600 baud. The pymodbus slave is the shared fixture's, started
// (or the test skipped) before the body.
class BlockPeer : public peertest::OnPymodbusSlave, public ::testing::WithParamInterface<Slave> {
protected:
    void SetUp() override
    {
        if (GetParam() == Slave::Pymodbus)
            OnPymodbusSlave::SetUp();
    }
    void TearDown() override
    {
        OnPymodbusSlave::TearDown();
        sim.stop();
    }
    // The presets on the pymodbus slave, or on the simulator holding
    // dataFile's device with the link opened to it; a fatal failure when
    // they could not be set.
    void startSlave(const char *dataFile, std::span<const Preset> presets)
    {
        if (GetParam() == Slave::Pymodbus) {
            for (const Preset &p : presets)
                ASSERT_TRUE(peer.set(p.space, p.reg, p.values)) << "preset " << p.reg;
            return;
        }
        sim.addDevice(SimDevice(QString::fromLatin1(dataFile), 1, 9600));
        for (const Preset &p : presets) {
            const pvsim::Space space = QLatin1String(p.space) == QLatin1String("hr")   ? pvsim::Space::Holding
                                       : QLatin1String(p.space) == QLatin1String("ir") ? pvsim::Space::Input
                                                                                       : pvsim::Space::Coil;
            for (size_t k = 0; k < p.values.size(); ++k)
                sim.setValue(0, space, p.reg + int(k), quint16(p.values[k]));
        }
        QString error;
        const QString bus = readertest::StartBus(sim, &error);
        ASSERT_FALSE(bus.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(w, bus, 1, 1));
    }
    // One pass of the window's readers with only blocks shown: the texts
    // the controls show, a clean link and nothing queued.
    void expectShown(std::initializer_list<VclPanel *> blocks, std::span<const Shown> shown)
    {
        readertest::ShowOnlyBlocks(w, blocks);
        ASSERT_EQ(readertest::RunPass(w), 0);
        EXPECT_EQ(ShownTexts(w, shown), ExpectedTexts(shown));
        EXPECT_EQ(w.ModbusLink.CrcErrCount, 0);
        EXPECT_EQ(w.ModbusLink.NoRxCount, 0);
        EXPECT_EQ(w.ModbusLink.PendingCode(), 0u) << "the controls the readers set queue nothing";
        EXPECT_TRUE(dialogs.texts().isEmpty()) << qPrintable(dialogs.texts().join(u'|'));
    }

    pvsim::Simulator sim;
    ScriptedDialogs &dialogs = console.dialogs;
};

// The simulator holding a device at ID 1, 9600 baud, on the bus and on a
// Modbus TCP port for the peer clients, and the window's link open to it.
class SimForClients : public ::testing::Test {
protected:
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // dataFile's device; a fatal failure when the simulator did not start.
    void startSim(const char *dataFile)
    {
        sim.addDevice(SimDevice(QString::fromLatin1(dataFile), 1, 9600));
        QString error;
        tcpPort = sim.listenModbusTcp(0, &error);
        ASSERT_GT(tcpPort, 0) << qPrintable(error);
        bus = readertest::StartBus(sim, &error);
        ASSERT_FALSE(bus.isEmpty()) << qPrintable(error);
        ASSERT_TRUE(readertest::OpenOnBus(w, bus, 1, 1));
    }

    pvsim::Simulator sim;
    int tcpPort = 0;
    QString bus;
    Console console;
    TForm_Main &w = console.w;
};

} // namespace blockpeer
