#include "platform/startupheap.h"

#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

namespace {

// The flags of the heap's mappings, one line each ("hg": huge pages asked
// for). Advice on part of the heap splits it into mappings of its own.
QList<QByteArray> heapFlags()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> flags;
    bool inHeap = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's own line starts with its address range (lower-case
        // hex); its fields ("Rss:", "VmFlags:") follow it.
        const bool mapping =
            !line.isEmpty() && ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
        if (mapping)
            inHeap = line.trimmed().endsWith("[heap]");
        else if (inHeap && line.startsWith("VmFlags:"))
            flags << line.mid(8) + ' ';
    }
    return flags;
}

bool asksForHugePages(const QList<QByteArray> &flags)
{
    for (const QByteArray &f : flags)
        if (f.contains(" hg "))
            return true;
    return false;
}

bool hugePagesOnRequest()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return f.open(QIODevice::ReadOnly) && !f.readAll().contains("[never]");
}

// gcc says it by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define PV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PV_UNDER_ASAN 1
#endif
#endif

TEST(StartupHeap, TheHeapTakesItsStepAndAsksForHugePagesThenAllocatesAsBefore)
{
#if defined(PV_UNDER_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator does not grow the program break";
#endif
    if (!hugePagesOnRequest())
        GTEST_SKIP() << "this kernel offers no huge pages";
    // Little left on top, as at a program's start.
    malloc_trim(0);
    const char *before = static_cast<char *>(sbrk(0));
    {
        const pv::StartupHeap heap;
        const char *after = static_cast<char *>(sbrk(0));
        // The whole step at once (a probe left out by the compiler takes none).
        EXPECT_GE(after - before, 64 << 20);
        const QList<QByteArray> flags = heapFlags();
        EXPECT_TRUE(asksForHugePages(flags)) << flags.join('|').constData();
        // Blocks come and go as ever.
        for (int i = 0; i < 1000; ++i) {
            char *p = static_cast<char *>(std::malloc(300));
            ASSERT_NE(p, nullptr);
            std::memset(p, 1, 300);
            std::free(p);
        }
    }
    // Afterwards the allocator trims the heap again.
    malloc_trim(0);
    EXPECT_LT(static_cast<char *>(sbrk(0)) - before, 64 << 20);
}

} // namespace
