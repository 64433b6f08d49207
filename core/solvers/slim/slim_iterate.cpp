// Iteration entry of the per-island tiers: small islands side by side on
// worker threads, large ones in lanes of a few threads each (or one after the
// other on the whole team), a write-back and a distortion measure after
// every pass.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/carried_job.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_lane_cost.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/team_loop.h"
#include "platform/platform_out_of_memory.h"

using namespace slim_detail;

namespace {

// The share of a relax's span that the passes past the requested ones take
// (SlimHyperparameters::tailPasses), each its part of it.
constexpr double kTailPassesShare = 0.05;

}  // namespace

std::vector<int> slim_detail::IslandLaneWidths(size_t islands, int team) {
    if (team < 4 || islands < 2) return {};
    const int lanes = int(std::min<size_t>(islands, size_t(std::max(2, (team + 1) / 3))));
    std::vector<int> widths(size_t(lanes), team / lanes);
    for (int i = 0; i < team % lanes; ++i) ++widths[size_t(i)];
    return widths;
}

std::vector<int> slim_detail::IslandLaneWidths(const std::vector<uint64_t>& sizes, int team) {
    std::vector<int> widths = IslandLaneWidths(sizes.size(), team);
    if (widths.empty() || widths.size() != sizes.size()) return widths;
    // Largest remainders: each lane its whole share of the team by its
    // island's size, at least one thread, the threads left to the largest
    // remainders (ties to the earlier, larger island).
    double all = 0.0;
    for (uint64_t s : sizes) all += double(std::max<uint64_t>(s, 1));
    const size_t L = widths.size();
    std::vector<double> rest(L);
    int given = 0;
    for (size_t i = 0; i < L; ++i) {
        const double share = double(team) * double(std::max<uint64_t>(sizes[i], 1)) / all;
        widths[i] = std::max(1, int(share));
        rest[i] = share - double(widths[i]);
        given += widths[i];
    }
    while (given > team) {
        // Lanes raised to one thread took it from the widest.
        size_t widest = 0;
        for (size_t i = 1; i < L; ++i)
            if (widths[i] > widths[widest]) widest = i;
        --widths[widest];
        --given;
    }
    while (given < team) {
        size_t best = 0;
        for (size_t i = 1; i < L; ++i)
            if (rest[i] > rest[best]) best = i;
        ++widths[best];
        rest[best] -= 1.0;
        ++given;
    }
    return widths;
}

std::vector<int> slim_detail::SolveLaneWidths(const std::vector<uint64_t>& sizes, int team) {
    std::vector<int> widths = IslandLaneWidths(sizes.size(), team);
    if (widths.empty() || widths.size() != sizes.size()) return widths;
    // Proportional widths left the larger of a 4M-triangle mesh's two
    // largest islands (514k and 424k vertices) on four threads beside four,
    // its lane a fifth of every pass behind the other's; five and three
    // ended the relax 4-9 % sooner.
    const size_t L = widths.size();
    std::fill(widths.begin(), widths.end(), 1);
    auto time = [&](size_t i) { return double(std::max<uint64_t>(sizes[i], 1)) / std::sqrt(double(widths[i])); };
    for (int given = int(L); given < team; ++given) {
        size_t slowest = 0;
        for (size_t i = 1; i < L; ++i)
            if (time(i) > time(slowest)) slowest = i;  // ties to the earlier, larger island
        ++widths[slowest];
    }
    return widths;
}

std::vector<int> slim_detail::BesideSmallWidths(uint64_t large, const std::vector<uint64_t>& small, int team) {
    if (team < 3 || small.empty() || large == 0) return {};
    double sum = 0.0, most = 0.0;
    for (uint64_t s : small) {
        sum += double(s);
        most = std::max(most, double(s));
    }
    const double L = double(large);
    const double inTurn = std::max(most, sum / team) + L / std::sqrt(double(team));
    int best = 0;
    double bestTime = inTurn;
    for (int s = 1; s < team; ++s) {
        const double t = std::max(L / std::sqrt(double(team - s)), std::max(most, sum / s));
        if (t < bestTime) {
            best = s;
            bestTime = t;
        }
    }
    // Below a tenth sooner the lanes' own cost (a thread started a pass)
    // is not worth it.
    if (best == 0 || bestTime > 0.9 * inTurn) return {};
    return {team - best, best};
}

