// The four worker functions on the documented examples, and their outputs
// at every participant count (including refused thread starts), below and
// above every parallel threshold.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bridge_core/bridge_core_ops.h"
#include "bridge_core/parallel_frame.h"
#include "bridge_core/plyra_bridge_core.h"
#include "tests/bridge_core/bridge_core_fixtures.h"

using namespace plyra::bridge_core;
using plyra::bridge_core::testing::MakeQuadGrid;

namespace {

// Calls the workers and the thread pool directly with explicit Frames, so that the participant
// count is chosen by the test and not by the machine. The ParallelFrame tests establish that
// shares are split and run correctly; the worker tests then pin small hand-checked cases on this
// one-participant frame and repeat larger grids on the frames from AllFrames, expecting the serial
// result bit for bit. The small wrappers Edges, Weld and Expand fill their output buffers with
// marker values first, so a test can tell an untouched buffer from a written one.
const Frame kSerial = MakeFrame(1);

// Participant counts to compare: odd and even, more than the machine has,
// the cap, and thread starts refused.
std::vector<Frame> AllFrames() {
    return {MakeFrame(2), MakeFrame(3), MakeFrame(8), MakeFrame(64), MakeFrame(5, false)};
}

// Compares representations, not values: +0 and -0 count as different and equal NaN patterns as the
// same, which float == would get the other way round. The size test comes first so that memcmp
// can't read past the shorter vector.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(ParallelFrame, ChunksCoverInOrderAndDifferByAtMostOne) {
    struct Case { int T; uint64_t n; };
    // {7, 3} has more chunks than items, so some are empty and the lengths are 0 or 1. {64,
    // 1000003} leaves a remainder of 3 over 64 chunks of 15625.
    for (const Case c : {Case{1, 10}, Case{3, 10}, Case{7, 3}, Case{64, 1000003}, Case{64, 0}}) {
        uint64_t expect = 0, lo = UINT64_MAX, hi = 0;
        for (int p = 0; p < c.T; ++p) {
            const ChunkRange r = ChunkOf(p, c.T, c.n);
            // Each chunk must start where the one before ended, which rules out both gaps and
            // overlaps; the check on expect after the loop proves that the last chunk reaches n.
            EXPECT_EQ(r.begin, expect);
            expect = r.end;
            lo = std::min(lo, r.end - r.begin);
            hi = std::max(hi, r.end - r.begin);
        }
        EXPECT_EQ(expect, c.n);
        EXPECT_LE(hi - lo, 1u);
    }
    // Requests are clamped to the range 1 to 64 at both ends.
    EXPECT_EQ(MakeFrame(200).participants, 64);
    EXPECT_EQ(MakeFrame(0).participants, 1);
    EXPECT_GE(CallFrame().participants, 1);
    EXPECT_LE(CallFrame().participants, 64);
}

TEST(ParallelFrame, EveryParticipantRunsOnceWithOrWithoutThreads) {
    for (const Frame& f : AllFrames()) {
        // Plain ints are enough because each participant touches only its own element, and the
        // values are read after ParallelRun has returned.
        std::vector<int> hits(f.participants, 0);
        ParallelRun(f, f.participants, [](int p, void* raw) { ++(*static_cast<std::vector<int>*>(raw))[p]; }, &hits);
        for (int h : hits) EXPECT_EQ(h, 1);
    }
}

// Phases of every size share the library's helpers: each phase runs every
// participant once on at most T threads, the helpers are started once (63 at
// most), and a frame without threads stays on the calling thread.
TEST(ParallelFrame, PhasesShareTheLibrarysHelpersStartedOnce) {
    // Shared by all participants of a phase through the raw pointer. The counters are atomic so
    // that a share run twice would still be counted correctly, while the set of thread ids needs
    // the mutex.
    struct Hits {
        std::vector<std::atomic<int>> count;
        std::mutex m;
        std::set<std::thread::id> threads;
        // Atomics can't be copied or moved, so the vector has to be built at its final size.
        explicit Hits(int n) : count(n) {}
    };
    for (const Frame& f : AllFrames()) {
        Hits hits(f.participants);
        for (int phase = 0; phase < 200; ++phase) {
            // Phase sizes vary but never exceed the frame's participants. With 3 participants,
            // phase 5 gives 1 + 5 % 3 = 3, while phase 9 is one of those forced to 1.
            const int T = phase % 5 == 4 ? 1 : 1 + phase % f.participants;
            for (auto& c : hits.count) c.store(0);
            hits.threads.clear();
            ParallelRun(f, T, [](int p, void* raw) {
                auto& h = *static_cast<Hits*>(raw);
                h.count[p].fetch_add(1);
                std::lock_guard<std::mutex> lock(h.m);
                h.threads.insert(std::this_thread::get_id());
            }, &hits);
            // Participants from T upwards must stay at 0, so a helper running a share outside the
            // phase is caught as well as a missed or repeated one.
            for (int p = 0; p < f.participants; ++p) ASSERT_EQ(hits.count[p].load(), p < T ? 1 : 0) << phase;
            // Fewer threads than T is fine, since one thread may take several shares.
            ASSERT_LE(hits.threads.size(), static_cast<size_t>(T));
            if (!f.start_threads) {
                ASSERT_EQ(hits.threads.size(), 1u);
                ASSERT_EQ(*hits.threads.begin(), std::this_thread::get_id());
            }
        }
        // The calling thread takes part itself, so the pool needs at most one helper fewer than
        // the participant cap.
        EXPECT_LE(HelperPoolThreadCount(), kMaxParticipants - 1);
    }
    const int helpers = HelperPoolThreadCount();
    EXPECT_GE(helpers, 1);
    // Earlier frames asked for more than 8 participants, so these phases must find enough helpers
    // already there.
    for (int phase = 0; phase < 50; ++phase) ParallelRun(MakeFrame(8), 8, [](int, void*) {}, nullptr);
    EXPECT_EQ(HelperPoolThreadCount(), helpers) << "no helper is started twice";
}

