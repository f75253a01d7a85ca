#pragma once
#include "designer/optionappliers.h"
#include "forms/ui_main.h"

#include <optional>
#include <span>

class QMenu;

// The layout-edit popup menu as data: one row per item in menu order, the
// separator lines as rows of their own. Choosing an item runs its row:
// the block onto the current page, the option member set, the row's hook,
// then its applier through the one applier table.
namespace pv {

class TForm_Main;
class VclPanel;

// An option member of the window, whichever width it has.
struct OptionMember {
    int TForm_Main::*wide = nullptr;
    quint8 TForm_Main::*byte = nullptr;
    bool set() const { return wide || byte; }
};

struct PopMenuItem {
    const char *path;    // the submenus from the top level, '|' between; "" the top level
    const char *caption; // as stored: "&&" shows one '&'; "-" a separator line
    int tag = 0;         // what Pop_Click looks up; 0 for separators
    VclPanel *ui::TForm_Main::*block = nullptr; // shown on the current page
    OptionMember option{};
    int value = 0; // what the option member takes
    std::optional<OptionApplier> applier{};
    int argument = 0; // what the applier is called with
    // For the rows that set controls themselves; takes the row's value.
    void (*hook)(TForm_Main &window, int value) = nullptr;
};

std::span<const PopMenuItem> PopMenuItems();
// The row of a tag, or nullptr (separators have none).
const PopMenuItem *FindPopMenuItem(int tag);

// Fills the menu from the rows; every item carries its tag as data and runs
// the window's Pop_Click.
void BuildScrollPopMenu(TForm_Main &window, QMenu *menu);

} // namespace pv
