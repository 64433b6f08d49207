/*
 * Takes one island through eligibility tests, boundary extraction, measuring, corner choice and
 * layout, and stops at the first step that rules it out. The steps depend on each other: geometry
 * needs the local index table, corners need the oriented outer cycle, and the layout needs both. A
 * result other than None leaves the plan only partly filled.
 */
#include "core/solvers/rectify/rectify_island.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk_uv::rectify {

IslandSkip PlanIsland(const SharedMesh& mesh, const ValidatedMeshPolys& layout, const RectifyTopology& topo,
                      const TopoIsland& island, std::vector<uint32_t>& localOf, IslandPlan& out) {
    // Clears whatever an earlier island left in a reused plan.
    out = IslandPlan{};
    if (island.polys.empty()) return IslandSkip::NoPolys;
    const uint32_t n = static_cast<uint32_t>(island.wedges.size());
    if (n <= 3) return IslandSkip::TooFewWedges;
    out.pinned.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        out.pinned[i] = topo.wedges[island.wedges[i]].pinned ? 1 : 0;
        out.pinnedCount += out.pinned[i];
    }
    if (out.pinnedCount >= n) return IslandSkip::AllPinned;

    localOf.resize(std::max(localOf.size(), topo.wedges.size()), kNone);
    for (uint32_t i = 0; i < n; ++i) localOf[island.wedges[i]] = i;
    // The destructor restores the table on every return path. It touches only this island's
    // entries, so the cost stays proportional to the island, and the next one starts from all
    // kNone.
    struct Reset {
        std::vector<uint32_t>& table;
        const std::vector<uint32_t>& wedges;
        ~Reset() {
            for (uint32_t w : wedges) table[w] = kNone;
        }
    } reset{localOf, island.wedges};

    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(island.boundaryEdges.size());
    for (const auto& [a, b] : island.boundaryEdges) {
        const uint32_t la = a < localOf.size() ? localOf[a] : kNone;
        const uint32_t lb = b < localOf.size() ? localOf[b] : kNone;
        if (la == kNone || lb == kNone || la == lb) continue;
        edges.emplace_back(la, lb);
    }
    ExtractBoundaryCyclesFromDirEdges(n, topo.wedges, island.wedges, edges, out.cycles);
    if (out.cycles.empty()) return IslandSkip::NoCycle;

    out.geometry = ComputeIslandGeometry(mesh, layout, topo, island, localOf);
    double best = -1.0;
    for (size_t c = 0; c < out.cycles.size(); ++c) {
        if (out.cycles[c].size() < 4) continue;
        const double per = CyclePerimeter(out.geometry, out.cycles[c]);
        if (per > best) {
            best = per;
            out.outer = static_cast<int32_t>(c);
        }
    }
    if (out.outer < 0 || best <= 1e-9) return IslandSkip::NoOuterCycle;
    out.outerPerimeter = best;
    // A copy, because the orientation step may reverse it while `cycles` keeps its own order.
    out.outerCycle = out.cycles[out.outer];
    OrientCycleCounterClockwise(out.geometry, out.outerCycle);

    out.corners = ChooseCornersAndSides(out.geometry, out.outerCycle);
    const double W = (out.corners.sides[0].length + out.corners.sides[2].length) / 2.0;
    const double H = (out.corners.sides[1].length + out.corners.sides[3].length) / 2.0;
    // Side lengths have a floor of 1e-6, so the division is defined. Means of 6 and 3 count as
    // elongated.
    out.elongated = std::max(W, H) / std::min(W, H) >= 2.0;
    out.layout = LayoutIslandRectangle(out.geometry, out.corners, out.cycles, out.outerPerimeter, out.pinned);
    // UVs are stored as floats: a layout of huge UVs whose rectangle rounds
    // to infinity is not written at all (the island is left as it was).
    const double limit = std::numeric_limits<float>::max();
    for (uint32_t i = 0; i < n; ++i) {
        // The negated form also catches NaN, which fails any comparison.
        if (!(std::fabs(out.layout.targetU[i]) <= limit) || !(std::fabs(out.layout.targetV[i]) <= limit)) {
            return IslandSkip::NonFiniteLayout;
        }
    }
    return IslandSkip::None;
}

}  // namespace vesk_uv::rectify
