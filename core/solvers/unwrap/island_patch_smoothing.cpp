/*
 * Works on a few faces of an island at a time and moves their UV corners in place.
 * IslandPatchFaces grows a face set ring by ring, and GatherIslandPatch turns it into a small
 * local system of numbered wedges, triangles, double-precision UVs and a flag for which wedges may
 * move. SmoothIslandPatch relaxes that local copy and writes to the mesh only at the end.
 * StraightenQuadsWhereTheyLie drives it on the bent quads, measures the island before and after,
 * and rolls back a try that doesn't pay. Half-edge indices double as corner indices into the UV
 * array, two floats each.
 */
#include "core/solvers/unwrap/island_patch_smoothing.h"

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/stored_layout_check.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;

// Twice the area of the UV triangle abc over its longest side squared: its
// shape whatever its size, 0 when flat, negative when turned over.
double TriangleShape(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c) {
    const Eigen::Vector2d e1 = b - a, e2 = c - a, e3 = c - b;
    const double longest = std::max({e1.squaredNorm(), e2.squaredNorm(), e3.squaredNorm()});
    const double twice = e1.x() * e2.y() - e1.y() * e2.x();
    // A right triangle with both legs 1 has twice = 1 and longest = 2, so it scores 0.5 at any
    // scale. Three coincident points have no shape to measure and score -1, below a merely flat
    // triangle's 0.
    return longest > 0.0 && std::isfinite(twice) ? twice / longest : -1.0;
}

}  // namespace

std::vector<uint32_t> IslandPatchFaces(const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                                       int rings) {
    auto inIsland = [&](uint32_t f) { return f < hem.faces.size() && hem.faces[f].island == island; };
    auto faceOf = [&](uint64_t l) { return l < hem.halfEdges.size() ? hem.halfEdges[l].face : kNone; };
    // The faces that share a corner with the given ones, ring by ring.
    std::vector<uint32_t> patch;
    for (uint32_t f : faces)
        if (inIsland(f)) patch.push_back(f);
    std::sort(patch.begin(), patch.end());
    patch.erase(std::unique(patch.begin(), patch.end()), patch.end());
    std::vector<uint32_t> frontier = patch;
    // With rings = 0 the given faces come back alone, sorted and without duplicates. An empty
    // frontier means the last ring reached nothing new, so further rings can't either.
    for (int ring = 0; ring < rings && !frontier.empty(); ++ring) {
        std::vector<uint32_t> next;
        for (uint32_t f : frontier) {
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint64_t h = uint64_t(face.firstHalfEdge) + k;
                if (h >= hem.halfEdges.size()) continue;
                ForEachWedgeCorner(hem, hem.halfEdges[h].wedge, [&](uint64_t l) {
                    const uint32_t g = faceOf(l);
                    // The patch stays sorted and unchanged during a ring, which the binary search
                    // needs. A face met from several corners lands in next several times; the sort
                    // and unique below remove those, and as next shares no face with the patch,
                    // the merge makes no duplicates.
                    if (inIsland(g) && !std::binary_search(patch.begin(), patch.end(), g)) next.push_back(g);
                });
            }
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        std::vector<uint32_t> grown;
        std::merge(patch.begin(), patch.end(), next.begin(), next.end(), std::back_inserter(grown));
        patch = std::move(grown);
        frontier = std::move(next);
    }
    return patch;
}

