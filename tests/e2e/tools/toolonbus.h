#pragma once
// A tool of the window run on the simulated bus: a program folder of its
// own, the simulator, the run's clock (one that records the waits against
// that simulator's journal), scripted dialogs, a shell that only records,
// the busy form and the window, and the tear-down they all need.

#include "unit/app/programfolder.h"

#include "app/formwait.h"
#include "app/mainwindow.h"
#include "lib/simulator.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"
#include "platform/shell.h"

#include <QString>

#include <gtest/gtest.h>

template <class RunClock>
class ToolOnBus : public ::testing::Test {
public: // case tables act on the fixture
    void TearDown() override
    {
        pv::Form_wait = nullptr;
        w.ModbusLink.Comm.Close();
        sim.stop();
    }

    ProgramFolder home;
    pvsim::Simulator sim;
    RunClock clk{sim};
    pv::ScopedClock scopedClock{clk};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    pv::RecordingShell shellCalls;
    pv::ScopedShell scopedShell{shellCalls};
    pv::TForm_wait busy;
    pv::TForm_Main w;
    QString pty;
};