std::vector<int> slim_detail::WithSmallLaneWidths(const std::vector<uint64_t>& large, uint64_t largestSmall,
                                                  int team) {
    if (large.size() < 2 || largestSmall == 0) return {};
    const std::vector<int> plain = SolveLaneWidths(large, team);
    std::vector<uint64_t> sizes = large;
    sizes.push_back(largestSmall);
    const std::vector<int> with = SolveLaneWidths(sizes, team);
    if (plain.size() != large.size() || with.size() != sizes.size()) return {};
    auto time = [](uint64_t size, int width) { return double(std::max<uint64_t>(size, 1)) / std::sqrt(double(width)); };
    // Without the lane the largest small island starts where the first
    // lane ends at the earliest.
    double longest = 0.0, first = std::numeric_limits<double>::max();
    for (size_t i = 0; i < large.size(); ++i) {
        longest = std::max(longest, time(large[i], plain[i]));
        first = std::min(first, time(large[i], plain[i]));
    }
    const double without = std::max(longest, first + double(largestSmall));
    double beside = double(largestSmall);
    for (size_t i = 0; i < large.size(); ++i) beside = std::max(beside, time(large[i], with[i]));
    if (beside > 0.9 * without) return {};
    return with;
}

void SlimOptimizer::WriteIslandBack(const Island& is, std::span<float> uvs, bool parallel) const {
    const int64_t V = static_cast<int64_t>(is.vertexWedges.size());
    vesk_uv::ParallelFor(parallel, V, [&](int64_t i) {
        const uint32_t w = is.vertexWedges[i];
        if (static_cast<size_t>(w) + 1 >= wedgeLoopOffsets.size()) return;
        double u = is.positions[i].x();
        if (is.mirrored) u = 2.0 * is.mirrorAxisU - u;
        const float fu = static_cast<float>(u), fv = static_cast<float>(is.positions[i].y());
        for (uint32_t k = wedgeLoopOffsets[w]; k < wedgeLoopOffsets[w + 1]; ++k) {
            const uint64_t l = wedgeLoops[k];
            if (2 * l + 1 >= uvs.size()) continue;
            uvs[2 * l] = fu;
            uvs[2 * l + 1] = fv;
        }
    });
}

