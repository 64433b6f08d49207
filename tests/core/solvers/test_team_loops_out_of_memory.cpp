// The plain OpenMP loops the solvers and seams share (chunks side by side,
// blocks, a parallel loop off the chunk team, the counting sort's buckets,
// lists gathered in chunks) under a memory limit: a team thread whose
// allocation fails may not throw out of the region, and without a catch of
// its own it would wait for memory its own team holds and then end the
// process. Each loop ends instead, and the caller's catch gets
// std::bad_alloc with the job stopped and the memory message; the next
// loop after the memory comes back runs every item once. A child limits
// its own address space and runs loops whose items ask for far more than
// the limit leaves.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/base/chunk_gather.h"
#include "core/mesh/indexed_csr.h"
#include "core/pipeline/memory_guard.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/solvers/team_loop.h"
#include "platform/platform_out_of_memory.h"
#include "tests/support/forked_child.h"
#include "tests/support/own_memory_limit.h"

namespace {

constexpr int kItems = 64;

// Item i's work: the items that run out ask for a gibibyte and touch it.
void Item(int64_t i, bool runsOut, std::vector<int>& wrote) {
    if (!runsOut) {
        wrote[size_t(i)] = 1;
        return;
    }
    std::vector<char> block(size_t(1) << 30);
    block[block.size() / 2] = 1;
    wrote[size_t(i)] = block[block.size() / 2];
}

using Loop = std::function<void(const std::function<void(int64_t)>&)>;

struct Case {
    const char* name;
    Loop loop;  // runs the item function over kItems items
};

// In the child: 0 when the caller's catch got the failure, the code after
// the loop did not run, the job's stop flag was raised, the message is the
// job's, and the same loop with memory back runs every item once.
int LoopUnderTheLimit(const Case& k, bool everyItem) {
    plyra::platform::InstallAllocationFailureHandler();
    vesk_uv::pipeline::MemoryGuard::SkipChecksForTesting(true);
    omp_set_num_threads(4);
    // The team's threads exist before the limit, as the program's do.
#pragma omp parallel num_threads(4)
    {
    }
    std::atomic<bool> stop{false};
    std::optional<vesk_uv::pipeline::MemoryGuard> guard;
    std::vector<int> wrote(kItems, 0);
    bool caught = false, after = false;
    {
        if (plyra::test::LimitOwnMemory(uint64_t(64) << 20) == 0) return 2;
        guard.emplace(vesk_uv::pipeline::MemoryWork::Relax, 1000000, &stop);
        try {
            k.loop([&](int64_t i) { Item(i, everyItem || i == kItems - 1, wrote); });
            after = true;
        } catch (const std::bad_alloc&) {
            guard->MarkShort();
            caught = true;
        }
    }
    const std::string message = guard->Message();
    plyra::platform::RestoreAllocationReserve();
    std::vector<std::atomic<int>> ran(kItems);
    k.loop([&](int64_t i) { ran[size_t(i)].fetch_add(1); });
    bool once = true;
    for (const std::atomic<int>& r : ran) once = once && r.load() == 1;
    std::printf("caught=%d after=%d stop=%d once=%d message=%s\n", int(caught), int(after), int(stop.load()),
                int(once), message.c_str());
    std::fflush(stdout);
    return caught && !after && stop.load() && once && message.rfind("Not enough memory to relax", 0) == 0 ? 0 : 1;
}

}  // namespace

TEST(TeamLoopsOutOfMemory, ALoopWhoseItemsRunOutEndsTheJobWithTheMemoryMessage) {
    const Case cases[] = {
        {"chunks side by side",
         [](const std::function<void(int64_t)>& item) {
             vesk_uv::EachChunk(kItems, [&](size_t c) { item(int64_t(c)); });
         }},
        {"a parallel loop off the chunk team",
         [](const std::function<void(int64_t)>& item) { vesk_uv::ParallelFor(true, kItems, item); }},
        {"fixed blocks",
         [](const std::function<void(int64_t)>& item) {
             vadura_didaru::ForEachSeamBlock(uint64_t(kItems) * vadura_didaru::kSeamBlock,
                                             [&](int64_t b, int64_t, int64_t) { item(b); });
         }},
        {"lists gathered in chunks",
         [](const std::function<void(int64_t)>& item) {
             (void)vesk_uv::GatherChunks<int>(kItems, 1, [&](size_t from, size_t, std::vector<int>& out) {
                 item(int64_t(from));
                 out.push_back(int(from));
             });
         }},
        {"the counting sort's buckets",
         [](const std::function<void(int64_t)>& item) {
             // One item a bucket: the payload of the bucket's only item.
             std::vector<uint32_t> offsets, rows;
             vesk_uv::BuildIndexedCSRBuckets<uint32_t>(
                 kItems, kItems, [](uint64_t i) { return uint32_t(i); },
                 [&](uint32_t i) {
                     item(int64_t(i));
                     return i;
                 },
                 offsets, rows);
         }},
    };
    for (const Case& k : cases)
        for (const bool everyItem : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (everyItem ? ", every item runs out" : ", the last item runs out"));
            EXPECT_TRUE(plyra::test::ExitsZeroInAChild([&] { return LoopUnderTheLimit(k, everyItem); }));
        }
}
