#pragma once
#include "forms/ui_main.h"

// The blocks that the repair workbook's "RMA Log" sheet copies, in the order
// they are written, with what each reports as the window is built.
namespace pv {

struct PageExportBlock {
    const char *name;                 // the block's control name
    VclPanel *ui::TForm_Main::*panel; // the block
    const char *title;                // column A of its first row ("" none)
    int rows;                         // the rows it reports
    // The next block is written on the same rows (the maximum values beside
    // the times they occurred).
    bool sharesRows;
};

extern const PageExportBlock PageExportBlocks[43];

} // namespace pv
