#include "platform/platform_cpu.h"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace plyra::platform {

uint32_t AffinityProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    // Machines with more processors than a fixed mask holds: ask for a mask
    // large enough for all configured processors.
    const long conf = sysconf(_SC_NPROCESSORS_CONF);
    if (conf > CPU_SETSIZE) {
        cpu_set_t* big = CPU_ALLOC(static_cast<int>(conf));
        if (big) {
            const size_t bytes = CPU_ALLOC_SIZE(static_cast<int>(conf));
            CPU_ZERO_S(bytes, big);
            int n = 0;
            if (sched_getaffinity(0, bytes, big) == 0) n = CPU_COUNT_S(bytes, big);
            CPU_FREE(big);
            if (n > 0) return static_cast<uint32_t>(n);
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1u;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

double ThreadCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void AdviseLargePages(void* ptr, size_t bytes) {
    constexpr uintptr_t kHuge = 2u << 20;
    const uintptr_t b = reinterpret_cast<uintptr_t>(ptr);
    const uintptr_t e = b + bytes;
    const uintptr_t ab = (b + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t ae = e & ~(kHuge - 1);
    if (ae > ab) ::madvise(reinterpret_cast<void*>(ab), ae - ab, MADV_HUGEPAGE);
}

void AdviseSmallPages(void* ptr, size_t bytes) {
    // Whole pages only: a large page can no longer span the range's ends,
    // which split its mapping there.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t b = reinterpret_cast<uintptr_t>(ptr);
    const uintptr_t ab = (b + kPage - 1) & ~(kPage - 1);
    const uintptr_t ae = (b + bytes) & ~(kPage - 1);
    if (ae > ab) ::madvise(reinterpret_cast<void*>(ab), ae - ab, MADV_NOHUGEPAGE);
}

}  // namespace plyra::platform
