#pragma once
#include <QtGlobal>

class QWidget;

// Layout-edit mode's one drag record: where the press on a title label was
// (0, 0: no drag), and where the mouse last rested on the free area of
// pages 1 to 4. Positions are those of the page surface, so a scrolled page
// places a block where the mouse was; the page save scrolls back to 0
// first, so the layout files hold the same numbers.
namespace pv {

class TForm_Main;

struct BlockDrag {
    qint32 OriginX = 0;
    qint32 OriginY = 0;
    qint32 LastMouseX = 0;
    qint32 LastMouseY = 0;

    void Begin(int x, int y);
    // Moves the block by the mouse's travel since the press (x, y in the
    // title label's coordinates); an axis whose step would leave the
    // current page's box is not moved for this step.
    void Move(const TForm_Main &window, QWidget *block, int x, int y);
    // Off its page: 40 high, hidden, parent and position kept.
    void Hide(QWidget *block);
    // On the current page at its full height, at the last recorded point.
    void Show(TForm_Main &window, QWidget *block, int height);
};

} // namespace pv
