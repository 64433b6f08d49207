// The chunk team runs every chunk of every loop exactly once, whatever the
// team size, however late a thread comes to a loop and whichever thread is
// held up inside a chunk, so a loop's results are the plain loop's bits.

#include "core/solvers/chunk_team.h"
#include "core/solvers/fixed_block_sum.h"
#include "core/solvers/team_loop.h"
#include "platform/platform_thread_priority.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using vesk_uv::ChunkFor;
using vesk_uv::WithChunkTeam;

// A sum over n items in fixed chunks added in chunk order, as the solvers
// form theirs.
double ChunkedSum(const std::vector<double>& v, int chunks) {
    const int64_t n = int64_t(v.size());
    std::vector<double> part(size_t(chunks), 0.0);
    ChunkFor(chunks, [&](int c) {
        double s = 0.0;
        for (int64_t i = vesk_uv::ChunkBound(n, c, chunks); i < vesk_uv::ChunkBound(n, c + 1, chunks); ++i)
            s += std::sin(v[size_t(i)]) * v[size_t(i)];
        part[size_t(c)] = s;
    });
    double total = 0.0;
    for (double p : part) total += p;
    return total;
}

struct DelayCase {
    const char* name;
    int chunks;
    int sleepChunk;  // a chunk whose thread sleeps inside it now and then; -1: none
};

