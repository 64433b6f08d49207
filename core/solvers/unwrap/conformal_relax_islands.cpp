// Per-island steps of the Relax operation: the classification (statistics,
// mirroring of inverted islands, health rule, boundary crossing test) and the
// finishing pass (fit back into the starting box, sliver nudge, mirror back).

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/stored_float.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "platform/platform_out_of_memory.h"

namespace {

// Judges whether a UV island can be relaxed as it lies, and afterwards fits the relaxed island
// back into its starting place. Classification measures the island in chunks, mirrors it if it is
// inverted and may be flipped, and tests its triangles and then its outline. The record it returns
// holds the starting box and the mirrored flag, which the finishing pass needs to scale, recentre,
// nudge slivers and undo the mirroring. Both passes write straight into the mesh's UVs and read
// corner ranges from the selection's tables, so those tables must still describe the same islands
// when the second pass runs.
constexpr int64_t kParallelPolys = 8192;
// From 8192 polygons on, the island is cut into pieces of this length: 10000 polygons make chunks
// of 4096, 4096 and 1808. A smaller island is one chunk and runs on one thread.
constexpr int64_t kChunkPolys = 4096;

// Corner range of a polygon in the selection's tables, with the UV array
// covering every corner.
bool CornerRange(const SharedMesh& mesh, const SelectionState& sel, uint32_t poly, uint32_t* b,
                 uint32_t* e) {
    // On false the two outputs may be unset or describe an unusable range, so callers have to skip
    // the polygon.
    const std::vector<uint32_t>& off = sel.poly_loop_offsets;
    if (size_t(poly) + 1 >= off.size()) return false;
    *b = off[poly];
    *e = off[poly + 1];
    // Rejects polygons with fewer than three corners, which have no triangle.
    if (*e < *b + 3) return false;
    return 2ull * (*e) <= mesh.uvs.size();
}

template <typename Fn>
void ForEachTriangle(const SharedMesh& mesh, uint32_t poly, uint32_t b, uint32_t e, Fn&& fn) {
    if (e < b + 3) return;
    ForEachPolygonTriangle(mesh, poly, b, e - b, fn);
}

// Twice the signed area of a UV triangle, positive when it runs counter-clockwise: (0,0), (1,0),
// (0,1) gives 1. The floats are widened before subtracting, so small triangles do not lose their
// sign to single-precision rounding.
inline double CrossUV(const float* uv, uint32_t a, uint32_t b, uint32_t c) {
    const double au = uv[2 * a], av = uv[2 * a + 1];
    return (double(uv[2 * b]) - au) * (double(uv[2 * c + 1]) - av) -
           (double(uv[2 * b + 1]) - av) * (double(uv[2 * c]) - au);
}

// Totals of one chunk, later joined into the island's. The box starts inside out so that the first
// corner sets it.
struct Stats {
    double signedSum = 0.0, absSum = 0.0;
    uint32_t pos = 0, neg = 0, degen = 0, tris = 0;
    float minU = 1e9f, minV = 1e9f, maxU = -1e9f, maxV = -1e9f;
};

}  // namespace