// A phase with more participants than the frame has threads still runs all
// of them (the frame bounds the threads, never the shares).
TEST(ParallelFrame, MoreParticipantsThanThreadsStillRunsEveryShare) {
    for (const Frame& f : {MakeFrame(1), MakeFrame(3), MakeFrame(3, false)}) {
        // The vector's atomics start at 0, and each share increments its own index. A share lost
        // because p exceeds the thread count would leave a 0 behind.
        std::vector<std::atomic<int>> hits(40);
        ParallelRun(f, 40, [](int p, void* raw) { (*static_cast<std::vector<std::atomic<int>>*>(raw))[p]++; }, &hits);
        for (int p = 0; p < 40; ++p) EXPECT_EQ(hits[p].load(), 1) << "T=40 on " << f.participants << " threads";
    }
}

// Host threads posting phases at the same time share the pool: every phase
// gets all its participants once and its own arguments.
TEST(ParallelFrame, ConcurrentCallersShareThePool) {
    constexpr int kCallers = 6;
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([c, &bad] {
            for (int phase = 0; phase < 300; ++phase) {
                // T runs from 2 to 10, so some phases have more participants than the frame's 8.
                // The offset c makes callers post different sizes at the same time.
                const int T = 2 + (phase + c) % 9;
                // This vector dies at the end of the iteration, so ParallelRun must not return
                // while a participant can still touch it. A share delivered to another caller's
                // arguments would also show up as a wrong count.
                std::vector<std::atomic<int>> hits(T);
                ParallelRun(MakeFrame(8), T, [](int p, void* raw) {
                    (*static_cast<std::vector<std::atomic<int>>*>(raw))[p].fetch_add(1);
                }, &hits);
                // Callers add to one shared atomic instead of asserting, and the main thread
                // checks the total after joining them.
                for (auto& h : hits) bad += h.load() != 1;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// A forked child has none of its parent's helpers: it runs its phases on a
// pool of its own, grown only as far as its frames ask, and exits without
// joining threads it does not have.
TEST(ParallelFrame, AForkedChildRunsOnItsOwnPool) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in the child of a threaded process";
#endif
    // Gives the parent at least one live helper before the fork; otherwise the child's empty pool
    // would prove nothing.
    ParallelRun(MakeFrame(4), 4, [](int, void*) {}, nullptr);
    ASSERT_GE(HelperPoolThreadCount(), 1);
    // Only the thread that calls fork exists in the child, although the parent's memory, including
    // its record of helpers, is copied.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child keeps its verdict in a flag and passes it back as its exit status, since a
        // failed expectation recorded in its own memory would not reach the parent.
        int ok = HelperPoolThreadCount() == 0;
        std::vector<std::atomic<int>> hits(4);
        ParallelRun(MakeFrame(4), 4, [](int p, void* raw) {
            (*static_cast<std::vector<std::atomic<int>>*>(raw))[p].fetch_add(1);
        }, &hits);
        for (auto& h : hits) ok = ok && h.load() == 1;
        // Four participants need three helpers beside the caller. The frame of 2 below adds none,
        // and the frame of 6 grows the pool to five.
        ok = ok && HelperPoolThreadCount() == 3;
        ParallelRun(MakeFrame(2), 2, [](int, void*) {}, nullptr);
        ok = ok && HelperPoolThreadCount() == 3;
        ParallelRun(MakeFrame(6), 6, [](int, void*) {}, nullptr);
        ok = ok && HelperPoolThreadCount() == 5;
        std::exit(ok ? 0 : 3);  // exit, not _exit: the pools' ends run
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, for instance while its static objects are destroyed, fails here
    // and not on the exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PackPoints, ArgumentChecksAndAxes) {
    // Zero points succeed before other arguments are looked at: the stride of 7 and both null
    // pointers would be refused otherwise.
    EXPECT_EQ(PackPoints(kSerial, nullptr, 0, 7, 1, nullptr), 0);
    const double pts[8] = {1, 2, 3, 99, 0, 0, 0, 98};
    float out[6];
    // Only strides 3 and 4 are accepted. The 42 shows that a refused call leaves the output alone.
    for (uint32_t stride : {2u, 5u, 0u}) {
        std::fill(std::begin(out), std::end(out), 42.0f);
        EXPECT_EQ(PackPoints(kSerial, pts, 2, stride, 0, out), PLYRA_BC_BAD_ARGUMENT);
        EXPECT_EQ(out[0], 42.0f);
    }
    EXPECT_EQ(PackPoints(kSerial, nullptr, 2, 3, 0, out), PLYRA_BC_BAD_ARGUMENT);
    EXPECT_EQ(PackPoints(kSerial, pts, 2, 3, 0, nullptr), PLYRA_BC_BAD_ARGUMENT);

    // Stride 4: the fourth double never reaches the output.
    ASSERT_EQ(PackPoints(kSerial, pts, 2, 4, 0, out), 0);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 2, 3, 0, 0, 0}));
    // With the flag set, (x, y, z) becomes (x, -z, y), so (1, 2, 3) turns into (1, -3, 2).
    ASSERT_EQ(PackPoints(kSerial, pts, 2, 4, 1, out), 0);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, -3, 2, 0, 0, 0}));
    // The comparison above treats -0 and +0 as equal, so the sign of the negated zero needs its
    // own check.
    EXPECT_TRUE(std::signbit(out[4])) << "+0 z becomes -0";
    EXPECT_FALSE(std::signbit(out[3]));
    EXPECT_FALSE(std::signbit(out[5]));
    // Stride 3 reads consecutive triples.
    ASSERT_EQ(PackPoints(kSerial, pts, 2, 3, 0, out), 0);
    // The second triple starts at the fourth double, which is why the 99 skipped at stride 4 now
    // appears as an x.
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 2, 3, 99, 0, 0}));
}

