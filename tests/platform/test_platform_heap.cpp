// The free heap given back: under the allocator settings the program runs
// with (every block from the heap, a large top kept), freed blocks below a
// live one stay resident until the give-back, which returns them once more
// is free than the program holds; within that bound nothing is given.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform_heap.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_system.h"

using namespace plyra::platform;

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

uint64_t Resident() {
    ResidentMemory m;
    EXPECT_TRUE(QueryResidentMemory(&m));
    return m.current_bytes;
}

// The program's own settings, as its restart gives them to the allocator.
void ProgramAllocatorSettings() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The give-back puts the threshold back from the environment.
    setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=268435456", 1);
}

char* Touched(size_t bytes) {
    char* p = static_cast<char*>(std::malloc(bytes));
    if (p != nullptr) std::memset(p, 1, bytes);
    // The block escapes: a block written and freed unseen may be left out
    // by the compiler altogether.
    asm volatile("" : : "r"(p) : "memory");
    return p;
}

}  // namespace

// First: the free heap the other cases leave (given back, but still the
// allocator's free blocks) would count against the bound.
TEST(PlatformHeap, FreeHeapWithinTheBoundIsKept) {
    ProgramAllocatorSettings();
    // 160 MiB in use and 48 MiB freed below a live block: less free than
    // in use, so the free blocks stay for the next work.
    char* live = Touched(160 * kMiB);
    char* freed = Touched(48 * kMiB);
    char* keep = Touched(64);
    std::free(freed);
    const uint64_t held = Resident();
    const HeapGiveBack r = GiveBackFreeHeap();
    EXPECT_FALSE(r.given);
    EXPECT_GE(Resident() + 8 * kMiB, held);
    std::free(keep);
    std::free(live);
}

TEST(PlatformHeap, FreedBlocksBelowALiveOneAreGivenBackToTheBound) {
    ProgramAllocatorSettings();
    GiveBackFreeHeap();
    const uint64_t base = Resident();
    // Big blocks on this thread, many small ones on a worker's arena, then
    // one live block after them all: nothing freed below it is at a top.
    std::vector<char*> big;
    for (int i = 0; i < 6; ++i) big.push_back(Touched(64 * kMiB));
    std::vector<char*> small(40, nullptr);
    char* workerKeep = nullptr;
    std::thread([&] {
        for (char*& p : small) p = Touched(kMiB);
        workerKeep = Touched(64);
        for (char* p : small) std::free(p);
    }).join();
    char* keep = Touched(64);
    for (char* p : big) std::free(p);
    const uint64_t held = Resident();
    EXPECT_GT(held, base + 300 * kMiB) << "the settings should keep the freed blocks resident";

    const HeapFigures before = QueryHeap();
    EXPECT_GE(before.free_bytes, 384 * kMiB);
    const HeapGiveBack r = GiveBackFreeHeap();
    EXPECT_TRUE(r.given);
    EXPECT_GE(r.free_bytes, 384 * kMiB);
    const uint64_t after = Resident();
    // What stays resident above the start is at most the bound (the bytes
    // in use, at least the floor), and far below what was held.
    EXPECT_LE(after, base + HeldFreeHeapBound(QueryHeap())) << "held " << held / kMiB << " MiB";
    EXPECT_LT(after + 300 * kMiB, held);
    // The blocks are the allocator's still: taken again, they serve.
    char* again = Touched(64 * kMiB);
    ASSERT_NE(again, nullptr);
    std::free(again);
    std::free(keep);
    std::free(workerKeep);
}

TEST(PlatformHeap, AnAskedGiveBackRunsTwoSettlePointsLater) {
    ProgramAllocatorSettings();
    EXPECT_FALSE(FreeHeapGiveBackAsked());
    EXPECT_FALSE(GiveBackFreeHeapIfAsked());
    AskToGiveBackFreeHeap();
    EXPECT_TRUE(FreeHeapGiveBackAsked());
    char* big = Touched(200 * kMiB);
    char* keep = Touched(64);
    std::free(big);
    EXPECT_FALSE(GiveBackFreeHeapIfAsked());  // the views still let go of theirs
    EXPECT_TRUE(FreeHeapGiveBackAsked());
    EXPECT_TRUE(GiveBackFreeHeapIfAsked());
    EXPECT_FALSE(FreeHeapGiveBackAsked());
    EXPECT_FALSE(GiveBackFreeHeapIfAsked());
    std::free(keep);
}