bool GatherIslandPatch(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                       int rings, const IslandPatchOptions& options, IslandPatch& out) {
    const bool moveBorder = options.moveBorder;
    const bool otherCuts = options.otherCuts;
    // The result is cleared first, so a caller may reuse one patch. After a false return it can be
    // partly filled and must not be used.
    out = IslandPatch{};
    auto faceOf = [&](uint64_t l) { return l < hem.halfEdges.size() ? hem.halfEdges[l].face : kNone; };
    out.faces = IslandPatchFaces(hem, island, faces, rings);
    const std::vector<uint32_t>& patch = out.faces;
    std::vector<uint32_t>& wedges = out.wedges;
    std::unordered_map<uint32_t, uint32_t> local;
    std::vector<std::array<uint32_t, 3>>& tris = out.tris;
    bool intact = true;
    auto addTri = [&](uint32_t a, uint32_t b, uint32_t c) {
        std::array<uint32_t, 3> t;
        const uint32_t h[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = h[k] < hem.halfEdges.size() ? hem.halfEdges[h[k]].wedge : kNone;
            if (w >= hem.wedges.size() || 2ull * h[k] + 1 >= mesh.uvs.size()) {
                intact = false;
                return;
            }
            // A wedge takes the next free local number when it is first named: wedges 7, 3, 7
            // become 0, 1, 0. That number also indexes uv and movable, so the three arrays must
            // keep the same order.
            const auto [it, added] = local.emplace(w, uint32_t(wedges.size()));
            if (added) wedges.push_back(w);
            t[k] = it->second;
        }
        tris.push_back(t);
    };
    ForEachIslandFace(mesh, hem, patch, [](uint32_t, uint32_t) {}, addTri);
    // The other cut of every quad a host may cut either way.
    for (uint32_t f : patch) {
        if (!otherCuts) break;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        const uint32_t first = face.firstHalfEdge;
        // Only an active face with four sides has a second diagonal to add; other faces keep just
        // the triangles gathered above.
        if (!face.active || face.halfEdgeCount != 4 || uint64_t(first) + 4 > hem.halfEdges.size()) continue;
        int32_t v[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t x = hem.halfEdges[first + k].vertex;
            v[k] = x == kNone ? -1 : int32_t(x);
        }
        // This reads the positions through their pointer, so a caller that sets otherCuts must
        // first know they are there, as SmoothIslandPatch does.
        if (!QuadSoundUnderBothDiagonals(mesh.positions->data(), mesh.positions->size(), v[0], v[1], v[2], v[3])) continue;
        uint32_t o[6];
        OtherDiagonalTriangles(mesh.ChooseCanonicalQuadSplit(f, first), first, o);
        addTri(o[0], o[1], o[2]);
        addTri(o[3], o[4], o[5]);
    }
    const uint32_t n = uint32_t(wedges.size());
    if (!intact || n == 0 || tris.empty()) return false;
    std::vector<Eigen::Vector2d>& p = out.uv;
    p.resize(n);
    out.movable.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const HalfEdgeMesh::Wedge& wd = hem.wedges[wedges[i]];
        bool inner = (moveBorder || !wd.onBoundary) && wd.cornerCount > 0;
        bool first = true;
        ForEachWedgeCorner(hem, wedges[i], [&](uint64_t l) {
            if (first && 2 * l + 1 < mesh.uvs.size()) p[i] = Eigen::Vector2d(mesh.uvs[2 * l], mesh.uvs[2 * l + 1]);
            first = false;
            // One corner in a face outside the patch pins the whole wedge: moving it would reshape
            // triangles the patch doesn't hold, and no solver would see the damage.
            if (!std::binary_search(patch.begin(), patch.end(), faceOf(l))) inner = false;
        });
        if (!p[i].allFinite()) return false;
        out.movable[i] = inner;
    }
    return true;
}

bool PutPatchCorner(SharedMesh& mesh, const HalfEdgeMesh& hem, const IslandPatch& patch, uint32_t i, float u, float v) {
    bool changed = false;
    ForEachWedgeCorner(hem, patch.wedges[i], [&](uint64_t l) {
        if (2 * l + 1 >= mesh.uvs.size()) return;
        // The comparison has to come before the two writes, and changed gathers over all the
        // wedge's corners.
        changed = changed || mesh.uvs[2 * l] != u || mesh.uvs[2 * l + 1] != v;
        mesh.uvs[2 * l] = u;
        mesh.uvs[2 * l + 1] = v;
    });
    return changed;
}

