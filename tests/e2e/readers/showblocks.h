#pragma once
// Test tooling, not shipped: puts blocks "on the page" the way a page layout
// does (the others hidden and collapsed), and sets the scale factors the
// window starts with, for tests that use a window that was never shown.

#include "support/useractions.h"

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"
#include "lib/simulator.h"

#include <QComboBox>

#include <initializer_list>

namespace readertest {

template <class Blocks>
void ShowOnlyBlockRange(pv::TForm_Main &w, const Blocks &blocks)
{
    for (pv::VclPanel *p : w.findChildren<pv::VclPanel *>()) {
        if (p->window() == &w && pv::vcl::tag(p) != 0) {
            pv::vcl::setVisible(p, false);
            pv::vcl::setHeight(p, 40);
        }
    }
    for (pv::VclPanel *b : blocks) {
        pv::vcl::setVisible(b, true);
        pv::vcl::setHeight(b, pv::vcl::tag(b));
    }
}

inline void ShowOnlyBlocks(pv::TForm_Main &w, std::initializer_list<pv::VclPanel *> blocks)
{
    ShowOnlyBlockRange(w, blocks);
}

// Chooses a profile in the profile box as the user does; false when the
// box does not offer it.
inline bool ChooseProfile(pv::TForm_Main &w, const QString &name)
{
    const int profile = w.Combo_SelectMode->findText(name);
    if (profile < 0)
        return false;
    usertest::Choose(w.Combo_SelectMode, profile);
    return true;
}

inline void SetStartScales(pv::TForm_Main &w)
{
    w.PowerScale = 1;
    w.IdcScale = 100;
    w.IacScale = 100;
    w.VoltageScale = 10;
    w.EnergyScale = 10;
    w.EnergyLogScale = 0;
}

// Opens the simulator's bus on a pseudo-terminal with a 1 ms answer delay
// and starts it; the terminal's path, empty (error says why) on failure.
inline QString StartBus(pvsim::Simulator &sim, QString *error)
{
    const QString pty = sim.openPty(QString(), error);
    if (pty.isEmpty())
        return pty;
    sim.setResponseLatencyUs(1000);
    sim.start();
    return pty;
}

// The window's link on the simulator's bus over RS-485, with the window's
// start scales, addressing one inverter at one baud index.
inline bool OpenOnBus(pv::TForm_Main &w, const QString &pty, quint8 slaveId, int baudIndex)
{
    SetStartScales(w);
    pv::Modbus &link = w.ModbusLink;
    if (link.OpenCom(pty) != 0)
        return false;
    link.ConnMode = pv::Modbus::ModeSerial;
    link.NoConCount = 0;
    link.SlaveId = slaveId;
    link.SetBaud(baudIndex);
    return true;
}

// One pass of the window's readers as the cycle makes it: 0, or 1 when a
// reader ended it.
inline int RunPass(pv::TForm_Main &w)
{
    for (const pv::TForm_Main::PollReader &r : w.PollReaders)
        if (r(w.ModbusLink, 0) != 0)
            return 1;
    return 0;
}

} // namespace readertest