TEST(PlatformHeap, AGiveBackAboveAFixedKeepIgnoresWhatIsInUse) {
    ProgramAllocatorSettings();
    GiveBackFreeHeap();
    // 160 MiB in use and 96 MiB freed below a live block: less free than in
    // use, which the bound after a job keeps, but more than a fixed keep.
    char* live = Touched(160 * kMiB);
    char* freed = Touched(96 * kMiB);
    char* keep = Touched(64);
    std::free(freed);
    const uint64_t free = QueryHeap().free_bytes;
    ASSERT_GE(free, 96 * kMiB);
    struct Case {
        uint64_t keepBytes;
        bool given;
    };
    const Case cases[] = {{free + 64 * kMiB, false}, {free, false}, {32 * kMiB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepBytes / kMiB);
        const uint64_t held = Resident();
        const HeapGiveBack r = GiveBackFreeHeapAbove(c.keepBytes);
        EXPECT_EQ(r.given, c.given);
        if (c.given) {
            EXPECT_LT(Resident() + 80 * kMiB, held);
        } else {
            EXPECT_GE(Resident() + 8 * kMiB, held);
        }
    }
    std::free(keep);
    std::free(live);
}

// A block taken after the team warmed the heap (WarmHeapWithTeam, as the
// shell does for the UI thread's next tables) is written without a page
// fault on its thread; taken from a heap given back, every page of it
// faults there.
TEST(PlatformHeap, ABlockFromWarmedHeapFaultsNothingOnItsThread) {
    ProgramAllocatorSettings();
    auto faults = [] {
        struct rusage u {};
        EXPECT_EQ(getrusage(RUSAGE_THREAD, &u), 0);
        return uint64_t(u.ru_minflt);
    };
    constexpr size_t kBlock = 40 * kMiB;
    constexpr uint64_t kPages = kBlock / 4096;
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm);
        malloc_trim(0);
        if (warm) WarmHeapWithTeam(64 * kMiB);
        const uint64_t before = faults();
        char* block = Touched(kBlock);
        const uint64_t taken = faults() - before;
        ASSERT_NE(block, nullptr);
        std::free(block);
        if (warm) {
            EXPECT_LT(taken, kPages / 16);
        } else {
            EXPECT_GT(taken, kPages / 2);
        }
    }
    malloc_trim(0);
}

// A warming beside the calling thread (WarmHeapBeside, as the shell does
// between two frames) takes its blocks there but leaves their pages to its
// own thread: the caller faults only the blocks' marks; once the warming has
// given its blocks back, a block from the heap faults nothing on its thread.
TEST(PlatformHeap, AWarmingBesideWritesItsPagesOffTheCallingThread) {
    ProgramAllocatorSettings();
    auto faults = [] {
        struct rusage u {};
        EXPECT_EQ(getrusage(RUSAGE_THREAD, &u), 0);
        return uint64_t(u.ru_minflt);
    };
    constexpr size_t kRoom = 64 * kMiB;
    constexpr size_t kBlock = 40 * kMiB;
    constexpr uint64_t kPages = kBlock / 4096;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        WaitHeapWarmedBeside();
        malloc_trim(0);
        const uint64_t before = faults();
        ASSERT_TRUE(WarmHeapBeside(kRoom));
        EXPECT_LT(faults() - before, kRoom / 4096 / 64);
        WaitHeapWarmedBeside();
        const uint64_t taken0 = faults();
        char* block = Touched(kBlock);
        const uint64_t taken = faults() - taken0;
        ASSERT_NE(block, nullptr);
        std::free(block);
        EXPECT_LT(taken, kPages / 16);
    }
    malloc_trim(0);
}
