// The top of the program's second heap is given back too: the trim returns
// the free blocks inside every heap and the main heap's top, but a thread
// heap's top shrinks only when one of its own blocks is freed above the
// trim threshold, which the program's setting keeps above a whole heap of
// that kind. A process of its own, so that the two heaps are the first two.

#include <gtest/gtest.h>
#include <malloc.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/platform_heap.h"
#include "platform/platform_system.h"

using namespace plyra::platform;

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

uint64_t Resident() {
    ResidentMemory m;
    EXPECT_TRUE(QueryResidentMemory(&m));
    return m.current_bytes;
}

}  // namespace

TEST(PlatformHeapTops, TheSecondHeapsTopIsGivenBack) {
    // The program's settings: two heaps, every block from them, a top of
    // 256 MiB kept.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The environment the restart leaves, from which the give-back takes
    // the threshold it puts back.
    setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=268435456", 1);
    (void)GiveBackFreeHeapAbove(0);
    const uint64_t base = Resident();
    // A worker's block from the second heap, written and freed: it joins
    // that heap's top, which stays resident.
    std::thread([] {
        char* p = static_cast<char*>(std::malloc(40 * kMiB));
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, 40 * kMiB);
        asm volatile("" : : "r"(p) : "memory");
        std::free(p);
    }).join();
    const uint64_t held = Resident();
    ASSERT_GT(held, base + 32 * kMiB) << "the freed block should stay resident at the heap's top";
    const HeapGiveBack r = GiveBackFreeHeapAbove(0);
    EXPECT_TRUE(r.given);
    EXPECT_LT(Resident() + 32 * kMiB, held) << "held " << held / kMiB << " MiB, base " << base / kMiB;
}

// The give-back's team is the calling thread's whole one: a narrower team
// would end the threads it leaves out, and the next full team would make
// them again (on the UI thread, with memory nearly gone, one that cannot be
// made ends the process).
TEST(PlatformHeapTops, AGiveBackMakesNoThreadForTheCallersNextTeam) {
    std::thread([] {
        omp_set_num_threads(12);
        const auto fullTeam = [] {
#pragma omp parallel num_threads(12)
            {
                [[maybe_unused]] volatile int member = omp_get_thread_num();
            }
        };
        const auto ids = [] {
            std::set<std::string> out;
            for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(e.path().filename());
            return out;
        };
        fullTeam();
        const std::set<std::string> before = ids();
        for (int round = 0; round < 3; ++round) {
            void* p = std::malloc(40 * kMiB);
            ASSERT_NE(p, nullptr);
            std::memset(p, 1, 40 * kMiB);
            asm volatile("" : : "r"(p) : "memory");
            std::free(p);
            EXPECT_TRUE(GiveBackFreeHeapAbove(0).given) << round;
            fullTeam();
        }
        size_t made = 0;
        for (const std::string& id : ids()) made += before.count(id) == 0;
        EXPECT_EQ(made, 0u);
    }).join();
}
