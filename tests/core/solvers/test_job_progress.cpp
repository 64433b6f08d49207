// A job's progress from inside its steps: spans nest, a tally of items
// reported from many threads ends at the top of its span, the bar never
// moves back, a report is a cancel point, and an unwrap reports inside its
// phases, not only at its steps.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/base/width_thread.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/unwrap/distorted_relax.h"
#include "core/solvers/unwrap/island_submesh.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/relax_bar_span.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;
using vesk_uv::compute::ReportWorkDone;
using vesk_uv::compute::ScopedWorkSpan;
using vesk_uv::compute::WorkSpan;
using vesk_uv::compute::WorkTally;

TEST(JobProgress, SpansNestAndTheBarOnlyMovesForward) {
    std::atomic<float> bar{0.0f};
    EXPECT_TRUE(ReportWorkDone(0.5)) << "without a span a report goes nowhere";
    {
        const ScopedWorkSpan job(&bar, 0.2, 0.5);  // the bar from 0.2 to 0.7
        ReportWorkDone(0.2);
        EXPECT_FLOAT_EQ(bar.load(), 0.3f);
        {
            const ScopedWorkSpan part(0.5, 1.0);  // 0.45 to 0.7
            ReportWorkDone(0.5);
            EXPECT_FLOAT_EQ(bar.load(), 0.575f);
            ReportWorkDone(0.1);  // behind: the bar stays
            EXPECT_FLOAT_EQ(bar.load(), 0.575f);
            ReportWorkDone(7.0);  // clamped to the part's end
            EXPECT_FLOAT_EQ(bar.load(), 0.7f);
        }
        ReportWorkDone(0.4);
        EXPECT_FLOAT_EQ(bar.load(), 0.7f);
    }
    ReportWorkDone(1.0);
    EXPECT_FLOAT_EQ(bar.load(), 0.7f) << "the span ended with its scope";
    // A report is a cancel point of the thread's job.
    std::atomic<bool> cancel{true};
    const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
    EXPECT_FALSE(ReportWorkDone(0.0));
}

TEST(JobProgress, ATallyOfItemsOnManyThreadsStandsAtTheWeightDone) {
    std::atomic<float> bar{0.0f};
    const ScopedWorkSpan job(&bar, 0.0, 1.0);
    {
        WorkTally tally({3.0, 1.0});
        tally.Done(0);
        EXPECT_FLOAT_EQ(bar.load(), 0.75f);
        {
            const ScopedWorkSpan item(tally.Item(1));
            ReportWorkDone(0.5);
        }
        EXPECT_FLOAT_EQ(bar.load(), 0.875f);
    }
    std::atomic<float> team{0.0f};
    const ScopedWorkSpan other(&team, 0.1, 0.8);
    std::vector<double> weights(200);
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = double(1 + i % 7);
    WorkTally tally(weights);
    std::mutex mutex;
    std::vector<float> seen;
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
    for (int64_t i = 0; i < int64_t(weights.size()); ++i) {
        {
            const ScopedWorkSpan item(tally.Item(size_t(i)));
            for (int k = 1; k <= 4; ++k) ReportWorkDone(0.25 * k);
        }
        tally.Done(size_t(i));
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(team.load());
    }
    EXPECT_NEAR(team.load(), 0.9f, 1e-5f);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "the bar went back at " << i;
}

// A gated span's reports reach the bar only once the gate opens, the
// furthest one held back first.
TEST(JobProgress, AGatedSpanReachesTheBarOnlyOnceOpened) {
    std::atomic<float> bar{0.0f};
    const ScopedWorkSpan job(&bar, 0.0, 1.0);
    const ScopedWorkSpan part(0.5, 1.0);
    vesk_uv::compute::WorkGate gate;
    {
        const ScopedWorkSpan gated(gate.Span());
        ReportWorkDone(0.4);
        ReportWorkDone(0.2);
        EXPECT_FLOAT_EQ(bar.load(), 0.0f);
        gate.Open();
        EXPECT_FLOAT_EQ(bar.load(), 0.7f);
        ReportWorkDone(0.8);
        EXPECT_FLOAT_EQ(bar.load(), 0.9f);
    }
    // A gate of a thread without a span has no span to hand out.
    const ScopedWorkSpan none(WorkSpan{});
    vesk_uv::compute::WorkGate empty;
    EXPECT_EQ(empty.Span().sink, nullptr);
    empty.Open();
}

