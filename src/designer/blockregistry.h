#pragma once
#include "forms/ui_main.h"

#include <array>
#include <vector>

// The block panels of the main window, as data that the page-layout reader,
// the writer and the page loader share: each section of a page layout file
// with the block it drives and the block's full height (its Tag), and the
// blocks that no layout file describes.
namespace pv {

class TForm_Main;
class VclPanel;

inline constexpr int kLayoutSectionCount = 188;
inline constexpr int kUnlistedBlockCount = 1;

struct LayoutBlock {
    const char *section;              // as the layout file spells it
    const char *panelName;            // the block's control name
    VclPanel *ui::TForm_Main::*panel; // the block
    int fullHeight;                      // its Tag; "FreqProtect" follows the profile
    // The full height that layout files written before it changed hold (0:
    // it never changed): such a file still places the block, at its height now.
    int earlierFullHeight = 0;
};

struct UnlistedBlock {
    const char *panelName;
    VclPanel *ui::TForm_Main::*panel;
    int fullHeight;
};

extern const std::array<LayoutBlock, kLayoutSectionCount> LayoutSections;
extern const std::array<UnlistedBlock, kUnlistedBlockCount> BlocksWithoutSection;

// The frequency-protection block is taller when its after-grid-fault rows
// are shown (ShowGsFacMode 3).
int FreqProtectFullHeight(int showGsFacMode);
// Gives Group_FreqProtection the full height of the profile's option, as the
// reader and the writer do just before they handle "FreqProtect".
void SetFreqProtectTag(TForm_Main &window);

// Every block: the sections' blocks in table order, then the one without.
std::vector<VclPanel *> AllBlocks(const ui::TForm_Main &form);

} // namespace pv