// May change the mesh: an inverted island is mirrored here and recorded as such. Each early return
// hands back a record not marked healthy but with its box filled in, so the finishing pass can use
// it after a fresh flattening too.
RelaxIslandRecord ClassifyRelaxIsland(SharedMesh& mesh, const SelectionState& sel, uint32_t island,
                                      bool autoUnflip) {
    RelaxIslandRecord rec;
    rec.island = island;
    const std::vector<uint32_t>& polys = sel.GetIslandPolys(island);
    const int64_t n = int64_t(polys.size());
    // Fixed chunks of polygons, their statistics and border lists joined in
    // chunk order: the sums come out the same at any thread count.
    const int64_t chunks = n >= kParallelPolys ? (n + kChunkPolys - 1) / kChunkPolys : 1;
    const int64_t chunkLen = chunks > 1 ? kChunkPolys : n;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> borders(static_cast<size_t>(chunks));
    std::vector<Stats> chunkStats(static_cast<size_t>(chunks));
    const float* uv = mesh.uvs.data();
    const std::vector<uint32_t>& loopEdge = sel.loop_edge;
    const std::vector<uint8_t>& borderFlag = sel.island_border_edges;
    // An exception must not leave an OpenMP parallel region. Allocation failures in the chunks are
    // held here and raised again after the threads have joined.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (chunks > 1)
    for (int64_t k = 0; k < chunks; ++k) outOfMemory.Run([&] {
        const int64_t b0 = k * chunkLen, e0 = std::min(n, b0 + chunkLen);
        // Each chunk writes only to its own statistics and border list, so the threads need no
        // lock.
        Stats& s = chunkStats[size_t(k)];
        auto& border = borders[size_t(k)];
        for (int64_t i = b0; i < e0; ++i) {
            const uint32_t p = polys[size_t(i)];
            uint32_t b, e;
            if (!CornerRange(mesh, sel, p, &b, &e)) continue;
            for (uint32_t j = b; j < e; ++j) {
                const uint32_t next = j + 1 < e ? j + 1 : b;
                // A corner without an edge entry gets an index past the flag table and is treated
                // as border by the next test.
                const uint32_t edge = j < loopEdge.size() ? loopEdge[j] : 0xFFFFFFFFu;
                if (edge >= borderFlag.size() || borderFlag[edge] != 0) border.push_back({j, next});
                s.minU = std::min(s.minU, uv[2 * j]); s.maxU = std::max(s.maxU, uv[2 * j]);
                s.minV = std::min(s.minV, uv[2 * j + 1]); s.maxV = std::max(s.maxV, uv[2 * j + 1]);
            }
            ForEachTriangle(mesh, p, b, e, [&](uint32_t a, uint32_t c, uint32_t d) {
                const double x = CrossUV(uv, a, c, d);
                // Non-finite and near-zero triangles are counted as degenerate and kept out of
                // both sums, so one NaN cannot hide the state of the rest.
                if (std::isfinite(x) && std::abs(x) > 1e-18) {
                    s.signedSum += 0.5 * x;
                    s.absSum += 0.5 * std::abs(x);
                    (x > 0.0 ? s.pos : s.neg)++;
                } else {
                    s.degen++;
                }
            });
            s.tris += (e - b == 4) ? 2 : (e - b - 2);
        }
    });
    outOfMemory.ThrowIfRanOut();
    Stats total;
    for (const Stats& s : chunkStats) {
        total.signedSum += s.signedSum;
        total.absSum += s.absSum;
        total.pos += s.pos;
        total.neg += s.neg;
        total.degen += s.degen;
        total.tris += s.tris;
        total.minU = std::min(total.minU, s.minU); total.maxU = std::max(total.maxU, s.maxU);
        total.minV = std::min(total.minV, s.minV); total.maxV = std::max(total.maxV, s.maxV);
    }
    rec.centerU = (total.maxU + total.minU) * 0.5f;
    rec.centerV = (total.maxV + total.minV) * 0.5f;
    // The floor keeps later divisions by the box size finite when the island has collapsed to a
    // line or a point.
    rec.width = std::max(total.maxU - total.minU, 0.0001f);
    rec.height = std::max(total.maxV - total.minV, 0.0001f);
    if (total.tris == 0) return rec;

    // Only a net negative area counts as inverted; a few flipped triangles in an upright island do
    // not trigger it. When automatic unflipping is on, the island is left as it is and fails the
    // health rule below, so it is flattened anew.
    if (!autoUnflip && std::isfinite(total.absSum) && total.absSum > 1e-11 && total.signedSum < 0.0) {
        const double c2 = 2.0 * double(rec.centerU);
        for (int64_t i = 0; i < n; ++i) {
            uint32_t b, e;
            if (!CornerRange(mesh, sel, polys[size_t(i)], &b, &e)) continue;
            // Reflects about the centre of the box, which leaves the box unchanged: in a box from
            // 0.2 to 0.6, u 0.2 becomes 0.6 and 0.6 becomes 0.2.
            for (uint32_t j = b; j < e; ++j) mesh.uvs[2 * j] = float(c2 - mesh.uvs[2 * j]);
        }
        rec.mirrored = true;
        // Mirroring reverses every triangle, so the totals are corrected by negating and swapping
        // instead of measuring again. The absolute area and the degenerate count stay the same.
        total.signedSum = -total.signedSum;
        std::swap(total.pos, total.neg);
    }
    // At most one triangle in twenty may be inverted or degenerate: 100 triangles pass with 5 and
    // fail with 6. The net area must also exceed half the absolute area, so an island with a
    // quarter of its area folded over gives exactly 0.5 and fails.
    const bool candidate = total.pos > 0 && total.signedSum > 0.5 * total.absSum &&
                           uint64_t(total.tris) >= 20ull * (uint64_t(total.neg) + total.degen) &&
                           std::isfinite(total.absSum) && total.absSum > 1e-11;
    if (!candidate) return rec;

    // Boundary test: border corners of one vertex at (nearly) one UV weld.
    std::vector<std::pair<uint32_t, uint32_t>> halfEdges;
    for (auto& b : borders) halfEdges.insert(halfEdges.end(), b.begin(), b.end());
    bool crossing = false;
    // Fewer than three border edges cannot enclose an area, so there is no outline to test.
    if (halfEdges.size() >= 3) {
        struct Key {
            uint32_t vertex;
            int64_t qu, qv;
            uint32_t endpoint;
            double u, v;
        };
        // The welding grid follows the island's size, with 100000 cells along its longer side. At
        // a width of 0.5 the factor is 200000 and a cell is 0.000005 wide.
        const double s = 100000.0 / std::max(double(std::max(rec.width, rec.height)), 0.0001);
        std::vector<Key> keys;
        keys.reserve(2 * halfEdges.size());
        for (size_t e = 0; e < halfEdges.size(); ++e)
            for (int end = 0; end < 2; ++end) {
                const uint32_t c = end ? halfEdges[e].second : halfEdges[e].first;
                const uint32_t vtx = c < sel.loop_vert.size() ? sel.loop_vert[c] : 0;
                const double u = mesh.uvs[2 * c], v = mesh.uvs[2 * c + 1];
                // The endpoint number encodes the half-edge and its end, 2 * e + end, so the point
                // found after sorting can be handed back to the right edge.
                keys.push_back({vtx, std::llround(u * s), std::llround(v * s), uint32_t(2 * e + end), u, v});
            }
        // Comparing the endpoint last makes the order total. The point numbering then does not
        // depend on how the sort treats equal keys.
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.vertex != b.vertex) return a.vertex < b.vertex;
            if (a.qu != b.qu) return a.qu < b.qu;
            if (a.qv != b.qv) return a.qv < b.qv;
            return a.endpoint < b.endpoint;
        });
        BijectiveUntangler::Layout points;
        std::vector<uint32_t> pointOf(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            // Equal keys lie next to each other after the sort, so a change of key starts a new
            // point. The same mesh vertex at two distant UV places, as on a seam, stays two
            // points.
            if (i == 0 || keys[i].vertex != keys[i - 1].vertex || keys[i].qu != keys[i - 1].qu ||
                keys[i].qv != keys[i - 1].qv)
                points.emplace_back(keys[i].u, keys[i].v);
            pointOf[keys[i].endpoint] = uint32_t(points.size() - 1);
        }
        std::vector<BijectiveUntangler::BoundaryEdge> edges;
        for (size_t e = 0; e < halfEdges.size(); ++e) {
            const uint32_t a = pointOf[2 * e], b = pointOf[2 * e + 1];
            // An edge whose two ends welded together has no length and is dropped.
            if (a != b) edges.push_back({a, b});
        }
        BijectiveUntangler::SanitizeBoundaryEdges(edges);
        if (!edges.empty()) crossing = BijectiveUntangler::HasBoundarySelfIntersections(points, edges, true);
    }
    // Clean triangles are not enough: an outline that crosses itself sends the island to be
    // flattened. The mirrored flag is already set by now and stays valid for the finishing pass.
    if (crossing) return rec;
    rec.healthy = true;
    // The few bad triangles the rule tolerates are reported, so that the relax can switch on
    // untangling.
    rec.healthyWithBadTriangles = total.neg + total.degen > 0;
    return rec;
}