namespace {

// Reports into a span of its own, kept in the order they came.
struct Recorded {
    std::mutex mutex;
    std::vector<double> values;
    WorkSpan Span() {
        WorkSpan s;
        s.sink = [](void* context, double value) {
            auto* r = static_cast<Recorded*>(context);
            std::lock_guard<std::mutex> lock(r->mutex);
            r->values.push_back(value);
        };
        s.context = this;
        s.lo = 0.0;
        s.span = 1.0;
        return s;
    }
};

}  // namespace

// Work on islands side by side or in lanes moves the caller's span by each
// island's faces as it ends, and what an island's work reports lands on its
// own part, from whichever thread: work whose reports went straight to the
// caller's span stood the bar at its top after the first island's relax
// while the others still ran.
TEST(JobProgress, IslandsWorkedSideBySideMoveTheSpanByTheirFacesAsTheyEnd) {
    Builder b;
    AddGrid(b, {.nx = 4, .ny = 4, .ox = 0, .oy = 0, .cell = 1.0, .uvScale = 0.05, .uvOffU = 0.0, .uvOffV = 0.0});
    AddGrid(b, {.nx = 2, .ny = 2, .ox = 10, .oy = 0, .cell = 1.0, .uvScale = 0.05, .uvOffU = 0.5, .uvOffV = 0.0});
    AddGrid(b, {.nx = 3, .ny = 3, .ox = 20, .oy = 0, .cell = 1.0, .uvScale = 0.05, .uvOffU = 0.0, .uvOffV = 0.5});
    const SharedMesh mesh = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(mesh, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    const std::vector<uint32_t> islands = {0, 1, 2};
    double total = 0.0;
    for (uint32_t i : islands) total += double(hem.GetIslandFaces(i).size());
    ASSERT_EQ(total, 29.0);
    const auto work = [](size_t) { (void)ReportWorkDone(0.5); };
    {
        // One thread, the largest island first: each island's half, then
        // its end.
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        Recorded r;
        {
            const ScopedWorkSpan job(r.Span());
            vesk_uv::WorkOnIslandsSideBySide(hem, islands, nullptr, work);
        }
        omp_set_num_threads(threads);
        const std::vector<double> expected = {8.0 / 29, 16.0 / 29, 20.5 / 29, 25.0 / 29, 27.0 / 29, 1.0};
        ASSERT_EQ(r.values.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(r.values[k], expected[k], 1e-6) << "at report " << k;
    }
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "side by side" : "in lanes");
        Recorded r;
        {
            const ScopedWorkSpan job(r.Span());
            if (way == 0)
                vesk_uv::WorkOnIslandsSideBySide(hem, islands, nullptr, work);
            else
                vesk_uv::WorkOnIslandsInLanesBySize(hem, islands, nullptr, work);
        }
        ASSERT_EQ(r.values.size(), 6u) << "every half and every end reported";
        EXPECT_NEAR(*std::max_element(r.values.begin(), r.values.end()), 1.0, 1e-6);
        // The half-way reports lie on their islands' parts: no value but
        // the last island's end reaches the top.
        size_t top = 0;
        for (double v : r.values) top += v > 1.0 - 1e-6 ? 1 : 0;
        EXPECT_EQ(top, 1u);
    }
}

