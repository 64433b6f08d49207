// A solver's loop on the chunk team that runs out of memory ends the job
// with the memory message: the chunk that ran out is counted done, so the
// leader does not wait for it, the leader lets the failure go only once no
// thread runs a chunk of the loop any more, and the job's catch on the
// leader's thread gets it. A child limits its own address space and runs a
// team region whose chunks ask for far more than the limit leaves.

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/memory_guard.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/team_loop.h"
#include "platform/platform_out_of_memory.h"
#include "tests/support/forked_child.h"
#include "tests/support/own_memory_limit.h"

namespace {

enum class RunsOut : uint8_t { EveryChunk, LeadersChunks, HelpersChunks };

struct Case {
    const char* name;
    bool poolHeldElsewhere;  // the team is one opened for the call, not the process's pool
    RunsOut who;
};

constexpr int kItems = 64;

// The loop of a solver's stage, one item a chunk: item i writes its own
// cell; the items that run out ask for a gibibyte and touch it. A helper's
// items are the ones the leader does not run. The threads whose items do
// not run out wait in them until one of the others has come, so that the
// case has an item that runs out.
void Stage(const Case& k, std::vector<int>& wrote) {
    const std::thread::id leader = std::this_thread::get_id();
    std::atomic<bool> leaderCame{false}, helperCame{false};
    vesk_uv::TeamFor(true, kItems, [&](int64_t i) {
        const bool onLeader = std::this_thread::get_id() == leader;
        (onLeader ? leaderCame : helperCame).store(true);
        const bool runsOut = k.who == RunsOut::EveryChunk || (k.who == RunsOut::LeadersChunks) == onLeader;
        const std::atomic<bool>& other = onLeader ? helperCame : leaderCame;
        if (!runsOut)
            for (int t = 0; t < 2000 && !other.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (runsOut) {
            std::vector<char> block(size_t(1) << 30);
            block[block.size() / 2] = 1;
            wrote[size_t(i)] = block[block.size() / 2];
        } else {
            wrote[size_t(i)] = 1;
        }
    });
}

// In the child: 0 when the job's catch got the failure within 2 s, with the
// stages after the loop not run, the message the job shows, and a team
// that runs every chunk of the next loop once.
int RegionUnderTheLimit(const Case& k) {
    plyra::platform::InstallAllocationFailureHandler();
    vesk_uv::pipeline::MemoryGuard::SkipChecksForTesting(true);
    omp_set_num_threads(4);
    // The threads are made before the limit, as the program's are long
    // before a job.
    vesk_uv::TeamRegion(true, [] { vesk_uv::TeamFor(true, kItems, [](int64_t) {}); });
#pragma omp parallel num_threads(4)
    {
    }
    std::atomic<bool> stop{false};
    // Made under the limit, as a job's is: the room it sees is what is left.
    std::optional<vesk_uv::pipeline::MemoryGuard> guard;
    std::vector<int> wrote(kItems, 0);
    bool caught = false, after = false;
    double seconds = 0.0;
    {
        // Another thread's job leading the pool: this one opens a team.
        std::optional<vesk_uv::PoolLease> other;
        if (k.poolHeldElsewhere && other.emplace(1).team() == nullptr) return 3;
        if (plyra::test::LimitOwnMemory(uint64_t(64) << 20) == 0) return 2;
        guard.emplace(vesk_uv::pipeline::MemoryWork::Relax, 1000000, &stop);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            vesk_uv::TeamRegion(true, [&] {
                Stage(k, wrote);
                after = true;
            });
        } catch (const std::bad_alloc&) {
            guard->MarkShort();
            caught = true;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const std::string message = guard->Message();
    plyra::platform::RestoreAllocationReserve();
    std::vector<std::atomic<int>> ran(kItems);
    vesk_uv::TeamRegion(true, [&] { vesk_uv::TeamFor(true, kItems, [&](int64_t i) { ran[size_t(i)].fetch_add(1); }); });
    bool once = true;
    for (const std::atomic<int>& r : ran) once = once && r.load() == 1;
    std::printf("caught=%d after=%d stop=%d seconds=%.2f once=%d message=%s\n", int(caught), int(after),
                int(stop.load()), seconds, int(once), message.c_str());
    std::fflush(stdout);
    return caught && !after && stop.load() && seconds < 2.0 && once &&
                   message.rfind("Not enough memory to relax", 0) == 0
               ? 0
               : 1;
}

}  // namespace

TEST(ChunkTeamOutOfMemory, ALoopWhoseChunksRunOutEndsTheJobWithTheMemoryMessage) {
    const Case cases[] = {
        {"the pool, every chunk runs out", false, RunsOut::EveryChunk},
        {"the pool, the leader's chunks run out", false, RunsOut::LeadersChunks},
        {"the pool, the helpers' chunks run out", false, RunsOut::HelpersChunks},
        {"a team opened for the call, every chunk runs out", true, RunsOut::EveryChunk},
        {"a team opened for the call, the leader's chunks run out", true, RunsOut::LeadersChunks},
        {"a team opened for the call, the helpers' chunks run out", true, RunsOut::HelpersChunks},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(plyra::test::ExitsZeroInAChild([&] { return RegionUnderTheLimit(k); }));
    }
}