TEST(PackPoints, SameBitsAtAnyParticipantCount) {
    // Sizes one below, at and well above 16384 points, so that a change of path around that number
    // can't alter the result.
    for (uint32_t n : {16383u, 16384u, 20001u}) {
        std::vector<double> pts(static_cast<size_t>(n) * 4);
        // Values that mostly have no exact float form make the narrowing to float round, so the
        // paths must round alike.
        for (size_t i = 0; i < pts.size(); ++i) pts[i] = std::sin(static_cast<double>(i)) * 1e3;
        std::vector<float> ref(static_cast<size_t>(n) * 3);
        ASSERT_EQ(PackPoints(kSerial, pts.data(), n, 4, 1, ref.data()), 0);
        for (const Frame& f : AllFrames()) {
            std::vector<float> out(ref.size(), -1.0f);
            ASSERT_EQ(PackPoints(f, pts.data(), n, 4, 1, out.data()), 0);
            EXPECT_TRUE(SameBits(out, ref)) << n << " points, T=" << f.participants;
        }
    }
}

namespace {

struct EdgeRun {
    int32_t code = 0;
    uint32_t count = 0;
    std::vector<uint32_t> edges;
};

// Runs the extraction into a marked buffer. A corner starts at most one edge, so one pair per
// corner is enough room even though the default capacity passed on is larger than the buffer: 4
// corners get 8 slots, not 2 << 20.
EdgeRun Edges(const Frame& f, const std::vector<int32_t>& sizes, const std::vector<int32_t>& corners,
              uint32_t base = 0, uint32_t capacity = 1u << 20) {
    EdgeRun r;
    r.edges.assign(2 * std::min<size_t>(capacity, corners.size()), 0xDEADu);
    r.code = ExtractUniqueEdges(f, sizes.data(), static_cast<uint32_t>(sizes.size()), corners.data(),
                                static_cast<uint32_t>(corners.size()), base, r.edges.data(), capacity, &r.count);
    // Trimmed only on success; after an error the markers stay in place for the test to inspect.
    if (r.code == 0) r.edges.resize(2 * static_cast<size_t>(r.count));
    return r;
}

}  // namespace