// Islands relaxed further report their set-up and rounds into their own
// parts: the span reaches its top only as the last island's relax ends.
TEST(JobProgress, IslandsRelaxedFurtherReachTheTopOnlyAsTheLastEnds) {
    // Three grids laid out stretched four to six times along u.
    Builder b;
    for (int k = 0; k < 3; ++k) {
        const int n = 3 + 2 * k;
        const float shift = 10.0f * float(k), wide = 4.0f + float(k);
        const int32_t base = int32_t(b.pos.size() / 3);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) b.AddVertex(float(i) + shift, float(j), 0.0f);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int32_t a = j * (n + 1) + i;
                b.polys.push_back({base + a, base + a + 1, base + a + n + 2, base + a + n + 1});
                for (int32_t v : {a, a + 1, a + n + 2, a + n + 1})
                    b.uvs.insert(b.uvs.end(), {wide * float(v % (n + 1)) + 8.0f * shift, float(v / (n + 1))});
            }
    }
    const SharedMesh start = Finish(b);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(start, {}, true, 1e-6f));
    ASSERT_EQ(hem.islandCount, 3u);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    SharedMesh m = start;
    Recorded r;
    vesk_uv::DistortedRelaxReport report;
    {
        const ScopedWorkSpan job(r.Span());
        report = vesk_uv::RelaxDistortedIslands(m, hem, 8.0, 0.01, 3, nullptr);
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(report.tried, 3u);
    ASSERT_FALSE(r.values.empty());
    double bar = 0.0;
    size_t afterTop = 0, moves = 0;
    for (double v : r.values) {
        if (bar > 1.0 - 1e-6) ++afterTop;
        if (v > bar) ++moves;
        bar = std::max(bar, v);
    }
    EXPECT_NEAR(bar, 1.0, 1e-6);
    EXPECT_EQ(afterTop, 0u) << "reports after the bar stood at its top";
    EXPECT_GE(moves, 9u) << "each island's set-up and rounds move the bar";
}