float SlimOptimizer::IterateSpan(std::span<float> uvs, int iterations, ProgressFn progress, SlimAxisMode axisMode,
                                 bool liveMode) {
    if (!initialized || uvs.size() < 2 * wedgeCount) return 0.0f;
    if (tier3.active) return IterateTier3Span(uvs, iterations, progress, axisMode, liveMode);
    if (islands.empty()) return 0.0f;
    const bool allowParallel = tier != 1;

    for (Island& is : islands) {
        if (is.positionsCurrent) continue;
        for (size_t i = 0; i < is.vertexWedges.size(); ++i) {
            const uint32_t w = is.vertexWedges[i];
            if (static_cast<size_t>(w) + 1 >= wedgeLoopOffsets.size() || wedgeLoopOffsets[w] >= wedgeLoopOffsets[w + 1])
                continue;
            const uint64_t l = wedgeLoops[wedgeLoopOffsets[w]];
            if (2 * l + 1 >= uvs.size()) continue;
            double u = uvs[2 * l], v = uvs[2 * l + 1];
            if (!std::isfinite(u)) u = 0.0;
            if (!std::isfinite(v)) v = 0.0;
            if (is.mirrored) u = 2.0 * is.mirrorAxisU - u;
            is.positions[i] = Vec2(u, v);
        }
        is.positionsCurrent = true;
    }

    std::vector<size_t> small, large;
    for (size_t k = 0; k < islands.size(); ++k)
        (islands[k].vertexWedges.size() <= params.multigridVertexThreshold ? small : large).push_back(k);

    auto writeAll = [&]() {
        if (small.size() > 1 && vesk_uv::LeadingTeam() != nullptr) {
            // On the team the pass leads, whole islands to a chunk: a fork
            // there would start a second set of threads beside the team's
            // own, which spin on the same cores.
            const int64_t count = int64_t(small.size());
            const int chunks = vesk_uv::ChunkCount(count, 1);
            vesk_uv::ChunkFor(chunks, [&](int c) {
                for (int64_t k = vesk_uv::ChunkBound(count, c, chunks); k < vesk_uv::ChunkBound(count, c + 1, chunks); ++k)
                    WriteIslandBack(islands[small[size_t(k)]], uvs, false);
            });
        } else if (small.size() > 1) {
#pragma omp parallel for schedule(dynamic, 1)
            for (int64_t k = 0; k < static_cast<int64_t>(small.size()); ++k) WriteIslandBack(islands[small[k]], uvs, false);
        } else if (small.size() == 1) {
            const Island& is = islands[small[0]];
            WriteIslandBack(is, uvs, allowParallel && is.vertexWedges.size() >= params.parallelMinVertices);
        }
        for (size_t k : large) {
            const Island& is = islands[k];
            WriteIslandBack(is, uvs, allowParallel && is.vertexWedges.size() >= params.parallelMinVertices);
        }
    };

    lastPassesApart = 0;
    if (iterations <= 0) {
        if (repairedStartCount != 0) writeAll();
        lastAcceptedSteps = 0;
        return MeasureIslands().distortion;
    }

    // Between this loop's passes nothing but its own calls moves the
    // islands' positions: a call may take the energy the last one left.
    for (Island& is : islands) is.carriedEnergyValid = false;
    struct ForgetCarried {
        std::vector<Island>& islands;
        ~ForgetCarried() {
            for (Island& is : islands) is.carriedEnergyValid = false;
        }
    } forgetCarried{islands};
    int done = 0, accepted = 0;
    // The islands that may take passes past the requested ones are judged
    // between the last two requested passes: the relax then runs a pass at
    // a time (a pass a call gives the same bits as one call).
    const bool tailWatch = params.tailPasses > 0 && !liveMode && !large.empty();
    std::vector<double> tailLine(large.size(), -1.0);
    std::vector<uint64_t> tailAbove(large.size(), 0);
    // Large islands the energy test stops before the requested passes end
    // go on while their worst triangles keep falling.
    std::vector<TailHold> tailHold(tailWatch ? large.size() : 0);
    std::vector<uint8_t> wasConverged(tailHold.size(), 0);
    const int passSize = progress || tailWatch ? 1 : iterations;
    // The passes past the requested ones take the end of the span, so that
    // the bar still moves while they run.
    const double requestedShare = tailWatch ? 1.0 - kTailPassesShare : 1.0;
    bool c = false, stopped = false;
    float d = 0.0f;
    // A job's progress: each pass takes its share of the span, and inside it
    // the islands by triangles (the small ones side by side, the large ones
    // in turn), the write-back and measure last.
    const bool reporting = vesk_uv::compute::CurrentWorkSpan().sink != nullptr;
    std::vector<double> weights;
    if (reporting) {
        double all = 0.0;
        for (size_t k : small) weights.push_back(double(islands[k].tris.vert0.size()));
        for (size_t k : large) weights.push_back(double(islands[k].tris.vert0.size()));
        for (double w : weights) all += w;
        weights.push_back(0.1 * all);
    }
    // The small islands are handed out largest first, so that the pass does
    // not end on one large one taken last; each comes out the same on any
    // thread.
    std::vector<size_t> smallOrder(small.size());
    for (size_t j = 0; j < small.size(); ++j) smallOrder[j] = j;
    std::stable_sort(smallOrder.begin(), smallOrder.end(), [&](size_t a, size_t c) {
        return islands[small[a]].tris.vert0.size() > islands[small[c]].tris.vert0.size();
    });
    // Large islands in lanes when there are several and threads for them.
    std::vector<size_t> largestFirst(large.size());
    for (size_t j = 0; j < large.size(); ++j) largestFirst[j] = j;
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [&](size_t a, size_t c) {
        return islands[large[a]].vertexWedges.size() > islands[large[c]].vertexWedges.size();
    });
    const bool inLanes = allowParallel && !omp_in_parallel();
    // Each large island's carried cost of a pass on its lane (0 until it
    // has run one there).
    std::vector<double> laneCost(large.size(), 0.0);
    auto anySmallLive = [&] {
        for (size_t k : small)
            if (!islands[k].converged || liveMode) return true;
        return false;
    };
    // The line each large island's worst percent reaches before the last
    // requested pass, and how many triangles lie above it (a percent, but
    // for ties).
    auto drawTailLines = [&] {
        auto lines = [&] {
            for (size_t j = 0; j < large.size(); ++j) {
                const Island& is = islands[large[j]];
                if (is.converged || is.stationary) continue;
                if (params.tailMostVertices > 0 && is.vertexWedges.size() > params.tailMostVertices) continue;
                const bool par = allowParallel && MeshTriangleCount(is) >= params.parallelMinTriangles;
                tailLine[j] = IslandTailLine(is, par, &tailAbove[j]);
            }
        };
        if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
            vesk_uv::WithChunkTeam(omp_get_max_threads(), lines);
        else
            lines();
    };
    // After a pass whose islands took at most `b` steps each (`done` and
    // `c` set for it): the tail lines, the caller's word and the stops;
    // whether another pass follows.
    auto goesOn = [&](int b) {
        if (tailWatch && done == iterations - 1) drawTailLines();
        if (progress && !progress(done, iterations, d)) {
            lastConverged = c;
            stopped = true;
            return false;
        }
        if (c) {
            lastConverged = true;
            return false;
        }
        // A pass in which no island of the set took a step ends the relax
        // of all of them: an island's passes follow the islands prepared
        // beside it (the unwrap's relax sets its batches from the mesh's
        // size alone for that reason).
        if (b != 0 && done < iterations) return true;
        lastConverged = false;
        return false;
    };
    const vesk_uv::compute::WorkSpan relaxSpan = vesk_uv::compute::CurrentWorkSpan();
    for (;;) {
        const int n = std::min(passSize, iterations - done);
        const vesk_uv::compute::ScopedWorkSpan pass(requestedShare * done / iterations,
                                                    requestedShare * (done + n) / iterations);
        std::optional<vesk_uv::compute::WorkTally> tally;
        if (reporting) tally.emplace(weights);
        for (size_t j = 0; j < wasConverged.size(); ++j) wasConverged[j] = islands[large[j]].converged;
        int b = 0;
        // The small islands, largest first, one thread each; the island
        // reports inside its own share, on whichever thread.
        std::atomic<int> smallBest{0};
        auto optimizeSmall = [&](size_t j, int& local) {
            const size_t k = smallOrder[j];
            const vesk_uv::compute::ScopedWorkSpan span(tally ? tally->Item(k) : vesk_uv::compute::WorkSpan{});
            local = std::max(local, OptimizeIsland(islands[small[k]], n, axisMode, false, liveMode, done, iterations));
            if (tally) tally->Done(k);
        };
        auto keepBest = [&](int local) {
            int cur = smallBest.load();
            while (local > cur && !smallBest.compare_exchange_weak(cur, local)) {
            }
        };
        // Several large islands: lanes of part of the threads each, largest
        // first (each island's bits do not depend on its team). An island
        // that has converged returns at once: its lane would hold threads
        // idle for the rest of the relax (a 4M mesh's 283k-vertex island
        // relaxed five passes on half the team beside a converged 207k one),
        // so the lanes are made for the islands still relaxing.
        std::vector<size_t> liveFirst, doneLarge;
        for (size_t j : largestFirst)
            (islands[large[j]].converged && !liveMode ? doneLarge : liveFirst).push_back(j);
        std::vector<uint64_t> liveSizes;
        for (size_t j : liveFirst) liveSizes.push_back(islands[large[j]].vertexWedges.size());
        std::vector<int> widths =
            inLanes ? SolveLaneWidths(liveSizes, omp_get_max_threads()) : std::vector<int>{};
        // Large islands alone in a pass, each on a lane of its own: the
        // lanes by what each island's last passes cost (slim_lane_cost.h).
        if (inLanes && widths.size() == liveFirst.size() && !anySmallLive()) {
            std::vector<double> live;
            for (size_t j : liveFirst) live.push_back(laneCost[j]);
            std::vector<int> measured = MeasuredLaneWidths(live, omp_get_max_threads());
            if (measured.size() == widths.size()) widths = std::move(measured);
        }
        // Large islands alone, each on a lane of its own, with nothing that
        // reads the layout between passes: they run the passes up to the
        // next point where the loop looks at them all (the tail lines, where
        // one of them may take its line) apart, not meeting after each
        // (slim_passes_apart.cpp).
        bool anyTakesLine = false;
        for (size_t j : liveFirst)
            anyTakesLine = anyTakesLine || params.tailMostVertices == 0 ||
                           islands[large[j]].vertexWedges.size() <= params.tailMostVertices;
        const int apartTo = tailWatch && anyTakesLine && done < iterations - 1 ? iterations - 1 : iterations;
        if (inLanes && passSize == 1 && !liveMode && !params.writeEveryPass && !params.measureEveryPass &&
            liveFirst.size() >= 2 && widths.size() == liveFirst.size() && !anySmallLive() && apartTo - done >= 2) {
            const PassesApart apart = RunLargePassesApart(large, liveFirst, widths, done, apartTo, iterations, relaxSpan,
                                                          requestedShare, axisMode, allowParallel, tailHold, laneCost);
            lastPassesApart += apart.done - done;
            done = apart.done;
            accepted += apart.steps;
            c = true;
            for (const Island& is : islands) c = c && (is.converged || is.stationary);
            if (apart.held) c = false;
            if (apart.cancelled) {
                lastConverged = c;
                stopped = true;
                break;
            }
            if (goesOn(apart.lastSteps)) continue;
            break;
        }
        // Several large islands and a small one that would end the pass
        // late after them: the small ones start at once on a lane of their
        // own (a million-triangle body's second batch: a 28k-vertex island
        // factored on one thread for 50-130 ms after the lanes' 82k and 56k
        // islands, the three passes before it converged).
        if (inLanes && widths.size() == liveFirst.size() && small.size() > 1) {
            uint64_t largestSmall = 0;
            for (size_t k : small)
                if (!islands[k].converged || liveMode)
                    largestSmall = std::max<uint64_t>(largestSmall, islands[k].vertexWedges.size());
            std::vector<int> with = WithSmallLaneWidths(liveSizes, largestSmall, omp_get_max_threads());
            if (!with.empty()) widths = std::move(with);
        }
        // One large island and small ones: the small ones on the team
        // first left it idle while the largest of them factored on one
        // thread (a part-off's 32k-face ground beside its 82k-face one: a
        // third of each pass), then the large one ran alone. Beside each
        // other the pass ends with the later of the two.
        if (inLanes && widths.empty() && liveFirst.size() == 1 && small.size() > 1) {
            std::vector<uint64_t> smallSizes;
            for (size_t k : small)
                if (!islands[k].converged || liveMode) smallSizes.push_back(islands[k].vertexWedges.size());
            widths = BesideSmallWidths(liveSizes[0], smallSizes, omp_get_max_threads());
        }
        // Beside lanes the small islands go to whichever lane comes free
        // first: the lanes' islands differ in size, and a lane that ended
        // early waited for the others while the small islands had held the
        // whole team before them.
        const bool smallInLanes = !widths.empty() && small.size() > 1;
        if (small.size() > 1 && !smallInLanes) {
            plyra::platform::TeamAllocationFailure outOfMemory;
            vesk_uv::JobParallel(0, true, [&] {
                int local = std::numeric_limits<int>::min();
#pragma omp for schedule(dynamic, 1)
                for (int64_t j = 0; j < static_cast<int64_t>(small.size()); ++j)
                    outOfMemory.Run([&] { optimizeSmall(size_t(j), local); });
                keepBest(local);
            });
            outOfMemory.ThrowIfRanOut();
        }
        auto optimizeLarge = [&](size_t j) {
            const size_t item = small.size() + j;
            const vesk_uv::compute::ScopedWorkSpan span(tally ? tally->Item(item) : vesk_uv::compute::WorkSpan{});
            const int got = OptimizeIsland(islands[large[j]], n, axisMode, allowParallel, liveMode, done, iterations);
            if (tally) tally->Done(item);
            return got;
        };
        if (!widths.empty()) {
            // The converged ones only close their share of the bar.
            for (size_t j : doneLarge) b = std::max(b, optimizeLarge(j));
            std::vector<int> got(large.size(), 0);
            // After the large islands, one item a lane: the lane's team takes
            // the small islands left, each thread the next one.
            std::atomic<size_t> nextSmall{0};
            auto smallOnLane = [&] {
                vesk_uv::ChunkFor(std::max(1, omp_get_max_threads()), [&](int) {
                    int local = std::numeric_limits<int>::min();
                    for (size_t j = nextSmall.fetch_add(1); j < small.size(); j = nextSmall.fetch_add(1))
                        optimizeSmall(j, local);
                    keepBest(local);
                });
            };
            const size_t items = liveFirst.size() + (smallInLanes ? widths.size() : 0);
            vesk_uv::SolveItemsInLanes(
                items, widths, true,
                [&](size_t k, size_t lane) {
                    if (k < liveFirst.size()) {
                        const auto t0 = std::chrono::steady_clock::now();
                        got[liveFirst[k]] = optimizeLarge(liveFirst[k]);
                        const double ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                        if (lane < widths.size())
                            laneCost[liveFirst[k]] = CarriedLaneCost(laneCost[liveFirst[k]], ms, widths[lane]);
                    } else
                        smallOnLane();
                },
                [] { return vesk_uv::compute::ComputeCancelRequested(); });
            for (int g : got) b = std::max(b, g);
        }
        if (small.size() > 1) b = std::max(b, smallBest.load());
        // Islands one after the other, each with threads inside: the pass
        // leads one chunk team, so that their many short loops (local step,
        // energies, line search, solve, write-back) share it without a fork
        // or a join of their own.
        auto oneByOne = [&] {
            if (small.size() == 1) {
                const vesk_uv::compute::ScopedWorkSpan span(tally ? tally->Item(0) : vesk_uv::compute::WorkSpan{});
                b = std::max(b, OptimizeIsland(islands[small[0]], n, axisMode, allowParallel, liveMode, done, iterations));
                if (tally) tally->Done(0);
            }
            if (widths.empty())
                for (size_t j = 0; j < large.size(); ++j) b = std::max(b, optimizeLarge(j));
            const auto t0 = std::chrono::steady_clock::now();
            if (params.writeEveryPass) writeAll();
            // Measured while the team is still led: its loops take the
            // triangles of large islands. A cancelled call is dropped by its
            // caller, so it is not measured (tens of milliseconds at a
            // million triangles, after the stop).
            if (params.measureEveryPass && !vesk_uv::compute::ComputeCancelRequested()) d = MeasureIslands().distortion;
            measureMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (tally) tally->Done(weights.size() - 1);
        };
        if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
            vesk_uv::WithChunkTeam(omp_get_max_threads(), oneByOne);
        else
            oneByOne();
        // An island that stopped at a stationary point has nothing left to
        // do: for the outcome it counts as converged (its own flag stays).
        c = !liveMode;
        if (c)
            for (const Island& is : islands) c = c && (is.converged || is.stationary);
        done += n;
        accepted += b;
        if (!tailHold.empty() && done < iterations && !vesk_uv::compute::ComputeCancelRequested()) {
            bool held = false;
            auto hold = [&] { held = HoldConvergedTails(large, wasConverged, tailHold, allowParallel); };
            if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
                vesk_uv::WithChunkTeam(omp_get_max_threads(), hold);
            else
                hold();
            if (held) c = false;
        }
        if (goesOn(b)) continue;
        break;
    }
    // A caller that stopped the relax at its last pass takes none.
    if (tailWatch && done == iterations && !c && !stopped && !vesk_uv::compute::ComputeCancelRequested()) {
        const vesk_uv::compute::ScopedWorkSpan tail(requestedShare, 1.0);
        const int got = RunTailPasses(large, tailLine, tailAbove, iterations, axisMode, allowParallel, inLanes);
        if (got > 0) {
            accepted += got;
            if (params.writeEveryPass) {
                if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
                    vesk_uv::WithChunkTeam(omp_get_max_threads(), writeAll);
                else
                    writeAll();
            }
            if (params.measureEveryPass && !vesk_uv::compute::ComputeCancelRequested()) {
                auto measure = [&] { d = MeasureIslands().distortion; };
                if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
                    vesk_uv::WithChunkTeam(omp_get_max_threads(), measure);
                else
                    measure();
            }
            bool all = true;
            for (const Island& is : islands) all = all && (is.converged || is.stationary);
            lastConverged = all;
            c = all;
        }
    }
    if (!params.writeEveryPass) {
        // The one write-back, on a team as the passes' was; after a cancel
        // too, since the islands hold the last accepted layout.
        if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
            vesk_uv::WithChunkTeam(omp_get_max_threads(), writeAll);
        else
            writeAll();
    }
    if (!params.measureEveryPass && params.measureAtEnd && !vesk_uv::compute::ComputeCancelRequested()) {
        // The one measure, on a team as the passes' was.
        const auto t0 = std::chrono::steady_clock::now();
        auto measure = [&] { d = MeasureIslands().distortion; };
        if (allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1)
            vesk_uv::WithChunkTeam(omp_get_max_threads(), measure);
        else
            measure();
        measureMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    lastAcceptedSteps = accepted;
    stallReason = accepted >= 1 ? "none" : (c ? "converged" : "line_search_zero");
    return d;
}