TEST(ChunkTeam, EveryChunkOnceAndPlainLoopBitsAtEveryTeamSize) {
    std::vector<double> v(100000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001 * double(i % 977) - 0.3;
    const DelayCase cases[] = {
        {"no delays", 64, -1},
        {"sleep inside a chunk", 64, 5},
        {"fewer chunks than threads", 3, 1},
        {"one chunk", 1, -1},
    };
    for (const DelayCase& dc : cases) {
        const double plain = ChunkedSum(v, dc.chunks);  // no team: a plain loop
        for (int threads = 1; threads <= 8; ++threads) {
            constexpr int kLoops = 200;
            std::vector<std::atomic<int>> ran(size_t(kLoops * dc.chunks));
            bool same = true;
            WithChunkTeam(threads, [&] {
                for (int loop = 0; loop < kLoops; ++loop) {
                    ChunkFor(dc.chunks, [&](int c) {
                        ran[size_t(loop * dc.chunks + c)].fetch_add(1);
                        if (c == dc.sleepChunk && loop % 50 == 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    });
                    if (loop % 20 == 0 && ChunkedSum(v, dc.chunks) != plain) same = false;
                }
            });
            EXPECT_TRUE(same) << dc.name << ", " << threads << " threads";
            int wrong = 0;
            for (const std::atomic<int>& r : ran) wrong += r.load() != 1;
            EXPECT_EQ(wrong, 0) << dc.name << ", " << threads << " threads";
        }
    }
}

// More threads than cores, with chunks of very different lengths: threads
// are often off their core between loops and come back to a loop that is
// long finished, or find a newer one being published.
TEST(ChunkTeam, LateThreadsClaimNothingOfFinishedLoops) {
    constexpr int kLoops = 3000;
    constexpr int kChunks = 17;
    std::vector<std::atomic<int>> ran(size_t(kLoops * kChunks));
    std::vector<double> out(size_t(kChunks), 0.0);
    bool ordered = true;
    WithChunkTeam(16, [&] {
        for (int loop = 0; loop < kLoops; ++loop) {
            ChunkFor(kChunks, [&](int c) {
                ran[size_t(loop * kChunks + c)].fetch_add(1);
                double s = double(loop);
                for (int k = 0; k < (c % 4) * 200; ++k) s = s * 0.999 + 1.0;
                out[size_t(c)] = s;
                if (c == 0 && loop % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            // Every chunk of this loop is written before the loop returns.
            for (int c = 0; c < kChunks; ++c) {
                double s = double(loop);
                for (int k = 0; k < (c % 4) * 200; ++k) s = s * 0.999 + 1.0;
                if (out[size_t(c)] != s) ordered = false;
            }
        }
    });
    EXPECT_TRUE(ordered);
    int wrong = 0;
    for (const std::atomic<int>& r : ran) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
}

// The leader's figures count every chunk of every loop it led, those it ran
// itself among them: all of them on a team of one.
TEST(ChunkTeam, LeaderFiguresCountEveryChunk) {
    for (int threads : {1, 3, 8}) {
        vesk_uv::ChunkTeam::LeaderFigures before, after;
        bool led = false;
        WithChunkTeam(threads, [&] {
            vesk_uv::ChunkTeam* team = vesk_uv::LeadingTeam();
            led = team != nullptr;
            if (!led) return;
            before = team->Figures();
            for (int loop = 0; loop < 50; ++loop)
                ChunkFor(17, [&](int c) {
                    volatile double s = 0.0;
                    for (int k = 0; k < 100 * (c + 1); ++k) s = s + 1.0;
                });
            after = team->Figures();
        });
        if (threads == 1) {
            // One thread leads no team: its loops run plain.
            EXPECT_FALSE(led);
            continue;
        }
        ASSERT_TRUE(led) << threads;
        EXPECT_EQ(after.chunks - before.chunks, 50u * 17u) << threads;
        EXPECT_LE(after.ownChunks - before.ownChunks, 50u * 17u) << threads;
        EXPECT_GT(after.ownChunks - before.ownChunks, 0u) << threads;
        EXPECT_GE(after.ownNs, before.ownNs);
        EXPECT_GE(after.waitNs, before.waitNs);
    }
    // Sized to one thread, the leader runs every chunk itself.
    WithChunkTeam(4, [&] {
        vesk_uv::ChunkTeam* team = vesk_uv::LeadingTeam();
        ASSERT_NE(team, nullptr);
        team->SetSize(1);
        const vesk_uv::ChunkTeam::LeaderFigures before = team->Figures();
        for (int loop = 0; loop < 20; ++loop) ChunkFor(9, [](int) {});
        const vesk_uv::ChunkTeam::LeaderFigures after = team->Figures();
        EXPECT_EQ(after.chunks - before.chunks, 180u);
        EXPECT_EQ(after.ownChunks - before.ownChunks, 180u);
        team->SetSize(4);
    });
}

// A chunk that opens a loop of its own runs it plain, on its own thread.
TEST(ChunkTeam, LoopInsideAChunkRunsPlain) {
    std::atomic<int> mismatched{0};
    WithChunkTeam(4, [&] {
        ChunkFor(8, [&](int) {
            const std::thread::id self = std::this_thread::get_id();
            ChunkFor(5, [&](int) {
                if (std::this_thread::get_id() != self) mismatched.fetch_add(1);
            });
        });
    });
    EXPECT_EQ(mismatched.load(), 0);
}

// TeamFor on a team writes each item once; below the threshold, outside any
// team and inside another parallel region it is a plain loop.
TEST(ChunkTeam, TeamForWritesEveryItemOnce) {
    for (int64_t n : {int64_t(1), int64_t(7), int64_t(63), int64_t(64), int64_t(65), int64_t(100001)}) {
        for (int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            std::vector<int> hits(size_t(n), 0);
            vesk_uv::TeamRegion(true, [&] {
                vesk_uv::TeamFor(true, n, [&](int64_t i) { ++hits[size_t(i)]; });
                vesk_uv::TeamFor(false, n, [&](int64_t i) { ++hits[size_t(i)]; });
            });
            std::vector<int> nested(size_t(n), 0);
#pragma omp parallel num_threads(2)
            {
#pragma omp single
                vesk_uv::TeamRegion(true, [&] { vesk_uv::TeamFor(true, n, [&](int64_t i) { ++nested[size_t(i)]; }); });
            }
            int wrong = 0;
            for (size_t i = 0; i < size_t(n); ++i) wrong += (hits[i] != 2) + (nested[i] != 1);
            EXPECT_EQ(wrong, 0) << n << " items, " << threads << " threads";
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// ParallelFor and the fixed block sums on a team this thread leads: every
// item once, and the serial loop's bits, at every team size and at sizes
// around the block and chunk bounds.
TEST(ChunkTeam, ParallelForAndBlockSumsOnALedTeam) {
    for (int64_t n : {int64_t(1), int64_t(1023), int64_t(1025), int64_t(65 * 1024 + 3), int64_t(300001)}) {
        auto f = [](int64_t i) { return std::sin(0.37 * double(i)) * double(i % 101); };
        const double plain = vesk_uv::FixedBlockSum(n, false, f);
        double plainA = 0.0, plainB = 0.0;
        vesk_uv::FixedBlockSum2(
            n, false, [&](int64_t i, double& a, double& b) { a += f(i), b += 1.0 / (1.0 + f(i) * f(i)); }, plainA,
            plainB);
        for (int threads : {1, 2, 5, 8}) {
            std::vector<int> hits(size_t(n), 0);
            double sum = 0.0, a = 0.0, b = 0.0;
            WithChunkTeam(threads, [&] {
                vesk_uv::ParallelFor(true, n, [&](int64_t i) { ++hits[size_t(i)]; });
                sum = vesk_uv::FixedBlockSum(n, true, f);
                vesk_uv::FixedBlockSum2(
                    n, true, [&](int64_t i, double& x, double& y) { x += f(i), y += 1.0 / (1.0 + f(i) * f(i)); }, a,
                    b);
            });
            int wrong = 0;
            for (int h : hits) wrong += h != 1;
            EXPECT_EQ(wrong, 0) << n << " items, " << threads << " threads";
            EXPECT_EQ(sum, plain) << n << " items, " << threads << " threads";
            EXPECT_EQ(a, plainA) << n << " items, " << threads << " threads";
            EXPECT_EQ(b, plainB) << n << " items, " << threads << " threads";
        }
    }
}


// The kept team led at a smaller size than it has threads: the ones left
// out take no chunks, every chunk still runs once with the plain loop's
// bits, and led at its full size again the left-out threads come back.
TEST(ChunkTeam, SmallerSizeRunsEveryChunkOnceOnItsOwnThreads) {
    std::vector<double> v(60000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.002 * double(i % 613) - 0.4;
    constexpr int kChunks = 48, kLoops = 300;
    const double plain = ChunkedSum(v, kChunks);
    struct Step {
        int threads;
        int maxThreads;  // at most this many threads run a loop's chunks
        int minThreads;  // at least this many run some chunk of the loops
        int chunkUs;     // a chunk's own work: long enough that sleeping workers wake before the caller ends the loop
    };
    for (const Step step : {Step{8, 8, 1, 0}, Step{3, 3, 1, 0}, Step{2, 2, 1, 0}, Step{8, 8, 4, 100}}) {
        std::vector<std::atomic<int>> ran(size_t(kLoops * kChunks));
        std::vector<std::thread::id> by(size_t(kLoops * kChunks));
        bool same = true;
        WithChunkTeam(step.threads, [&] {
            for (int loop = 0; loop < kLoops; ++loop) {
                ChunkFor(kChunks, [&](int c) {
                    const size_t at = size_t(loop * kChunks + c);
                    ran[at].fetch_add(1);
                    by[at] = std::this_thread::get_id();
                    if (step.chunkUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(step.chunkUs));
                });
                if (ChunkedSum(v, kChunks) != plain) same = false;
            }
        });
        EXPECT_TRUE(same) << step.threads << " threads";
        int wrong = 0, tooWide = 0;
        for (const std::atomic<int>& r : ran) wrong += r.load() != 1;
        for (int loop = 0; loop < kLoops; ++loop) {
            std::vector<std::thread::id> ids(by.begin() + loop * kChunks, by.begin() + (loop + 1) * kChunks);
            std::sort(ids.begin(), ids.end());
            tooWide += std::unique(ids.begin(), ids.end()) - ids.begin() > step.maxThreads;
        }
        EXPECT_EQ(wrong, 0) << step.threads << " threads";
        EXPECT_EQ(tooWide, 0) << step.threads << " threads";
        std::sort(by.begin(), by.end());
        EXPECT_GE(std::unique(by.begin(), by.end()) - by.begin(), step.minThreads) << step.threads << " threads";
    }
}

}  // namespace

namespace {

// Two threads leading at once: one leads the kept team, the other a team of
// its own; each loop still runs every chunk once.
TEST(ChunkTeam, TwoLeadersAtOnce) {
    constexpr int kLoops = 500, kChunks = 32;
    std::vector<std::atomic<int>> ran(size_t(2 * kLoops * kChunks));
    auto lead = [&](int who) {
        WithChunkTeam(4, [&] {
            for (int loop = 0; loop < kLoops; ++loop)
                ChunkFor(kChunks, [&](int c) { ran[size_t((who * kLoops + loop) * kChunks + c)].fetch_add(1); });
        });
    };
    std::thread a(lead, 0), b(lead, 1);
    a.join();
    b.join();
    int wrong = 0;
    for (const std::atomic<int>& r : ran) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
}

// A thread below the program's others (a job that lets the frames go
// first) runs its loops on a team of its own, every thread of it as far
// below; the shared pool's threads, which the next leader takes, keep
// their place.
TEST(ChunkTeam, AThreadBelowTheOthersLeadsNoPool) {
    constexpr int kChunks = 32;
    auto stepsOfEachChunk = [&] {
        std::vector<int> steps(kChunks, -1);
        std::vector<std::atomic<int>> ran(kChunks);
        WithChunkTeam(4, [&] {
            ChunkFor(kChunks, [&](int c) {
                ran[size_t(c)].fetch_add(1);
                steps[size_t(c)] = plyra::platform::CallingThreadPriorityStepsBelow();
            });
        });
        for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);
        return steps;
    };
    // The pool started by a thread at the program's place.
    const std::vector<int> first = stepsOfEachChunk();
    bool leadsPool = true;
    std::vector<int> below;
    std::thread([&] {
        ASSERT_TRUE(plyra::platform::LowerCallingThreadPriority(3));
        leadsPool = vesk_uv::PoolLease(4).team() != nullptr;
        below = stepsOfEachChunk();
    }).join();
    EXPECT_FALSE(leadsPool);
    EXPECT_EQ(below, std::vector<int>(kChunks, 3));
    EXPECT_EQ(first, std::vector<int>(kChunks, 0));
    EXPECT_EQ(stepsOfEachChunk(), std::vector<int>(kChunks, 0));
    EXPECT_NE(vesk_uv::PoolLease(4).team(), nullptr);
}

}  // namespace