// The unwrap of three islands: besides its steps, the bar moves inside the
// relax and the islands' check, and reaches the end of the unwrap's span.
TEST(JobProgress, AnUnwrapReportsInsideItsPhases) {
    Builder b;
    AddGrid(b, {.nx = 8, .ny = 6, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1});
    AddGrid(b, {.nx = 6, .ny = 6, .ox = 10, .oy = 0, .cell = 1.0, .bend = 0.5, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.4});
    AddGrid(b, {.nx = 4, .ny = 9, .ox = 20, .oy = 0, .cell = 1.0, .bend = 0.2, .uvScale = 0.05, .uvOffU = -0.5, .uvOffV = 0.5});
    SharedMesh mesh = Finish(b);
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    struct Record {
        std::mutex mutex;
        std::vector<double> values;
    } record;
    WorkSpan root;
    root.sink = [](void* context, double value) {
        auto* r = static_cast<Record*>(context);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->values.push_back(value);
    };
    root.context = &record;
    root.lo = 0.0;
    root.span = 1.0;
    std::vector<int> steps;
    SlimOptimizer opt;
    {
        const ScopedWorkSpan job(root);
        ASSERT_TRUE(ConformalUnwrapper::Unwrap(mesh, sel, 4, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                               [&](int c, int, float) {
                                                   steps.push_back(c);
                                                   return true;
                                               },
                                               nullptr));
    }
    ASSERT_FALSE(record.values.empty());
    const auto strictlyInside = [&](double lo, double hi) {
        std::vector<double> in;
        for (double v : record.values)
            if (v > lo + 1e-9 && v < hi - 1e-9) in.push_back(v);
        std::sort(in.begin(), in.end());
        in.erase(std::unique(in.begin(), in.end()), in.end());
        // Values that are steps of the callback do not count.
        std::erase_if(in, [&](double v) {
            return std::any_of(steps.begin(), steps.end(), [&](int s) { return std::abs(v - s / 100.0) < 1e-9; });
        });
        return in.size();
    };
    EXPECT_GE(strictlyInside(0.35, 0.52), 3u) << "the relax's passes report their islands";
    EXPECT_GE(strictlyInside(0.53, 0.95), 2u) << "the check reports its islands";
    EXPECT_GE(*std::max_element(record.values.begin(), record.values.end()), 0.99);
    for (double v : record.values) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

// The relax's share of the bar follows the time its first iteration shows:
// a relax that takes most of the unwrap's time takes most of the bar behind
// the flattening, one that takes a moment hands the bar on to the check, and
// the end never leaves the room between them.
TEST(JobProgress, TheRelaxsShareOfTheBarFollowsItsTime) {
    const double lo = 0.35 + 0.02, hi = 0.70 - 0.05;
    struct Case {
        double before, first;
        int iterations;
    };
    const Case cases[] = {{1.0, 0.0, 40}, {1.0, 0.001, 40}, {1.0, 0.01, 40}, {1.0, 0.05, 40},
                          {1.0, 0.2, 40}, {1.0, 1.0, 40},   {1.0, 10.0, 40}, {0.0, 0.0, 0}};
    double last = 0.0;
    for (const Case& c : cases) {
        const double end = UnwrapRelaxBarEnd(c.before, c.first, c.iterations);
        EXPECT_GE(end, lo - 1e-12);
        EXPECT_LE(end, hi + 1e-12);
        if (c.iterations > 0) {
            EXPECT_GE(end, last) << "a longer relax takes no less of the bar";
            last = end;
        }
    }
    EXPECT_NEAR(UnwrapRelaxBarEnd(1.0, 0.0, 40), lo, 1e-9);
    // However long the relax, the check after it keeps a sixth of its time.
    EXPECT_NEAR(UnwrapRelaxBarEnd(1.0, 10.0, 40), 0.35 + 0.35 * 6.0 / 7.0, 0.01);
    // 40 iterations of 0.05 s after a second of flattening, the check taken
    // as a sixth of all before it: the relax is four fifths of the work
    // left, and four fifths of the bar behind the flattening.
    const double mid = UnwrapRelaxBarEnd(1.0, 0.05, 40);
    EXPECT_NEAR((mid - 0.35) / (0.70 - 0.35), 2.0 / 2.5, 0.02);
    EXPECT_FALSE(std::isnan(UnwrapRelaxBarEnd(-1.0, -1.0, -5)));
}

// Where the check ends further on (the relaxes and cuts after it taking a
// moment), the relax and the check share the longer span by the same rule.
TEST(JobProgress, TheRelaxsShareOfALongerSpanFollowsItsTime) {
    const double lo = 0.35 + 0.02, hi = 0.90 - 0.05;
    double last = 0.0;
    for (const double first : {0.0, 0.001, 0.01, 0.05, 0.2, 1.0, 10.0}) {
        const double end = UnwrapRelaxBarEnd(1.0, first, 40, 0.90);
        EXPECT_GE(end, lo - 1e-12);
        EXPECT_LE(end, hi + 1e-12);
        EXPECT_GE(end, last);
        last = end;
    }
    const double mid = UnwrapRelaxBarEnd(1.0, 0.05, 40, 0.90);
    EXPECT_NEAR((mid - 0.35) / (0.90 - 0.35), 2.0 / 2.5, 0.02);
    // The default is the check's own end.
    EXPECT_DOUBLE_EQ(UnwrapRelaxBarEnd(1.0, 0.05, 40), UnwrapRelaxBarEnd(1.0, 0.05, 40, 0.70));
}

// A relax with no first iteration to time takes its end from its pace: a
// fifth of its work done after four seconds, it is taken for a relax of
// twenty after one second of flattening, and takes most of the bar up to the
// check's end; one that does a fifth at once after a long flattening hands
// the bar on. Before a fifth, and without a pace, the end stays.
TEST(JobProgress, ARelaxInBatchesTakesItsEndFromItsPace) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        double agoSec, beforeSec;
        double endLo, endHi;
    };
    // Extra time a loaded machine adds between the start and the report
    // only lengthens the relax: the long case's end can only rise.
    const Case cases[] = {
        {4.0, 1.0, UnwrapRelaxBarEnd(1.0, 4.0 / 0.25, 1, 0.90), 0.85},
        {0.0, 1000.0, 0.33, 0.40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agoSec);
        std::atomic<float> bar{0.0f};
        const ScopedWorkSpan job(&bar, 0.0, 1.0);
        vesk_uv::RelaxBarSpan phase(0.33, 0.52);
        phase.EndByPace(Clock::now() - std::chrono::milliseconds(int(c.agoSec * 1000)), c.beforeSec, 0.90);
        ReportWorkDone(0.1);
        EXPECT_DOUBLE_EQ(phase.End(), 0.52) << "a tenth is too little to judge by";
        EXPECT_NEAR(bar.load(), 0.33 + 0.1 * 0.19, 1e-6);
        ReportWorkDone(0.25);
        const double end = phase.End();
        EXPECT_GE(end, c.endLo - 1e-9);
        EXPECT_LE(end, c.endHi + 1e-9);
        EXPECT_NEAR(bar.load(), std::max(0.33 + 0.1 * 0.19, 0.33 + 0.25 * (end - 0.33)), 1e-6);
        ReportWorkDone(0.5);
        EXPECT_DOUBLE_EQ(phase.End(), end) << "judged once";
        ReportWorkDone(1.0);
        EXPECT_NEAR(bar.load(), std::max(end, 0.33 + 0.1 * 0.19), 1e-6);
    }
    std::atomic<float> bar{0.0f};
    const ScopedWorkSpan job(&bar, 0.0, 1.0);
    vesk_uv::RelaxBarSpan fixed(0.33, 0.52);
    ReportWorkDone(0.5);
    EXPECT_DOUBLE_EQ(fixed.End(), 0.52);
    EXPECT_NEAR(bar.load(), 0.33 + 0.5 * 0.19, 1e-6);
}