// Pairs come out with the smaller index first and sorted by first, then second index. The size 1
// polygon still uses up corner 9, while sizes 0 and -2 use none, so the triangle starts at corner
// 0. In the last case the second polygon has only corners 3 and 4 left, which give one edge, and
// the third has none.
TEST(UniqueEdges, DocumentedCases) {
    struct Case {
        const char* what;
        std::vector<int32_t> sizes, corners;
        uint32_t base;
        std::vector<uint32_t> expect;
    };
    const std::vector<Case> cases = {
        {"quad", {4}, {0, 1, 2, 3}, 0, {0, 1, 0, 3, 1, 2, 2, 3}},
        {"quad one-based", {4}, {0, 1, 2, 3}, 1, {1, 2, 1, 4, 2, 3, 3, 4}},
        {"shared edge once", {3, 3}, {0, 1, 2, 2, 1, 3}, 0, {0, 1, 0, 2, 1, 2, 1, 3, 2, 3}},
        {"two-corner polygon", {2}, {5, 7}, 0, {5, 7}},
        {"size 1, 0 and -2 polygons", {1, 0, -2, 3}, {9, 0, 1, 2}, 0, {0, 1, 0, 2, 1, 2}},
        {"-1 corner drops its two edges", {4}, {0, 1, -1, 3}, 0, {0, 1, 0, 3}},
        {"degenerate edge dropped", {3}, {4, 4, 5}, 0, {4, 5}},
        {"sizes past the corners cut the last polygon", {3, 4, 3}, {0, 1, 2, 3, 4}, 0,
         {0, 1, 0, 2, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const EdgeRun r = Edges(kSerial, c.sizes, c.corners, c.base);
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(r.edges, c.expect) << c.what;
    }
}

TEST(UniqueEdges, ArgumentsAndBufferSizeQuery) {
    const std::vector<int32_t> sizes = {4}, corners = {0, 1, 2, 3};
    // Starts at 77 so that the zero expected for empty input must have been written by the call.
    uint32_t count = 77;
    EXPECT_EQ(ExtractUniqueEdges(kSerial, sizes.data(), 1, corners.data(), 4, 0, nullptr, 0, nullptr),
              PLYRA_BC_BAD_ARGUMENT);
    EXPECT_EQ(ExtractUniqueEdges(kSerial, nullptr, 0, nullptr, 0, 0, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ExtractUniqueEdges(kSerial, nullptr, 1, corners.data(), 4, 0, nullptr, 0, &count), PLYRA_BC_BAD_ARGUMENT);
    EXPECT_EQ(ExtractUniqueEdges(kSerial, sizes.data(), 1, nullptr, 4, 0, nullptr, 0, &count), PLYRA_BC_BAD_ARGUMENT);

    // A 2 x 2 quad grid has 12 unique edges.
    const auto grid = MakeQuadGrid(2, 2);
    count = 0;
    EXPECT_EQ(ExtractUniqueEdges(kSerial, grid.sizes.data(), 4, grid.corners.data(), 16, 0, nullptr, 0, &count),
              PLYRA_BC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(count, 12u);
    const EdgeRun small = Edges(kSerial, grid.sizes, grid.corners, 0, 11);
    EXPECT_EQ(small.code, PLYRA_BC_OUTPUT_TOO_SMALL);
    EXPECT_EQ(small.count, 12u);
    EXPECT_EQ(small.edges[0], 0xDEADu) << "nothing written on -3";
    const EdgeRun exact = Edges(kSerial, grid.sizes, grid.corners, 0, 12);
    EXPECT_EQ(exact.code, 0);
    EXPECT_EQ(exact.count, 12u);

    // Nothing survives the filters: 0 and success.
    const EdgeRun none = Edges(kSerial, {3}, {-1, -1, -1});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.count, 0u);
}

TEST(UniqueEdges, SameBytesAtAnyParticipantCount) {
    for (const auto& dims : {std::pair{31u, 32u} /* 3968 corners */, std::pair{32u, 32u} /* 4096 */,
                             std::pair{70u, 61u}}) {
        auto grid = MakeQuadGrid(dims.first, dims.second);
        // Corner 5 belongs to the second quad of the top row. Its top edge lies on the border and
        // disappears; the other edge it touches is still supplied by the neighbouring quad. The 32
        // x 32 grid thus drops from 2112 edges to 2111.
        grid.corners[5] = -1;     // a hole
        // Only four corners remain for the last polygon, so it's cut back to the quad it was, and
        // the plain set below can go on treating it as one.
        grid.sizes.back() = 9;    // runs past the end
        const EdgeRun ref = Edges(kSerial, grid.sizes, grid.corners, 1);
        ASSERT_EQ(ref.code, 0);
        // Each undirected edge once, against a plain set.
        std::set<std::pair<int32_t, int32_t>> plain;
        for (size_t q = 0; q < grid.sizes.size(); ++q) {
            for (int k = 0; k < 4; ++k) {
                const int32_t a = grid.corners[4 * q + k], b = grid.corners[4 * q + (k + 1) % 4];
                // The set holds zero-based indices while the run is one-based, so only the totals
                // are compared.
                if (a >= 0 && b >= 0) plain.insert({std::min(a, b), std::max(a, b)});
            }
        }
        EXPECT_EQ(ref.count, plain.size());
        for (const Frame& f : AllFrames()) {
            const EdgeRun r = Edges(f, grid.sizes, grid.corners, 1);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.edges, ref.edges) << grid.corners.size() << " corners, T=" << f.participants;
        }
        // Polygons of size 0 and -2 spread through the list take no corners:
        // the same edges, wherever the participants' chunks begin.
        std::vector<int32_t> sizes;
        for (size_t q = 0; q < grid.sizes.size(); ++q) {
            if (q % 97 == 5) sizes.push_back(0);
            // A negative size must count as zero when a chunk works out its first corner; adding
            // -2 would shift the polygons after it by two corners.
            if (q % 131 == 7) sizes.push_back(-2);
            sizes.push_back(grid.sizes[q]);
        }
        for (const Frame& f : AllFrames()) {
            EXPECT_EQ(Edges(f, sizes, grid.corners, 1).edges, ref.edges) << "empty polygons, T=" << f.participants;
        }
    }
}

namespace {

struct WeldRun {
    int32_t code = 0;
    // Preset to a value no run here can produce, so a call that must not write the count can be
    // recognised.
    uint32_t count = 0xFFFFFFFFu;
    std::vector<float> u, v;
    std::vector<uint32_t> ids;
};

// The outputs hold one entry per corner, the most a weld can produce when nothing merges. On
// success u and v are cut to the count, while ids keeps one entry per corner.
WeldRun Weld(const Frame& f, const std::vector<int32_t>& verts, const std::vector<float>& uvs, uint32_t vertexCount,
             float tol, uint32_t oneBased = 0) {
    WeldRun r;
    const size_t n = verts.size();
    r.u.assign(n, -7.0f);
    r.v.assign(n, -7.0f);
    r.ids.assign(n, 0xABCDu);
    r.code = WeldUVs(f, verts.data(), uvs.data(), static_cast<uint32_t>(n), vertexCount, tol, oneBased, r.u.data(),
                     r.v.data(), &r.count, r.ids.data());
    if (r.code == 0) {
        r.u.resize(r.count);
        r.v.resize(r.count);
    }
    return r;
}

}  // namespace

TEST(WeldUVs, DocumentedCases) {
    const std::vector<int32_t> four = {0, 0, 0, 0};
    const std::vector<float> uv4 = {0, 0, 0, 0, 0.5f, 0.5f, 0, 0.0000005f};
    WeldRun r = Weld(kSerial, four, uv4, 1, 0.000001f);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.u, (std::vector<float>{0, 0.5f}));
    EXPECT_EQ(r.v, (std::vector<float>{0, 0.5f}));
    // The fourth corner lies 5e-7 from the first, inside the tolerance of 1e-6, so it takes id 0.
    // The stored v stays 0: the first UV seen represents the group.
    EXPECT_EQ(r.ids, (std::vector<uint32_t>{0, 0, 1, 0}));
    r = Weld(kSerial, four, uv4, 1, 0.000001f, 1);
    EXPECT_EQ(r.ids, (std::vector<uint32_t>{1, 1, 2, 1}));

    // The same UV on two vertices stays two UVs.
    r = Weld(kSerial, {0, 1}, {0.25f, 0.25f, 0.25f, 0.25f}, 2, 0.1f);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.ids, (std::vector<uint32_t>{0, 1}));

    // A NaN u is stored and matched as 0; infinities too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // All three corners reduce to (0, 0.5) before matching, so they weld even at tolerance 0.
    r = Weld(kSerial, {3, 3, 3}, {nan, 0.5f, 0, 0.5f, inf, 0.5f}, 0, 0.0f);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.u, (std::vector<float>{0}));
    EXPECT_EQ(r.ids, (std::vector<uint32_t>{0, 0, 0}));

    // A -1 vertex writes nothing, not even the count.
    r = Weld(kSerial, {0, -1, 2}, {0, 0, 0, 0, 0, 0}, 3, 0.1f);
    EXPECT_EQ(r.code, PLYRA_BC_BAD_INDEX);
    // The bad vertex is the second corner, yet the valid first one must leave no output either.
    EXPECT_EQ(r.count, 0xFFFFFFFFu);
    EXPECT_EQ(r.ids[0], 0xABCDu);
}

