#pragma once

namespace pv {

// The main window's some 6,000 controls are about 30 MB of small heap
// blocks, each page of them touched for the first time while the window is
// built, and a page fault is dear on a virtual machine. While it lives, the
// heap grows in one large step that the kernel may back with huge pages
// (transparent huge pages, on request), so that building the window costs a
// few dozen page faults instead of thousands. Afterwards the allocator
// grows and trims the heap as it does by default. Make one at the start of
// main(), end it once the window is shown; it changes nothing but how the
// allocator grows and returns the heap.
class StartupHeap {
public:
    StartupHeap();
    ~StartupHeap();
    StartupHeap(const StartupHeap &) = delete;
    StartupHeap &operator=(const StartupHeap &) = delete;
};

} // namespace pv