// A relax step's trials each move the bar, however many there are: a
// boundary guard's corrections ran twenty trials and more in one step, a
// second and more on a million triangles, and trials that each took half of
// what was left stood a float bar still after a dozen. The step's part of a
// pass on the bar is about a thousandth.
TEST(JobProgress, AStepsTrialsEachMoveTheBar) {
    std::atomic<float> bar{0.0f};
    const ScopedWorkSpan step(&bar, 0.75, 0.001);
    float before = bar.load();
    for (int e = 1; e <= 60; ++e) {
        EXPECT_TRUE(ReportWorkDone(slim_detail::StepTrialShare(e)));
        EXPECT_GT(bar.load(), before) << "trial " << e;
        before = bar.load();
        EXPECT_LT(slim_detail::StepTrialShare(e), 1.0);
    }
    EXPECT_DOUBLE_EQ(slim_detail::StepTrialShare(0), 0.0);
    EXPECT_DOUBLE_EQ(slim_detail::StepTrialShare(1), 0.5);
}

// The closing measure of a job reports as it goes: its span moves several
// times, forward only, up to its end, and the figures are those of the
// silent measure. Without the flag it reports nothing.
TEST(JobProgress, TheClosingMeasureMovesItsSpanAsItGoes) {
    Builder b;
    AddGrid(b, {.nx = 8, .ny = 6, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.1});
    AddGrid(b, {.nx = 6, .ny = 6, .ox = 10, .oy = 0, .cell = 1.0, .bend = 0.5, .uvScale = 0.05, .uvOffU = 0.1, .uvOffV = 0.4});
    AddGrid(b, {.nx = 4, .ny = 9, .ox = 20, .oy = 0, .cell = 1.0, .bend = 0.2, .uvScale = 0.05, .uvOffU = -0.5, .uvOffV = 0.5});
    const SharedMesh mesh = Finish(b);
    const vesk_uv::FoldoverRepairResult silent = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);
    Recorded quiet, told;
    {
        const ScopedWorkSpan span(quiet.Span());
        (void)vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);
    }
    EXPECT_TRUE(quiet.values.empty());
    vesk_uv::FoldoverRepairResult r;
    {
        const ScopedWorkSpan span(told.Span());
        r = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr, true);
    }
    EXPECT_EQ(r.distortion_pct, silent.distortion_pct);
    EXPECT_EQ(r.flips_after, silent.flips_after);
    EXPECT_EQ(r.island_count, 3u);
    ASSERT_FALSE(told.values.empty());
    std::vector<double> inside;
    for (size_t i = 0; i < told.values.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(told.values[i], told.values[i - 1]) << "went back at " << i;
        }
        if (told.values[i] > 0.0 && told.values[i] < 1.0) inside.push_back(told.values[i]);
    }
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    EXPECT_GE(inside.size(), 4u) << "the graph's phases and the islands each move the span";
    EXPECT_DOUBLE_EQ(told.values.back(), 1.0);
}

// The furthest value a list of reports reached and whether any fell behind
// it (reports from a team may cross; the bar keeps the furthest).
double Furthest(const std::vector<double>& values) {
    double reached = 0.0;
    for (double v : values) reached = std::max(reached, v);
    return reached;
}

size_t DistinctInside(std::vector<double> values) {
    std::vector<double> inside;
    for (double v : values)
        if (v > 0.0 && v < 1.0) inside.push_back(v);
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    return inside.size();
}

