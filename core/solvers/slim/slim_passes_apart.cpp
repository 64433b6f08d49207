// Large islands relaxed side by side, each on a lane of its own, run their
// passes through instead of meeting after every pass. Met, each pass ended
// with its slowest lane: on a 4M-triangle body's two largest islands (514k
// and 424k vertices, 20 passes) the lanes took 6.3 and 6.2 s in all, but
// the passes' slower lanes added up to 6.8 s (timed with the per-pass log;
// without it the first batch's passes took 6.4 s met, 6.0 s apart).
//
// The pass loop's one tie between the islands is its stop: after a pass in
// which no island took a step, or after which every island has stopped,
// none runs another. An island that took a step in a pass and goes on
// knows that the loop goes on after it, so it runs the next pass at once;
// one that took none, or stopped, waits until the others' same pass tells
// (on the 3.8M midpoint body the larger island took no step in a pass and,
// left to go on only after the other's lane ended, ran its last passes
// alone: 11.0 s against 9.7 s met). Each island runs the calls the loop
// would make, in the same order, and its bits do not depend on its team:
// the layout is the same as the loop's.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_lane_cost.h"

using namespace slim_detail;

SlimOptimizer::PassesApart SlimOptimizer::RunLargePassesApart(
    const std::vector<size_t>& large, const std::vector<size_t>& live, const std::vector<int>& widths, int done,
    int last, int iterations, const vesk_uv::compute::WorkSpan& relaxSpan, double requestedShare,
    SlimAxisMode axisMode, bool allowParallel, std::vector<TailHold>& hold, std::vector<double>& laneCost) {
    PassesApart out;
    out.done = done;
    const size_t L = live.size();
    const int P = last - done;
    if (L == 0 || P <= 0) return out;
    // Per island and pass: the steps it took, whether it went on after it
    // (not stopped, or held on for its tail), whether it was held. An
    // island's lane writes its cells of a pass before it moves the
    // island's next pass on; the others read them only for passes before it.
    std::vector<int> steps(L * size_t(P), 0);
    std::vector<uint8_t> going(L * size_t(P), 0), held(L * size_t(P), 0);
    // The next pass of each island, whether its lane is at work on it, and
    // whether it has stopped for good (converged, not held on for its
    // tail): the loop's later calls of such an island take no step and
    // change nothing, so its lane leaves it and lends its threads on.
    std::vector<std::atomic<int>> at(L);
    std::vector<std::atomic<bool>> atWork(L), over(L);
    for (size_t j = 0; j < L; ++j) {
        at[j].store(done, std::memory_order_relaxed);
        atWork[j].store(false, std::memory_order_relaxed);
        over[j].store(false, std::memory_order_relaxed);
    }
    auto cell = [&](size_t j, int k) { return j * size_t(P) + size_t(k - done); };
    // Whether the loop goes on after pass k, as far as the passes run tell:
    // 1 it does, 0 it stops, -1 not known yet.
    auto goesOn = [&](int k) {
        if (k < done) return 1;
        bool all = true, anySteps = false, anyGoing = false;
        for (size_t i = 0; i < L; ++i) {
            const int a = at[i].load(std::memory_order_acquire);
            // An island that ran the next pass knew the loop went on.
            if (a > k + 1) return 1;
            if (a <= k) {
                if (!over[i].load(std::memory_order_acquire)) all = false;
                continue;
            }
            anySteps = anySteps || steps[cell(i, k)] > 0;
            anyGoing = anyGoing || going[cell(i, k)] != 0;
        }
        if (anySteps && anyGoing) return 1;
        return all ? 0 : -1;
    };
    // Whether every island that has not run pass k is at work on it: only
    // then does waiting for it tell (a lane that was not started, or one
    // whose island waits in turn, leaves it to the next round).
    auto othersAtWork = [&](int k) {
        for (size_t i = 0; i < L; ++i)
            if (at[i].load(std::memory_order_acquire) <= k && !over[i].load(std::memory_order_acquire) &&
                !atWork[i].load(std::memory_order_acquire))
                return false;
        return true;
    };
    // The bar follows the islands together: each island's passes are an
    // item of a tally over the passes' span, by its triangles. A lane that
    // reported its pass as the whole relax's stood the bar where the lane
    // ahead had come, and the others' reports fell below it unseen: on a
    // 4M-triangle body the larger island's last passes ran over a second
    // with the bar standing.
    vesk_uv::compute::WorkSpan passesSpan = relaxSpan;
    passesSpan.lo = relaxSpan.lo + relaxSpan.span * requestedShare * double(done) / iterations;
    passesSpan.span = relaxSpan.span * requestedShare * double(P) / iterations;
    std::vector<double> weights(L);
    for (size_t j = 0; j < L; ++j) weights[j] = double(MeshTriangleCount(islands[large[live[j]]]));
    std::optional<vesk_uv::compute::WorkTally> tally;
    {
        const vesk_uv::compute::ScopedWorkSpan onPasses(passesSpan);
        tally.emplace(weights);
    }
    const int team = omp_get_max_threads();
    for (;;) {
        if (vesk_uv::compute::ComputeCancelRequested()) {
            out.cancelled = true;
            break;
        }
        std::vector<size_t> run;
        for (size_t j = 0; j < L; ++j)
            if (!over[j].load() && at[j].load() < last && goesOn(at[j].load() - 1) == 1) run.push_back(j);
        if (run.empty()) break;
        std::vector<int> laneWidths = widths;
        if (run.size() != L) {
            std::vector<uint64_t> sizes;
            for (size_t j : run) sizes.push_back(islands[large[live[j]]].vertexWedges.size());
            laneWidths = SolveLaneWidths(sizes, team);
        }
        if (laneWidths.size() != run.size()) laneWidths.assign(run.size(), std::max(1, team / int(run.size())));
        vesk_uv::SolveItemsInLendingLanes(
            run.size(), laneWidths,
            [&](size_t r, size_t lane) {
                const size_t j = run[r], g = live[j];
                Island& is = islands[large[g]];
                // At work until its lane leaves the island, a failure too:
                // no island waits for one whose lane has ended.
                struct AtWork {
                    std::atomic<bool>& flag;
                    explicit AtWork(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
                    ~AtWork() { flag.store(false, std::memory_order_release); }
                } atWorkNow(atWork[j]);
                for (int k = at[j].load(std::memory_order_relaxed); k < last; ++k) {
                    if (k > done && !(steps[cell(j, k - 1)] > 0 && going[cell(j, k - 1)])) {
                        // Not known from its own pass: what the others' tells.
                        int next = goesOn(k - 1);
                        while (next < 0 && othersAtWork(k - 1) && !vesk_uv::compute::ComputeCancelRequested()) {
                            std::this_thread::yield();
                            next = goesOn(k - 1);
                        }
                        if (next != 1) break;
                    }
                    if (vesk_uv::compute::ComputeCancelRequested()) break;
                    const bool was = is.converged;
                    int got = 0;
                    {
                        const vesk_uv::compute::ScopedWorkSpan item(tally->Item(j));
                        const vesk_uv::compute::ScopedWorkSpan passSpan(double(k - done) / P, double(k + 1 - done) / P);
                        const auto t0 = std::chrono::steady_clock::now();
                        got = OptimizeIsland(is, 1, axisMode, allowParallel, false, k, iterations);
                        const double ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                        if (lane < laneWidths.size()) laneCost[g] = CarriedLaneCost(laneCost[g], ms, laneWidths[lane]);
                    }
                    bool h = false;
                    if (!hold.empty() && k + 1 < iterations && !vesk_uv::compute::ComputeCancelRequested()) {
                        std::vector<TailHold> one(1);
                        std::swap(one[0], hold[g]);
                        h = HoldConvergedTails({large[g]}, {uint8_t(was)}, one, allowParallel);
                        std::swap(one[0], hold[g]);
                    }
                    steps[cell(j, k)] = got;
                    held[cell(j, k)] = h;
                    going[cell(j, k)] = h || !(is.converged || is.stationary);
                    const bool stopped = !h && is.converged;
                    if (stopped) over[j].store(true, std::memory_order_release);
                    at[j].store(k + 1, std::memory_order_release);
                    // An island that has stopped for good runs no more of
                    // its passes: its share is done.
                    if (stopped || k + 1 == last) tally->Done(j);
                    if (stopped) break;
                }
            },
            [] { return false; });
    }
    int reached = done;
    for (const std::atomic<int>& a : at) reached = std::max(reached, a.load());
    out.done = reached;
    for (int k = done; k < reached; ++k) {
        int most = 0;
        bool h = false;
        for (size_t j = 0; j < L; ++j) {
            if (at[j].load() <= k) continue;
            most = std::max(most, steps[cell(j, k)]);
            h = h || held[cell(j, k)];
        }
        out.steps += most;
        if (k + 1 == reached) {
            out.lastSteps = most;
            out.held = h;
        }
    }
    return out;
}
