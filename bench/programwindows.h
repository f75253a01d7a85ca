#pragma once
// The main window with the three dialogs it owns, reachable through the
// globals the program sets in its main(), for the life of a scope.

#include "app/formmessage.h"
#include "app/formplc.h"
#include "app/formwait.h"
#include "app/mainwindow.h"

namespace benchkit {

class ProgramWindows {
public:
    explicit ProgramWindows(pv::TForm_Main &w)
    {
        pv::Form_Main = &w;
        pv::Form_Message = new pv::TForm_Message(&w);
        pv::Form_wait = new pv::TForm_wait(&w);
        pv::Form_PLC = new pv::TForm_PLC(&w);
    }
    ~ProgramWindows()
    {
        pv::Form_Message = nullptr;
        pv::Form_wait = nullptr;
        pv::Form_PLC = nullptr;
        pv::Form_Main = nullptr;
    }
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;
};

} // namespace benchkit
