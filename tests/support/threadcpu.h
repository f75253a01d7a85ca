#pragma once
#include <ctime>

namespace testsupport {

// CPU time of the calling thread, in milliseconds: what a wait that should
// sleep in the kernel must not spend.
inline double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace testsupport