// A step's count of units done from the threads of its team moves the span
// of the thread that made the count, which the team's members do not hold:
// it ends at the span's top, every unit seen, and an Add is a cancel point.
TEST(JobProgress, AWorkCountAddedToOnATeamMovesTheCallersSpan) {
    std::atomic<float> bar{0.0f};
    std::vector<float> seen;
    std::mutex mutex;
    {
        const ScopedWorkSpan job(&bar, 0.2, 0.6);
        vesk_uv::compute::WorkCount count(400);
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
        for (int64_t i = 0; i < 200; ++i) {
            EXPECT_TRUE(count.Add(2));
            const std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(bar.load());
        }
    }
    EXPECT_NEAR(bar.load(), 0.8f, 1e-6f);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "the bar went back at " << i;
    // Units past the total hold the bar at the span's top.
    {
        const ScopedWorkSpan job(&bar, 0.8, 0.1);
        vesk_uv::compute::WorkCount count(3);
        for (int k = 0; k < 5; ++k) (void)count.Add();
        EXPECT_NEAR(bar.load(), 0.9f, 1e-6f);
    }
    std::atomic<bool> cancel{true};
    const vesk_uv::compute::ScopedComputeCancel scope(&cancel);
    vesk_uv::compute::WorkCount count(10);
    EXPECT_FALSE(count.Add());
}

// A large island's copy onto its own mesh and the check of its stored
// layout, asked to, move the calling thread's span as they go (each took
// half a second at a million faces with the bar standing), and give what
// they give without the reports; unasked they report nothing.
TEST(JobProgress, AnIslandsCopyAndItsCheckMoveTheSpanAsTheyGo) {
    Builder b;
    AddGrid(b, {.nx = 200, .ny = 180, .ox = 0, .oy = 0, .cell = 1.0, .bend = 0.3, .uvScale = 0.004, .uvOffU = 0.1, .uvOffV = 0.1,
                .triangulate = true});
    SharedMesh mesh = Finish(b);
    mesh.seams.assign(mesh.E, 0);
    HalfEdgeMesh hem;
    ASSERT_TRUE(hem.Build(mesh, {}, false, 0.001f));
    ASSERT_EQ(hem.islandCount, 1u);
    ASSERT_GT(hem.GetIslandFaces(0).size(), 4u * 16384u) << "several runs of faces";

    Recorded quiet, told;
    vesk_uv::IslandSubmesh plain, reported;
    {
        const ScopedWorkSpan span(quiet.Span());
        ASSERT_TRUE(plain.Extract(mesh, hem, 0));
    }
    {
        const ScopedWorkSpan span(told.Span());
        ASSERT_TRUE(reported.Extract(mesh, hem, 0, false, true));
    }
    EXPECT_TRUE(quiet.values.empty());
    EXPECT_EQ(reported.polys, plain.polys);
    EXPECT_EQ(reported.loops, plain.loops);
    EXPECT_EQ(reported.hem.halfEdges.size(), plain.hem.halfEdges.size());
    EXPECT_EQ(reported.hem.GetIslandWedges(0).size(), plain.hem.GetIslandWedges(0).size());
    EXPECT_GE(DistinctInside(told.values), 4u) << "the copy and the build's steps";
    EXPECT_DOUBLE_EQ(Furthest(told.values), 1.0);
    for (size_t i = 1; i < told.values.size(); ++i)
        EXPECT_GE(told.values[i], told.values[i - 1]) << "the copy's reports went back at " << i;

    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const vesk_uv::ScopedOmpWidth width(threads);
        Recorded silent, checked;
        vesk_uv::StoredIslandVerdict a, v;
        {
            const ScopedWorkSpan span(silent.Span());
            a = vesk_uv::CheckStoredIsland(mesh, hem, 0, true, vesk_uv::kStoredLayoutMargin);
        }
        {
            const ScopedWorkSpan span(checked.Span());
            v = vesk_uv::CheckStoredIsland(mesh, hem, 0, true, vesk_uv::kStoredLayoutMargin, nullptr,
                                           vesk_uv::StoredCheckReports::OnSpan);
        }
        EXPECT_TRUE(silent.values.empty());
        ASSERT_TRUE(a.Valid());
        EXPECT_TRUE(v.Valid());
        EXPECT_EQ(v.triangles, a.triangles);
        EXPECT_EQ(v.borderLoops, a.borderLoops);
        EXPECT_EQ(v.gap, a.gap);
        // A report a run of faces and one a phase after them.
        const size_t runs = (hem.GetIslandFaces(0).size() + 16383) / 16384;
        EXPECT_GE(DistinctInside(checked.values), runs + 2);
        EXPECT_DOUBLE_EQ(Furthest(checked.values), 1.0);
    }
}
