#include "platform/platform_heap.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace plyra::platform {

namespace {

// Calls of GiveBackFreeHeapIfAsked still to pass before it acts; 0: none asked.
std::atomic<int> g_calls_left{0};

}  // namespace

uint64_t MainHeapEnd() {
#if defined(__GLIBC__)
    return uint64_t(reinterpret_cast<uintptr_t>(sbrk(0)));
#else
    return 0;
#endif
}

HeapFigures QueryHeap() {
    HeapFigures f;
#if defined(__GLIBC__)
    const struct mallinfo2 mi = mallinfo2();
    f.free_bytes = mi.fordblks + mi.fsmblks;
    f.in_use_bytes = mi.uordblks + mi.hblkhd;
    f.system_bytes = mi.arena + mi.hblkhd;
#endif
    return f;
}

uint64_t HeldFreeHeapBound(const HeapFigures& figures) {
    return figures.in_use_bytes > kHeldFreeHeapMinBytes ? figures.in_use_bytes : kHeldFreeHeapMinBytes;
}

namespace {

#if defined(__GLIBC__)
// The trim threshold in force: the allocator's setting from the
// environment, else its default.
int TrimThreshold() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const char* key = "glibc.malloc.trim_threshold=";
    const char* at = tunables ? std::strstr(tunables, key) : nullptr;
    if (at == nullptr) return 128 * 1024;
    const long long v = std::atoll(at + std::strlen(key));
    return v > 0 && v <= 0x7fffffffLL ? int(v) : 128 * 1024;
}

// The trim gives back the free blocks inside every heap and the top of
// the main one, not the top of the second heap: that shrinks only when a
// block of its own is freed while its top stands above the trim threshold,
// and the program's threshold lies above a whole heap of that kind. After a
// four-million-triangle job and a 104k-triangle mesh that top held 28 of
// the 85 MB the program held. So the threshold is lowered for a moment and
// each thread of a team (threads draw on both heaps) frees a block of its
// own heap, which takes its top down to the allocator's pad. The team is
// the calling thread's whole one (at least two): a narrower team would end
// the threads it leaves out, and the thread's next full team make them
// again (the UI thread's team keeps its threads, core/base/narrow_team.h).
void GiveBackHeapTops() {
    constexpr size_t kBlock = size_t(256) << 10;  // above the size whose free looks at the top
    (void)mallopt(M_TRIM_THRESHOLD, 0);
    const int team = std::max(2, omp_get_max_threads());
#pragma omp parallel num_threads(team) if (!omp_in_parallel())
    {
        void* p = std::malloc(kBlock);
        if (p != nullptr) static_cast<volatile char*>(p)[0] = 0;
        std::free(p);
    }
    (void)mallopt(M_TRIM_THRESHOLD, TrimThreshold());
}
#endif

// Gives the free pages back when more is free than the bound `keep` gives
// for the figures measured now.
template <typename Keep>
HeapGiveBack GiveBackBeyond(Keep keep) {
    const auto t0 = std::chrono::steady_clock::now();
    HeapGiveBack r;
    const HeapFigures figures = QueryHeap();
    r.free_bytes = figures.free_bytes;
#if defined(__GLIBC__)
    if (r.free_bytes > keep(figures)) {
        GiveBackHeapTops();
        malloc_trim(0);
        r.given = true;
    }
#endif
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace

HeapGiveBack GiveBackFreeHeap() { return GiveBackBeyond(&HeldFreeHeapBound); }

HeapGiveBack GiveBackFreeHeapAbove(uint64_t keepBytes) {
    return GiveBackBeyond([keepBytes](const HeapFigures&) { return keepBytes; });
}

void AskToGiveBackFreeHeap() { g_calls_left.store(2, std::memory_order_relaxed); }

bool FreeHeapGiveBackAsked() { return g_calls_left.load(std::memory_order_relaxed) > 0; }

bool GiveBackFreeHeapIfAsked() {
    int left = g_calls_left.load(std::memory_order_relaxed);
    while (left > 0 && !g_calls_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left != 1) return false;
    return GiveBackFreeHeap().given;
}

}  // namespace plyra::platform
