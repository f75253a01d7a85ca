#pragma once
// What a start-up test starts the window in: a program folder of its own,
// the installation, a computer that answers from the fake, and dialogs
// that answer by script.

#include "programfolder.h"

#include "platform/host.h"
#include "platform/installsettings.h"
#include "platform/scripteddialogs.h"

struct StartupWorld {
    ProgramFolder home;
    pv::ScopedInstallSettings install{pv::InstallSettings{}};
    pv::FakeHost fakeHost;
    pv::ScopedHost hostScope{fakeHost};
    pv::ScriptedDialogs dialogs;
    pv::ScopedDialogs dialogScope{dialogs};
};