namespace {

// Sliver nudge of one island: single UV vertices of near-zero triangles are
// pushed along the inward normal of the opposite edge.
void NudgeSlivers(SharedMesh& mesh, const SelectionState& sel, const std::vector<uint32_t>& polys) {
    float* uv = mesh.uvs.data();
    // Written as a negated comparison, the test below also catches NaN, which would pass a plain
    // "less than".
    std::vector<uint32_t> suspects;
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!CornerRange(mesh, sel, p, &b, &e)) continue;
        bool bad = false;
        ForEachTriangle(mesh, p, b, e, [&](uint32_t a, uint32_t c, uint32_t d) {
            if (!(CrossUV(uv, a, c, d) > 2e-14)) bad = true;
        });
        if (bad) suspects.push_back(p);
    }
    if (suspects.empty()) return;
    // Identifies one UV vertex: corners of the same mesh vertex whose coordinates round to the
    // same cell. Corners on the two sides of an open seam get different keys and can move apart.
    struct Key {
        uint32_t vertex;
        int64_t qu, qv;
        bool operator<(const Key& o) const {
            if (vertex != o.vertex) return vertex < o.vertex;
            if (qu != o.qu) return qu < o.qu;
            return qv < o.qv;
        }
        bool operator==(const Key& o) const { return vertex == o.vertex && qu == o.qu && qv == o.qv; }
    };
    const std::vector<int32_t>* lv = mesh.loop_verts;
    auto keyOf = [&](uint32_t c) {
        // Without a vertex table, or with a negative entry, the vertex is 0 and the rounded
        // position alone tells corners apart.
        const uint32_t vtx = (lv && c < lv->size() && (*lv)[c] >= 0) ? uint32_t((*lv)[c]) : 0u;
        // The grid here is a fixed 0.00001, not scaled to the island: u 0.123456 becomes 12346.
        return Key{vtx, std::llround(100000.0 * uv[2 * c]), std::llround(100000.0 * uv[2 * c + 1])};
    };
    std::vector<Key> keys;
    for (uint32_t p : suspects) {
        uint32_t b, e;
        if (!CornerRange(mesh, sel, p, &b, &e)) continue;
        for (uint32_t c = b; c < e; ++c) keys.push_back(keyOf(c));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The keys are sorted by vertex first, so this list is already in order and can be made unique
    // at once. It rejects most unrelated corners before the search through the full keys.
    std::vector<uint32_t> verts;
    for (const Key& k : keys) verts.push_back(k.vertex);
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    // Gathered from the whole island, not just the suspects. Healthy neighbours share these
    // vertices, and they must move along and be judged too, or the layout would tear or fold next
    // door.
    std::vector<std::vector<uint32_t>> keyCorners(keys.size()), keyPolys(keys.size());
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!CornerRange(mesh, sel, p, &b, &e)) continue;
        for (uint32_t c = b; c < e; ++c) {
            const Key k = keyOf(c);
            if (!std::binary_search(verts.begin(), verts.end(), k.vertex)) continue;
            auto it = std::lower_bound(keys.begin(), keys.end(), k);
            if (it == keys.end() || !(*it == k)) continue;
            const size_t ki = size_t(it - keys.begin());
            keyCorners[ki].push_back(c);
            keyPolys[ki].push_back(p);
        }
    }
    struct Eval {
        int bad = 0;
        double minCross = 1e300;
        double eu = 0.0, ev = 0.0;
    };
    // Tries the vertex at a given position without writing it, and returns the number of bad
    // triangles around it, the smallest cross product and the edge opposite the vertex in that
    // worst triangle.
    auto evaluate = [&](size_t ki, double pu, double pv) {
        Eval r;
        const std::vector<uint32_t>& cs = keyCorners[ki];
        auto at = [&](uint32_t c, double* u, double* v, bool* placed) {
            *placed = std::find(cs.begin(), cs.end(), c) != cs.end();
            *u = *placed ? pu : double(uv[2 * c]);
            *v = *placed ? pv : double(uv[2 * c + 1]);
        };
        for (uint32_t p : keyPolys[ki]) {
            uint32_t b, e;
            if (!CornerRange(mesh, sel, p, &b, &e)) continue;
            ForEachTriangle(mesh, p, b, e, [&](uint32_t a, uint32_t c, uint32_t d) {
                double u[3], v[3];
                bool pl[3];
                at(a, &u[0], &v[0], &pl[0]);
                at(c, &u[1], &v[1], &pl[1]);
                at(d, &u[2], &v[2], &pl[2]);
                const double x = (u[1] - u[0]) * (v[2] - v[0]) - (v[1] - v[0]) * (u[2] - u[0]);
                if (!(x > 2e-14)) r.bad++;
                if (x < r.minCross) {
                    r.minCross = x;
                    // Picks the opposite edge in the triangle's own winding, corners 1 to 2, 2 to
                    // 0 or 0 to 1. That direction matters: the inward normal is derived from it.
                    const int i0 = pl[0] ? 1 : (pl[1] ? 2 : 0);
                    const int i1 = pl[0] ? 2 : (pl[1] ? 0 : 1);
                    r.eu = u[i1] - u[i0];
                    r.ev = v[i1] - v[i0];
                }
            });
        }
        return r;
    };
    // Moves take effect at once, so a vertex later in the pass sees the new places of earlier
    // ones. That can change which triangles are bad, hence up to four passes, ending early when
    // none is left.
    for (int pass = 0; pass < 4; ++pass) {
        bool foundBad = false;
        for (size_t ki = 0; ki < keys.size(); ++ki) {
            if (keyCorners[ki].empty() || keyPolys[ki].empty()) continue;
            const uint32_t c0 = keyCorners[ki][0];
            const double pu = uv[2 * c0], pv = uv[2 * c0 + 1];
            const Eval e0 = evaluate(ki, pu, pv);
            if (e0.bad == 0) continue;
            foundBad = true;
            const double len = std::hypot(e0.eu, e0.ev);
            // An opposite edge without length gives no direction to push in.
            if (!(len > 1e-18)) continue;
            // The edge turned left by 90 degrees. In a counter-clockwise triangle this points to
            // the side where the vertex belongs, so a step along it increases the cross product.
            const double du = -e0.ev / len, dv = e0.eu / len;
            // Roughly one single-precision step at this position, since anything smaller could
            // round away: at (0.5, 0.5) it is 0.00000012. The floor serves vertices near the
            // origin.
            const double base = std::max(1.2e-7 * std::abs(pu) + 1.2e-7 * std::abs(pv), 6e-8);
            Eval best = e0;
            double bu = pu, bv = pv;
            // Doubling steps from 1 to 128 and stopping at the first that clears all bad triangles
            // keeps the move small.
            for (int m = 1; m <= 128; m *= 2) {
                // The candidate is judged at the value that will be stored, so rounding on the
                // write cannot undo what was measured.
                const double cu = vesk_uv::StoredValue(pu + base * m * du), cv = vesk_uv::StoredValue(pv + base * m * dv);
                const Eval ec = evaluate(ki, cu, cv);
                // Fewer bad triangles win; with equal counts, the larger smallest cross product
                // does.
                if (ec.bad < best.bad || (ec.bad == best.bad && ec.minCross > best.minCross)) {
                    best = ec;
                    bu = cu;
                    bv = cv;
                }
                if (ec.bad == 0) break;
            }
            // Nothing is written without a gain. When there is one, all corners of the vertex get
            // the same place, which keeps them joined.
            if (best.bad < e0.bad || (best.bad == e0.bad && best.minCross > e0.minCross))
                for (uint32_t c : keyCorners[ki]) {
                    uv[2 * c] = float(bu);
                    uv[2 * c + 1] = float(bv);
                }
        }
        if (!foundBad) break;
    }
}

}  // namespace

