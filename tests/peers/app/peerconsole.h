#pragma once
// Test tooling, not shipped: the window with its clock, program folder and
// dialogs, for a test against a peer on the serial bus.

#include "unit/app/programfolder.h"
#include "unit/link/linktestkit.h"

#include "app/mainwindow.h"
#include "link/rs232.h"
#include "platform/clock.h"
#include "platform/scripteddialogs.h"

namespace peertest {

struct Console {
    linktest::HybridClock clk{pv::Tcomm::kPollMs};
    pv::ScopedClock scopedClock{clk};
    ProgramFolder folder;
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs scopedDialogs{dialogs};
    pv::TForm_Main w;
};

} // namespace peertest
