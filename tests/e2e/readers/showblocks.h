#pragma once
// Test tooling, not shipped: puts blocks "on the page" the way a page layout
// does (the others hidden and collapsed), and sets the scale factors the
// window starts with, for tests that use a window that was never shown.

#include "app/mainwindow.h"
#include "forms/vcl.h"
#include "forms/widgets.h"

#include <initializer_list>

namespace readertest {

inline void ShowOnlyBlocks(pv::TForm_Main &w, std::initializer_list<pv::VclPanel *> blocks)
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

inline void SetStartScales(pv::TForm_Main &w)
{
    w.PowerScale = 1;
    w.IdcScale = 100;
    w.IacScale = 100;
    w.VoltageScale = 10;
    w.EnergyScale = 10;
    w.EnergyLogScale = 0;
}

} // namespace readertest