// Expects the record from the classification of the same island, as it supplies the box to return
// to and the mirror axis. The order is fit, nudge, mirror back.
void FinishRelaxedIsland(SharedMesh& mesh, const SelectionState& sel, const RelaxIslandRecord& rec,
                         bool autoUnflip) {
    const std::vector<uint32_t>& polys = sel.GetIslandPolys(rec.island);
    if (polys.empty()) return;
    float* uv = mesh.uvs.data();
    uint64_t bad = 0;
    float minU = 1e9f, minV = 1e9f, maxU = -1e9f, maxV = -1e9f;
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!CornerRange(mesh, sel, p, &b, &e)) continue;
        ForEachTriangle(mesh, p, b, e, [&](uint32_t a, uint32_t c, uint32_t d) {
            const bool fin = std::isfinite(uv[2 * a]) && std::isfinite(uv[2 * a + 1]) && std::isfinite(uv[2 * c]) &&
                             std::isfinite(uv[2 * c + 1]) && std::isfinite(uv[2 * d]) && std::isfinite(uv[2 * d + 1]);
            // Counts triangles that are inverted, flat or not finite; a single one rules out the
            // nudge below.
            if (!fin || !(CrossUV(uv, a, c, d) > 0.0)) bad++;
        });
        for (uint32_t c = b; c < e; ++c) {
            minU = std::min(minU, uv[2 * c]); maxU = std::max(maxU, uv[2 * c]);
            minV = std::min(minV, uv[2 * c + 1]); maxV = std::max(maxV, uv[2 * c + 1]);
        }
    }
    const double ncu = 0.5 * (double(minU) + maxU), ncv = 0.5 * (double(minV) + maxV);
    double s = 1.0;
    // One factor for both axes keeps the shape: a 0.5 by 0.5 result going back to a 0.4 by 0.2 box
    // takes min(0.2 / 0.5, 0.4 / 0.5) = 0.4. A starting box no larger than 0.001 both ways is
    // ignored, as fitting to it would shrink the island to almost nothing.
    if (!(rec.width <= 0.001f && rec.height <= 0.001f))
        s = std::min(double(rec.height) / std::max(double(maxV) - minV, 0.0001),
                     double(rec.width) / std::max(double(maxU) - minU, 0.0001));
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!CornerRange(mesh, sel, p, &b, &e)) continue;
        for (uint32_t c = b; c < e; ++c) {
            uv[2 * c] = float((uv[2 * c] - ncu) * s + rec.centerU);
            uv[2 * c + 1] = float((uv[2 * c + 1] - ncv) * s + rec.centerV);
        }
    }
    // Comes after the scaling, because the sliver threshold is absolute and shrinking can bring a
    // thin triangle under it. It also comes before mirroring back, because it takes positive
    // triangles as the good ones.
    if (bad == 0) NudgeSlivers(mesh, sel, polys);
    if (rec.mirrored && !autoUnflip) {
        // The axis is the one used at classification. The fit has put the island's box back on
        // that centre, so the reflection restores the orientation without shifting it.
        const double c2 = 2.0 * double(rec.centerU);
        for (uint32_t p : polys) {
            uint32_t b, e;
            if (!CornerRange(mesh, sel, p, &b, &e)) continue;
            for (uint32_t c = b; c < e; ++c) uv[2 * c] = float(c2 - uv[2 * c]);
        }
    }
}
