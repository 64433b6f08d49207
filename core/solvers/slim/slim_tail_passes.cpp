// Passes past the requested ones for the large islands whose worst
// triangles keep falling: an island solved on the multigrid whose energy by
// area has all but settled may still be taking a tail of its triangles
// down pass by pass, which a relax judged by the worst percent by count
// would otherwise leave where the requested passes stopped.

#include <omp.h>

#include <algorithm>

#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_internal.h"

using namespace slim_detail;

int SlimOptimizer::RunTailPasses(const std::vector<size_t>& large, const std::vector<double>& line,
                                 const std::vector<uint64_t>& above, int iterations, SlimAxisMode axisMode,
                                 bool allowParallel, bool inLanes) {
    const double keep = 1.0 - std::clamp(params.tailFall, 0.0, 1.0);
    const bool onTeam = allowParallel && !omp_in_parallel() && omp_get_max_threads() > 1;
    auto onTheTeam = [&](auto&& body) {
        if (onTeam)
            vesk_uv::WithChunkTeam(omp_get_max_threads(), body);
        else
            body();
    };
    std::vector<uint64_t> last = above;
    // The islands whose count above their line the last pass took down by
    // the share asked, the others out for good.
    std::vector<size_t> going;
    for (size_t j = 0; j < large.size() && j < line.size(); ++j)
        if (line[j] >= params.tailFloor && last[j] > 0) going.push_back(j);
    std::vector<uint8_t> moved;
    std::vector<int> misses(large.size(), 0);
    auto judge = [&](int pass) {
        std::vector<uint64_t> now(going.size(), 0), folded(going.size(), 0);
        onTheTeam([&] {
            for (size_t k = 0; k < going.size(); ++k) {
                const Island& is = islands[large[going[k]]];
                if (is.converged || is.stationary) continue;
                const bool par = allowParallel && MeshTriangleCount(is) >= params.parallelMinTriangles;
                now[k] = IslandTrianglesAbove(is, line[going[k]], par, &folded[k]);
            }
        });
        std::vector<size_t> next;
        for (size_t k = 0; k < going.size(); ++k) {
            const size_t j = going[k];
            const Island& is = islands[large[j]];
            // An island that still holds folds is taken by its fold
            // objective, not its energy: its worst triangles say nothing of
            // how far its relax has come (a part of one rose from 12 to 108
            // times its area in two such passes).
            if (is.converged || is.stationary || folded[k] > 0) continue;
            // A pass whose step was refused moved nothing: the next one
            // tries again with more damping.
            if (!moved.empty() && !moved[k]) {
                next.push_back(j);
                continue;
            }
            if (double(now[k]) <= keep * double(last[j])) {
                misses[j] = 0;
                next.push_back(j);
                last[j] = now[k];
            } else if (pass > 0 && ++misses[j] <= kTailMisses) {
                next.push_back(j);
                last[j] = std::min(last[j], now[k]);
            }
        }
        going = std::move(next);
    };
    judge(0);
    int accepted = 0;
    for (int extra = 0; extra < params.tailPasses && !going.empty(); ++extra) {
        if (vesk_uv::compute::ComputeCancelRequested()) break;
        // Each pass its part of the caller's span, the island's steps
        // reporting inside it.
        const int most = std::max(params.tailPasses, 1);
        const vesk_uv::compute::ScopedWorkSpan pass(double(extra) / most, double(extra + 1) / most);
        const int first = iterations + extra;
        std::vector<int> got(going.size(), 0);
        std::vector<uint64_t> sizes;
        for (size_t j : going) sizes.push_back(islands[large[j]].vertexWedges.size());
        const std::vector<int> widths =
            inLanes && going.size() > 1 ? SolveLaneWidths(sizes, omp_get_max_threads()) : std::vector<int>{};
        auto one = [&](size_t k) {
            got[k] = OptimizeIsland(islands[large[going[k]]], 1, axisMode, allowParallel, false, first, iterations);
        };
        if (!widths.empty()) {
            vesk_uv::SolveItemsInLanes(
                going.size(), widths, true, [&](size_t k, size_t) { one(k); },
                [] { return vesk_uv::compute::ComputeCancelRequested(); });
        } else {
            onTheTeam([&] {
                for (size_t k = 0; k < going.size(); ++k) one(k);
            });
        }
        // As the requested passes count them: the most steps an island took.
        moved.assign(going.size(), 0);
        int steps = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            steps = std::max(steps, got[k]);
            moved[k] = got[k] > 0;
        }
        accepted += steps;
        judge(extra + 1);
    }
    return accepted;
}
