#include "platform/startupheap.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pv {

namespace {
constexpr int kStep = 64 << 20;           // more than the window needs
constexpr int kProbe = 1 << 20;           // more than the heap has left at start-up
constexpr int kDefault = 128 << 10;       // the allocator's own pad, trim and mapping thresholds
} // namespace

StartupHeap::StartupHeap()
{
    // Grow by the whole step at once and keep it until the window stands:
    // trimming it back would only fault it in again.
    mallopt(M_TOP_PAD, kStep);
    mallopt(M_TRIM_THRESHOLD, 2 * kStep);
    // The probe must come from the heap, not from a mapping of its own; it
    // makes the heap take the step now, so the step is known.
    mallopt(M_MMAP_THRESHOLD, 2 * kProbe);
    char *const before = static_cast<char *>(sbrk(0));
    void *volatile probe = std::malloc(kProbe); // volatile: an unused block is otherwise left out
    char *const after = static_cast<char *>(sbrk(0));
    std::free(probe);
    mallopt(M_MMAP_THRESHOLD, kDefault);
    // An allocator that does not use the program break (a sanitizer's) has
    // not moved it: nothing to ask.
    if (before == reinterpret_cast<char *>(-1) || after <= before)
        return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(before) & ~(page - 1);
    // Refused where the kernel offers no huge pages; the heap is then backed
    // by small pages as always.
    madvise(reinterpret_cast<void *>(start), std::size_t(reinterpret_cast<std::uintptr_t>(after) - start),
            MADV_HUGEPAGE);
}

StartupHeap::~StartupHeap()
{
    mallopt(M_TOP_PAD, kDefault);
    mallopt(M_TRIM_THRESHOLD, kDefault);
}

} // namespace pv
