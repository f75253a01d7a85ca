#pragma once
// Test tooling, not shipped: the window's own communication cycle over a
// chosen list of readers, with a hook before and one after them in every
// pass, for end-to-end tests that act as a user between passes.

#include "app/mainwindow.h"

#include <functional>
#include <initializer_list>
#include <vector>

namespace cycletest {

using Reader = int (*)(pv::TForm_Main &, pv::Modbus &, quint8);

// Runs passes: atStart(pass) before the readers, atEnd(pass) after them
// (where a user's action lands before its command runs); the cycle ends
// after the pass in which atEnd returns false.
inline void RunPasses(pv::TForm_Main &w, const std::vector<Reader> &readers,
                      const std::function<void(int)> &atStart, const std::function<bool(int)> &atEnd)
{
    w.CloseRequested = 0;
    w.PollReaders.clear();
    w.PollReaders.push_back([&](pv::Modbus &, quint8 stop) {
        if (stop == 0)
            atStart(pv::PollRoundCounter);
        return int(stop);
    });
    for (Reader reader : readers)
        w.PollReaders.push_back([&w, reader](pv::Modbus &link, quint8 stop) { return reader(w, link, stop); });
    w.PollReaders.push_back([&](pv::Modbus &, quint8 stop) {
        if (stop == 0 && !atEnd(pv::PollRoundCounter))
            w.ClosePortClick();
        return int(stop);
    });
    w.CommLoop();
}

inline void RunPasses(pv::TForm_Main &w, std::initializer_list<Reader> readers,
                      const std::function<void(int)> &atStart, const std::function<bool(int)> &atEnd)
{
    RunPasses(w, std::vector<Reader>(readers), atStart, atEnd);
}

} // namespace cycletest