TEST(WeldUVs, ArgumentChecks) {
    const int32_t verts[1] = {0};
    const float uvs[2] = {0, 0};
    float u[1], v[1];
    uint32_t ids[1], count = 5;
    EXPECT_EQ(WeldUVs(kSerial, verts, uvs, 1, 1, 0, 0, u, v, nullptr, ids), PLYRA_BC_BAD_ARGUMENT);
    // With no corners the null arrays are accepted, but the count is still required and is set to
    // 0.
    EXPECT_EQ(WeldUVs(kSerial, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    // Each row nulls exactly one pointer, so a missing check can't hide behind another.
    const struct { const int32_t* vs; const float* uv; float* ou; float* ov; uint32_t* oi; } bad[] = {
        {nullptr, uvs, u, v, ids}, {verts, nullptr, u, v, ids}, {verts, uvs, nullptr, v, ids},
        {verts, uvs, u, nullptr, ids}, {verts, uvs, u, v, nullptr}};
    for (const auto& b : bad) EXPECT_EQ(WeldUVs(kSerial, b.vs, b.uv, 1, 1, 0, 0, b.ou, b.ov, &count, b.oi), -1);
}

TEST(WeldUVs, ToleranceTable) {
    // Two corners of one vertex at distance d; does it weld at tolerance t?
    struct Case { float t; float d; bool welds; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Tolerance 0 welds only equal UVs. NaN, infinity and negative values weld 9e-7, and where
    // 2e-6 is tried it stays apart, which fits a fallback between the two. The 1e-12 rows show
    // that a tiny positive tolerance is honoured and not raised to that fallback.
    const Case cases[] = {
        {0.0f, 0.0f, true},      {0.0f, 1e-7f, false},   {nan, 9e-7f, true},    {nan, 2e-6f, false},
        {inf, 9e-7f, true},      {-1.0f, 9e-7f, true},   {-1.0f, 2e-6f, false}, {1e-12f, 5e-13f, true},
        {1e-12f, 1e-11f, false}, {0.01f, 0.0099f, true}, {0.01f, 0.0101f, false},
    };
    for (const Case& c : cases) {
        // The two corners differ in u alone, so d is their whole distance and a count of 1 means
        // that they welded.
        const WeldRun r = Weld(kSerial, {0, 0}, {0.0f, 0.0f, c.d, 0.0f}, 1, c.t);
        EXPECT_EQ(r.count == 1, c.welds) << "t=" << c.t << " d=" << c.d;
    }
}

TEST(WeldUVs, VertexCountRaisedAndCellSwitch) {
    // vertexCount 0 with indices up to 9 behaves as 10.
    std::vector<int32_t> vs;
    std::vector<float> uvs;
    for (int i = 0; i < 10; ++i) { vs.push_back(i); uvs.push_back(0.1f * i); uvs.push_back(0); }
    const WeldRun a = Weld(kSerial, vs, uvs, 0, 0.001f), b = Weld(kSerial, vs, uvs, 10, 0.001f);
    EXPECT_EQ(a.count, 10u);
    EXPECT_EQ(a.ids, b.ids);

    // 70 UVs 0.01 apart on one vertex: 70 distinct, the vertex goes to cell
    // mode at the 64th; a 71st corner equal to the 65th finds its id.
    vs.assign(71, 4);
    uvs.clear();
    for (int i = 0; i < 70; ++i) { uvs.push_back(0.01f * static_cast<float>(i)); uvs.push_back(0.3f); }
    // Copies the UV of corner 64, the 65th, which was stored after the switch to cell mode.
    uvs.push_back(uvs[2 * 64]);
    uvs.push_back(uvs[2 * 64 + 1]);
    const WeldRun c = Weld(kSerial, vs, uvs, 5, 0.001f);
    EXPECT_EQ(c.count, 70u);
    EXPECT_EQ(c.ids[70], 64u);
    for (uint32_t i = 0; i < 70; ++i) EXPECT_EQ(c.ids[i], i);
    // Matches in cell mode also reach a neighbouring cell.
    uvs[2 * 70] += 0.0009f;
    EXPECT_EQ(Weld(kSerial, vs, uvs, 5, 0.001f).ids[70], 64u);
    // And far coordinates go to the one far cell.
    for (int i = 0; i < 70; ++i) uvs[2 * i] = 1e12f * static_cast<float>(i + 1);
    // Taken after the loop so that it copies the new far value. Sharing one cell must not merge
    // UVs: the neighbours differ by about 1e12, and only UV 66 is equal.
    uvs[2 * 70] = uvs[2 * 66];
    uvs[2 * 70 + 1] = 0.3f;
    EXPECT_EQ(Weld(kSerial, vs, uvs, 5, 0.001f).ids[70], 66u);
}

TEST(WeldUVs, SameBytesAtAnyParticipantCountAndHugeVertexCount) {
    for (const auto& dims : {std::pair{31u, 33u} /* 4092 corners */, std::pair{32u, 32u} /* 4096 */,
                             std::pair{45u, 50u} /* 9000 */}) {
        const auto g = MakeQuadGrid(dims.first, dims.second);
        const WeldRun ref = Weld(kSerial, g.corners, g.uvs, g.vertexCount, 1e-6f, 1);
        ASSERT_EQ(ref.code, 0);
        // Seams and the larger jitter split some vertices into several UVs, and interior corners
        // still merge. The bounds make sure that the grid exercises both outcomes.
        EXPECT_GT(ref.count, g.vertexCount);
        EXPECT_LT(ref.count, g.corners.size());
        for (const Frame& f : AllFrames()) {
            const WeldRun r = Weld(f, g.corners, g.uvs, g.vertexCount, 1e-6f, 1);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.ids, ref.ids) << "T=" << f.participants;
            EXPECT_TRUE(SameBits(r.u, ref.u) && SameBits(r.v, ref.v)) << "T=" << f.participants;
        }
        // A huge vertexCount with few corners per bucket: compact slots,
        // the same welding (the ids are renumbered one to one by the other
        // bucket order), and again the same bytes at any count.
        const WeldRun huge = Weld(kSerial, g.corners, g.uvs, 0x7FFFFFF0u, 1e-6f, 1);
        ASSERT_EQ(huge.code, 0);
        ASSERT_EQ(huge.count, ref.count);
        // Maps each reference id to the id the huge run gives it. The one-based ids leave 0 free
        // to mean not seen yet, and explain the extra slot.
        std::vector<uint32_t> map(ref.count + 1, 0);
        for (size_t i = 0; i < g.corners.size(); ++i) {
            if (map[ref.ids[i]] == 0) map[ref.ids[i]] = huge.ids[i];
            // Corners that shared an id must share one again. With equal counts this also means
            // that two reference groups can't have been merged.
            EXPECT_EQ(map[ref.ids[i]], huge.ids[i]);
        }
        for (const Frame& f : AllFrames()) {
            EXPECT_EQ(Weld(f, g.corners, g.uvs, 0x7FFFFFF0u, 1e-6f, 1).ids, huge.ids) << "T=" << f.participants;
        }
    }
}

TEST(WeldUVs, LargeInputsWithRaisedVertexCountsAndBadIndices) {
    // 17080 corners: above every threshold of the weld, the index check
    // included.
    auto g = MakeQuadGrid(70, 61);
    const WeldRun ref = Weld(kSerial, g.corners, g.uvs, g.vertexCount, 1e-6f);
    ASSERT_EQ(ref.code, 0);
    std::vector<Frame> frames = AllFrames();
    frames.push_back(kSerial);
    // Vertex counts at or under the largest index plus one all mean that
    // count: the same outputs, whether or not the bucket borders had to move.
    for (const uint32_t count : {0u, 64u, 1000u, g.vertexCount - 1, g.vertexCount}) {
        for (const Frame& f : frames) {
            const WeldRun r = Weld(f, g.corners, g.uvs, count, 1e-6f);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.ids, ref.ids) << "vertexCount " << count << ", T=" << f.participants;
            EXPECT_TRUE(SameBits(r.u, ref.u) && SameBits(r.v, ref.v)) << "vertexCount " << count;
        }
    }
    // A count above the largest index may order the ids differently, so this run serves as its own
    // reference, and only the number of UVs is compared with ref.
    const WeldRun wide = Weld(kSerial, g.corners, g.uvs, g.vertexCount + 5000, 1e-6f);
    ASSERT_EQ(wide.code, 0);
    EXPECT_EQ(wide.count, ref.count);
    for (const Frame& f : frames) {
        EXPECT_EQ(Weld(f, g.corners, g.uvs, g.vertexCount + 5000, 1e-6f).ids, wide.ids) << "T=" << f.participants;
    }
    // A negative index late in the corners writes nothing.
    g.corners[17000] = -3;
    for (const Frame& f : frames) {
        const WeldRun r = Weld(f, g.corners, g.uvs, g.vertexCount, 1e-6f);
        EXPECT_EQ(r.code, PLYRA_BC_BAD_INDEX);
        EXPECT_EQ(r.count, 0xFFFFFFFFu);
        EXPECT_TRUE(std::all_of(r.ids.begin(), r.ids.end(), [](uint32_t id) { return id == 0xABCDu; }));
        EXPECT_TRUE(std::all_of(r.u.begin(), r.u.end(), [](float x) { return x == -7.0f; }));
    }
}

namespace {

// Takes counts by pointer so that a missing array can be told from an empty one. The -9 fill
// exposes corners the call left unwritten, since unmapped ones must be set to 0.
std::vector<float> Expand(const Frame& f, const std::vector<float>& u, const std::vector<float>& v,
                          const std::vector<int32_t>* counts, const std::vector<int32_t>& ids,
                          const std::vector<int32_t>& sizes, uint32_t cornerCount, int32_t* code = nullptr) {
    std::vector<float> out(2 * static_cast<size_t>(cornerCount), -9.0f);
    const int32_t c = ExpandIndexedUVs(f, u.data(), v.data(), static_cast<uint32_t>(u.size()),
                                       counts ? counts->data() : nullptr, counts ? static_cast<uint32_t>(counts->size()) : 0,
                                       ids.data(), static_cast<uint32_t>(ids.size()), sizes.data(),
                                       static_cast<uint32_t>(sizes.size()), cornerCount, out.data());
    if (code) *code = c;
    return out;
}

}  // namespace

TEST(ExpandUVs, DocumentedCases) {
    EXPECT_EQ(ExpandIndexedUVs(kSerial, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(ExpandIndexedUVs(kSerial, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 3, nullptr), -1);
    float zeros[8];
    std::fill(std::begin(zeros), std::end(zeros), 5.0f);
    // Missing mapping arrays are not an error as long as there is an output: its corners are
    // zeroed.
    EXPECT_EQ(ExpandIndexedUVs(kSerial, nullptr, nullptr, 4, nullptr, 0, nullptr, 0, nullptr, 0, 4, zeros), 0);
    for (float z : zeros) EXPECT_EQ(z, 0.0f);

    const std::vector<float> u = {0.1f, 0.2f, 0.3f, 0.4f}, v = {1.1f, 1.2f, 1.3f, 1.4f};
    const std::vector<int32_t> sizes = {3, 3};
    struct Case {
        const char* what;
        std::vector<int32_t> counts;
        bool haveCounts;
        std::vector<int32_t> ids;
        std::vector<int32_t> sizes;
        uint32_t corners;
        std::vector<float> expect;
    };
    // A polygon whose count is not its size gets zeros, but its ids are still stepped over: with
    // counts {2, 3} the second polygon reads from id 2 onwards and gets 2, 1, 3. A bad id, -1 or 4
    // with four UVs, zeroes its own corner only. Corners past the sum of the sizes are zeroed too.
    const std::vector<Case> cases = {
        {"direct", {3, 3}, true, {0, 1, 2, 2, 1, 3}, sizes, 6,
         {0.1f, 1.1f, 0.2f, 1.2f, 0.3f, 1.3f, 0.3f, 1.3f, 0.2f, 1.2f, 0.4f, 1.4f}},
        {"first unmapped", {0, 3}, true, {2, 1, 3}, sizes, 6,
         {0, 0, 0, 0, 0, 0, 0.3f, 1.3f, 0.2f, 1.2f, 0.4f, 1.4f}},
        {"no counts", {}, false, {0, 1, 2, 2, 1, 3}, sizes, 6, std::vector<float>(12, 0.0f)},
        {"bad ids", {3, 3}, true, {0, -1, 2, 4, 1, 3}, sizes, 6,
         {0.1f, 1.1f, 0, 0, 0.3f, 1.3f, 0, 0, 0.2f, 1.2f, 0.4f, 1.4f}},
        {"short size sum", {3, 3}, true, {0, 1, 2, 2, 1, 3}, sizes, 8,
         {0.1f, 1.1f, 0.2f, 1.2f, 0.3f, 1.3f, 0.3f, 1.3f, 0.2f, 1.2f, 0.4f, 1.4f, 0, 0, 0, 0}},
        {"long size sum cuts the last polygon", {3, 3}, true, {0, 1, 2, 2, 1, 3}, sizes, 4,
         {0.1f, 1.1f, 0.2f, 1.2f, 0.3f, 1.3f, 0.3f, 1.3f}},
        {"count differs from size", {2, 3}, true, {0, 1, 2, 1, 3}, sizes, 6,
         {0, 0, 0, 0, 0, 0, 0.3f, 1.3f, 0.2f, 1.2f, 0.4f, 1.4f}},
    };
    for (const Case& c : cases) {
        int32_t code = 99;
        const auto out = Expand(kSerial, u, v, c.haveCounts ? &c.counts : nullptr, c.ids, c.sizes, c.corners, &code);
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_EQ(out, c.expect) << c.what;
    }
}

TEST(ExpandUVs, SameBytesAtAnyParticipantCount) {
    // The grids have 4096, 4160 and 4095 polygons, so they fall on both sides of that number.
    for (const auto& dims : {std::pair{64u, 64u} /* 4096 polygons, 16384 corners */, std::pair{65u, 64u},
                             std::pair{63u, 65u}}) {
        const auto g = MakeQuadGrid(dims.first, dims.second);
        const uint32_t corners = static_cast<uint32_t>(g.corners.size());
        std::vector<float> u(g.vertexCount), v(g.vertexCount);
        for (uint32_t i = 0; i < g.vertexCount; ++i) { u[i] = 0.001f * i; v[i] = -0.002f * i; }
        std::vector<int32_t> counts(g.sizes), ids(g.corners);
        // Corner 17 maps to output floats 34 and 35, which is where pass 0 looks for the zero.
        ids[17] = -1;
        // Direct path, then the per-polygon path (one polygon unmapped near
        // the start, then only the last one).
        const size_t last = g.sizes.size() - 1;
        for (int pass = 0; pass < 3; ++pass) {
            // Polygon 3 owns corners 12 to 15 and now has no ids, so later ones move up by four:
            // corner 40 reads ids[36]. A chunk must sum the counts before it to find its first id.
            if (pass == 1) counts[3] = 0;
            // Polygon 3 is mapped again, and the last one has a count of 3 against a size of 4.
            // Every polygon before it still reads its ids unshifted.
            if (pass == 2) { counts[3] = 4; counts[last] = 3; }
            const auto ref = Expand(kSerial, u, v, &counts, ids, g.sizes, corners);
            if (pass == 0) {
                EXPECT_EQ(ref[34], 0.0f) << "the -1 id";
            }
            // In passes 1 and 2 this is the first corner of the unmapped polygon; pass 0 has none
            // and skips the loop.
            const size_t zeroFrom = pass == 1 ? 12 : pass == 2 ? 4 * last : 0;
            for (size_t k = zeroFrom; pass > 0 && k < zeroFrom + 4; ++k) {
                EXPECT_EQ(ref[2 * k], 0.0f) << "unmapped polygon, pass " << pass;
                EXPECT_EQ(ref[2 * k + 1], 0.0f) << "unmapped polygon, pass " << pass;
            }
            // Past an unmapped polygon the ids are read from where its
            // missing ones would have been; with none before, corner k reads
            // id k.
            if (pass != 1) {
                EXPECT_EQ(ref[2 * 40], u[static_cast<size_t>(ids[40])]);
                EXPECT_EQ(ref[2 * 40 + 1], v[static_cast<size_t>(ids[40])]);
            }
            for (const Frame& f : AllFrames()) {
                // Bitwise comparison also catches a zero of the wrong sign, which matters here
                // because v holds negated values.
                EXPECT_TRUE(SameBits(Expand(f, u, v, &counts, ids, g.sizes, corners), ref))
                    << corners << " corners, pass " << pass << ", T=" << f.participants;
            }
        }
    }
}
