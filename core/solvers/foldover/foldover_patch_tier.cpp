// One local tier over an island's flips: grow R rings of triangles around
// them, split the patch into clusters joined only through movable wedges,
// and repair the clusters one by one, smallest first.

#include <algorithm>
#include <array>
#include <cmath>

#include "core/solvers/foldover/foldover_tiers.h"

namespace vesk_uv::foldover {

// RunPatchTier takes these arrays as blank on entry (0, or -1 in local) and blanks again only the
// entries its patch touched, so one reset per graph is enough.
void PatchTierScratch::Reset(const MeshUVGraph& graph) {
    ring_level.assign(graph.wedge_count, 0);
    on_boundary.assign(graph.wedge_count, 0);
    local.assign(graph.wedge_count, -1);
    tag.assign(graph.tris.size(), 0);
    visited.assign(graph.tris.size(), 0);
}

// A corner whose stored float is not finite counts as flipped, and so does zero area; the negated
// comparisons catch NaN as well. The area must be positive both in double and after rounding to
// float, because a sliver can be positive in one and zero in the other.
bool RawFlipped(const MeshUVGraph& graph, uint32_t tri) {
    const GraphTri& g = graph.tris[tri];
    const Eigen::Vector2d &a = graph.wedge_uv[g.w0], &b = graph.wedge_uv[g.w1], &c = graph.wedge_uv[g.w2];
    for (const Eigen::Vector2d* p : {&a, &b, &c})
        if (!std::isfinite(StoredFloat(p->x())) || !std::isfinite(StoredFloat(p->y()))) return true;
    return !(Cross2(a, b, c) > 0.0) || !(Orient2D_F32(a, b, c) > 0.0);
}

// Returns true when at least one cluster was repaired, and then flipped and the flip count are
// refreshed. The rings are walked through the wedge-to-triangle rows, so the graph must have been
// built with build_adjacency on.
bool RunPatchTier(const SharedMesh& mesh, MeshUVGraph& graph, PatchTierScratch& sc, std::vector<uint32_t>& flipped,
                  IslandEvalStats& stats, int R, bool allow_inflation, bool quick, Deadline deadline,
                  RepairRunState& run, IslandPending& pending) {
    if (flipped.empty()) return false;
    if (Passed(deadline)) {
        run.budget_hit = true;
        return false;
    }
    // Level 0 means not reached, 1 a corner of a flip, and R + 1 the patch's outer rim, which is
    // held still. With R = 2 the levels run 1, 2, 3 and only wedges of levels 1 and 2 may move.
    // Levels are bytes, so R must stay below 255.
    const uint8_t outer = uint8_t(R + 1);
    std::vector<uint32_t> patch, frontier, next;
    auto wedgesOf = [&](uint32_t t) {
        const GraphTri& g = graph.tris[t];
        return std::array<uint32_t, 3>{g.w0, g.w1, g.w2};
    };
    for (uint32_t t : flipped) {
        if (sc.tag[t]) continue;
        // Tag 2 marks a flip and tag 1 a ring triangle; only flips seed clusters further down.
        sc.tag[t] = 2;
        patch.push_back(t);
        for (uint32_t w : wedgesOf(t))
            if (!sc.ring_level[w]) {
                sc.ring_level[w] = 1;
                frontier.push_back(w);
            }
    }
    for (int level = 2; level <= R + 1; ++level) {
        next.clear();
        for (uint32_t w : frontier)
            for (uint32_t k = graph.wedge_tri_offsets[w]; k < graph.wedge_tri_offsets[w + 1]; ++k) {
                const uint32_t t = graph.wedge_tris[k];
                if (sc.tag[t]) continue;
                sc.tag[t] = 1;
                patch.push_back(t);
                for (uint32_t w2 : wedgesOf(t))
                    if (!sc.ring_level[w2]) {
                        sc.ring_level[w2] = uint8_t(level);
                        next.push_back(w2);
                    }
            }
        frontier.swap(next);
    }
    run.patch_tris += patch.size();

    std::vector<uint32_t> patchWedges;
    std::unordered_map<uint64_t, uint32_t> edgeUse;
    edgeUse.reserve(patch.size() * 3);
    for (uint32_t t : patch) {
        const auto w = wedgesOf(t);
        for (int c = 0; c < 3; ++c) {
            if (sc.local[w[c]] < 0) {
                sc.local[w[c]] = int32_t(patchWedges.size());
                patchWedges.push_back(w[c]);
            }
            edgeUse[WedgeEdgeKey(w[c], w[(c + 1) % 3])]++;
        }
    }
    const size_t nw = patchWedges.size();
    std::vector<uint32_t> offs(nw + 1, 0), ids;
    for (uint32_t t : patch)
        for (uint32_t w : wedgesOf(t)) offs[size_t(sc.local[w]) + 1]++;
    for (size_t i = 0; i < nw; ++i) offs[i + 1] += offs[i];
    ids.resize(offs[nw]);
    {
        std::vector<uint32_t> cur(offs.begin(), offs.end() - 1);
        for (uint32_t t : patch)
            for (uint32_t w : wedgesOf(t)) ids[cur[size_t(sc.local[w])]++] = t;
    }
    for (const auto& [key, count] : edgeUse) {
        if (count != 1) continue;
        const uint32_t a = uint32_t(key >> 32), b = uint32_t(key & 0xFFFFFFFFu);
        // All triangles around a wedge of level R or lower are already in the patch, so an edge
        // counted once there is a border of the graph itself, not just the place where the patch
        // was cut. Rim wedges are skipped because their level already holds them.
        if (sc.ring_level[a] <= R) sc.on_boundary[a] = 1;
        if (sc.ring_level[b] <= R) sc.on_boundary[b] = 1;
    }
    std::vector<uint8_t> movable(nw, 0);
    for (size_t i = 0; i < nw; ++i) {
        const uint32_t w = patchWedges[i];
        // A border wedge may move only when it is a corner of a flip; other border wedges keep the
        // outline in place.
        movable[i] = !graph.wedge_fixed[w] && sc.ring_level[w] != outer &&
                     (sc.on_boundary[w] == 0 || sc.ring_level[w] == 1);
    }
    std::vector<std::vector<uint32_t>> clusters;
    for (uint32_t seed : patch) {
        if (sc.tag[seed] != 2 || sc.visited[seed]) continue;
        std::vector<uint32_t> cl{seed};
        sc.visited[seed] = 1;
        // The list grows while it is walked, so it is indexed rather than iterated. Ring triangles
        // that no movable wedge links to a flip end up in no cluster.
        for (size_t k = 0; k < cl.size(); ++k)
            for (uint32_t w : wedgesOf(cl[k])) {
                const int32_t li = sc.local[w];
                if (!movable[size_t(li)]) continue;
                for (uint32_t j = offs[size_t(li)]; j < offs[size_t(li) + 1]; ++j) {
                    const uint32_t t = ids[j];
                    if (sc.visited[t]) continue;
                    sc.visited[t] = 1;
                    cl.push_back(t);
                }
            }
        clusters.push_back(std::move(cl));
    }
    // Clusters of equal size keep their patch order, so the order of repair is repeatable.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    bool changed = false;
    for (const auto& cl : clusters) {
        if (Passed(deadline)) {
            run.budget_hit = true;
            // Leaves the loop instead of returning, so that the flip list is refreshed and the
            // scratch blanked below.
            break;
        }
        run.clusters++;
        run.tier = std::max(run.tier, 1);
        bool applied = false, tried = false;
        uint64_t s1 = 0, s2 = 0;
        if (RepairSinglePatch(mesh, graph, cl, sc.on_boundary, sc.ring_level, edgeUse, stats.scale, deadline, outer,
                              allow_inflation, &applied, quick, &tried, &s1, &s2)) {
            changed = true;
            if (applied) {
                pending.inflated++;
                pending.inf_s1 += s1;
                pending.inf_s2 += s2;
            }
        }
        if (tried) run.inflate_tried++;
    }
    if (changed) {
        std::vector<uint32_t> still;
        // Only the old flips are tested again, with the stored-float test; the energies and areas
        // in stats are not recomputed here.
        for (uint32_t t : flipped)
            if (!graph.tris[t].degenerate && RawFlipped(graph, t)) still.push_back(t);
        flipped.swap(still);
        stats.flipped_count = uint32_t(flipped.size());
    }
    // Clearing just the touched entries keeps the cost in step with the patch rather than the
    // mesh, and the next call depends on it.
    for (uint32_t w : patchWedges) {
        sc.ring_level[w] = 0;
        sc.on_boundary[w] = 0;
        sc.local[w] = -1;
    }
    for (uint32_t t : patch) {
        sc.tag[t] = 0;
        sc.visited[t] = 0;
    }
    return changed;
}

}  // namespace vesk_uv::foldover
