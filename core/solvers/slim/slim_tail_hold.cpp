// Large islands the energy test stops while their worst triangles keep
// falling. An island that starts near isometric gains little energy by area
// a pass long before its tail of small triangles by count has come down:
// such an island goes on, one pass at a time, while each pass takes a share
// off its triangles above the line it stopped at. A pass that leaves more
// of them there than the best pass did is taken back: the island ends with
// the layout whose tail was lowest, never one worse than where it stopped.

#include <algorithm>

#include "core/solvers/slim/slim_internal.h"

using namespace slim_detail;

bool SlimOptimizer::HoldConvergedTails(const std::vector<size_t>& large, const std::vector<uint8_t>& wasConverged,
                                       std::vector<TailHold>& hold, bool allowParallel) {
    const double keep = 1.0 - std::clamp(params.tailFall, 0.0, 1.0);
    bool any = false;
    for (size_t j = 0; j < large.size() && j < wasConverged.size() && j < hold.size(); ++j) {
        Island& is = islands[large[j]];
        TailHold& h = hold[j];
        if (h.over) continue;
        const bool held = h.line >= 0.0;
        // An island that came to the pass stopped is not this loop's to
        // hold; one the pass left going goes on by itself.
        if (!held && (wasConverged[j] || !is.converged)) continue;
        // An island at a stationary point has no step left to take.
        if (is.stationary || (!held && params.tailMostVertices > 0 && is.vertexWedges.size() > params.tailMostVertices)) {
            h.over = true;
            continue;
        }
        const bool par = allowParallel && MeshTriangleCount(is) >= params.parallelMinTriangles;
        uint64_t folded = 0;
        if (!held) {
            // Stopped for the first time: the line it stopped at, and one
            // more pass to see whether that line's count falls. Near
            // isometric, or holding folds (taken by its fold objective), it
            // stays stopped with the same bits.
            uint64_t above = 0;
            const double line = IslandTailLine(is, par, &above, &folded);
            if (line < params.tailFloor || above == 0 || folded > 0) {
                h.over = true;
                continue;
            }
            h.line = line;
            h.last = h.bestCount = above;
            h.misses = kTailMisses;  // the first pass held on must take its share
            h.best = is.positions;
        } else {
            const uint64_t now = IslandTrianglesAbove(is, h.line, par, &folded);
            bool going = folded == 0;
            if (going && now < h.bestCount) {
                h.bestCount = now;
                h.best = is.positions;
            }
            if (going && now == 0) {
                // The whole tail came below the line: the line is drawn
                // again where its worst percent now lies.
                uint64_t above = 0;
                h.line = IslandTailLine(is, par, &above, &folded);
                going = folded == 0 && h.line >= params.tailFloor && above > 0;
                h.misses = 0;
                h.last = h.bestCount = above;
                h.best = is.positions;
            } else if (going && double(now) <= keep * double(h.last)) {
                h.misses = 0;
                h.last = now;
            } else if (going && ++h.misses <= kTailMisses) {
                h.last = std::min(h.last, now);
            } else {
                going = false;
            }
            if (!going) {
                h.over = true;
                is.converged = true;
                if (!h.best.empty() && (folded > 0 || now > h.bestCount)) {
                    is.positions.swap(h.best);
                    // The energy carried over and the border's cache were
                    // those of the layout taken back.
                    is.carriedEnergyValid = false;
                    is.boundaryCacheValid = false;
                }
                std::vector<Eigen::Vector2d>().swap(h.best);
                continue;
            }
        }
        is.converged = false;
        any = true;
    }
    return any;
}
