#include "platform/platform_heap.h"

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plyra::platform {

namespace {

// Calls of GiveBackFreeHeapIfAsked still to pass before it acts; 0: none asked.
std::atomic<int> g_calls_left{0};

}  // namespace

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
