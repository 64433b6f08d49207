// A job's progress from inside its steps: spans nest, a tally of items
// reported from many threads ends at the top of its span, the bar never
// moves back, a report is a cancel point, and an unwrap reports inside its
// phases, not only at its steps.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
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
    const double lo = 0.35 + 0.02, hi = 0.95 - 0.05;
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
    EXPECT_NEAR(UnwrapRelaxBarEnd(1.0, 10.0, 40), 0.35 + 0.6 * 6.0 / 7.0, 0.01);
    // 40 iterations of 0.05 s after a second of flattening, the check taken
    // as a sixth of all before it: the relax is four fifths of the work
    // left, and four fifths of the bar behind the flattening.
    const double mid = UnwrapRelaxBarEnd(1.0, 0.05, 40);
    EXPECT_NEAR((mid - 0.35) / (0.95 - 0.35), 2.0 / 2.5, 0.02);
    EXPECT_FALSE(std::isnan(UnwrapRelaxBarEnd(-1.0, -1.0, -5)));
}
