// Brush relax of a circular UV region: the polygons under the brush go into a
// temporary mesh, corners outside the radius are pinned, the rest is relaxed
// (SLIM for larger or constrained regions, a local smoothing otherwise) and
// blended back with a smooth falloff towards the rim.

#include <Eigen/Geometry>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_internal.h"

using namespace slim_detail;

// Relaxes the UVs inside a brush circle and writes just the free corners back to the mesh.
// Polygons near the circle are copied into a temporary mesh with its own dense corner, vertex and
// edge numbers, and cornerSource maps each copied corner back to its mesh loop. One of two solvers
// then moves the copy, and the final loop mixes that result with startUV. The mesh stays untouched
// until that loop, so the earlier returns leave it as it was. An unusable mesh gives 0, nothing to
// relax or no movement gives -1, and otherwise the solver's result comes back, which is 1 for the
// smoothing.
float SlimOptimizer::RelaxRegionROI(SharedMesh& mesh, float cu, float cv, float radius, float strength,
                                    bool strict, int iterations, std::span<const uint32_t> candidates,
                                    std::span<const uint32_t> firstLoops) const {
    const uint32_t P = mesh.P, L = mesh.L;
    if (P == 0 || L == 0 || mesh.uvs.size() < 2ull * L || !mesh.poly_sizes || !mesh.loop_verts ||
        mesh.poly_sizes->size() < P || mesh.loop_verts->size() < L)
        return 0.0f;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    std::vector<uint32_t> prefix;
    auto firstLoop = [&](uint32_t p) -> uint64_t {
        if (firstLoops.size() >= P) return firstLoops[p];
        if (L == 4ull * P) return 4ull * p;
        if (L == 3ull * P) return 3ull * p;
        // Mixed polygon sizes need a running sum, built once on the first request and kept for
        // later calls. Sizes 3, 4, 3 give 0, 3, 7, 10, so polygon 2 starts at loop 7.
        if (prefix.empty()) {
            prefix.assign(P + 1ull, 0);
            for (uint32_t q = 0; q < P; ++q) prefix[q + 1] = prefix[q] + uint32_t(std::max(sizes[q], 0));
        }
        return prefix[p];
    };
    // The selection reaches beyond the brush so that free corners near the rim have pinned
    // neighbours to hold them. With radius 0.1, polygons are taken up to 0.145, and their corners
    // between 0.1 and 0.145 stay fixed.
    const float r145 = 1.45f * radius;
    auto hit = [&](uint32_t p) {
        const int32_t n = sizes[p];
        const uint64_t f = firstLoop(p);
        // Rejects polygons without a triangle and loop ranges that would run past the UV array, so
        // the copy below can index the loops of a selected polygon without testing again.
        if (n < 3 || f + n > L) return false;
        for (uint64_t l = f; l < f + n; ++l) {
            const float du = mesh.uvs[2 * l] - cu, dv = mesh.uvs[2 * l + 1] - cv;
            // One corner in reach is enough. The test looks at corners, not at edges or the
            // interior.
            if (r145 * r145 >= du * du + dv * dv) return true;
        }
        return false;
    };
    std::vector<uint32_t> sel;
    if (!candidates.empty()) {
        for (uint32_t p : candidates)
            if (p < P && hit(p)) sel.push_back(p);
    } else {
        for (uint32_t p = 0; p < P; ++p)
            if (hit(p)) sel.push_back(p);
    }
    // Candidates may repeat a polygon, and a repeat would enter the temporary mesh twice with
    // separate corners. Sorting first is what lets unique remove it.
    std::sort(sel.begin(), sel.end());
    sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
    if (sel.empty()) return -1.0f;

    // Temporary mesh of the selected polygons.
    auto topo = std::make_shared<MeshTopology3D>();
    SharedMesh tmp;
    tmp.mesh_id = 4294967264u;
    std::vector<uint32_t> cornerSource;
    std::unordered_map<int32_t, int32_t> vmap;
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeIds;
    for (uint32_t p : sel) {
        const int32_t n = sizes[p];
        const uint64_t f = firstLoop(p);
        topo->poly_sizes.push_back(n);
        if (mesh.quad_split && mesh.quad_split->size() == P) topo->quad_split.push_back((*mesh.quad_split)[p]);
        const size_t c0 = topo->loop_verts.size();
        for (uint64_t l = f; l < f + n; ++l) {
            const int32_t sv = (*mesh.loop_verts)[l];
            // The map size is read before the insertion, so new vertices get the next dense index.
            // Mesh vertices 7, 3, 7 become 0, 1, 0.
            auto [it, fresh] = vmap.emplace(sv, int32_t(vmap.size()));
            if (fresh) {
                // Positions are appended just for new vertices, which keeps three floats per dense
                // index. A missing source position becomes zero so that this layout still holds.
                for (int k = 0; k < 3; ++k)
                    topo->positions.push_back(mesh.positions && sv >= 0 && 3ull * sv + 2 < mesh.positions->size()
                                                  ? (*mesh.positions)[3ull * sv + k]
                                                  : 0.0f);
            }
            topo->loop_verts.push_back(it->second);
            tmp.uvs.push_back(mesh.uvs[2 * l]);
            tmp.uvs.push_back(mesh.uvs[2 * l + 1]);
            cornerSource.push_back(uint32_t(l));
        }
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = topo->loop_verts[c0 + k], b = topo->loop_verts[c0 + (k + 1) % n];
            // Ordering the two ends makes both directions of a shared edge the same key, so
            // neighbouring polygons add that edge once.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            if (edgeIds.emplace(key, int32_t(edgeIds.size())).second) {
                topo->edges.push_back(a);
                topo->edges.push_back(b);
            }
        }
    }
    tmp.V = uint32_t(vmap.size());
    tmp.L = uint32_t(cornerSource.size());
    tmp.P = uint32_t(sel.size());
    tmp.E = uint32_t(topo->edges.size() / 2);
    tmp.SetTopology(topo);
    if (topo->quad_split.size() != tmp.P) {
        tmp.EditTopology();
        tmp.SealTopology();
    }
    tmp.seams.assign(tmp.E, 0);
    tmp.pins.assign(tmp.L, 0);

    // Pins outside the radius; free corners inside.
    UVConstraintManager pins;
    const UVConstraintManager* M = constraints;
    const bool constrained = M != nullptr && (!M->constraints.empty() || M->has_held_loops != 0);
    std::vector<uint32_t> freeCorners;
    std::vector<uint8_t> isFree(tmp.L, 0);
    for (uint32_t k = 0; k < tmp.L; ++k) {
        const float du = tmp.uvs[2 * k] - cu, dv = tmp.uvs[2 * k + 1] - cv;
        // A corner exactly on the radius still counts as free. The pin target is the corner's
        // present UV.
        if (du * du + dv * dv > radius * radius) {
            pins.SetHardPin(k, tmp.uvs[2 * k], tmp.uvs[2 * k + 1]);
            continue;
        }
        if (constrained) {
            if (const UVVertexConstraint* c = M->GetLoopConstraint(cornerSource[k])) {
                UVVertexConstraint copy = *c;
                // The copied constraint must carry the temporary corner number, because the local
                // solver knows nothing of the mesh's loop numbers.
                copy.loop = k;
                pins.constraints[k] = copy;
                // The entry is written straight into the map, so the version has to be renewed by
                // hand for caches that compare it.
                pins.version = UVConstraintManager::NextVersion();
            }
        }
        freeCorners.push_back(k);
        isFree[k] = 1;
    }
    if (freeCorners.empty()) return -1.0f;
    // This snapshot is the reference for both the movement test and the final blend, since the
    // solver overwrites tmp.uvs.
    const std::vector<float> startUV = tmp.uvs;
    float result = 1.0f;

    // Constrained regions go to SLIM at any size because the smoothing branch reads isFree alone
    // and would ignore copied constraints. Without constraints, 384 free corners are still
    // smoothed and 385 are not.
    if (freeCorners.size() > 384 || constrained) {
        SlimOptimizer local;
        local.params = params;
        local.params.strictInjectivity = strict;
        local.params.autoUntangle = false;
        local.params.keepAnchoredLayouts = false;
        local.params.unmirror = false;
        // The local solver borrows this pointer, so pins has to outlive it.
        local.constraints = &pins;
        local.Initialize(tmp, {});
        if (!local.initialized) return -1.0f;
        result = local.Iterate(tmp, std::max(iterations, 1), {}, SlimAxisMode::Both, false);
    } else {
        // Smoothing per wedge (corners of one vertex with one UV move
        // together), so the brush never tears a weld.
        std::vector<uint32_t> wedgeOf(tmp.L);
        std::map<std::pair<int32_t, std::pair<int64_t, int64_t>>, uint32_t> wedgeKey;
        std::vector<std::vector<uint32_t>> wedgeCorners;
        for (uint32_t k = 0; k < tmp.L; ++k) {
            // UVs are compared in steps of 1e-4. For one vertex, u values 0.25001 and 0.25003 both
            // round to 2500 and share a wedge, while 0.2502 rounds to 2502 and gets its own.
            const auto key = std::make_pair(topo->loop_verts[k], std::make_pair(int64_t(std::llround(tmp.uvs[2 * k] * 1e4)),
                                                                               int64_t(std::llround(tmp.uvs[2 * k + 1] * 1e4))));
            auto [it, fresh] = wedgeKey.emplace(key, uint32_t(wedgeCorners.size()));
            if (fresh) wedgeCorners.emplace_back();
            wedgeOf[k] = it->second;
            wedgeCorners[it->second].push_back(k);
        }
        const size_t W = wedgeCorners.size();
        std::vector<Vec2> uv(W);
        std::vector<uint8_t> wFree(W, 1);
        for (size_t w = 0; w < W; ++w) {
            uv[w] = Vec2(tmp.uvs[2 * wedgeCorners[w][0]], tmp.uvs[2 * wedgeCorners[w][0] + 1]);
            // One pinned corner holds the whole wedge, as its corners share a single position
            // here.
            for (uint32_t k : wedgeCorners[w]) wFree[w] &= isFree[k];
        }
        std::vector<std::array<uint32_t, 3>> tris;
        uint32_t c = 0;
        for (uint32_t p = 0; p < tmp.P; ++p) {
            const uint32_t n = uint32_t(topo->poly_sizes[p]);
            ForEachPolygonTriangle(tmp, p, c, n, [&](uint32_t a, uint32_t b, uint32_t d) { tris.push_back({a, b, d}); });
            c += n;
        }
        std::vector<std::vector<std::pair<uint32_t, float>>> nb(W);
        std::vector<std::vector<uint32_t>> wedgeTris(W);
        auto pos3 = [&](uint32_t k) {
            const int32_t v = topo->loop_verts[k];
            return Eigen::Vector3d(topo->positions[3 * v], topo->positions[3 * v + 1], topo->positions[3 * v + 2]);
        };
        double signedSum = 0.0;
        for (uint32_t t = 0; t < tris.size(); ++t) {
            const auto& tr = tris[t];
            for (int j = 0; j < 3; ++j) wedgeTris[wedgeOf[tr[j]]].push_back(t);
            const Vec2 a = uv[wedgeOf[tr[0]]], b = uv[wedgeOf[tr[1]]], d = uv[wedgeOf[tr[2]]];
            signedSum += Cross2(b - a, d - a);
            const Eigen::Vector3d p[3] = {pos3(tr[0]), pos3(tr[1]), pos3(tr[2])};
            // A triangle without 3D area has no usable cotangent, since the division would be by
            // nearly zero. It adds no weights but is already in wedgeTris, so it still takes part
            // in the flip test.
            if ((p[1] - p[0]).cross(p[2] - p[0]).norm() <= 1e-12) continue;
            auto cot = [&](int at) {
                const Eigen::Vector3d e1 = p[(at + 1) % 3] - p[at], e2 = p[(at + 2) % 3] - p[at];
                // Right and obtuse angles would give zero or negative weights. The lower limit
                // keeps weights positive, so the target stays a weighted mean of the neighbours;
                // 45 degrees gives 1, and 120 degrees gives 1e-4.
                return std::max(e1.dot(e2) / e1.cross(e2).norm(), 1e-4);
            };
            // Edge (i, j) gets the cotangent of the angle opposite it.
            for (int i = 0; i < 3; ++i) {
                const uint32_t wi = wedgeOf[tr[i]], wj = wedgeOf[tr[(i + 1) % 3]];
                const float w = float(cot((i + 2) % 3));
                // An edge between two triangles is entered once from each, so the sum in the sweep
                // adds up both opposite cotangents.
                nb[wi].emplace_back(wj, w);
                nb[wj].emplace_back(wi, w);
            }
        }
        // The larger signed area decides which winding counts as upright, so a mirrored region can
        // be smoothed without being turned over.
        const double sign = signedSum < 0.0 ? -1.0 : 1.0;
        auto triOk = [&](uint32_t t) {
            const auto& tr = tris[t];
            const Vec2 a = uv[wedgeOf[tr[0]]], b = uv[wedgeOf[tr[1]]], d = uv[wedgeOf[tr[2]]];
            const double s = Cross2(b - a, d - a);
            return std::isfinite(s) && s * sign > 0.0;
        };
        // One iteration gives 12 sweeps, five give 20, and ten are capped at 36.
        const int sweeps = std::clamp(4 * iterations, 12, 36);
        for (int sw = 0; sw < sweeps; ++sw)
            for (size_t w = 0; w < W; ++w) {
                if (!wFree[w]) continue;
                double sumW = 0.0;
                Vec2 acc = Vec2::Zero();
                for (const auto& [j, wt] : nb[w]) {
                    sumW += wt;
                    acc += double(wt) * uv[j];
                }
                if (sumW <= 1e-12) continue;
                const Vec2 target = acc / sumW, old = uv[w];
                // Tries the full step, then half, then a quarter. The candidate must be stored
                // first because triOk reads uv; if each step fails, the wedge keeps its old place.
                // Later wedges in the sweep already see accepted moves.
                for (double s : {1.0, 0.5, 0.25}) {
                    const Vec2 cand = old + s * (target - old);
                    if (!cand.allFinite()) continue;
                    uv[w] = cand;
                    bool ok = true;
                    for (uint32_t t : wedgeTris[w]) ok = ok && triOk(t);
                    if (ok) break;
                    uv[w] = old;
                }
            }
        for (size_t w = 0; w < W; ++w)
            for (uint32_t k : wedgeCorners[w]) {
                tmp.uvs[2 * k] = float(uv[w].x());
                tmp.uvs[2 * k + 1] = float(uv[w].y());
            }
    }

    double moved = 0.0;
    for (uint32_t k : freeCorners)
        if (std::isfinite(tmp.uvs[2 * k]) && std::isfinite(tmp.uvs[2 * k + 1]))
            moved = std::max(moved, double(std::hypot(tmp.uvs[2 * k] - startUV[2 * k], tmp.uvs[2 * k + 1] - startUV[2 * k + 1])));
    // Non-finite results were skipped above, so a solve that produced nothing usable also ends
    // here.
    if (moved <= 1e-7) return -1.0f;
    const float k = radius > 1e-6f ? 1.0f / radius : 1.0f;
    for (uint32_t c2 : freeCorners) {
        const float ru = tmp.uvs[2 * c2], rv = tmp.uvs[2 * c2 + 1];
        if (!std::isfinite(ru) || !std::isfinite(rv)) continue;
        const float su = startUV[2 * c2], sv = startUV[2 * c2 + 1];
        float w = strength;
        // Near full strength the falloff is dropped and the relaxed UV is taken whole. Below that,
        // strength 0.5 halfway to the rim gives t = 0.5, a smoothstep of 0.5 and a weight of 0.25.
        if (strength < 0.999f) {
            const float t = std::clamp(1.0f - k * std::hypot(su - cu, sv - cv), 0.0f, 1.0f);
            w = t * t * (3.0f - 2.0f * t) * strength;
        }
        const uint32_t l = cornerSource[c2];
        mesh.uvs[2ull * l] = su + (ru - su) * w;
        mesh.uvs[2ull * l + 1] = sv + (rv - sv) * w;
    }
    return result;
}
