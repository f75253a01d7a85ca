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
// to it at 9600 baud.
class BlockPeer : public ::testing::TestWithParam<Slave> {
protected:
    void TearDown() override
    {
        w.ModbusLink.Comm.Close();
        sim.stop();
    }
    // The simulator holds dataFile's device; false (with a failure) when the
    // slave did not start. skipped: the peer's tools are missing.
    bool startSlave(const char *dataFile, std::span<const Preset> presets, bool *skipped)
    {
        *skipped = false;
        QString bus;
        if (GetParam() == Slave::Pymodbus) {
            if (!pymodbuspeer::HaveTools()) {
                *skipped = true;
                return false;
            }
            EXPECT_TRUE(pair.start());
            if (!peer.start({QStringLiteral("rtu"), pair.theirs(), QStringLiteral("1")})) {
                ADD_FAILURE() << qPrintable(peer.errors());
                return false;
            }
            for (const Preset &p : presets)
                if (!peer.set(p.space, p.reg, p.values)) {
                    ADD_FAILURE() << "preset " << p.reg;
                    return false;
                }
            bus = pair.ours();
        } else {
            sim.addDevice(SimDevice(QString::fromLatin1(dataFile), 1, 9600));
            for (const Preset &p : presets) {
                const pvsim::Space space = QLatin1String(p.space) == QLatin1String("hr")   ? pvsim::Space::Holding
                                           : QLatin1String(p.space) == QLatin1String("ir") ? pvsim::Space::Input
                                                                                           : pvsim::Space::Coil;
                for (size_t k = 0; k < p.values.size(); ++k)
                    sim.setValue(0, space, p.reg + int(k), quint16(p.values[k]));
            }
            QString error;
            bus = readertest::StartBus(sim, &error);
            if (bus.isEmpty()) {
                ADD_FAILURE() << qPrintable(error);
                return false;
            }
        }
        const bool open = readertest::OpenOnBus(w, bus, 1, 1);
        EXPECT_TRUE(open);
        return open;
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

    pymodbuspeer::PtyPair pair;
    pymodbuspeer::Peer peer;
    pvsim::Simulator sim;
    Console console;
    TForm_Main &w = console.w;
    ScriptedDialogs &dialogs = console.dialogs;
};

} // namespace blockpeer