SlimOptimizer::DistortionMetrics SlimOptimizer::MeasureIslands() const {
    // Each island's per-triangle terms are worked out on their own: a large
    // island's on the team this thread leads, the small ones side by side
    // on it, whole islands to a chunk (one after the other they held the
    // team idle after every pass). The sums are then added in island and
    // triangle order: the serial loop's bits whatever the team.
    const size_t I = islands.size();
    std::vector<size_t> first(I + 1, 0);
    for (size_t k = 0; k < I; ++k) first[k + 1] = first[k] + MeshTriangleCount(islands[k]);
    std::vector<double> term(first[I]);
    std::vector<uint8_t> folded(first[I]);
    // Per island: whether it counts, its rest area and the weight factor
    // of that area.
    std::vector<uint8_t> used(I, 0);
    std::vector<double> rest(I, 0.0), factor(I, 1.0);
    auto counts = [](const TriangleSoA& T, size_t t, bool honour, double R, size_t F) {
        if (honour && T.degenerate3D[t]) return false;
        const double w = T.restArea[t];
        return std::isfinite(w) && w >= 1e-10 * R / double(F);
    };
    auto measure = [&](size_t k, bool par) {
        const Island& is = islands[k];
        const TriangleSoA& T = is.tris;
        // The island's own triangles: its other quad cuts are no part of
        // the layout's figures.
        const size_t F = first[k + 1] - first[k];
        if (F == 0) return;
        const bool honour = T.degenerate3D.size() >= F;
        double R = 0.0;
        for (size_t t = 0; t < F; ++t)
            if (std::isfinite(T.restArea[t]) && T.restArea[t] > 0.0) R += T.restArea[t];
        if (R <= 1e-18) return;
        double* const tm = term.data() + first[k];
        uint8_t* const fo = folded.data() + first[k];
        auto perTriangle = [&](auto&& body) {
            if (par) {
                vesk_uv::ChunkedFor(int64_t(F), 1, [&](int64_t t) { body(size_t(t)); });
            } else {
                for (size_t t = 0; t < F; ++t) body(t);
            }
        };
        perTriangle([&](size_t t) {
            tm[t] = counts(T, t, honour, R, F) ? 0.5 * std::abs(DoubledArea(T, t, is.positions)) : 0.0;
        });
        double W = 0.0, U = 0.0;
        for (size_t t = 0; t < F; ++t) {
            if (!counts(T, t, honour, R, F)) continue;
            W += T.restArea[t];
            if (std::isfinite(tm[t])) U += tm[t];
        }
        if (W <= 1e-18) return;
        double g = 1.0;
        if (U > 1e-30) {
            const double r = std::sqrt(W / U);
            if (std::isfinite(r)) g = r > 0.0 ? r : 1.0;
        }
        perTriangle([&](size_t t) {
            if (!counts(T, t, honour, R, F)) return;
            double j00, j01, j10, j11;
            TriangleJacobian(T, t, is.positions, j00, j01, j10, j11);
            j00 *= g;
            j01 *= g;
            j10 *= g;
            j11 *= g;
            double det = j00 * j11 - j01 * j10;
            if (is.mirrored) det = -det;
            fo[t] = !std::isfinite(det) || det <= 1e-12;
            tm[t] = fo[t] ? 50.0 : TriangleExcess(j00, j01, j10, j11);
        });
        factor[k] = (std::isfinite(is.restArea3D) && is.restArea3D > 1e-18) ? is.restArea3D / R : 1.0;
        rest[k] = R;
        used[k] = 1;
    };
    const bool team = vesk_uv::LeadingTeam() != nullptr;
    std::vector<size_t> small;
    for (size_t k = 0; k < I; ++k) {
        if (team && first[k + 1] - first[k] >= params.parallelMinTriangles)
            measure(k, true);
        else
            small.push_back(k);
    }
    const int chunks = vesk_uv::ChunkCount(int64_t(small.size()), 1);
    vesk_uv::ChunkFor(chunks, [&](int c) {
        const int64_t end = vesk_uv::ChunkBound(int64_t(small.size()), c + 1, chunks);
        for (int64_t j = vesk_uv::ChunkBound(int64_t(small.size()), c, chunks); j < end; ++j)
            measure(small[size_t(j)], false);
    });
    double H = 0.0, Tw = 0.0, Wf = 0.0;
    uint32_t n = 0;
    for (size_t k = 0; k < I; ++k) {
        if (!used[k]) continue;
        const TriangleSoA& T = islands[k].tris;
        const size_t F = first[k + 1] - first[k];
        const bool honour = T.degenerate3D.size() >= F;
        const double R = rest[k];
        const double* const tm = term.data() + first[k];
        const uint8_t* const fo = folded.data() + first[k];
        for (size_t t = 0; t < F; ++t) {
            if (!counts(T, t, honour, R, F)) continue;
            const double w = T.restArea[t] * factor[k];
            if (fo[t]) {
                ++n;
                Wf += w;
            }
            H += w * tm[t];
            Tw += w;
        }
    }
    const double result = DistortionFigure(H, Tw, Wf, n);
    lastFlippedCount = n;
    return {static_cast<float>(result), n};
}

SlimOptimizer::PhaseMs SlimOptimizer::PhaseTimes() const {
    PhaseMs sum;
    for (const Island& is : islands) {
        sum.local += is.phaseMs.local;
        sum.solve += is.phaseMs.solve;
        sum.step += is.phaseMs.step;
    }
    sum.measure = measureMs;
    return sum;
}

float SlimOptimizer::ComputeDistortion(const SharedMesh& mesh) const { return ComputeDistortionMetrics(mesh).distortion; }

SlimOptimizer::DistortionMetrics SlimOptimizer::ComputeDistortionMetrics(const SharedMesh&) const {
    if (!initialized) {
        lastFlippedCount = 0;
        return {};
    }
    // After a deferred read-back the newest UVs are the session's; the
    // working copies here are one step behind.
    if (tier3.active && gpuTier3Active && gpuUVsPending && computeSession) {
        float d = 0.0f;
        uint32_t f = 0;
        if (computeSession->ComputeDistortion(d, f)) {
            lastFlippedCount = f;
            return {slim_tier3::ClampGpuDistortion(d, f), f};
        }
    }
    if (tier3.active) return ComputeDistortionMetricsTier3();
    return MeasureIslands();
}