bool SmoothIslandPatch(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, const std::vector<uint32_t>& faces,
                       int rings, const SmoothPatchOptions& options) {
    constexpr int kSweeps = 40;
    if (faces.empty() || !mesh.positions) return false;
    IslandPatch patch;
    // Both cuts are needed to notice a bent quad. For (0,0), (2,0), (0.5,0.5), (0,2) the cut from
    // the first to the third corner gives two positive triangles, while the other cut holds one
    // with twice = -2 and longest = 8, a score of -0.25.
    if (!GatherIslandPatch(mesh, hem, island, faces, rings, {.moveBorder = options.moveBorder, .otherCuts = true}, patch))
        return false;
    const std::vector<uint32_t>& wedges = patch.wedges;
    const std::vector<std::array<uint32_t, 3>>& tris = patch.tris;
    const std::vector<uint8_t>& movable = patch.movable;
    const uint32_t n = uint32_t(wedges.size());
    std::vector<Eigen::Vector2d> p = std::move(patch.uv), start(n);
    start = p;
    std::vector<std::vector<uint32_t>> star(n);
    for (uint32_t t = 0; t < tris.size(); ++t)
        for (uint32_t k : tris[t])
            if (movable[k]) star[k].push_back(t);
    // Scores the corner from the current p, so a trial position must be stored in p[i] before this
    // is called.
    auto worst = [&](uint32_t i) {
        double least = 1e300;
        for (uint32_t t : star[i]) least = std::min(least, TriangleShape(p[tris[t][0]], p[tris[t][1]], p[tris[t][2]]));
        return least;
    };
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        bool moved = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!movable[i] || star[i].empty()) continue;
            Eigen::Vector2d middle = Eigen::Vector2d::Zero();
            double count = 0.0;
            for (uint32_t t : star[i])
                for (uint32_t k : tris[t])
                    if (k != i) {
                        // A neighbour counts once for each triangle it shares with the corner. In
                        // a closed fan of triangles that is twice each; at a border the two end
                        // neighbours count once and pull less.
                        middle += p[k];
                        count += 1.0;
                    }
            middle /= count;
            const Eigen::Vector2d from = p[i];
            const double was = worst(i);
            // Tries the full step, then 1/2, 1/4, 1/8 and 1/16, and keeps the first that passes.
            // Corners later in the sweep already see this one's new place.
            for (double step = 1.0; step >= 1.0 / 16.0; step *= 0.5) {
                p[i] = from + step * (middle - from);
                // The margin stops sweeps from going on over rounding noise: a worst score of 0.2
                // must rise above about 0.2000002. The absolute part still asks for a gain when
                // the score is 0.
                if (worst(i) > was * (1.0 + 1e-6) + 1e-12) break;
                // Restoring the exact old value lets the moved test below see a failed corner as
                // unmoved, which is what ends the sweeps early.
                p[i] = from;
            }
            moved = moved || p[i] != from;
        }
        if (!moved) break;
    }
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == start[i]) continue;
        any = true;
        const Eigen::Vector2d d = p[i] - start[i];
        ForEachWedgeCorner(hem, wedges[i], [&](uint64_t l) {
            if (2 * l + 1 >= mesh.uvs.size()) return;
            // The shift is added to each corner's own UV instead of writing p[i], because p was
            // read from the wedge's first corner only. Wedges that never moved are skipped above
            // and keep their bits.
            mesh.uvs[2 * l] = float(double(mesh.uvs[2 * l]) + d.x());
            mesh.uvs[2 * l + 1] = float(double(mesh.uvs[2 * l + 1]) + d.y());
        });
    }
    return any;
}

uint32_t StraightenQuadsWhereTheyLie(SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    std::vector<uint32_t> bent;
    const uint32_t was = FindBentQuads(mesh, hem, hem.GetIslandFaces(island), &bent);
    if (was == 0) return 0;
    const StoredIslandVerdict before = CheckStoredIsland(mesh, hem, island);
    std::vector<uint32_t> loops;
    for (uint32_t f : hem.GetIslandFaces(island)) {
        if (f >= hem.faces.size()) continue;
        for (uint32_t k = 0; k < hem.faces[f].halfEdgeCount; ++k) loops.push_back(hem.faces[f].firstHalfEdge + k);
    }
    std::vector<float> kept;
    kept.reserve(2 * loops.size());
    // Taken anew before each try, so load returns to the last layout kept, not to the one the
    // function started with.
    auto save = [&] {
        kept.clear();
        for (uint32_t l : loops) {
            const bool in = 2ull * l + 1 < mesh.uvs.size();
            kept.push_back(in ? mesh.uvs[2ull * l] : 0.0f);
            kept.push_back(in ? mesh.uvs[2ull * l + 1] : 0.0f);
        }
    };
    auto load = [&] {
        for (size_t i = 0; i < loops.size(); ++i)
            if (2ull * loops[i] + 1 < mesh.uvs.size()) {
                mesh.uvs[2ull * loops[i]] = kept[2 * i];
                mesh.uvs[2ull * loops[i] + 1] = kept[2 * i + 1];
            }
    };
    uint32_t left = was;
    for (const bool border : {false, true}) {
        save();
        // False means nothing was written, so there is nothing to restore.
        if (!SmoothIslandPatch(mesh, hem, island, bent, 2, {.moveBorder = border})) continue;
        std::vector<uint32_t> now;
        const uint32_t still = FindBentQuads(mesh, hem, hem.GetIslandFaces(island), &now);
        const StoredIslandVerdict after = CheckStoredIsland(mesh, hem, island);
        // Both tries are measured against the verdict from before the first one. Crossings compare
        // only as some or none, so going from 0 to 1 refuses the try. A cancelled check refuses it
        // whatever its counts say.
        const bool noWorse = after.flipped <= before.flipped && after.collapsed <= before.collapsed &&
                             after.flippedFlat <= before.flippedFlat && after.misorientedLoops <= before.misorientedLoops &&
                             (after.crossings > 0) <= (before.crossings > 0) && after.nonFinite <= before.nonFinite &&
                             !after.cancelled;
        // With 5 bent quads at first and 2 after the inner try, the border try must reach 1 or 0
        // to be kept, and it then works only around the 2 that remain.
        if (still < left && noWorse) {
            left = still;
            bent = std::move(now);
            if (left == 0) break;
        } else {
            load();
        }
    }
    return left;
}

}  // namespace vesk_uv
