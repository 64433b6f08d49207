// A step run on a team of the spare threads of the team it works in: it
// leads a chunk team where some are free (its chunks then run on more than
// one thread), takes no more than it may, gives them all back, and runs
// plain where none is free, outside every team or on a thread that leads
// one already. Fixed-chunk sums give the same bits either way.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/spare_threads.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/spare_thread_team.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace {

struct Seen {
    bool led = false;
    bool sameTeamAsOuter = false;
    int freeDuring = -1;
    size_t threads = 0;
    double sum = 0.0;
};

double Term(int64_t i) { return std::sin(0.37 * double(i)) / (1.0 + double(i % 13)); }

// The step: whether it leads a team of its own, the spare threads left meanwhile, the threads
// its 64 chunks ran on (each chunk long enough for a woken helper to
// claim some), and a fixed-chunk sum.
Seen Step(int most, vesk_uv::ChunkTeam* outer) {
    Seen seen;
    vesk_uv::WithSpareThreadTeam(most, [&] {
        seen.led = vesk_uv::LeadingTeam() != nullptr && vesk_uv::LeadingTeam() != outer;
        seen.sameTeamAsOuter = outer != nullptr && vesk_uv::LeadingTeam() == outer;
        vesk_uv::SpareThreads* spare = vesk_uv::CurrentSpareThreads();
        seen.freeDuring = spare ? spare->Free() : -1;
        std::mutex m;
        std::set<std::thread::id> ids;
        vesk_uv::ChunkFor(64, [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            const std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        });
        seen.threads = ids.size();
        seen.sum = BijectiveUntangler::detail::ChunkedSum(100000, 4096, Term);
    });
    return seen;
}

}  // namespace

TEST(SpareThreadTeam, LeadsTheFreeSpareThreadsAndGivesThemBack) {
    const double plain = BijectiveUntangler::detail::ChunkedSum(100000, INT64_MAX, Term);
    enum class Where { NoTeam, Lending, LendingLeadingATeam };
    struct Case {
        const char* name;
        Where where;
        int most;
        bool led;
        int freeDuring;  // of the three spare threads
    };
    const Case table[] = {
        {"outside every team", Where::NoTeam, 3, false, -1},
        {"two of three spare threads", Where::Lending, 2, true, 1},
        {"more asked than are free", Where::Lending, 5, true, 0},
        {"none asked", Where::Lending, 0, false, 3},
        {"a thread that leads a team", Where::LendingLeadingATeam, 2, false, 3},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Seen seen;
        int freeAfter = -2;
        if (c.where == Where::NoTeam) {
            seen = Step(c.most, nullptr);
        } else {
            // Four threads, one item: three spare from the start.
            vesk_uv::LendingLoop lending(1);
#pragma omp parallel num_threads(4)
            {
                vesk_uv::LendingLoop::Member member(lending);
#pragma omp for schedule(dynamic, 1) nowait
                for (int k = 0; k < 1; ++k) {
                    if (c.where == Where::Lending) {
                        seen = Step(c.most, nullptr);
                    } else {
                        vesk_uv::ChunkTeam outer;
                        outer.SetSize(1);
                        const vesk_uv::LeadScope lead(&outer);
                        seen = Step(c.most, &outer);
                    }
                    freeAfter = vesk_uv::CurrentSpareThreads()->Free();
                }
            }
        }
        if (omp_get_max_threads() < 2 && c.where != Where::NoTeam) continue;
        EXPECT_EQ(seen.led, c.led);
        EXPECT_EQ(seen.freeDuring, c.freeDuring);
        if (c.where != Where::NoTeam) {
            EXPECT_EQ(freeAfter, 3);
        }
        if (c.where == Where::LendingLeadingATeam) {
            EXPECT_TRUE(seen.sameTeamAsOuter);
        }
        if (c.led) {
            EXPECT_GE(seen.threads, 2u);
            EXPECT_LE(seen.threads, size_t(1 + std::min(c.most, 3)));
        } else {
            EXPECT_EQ(seen.threads, 1u);
        }
        EXPECT_EQ(std::memcmp(&seen.sum, &plain, sizeof plain), 0);
    }
}
