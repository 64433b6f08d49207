/*
 * Finds islands by flooding across edges that are neither seams nor barriers, then opens one seam
 * edge between each tiny island and its best-scoring neighbour. Island ids, sizes and areas are
 * fixed for the length of a pass, so islands used up by a join are marked and the labelling is
 * redone in the next of up to four passes. After the joins of a pass, seam chains with a loose end
 * are eaten back until they reach a junction or a fixed vertex.
 */
#include "core/seams/stages/residual_micro_islands.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

uint32_t ConsolidateResidualHighMicroIslands(const SharedMesh& mesh, const SelectionState& selection,
                                             const PrecomputedHighMesh& pre, const AutoSeamConfig& config,
                                             std::vector<uint8_t>& seams, bool useArea,
                                             const std::vector<uint8_t>* protectedEdges) {
    const uint32_t V = pre.num_verts, P = pre.num_polys, E = pre.num_edges;
    double g = 0.0;
    if (useArea && !pre.params.hard_surface_flag) {
        // A zero g means that area plays no part. With a minAreaFraction of 0.01 and an active
        // area of 8, islands below 0.25 * 0.01 * 8 = 0.02 count as tiny. If minFaces is also 1 or
        // less, no island could qualify, hence the early return.
        g = 0.25 * double(config.minAreaFraction) * pre.active_area;
        if (P == 0 || E == 0 || (config.minFaces <= 1 && !(g > 0.0))) return 0;
    } else {
        if (P == 0 || E == 0 || config.minFaces <= 1) return 0;
    }
    if (seams.size() < E || pre.edge_flags.size() < E || pre.active_poly.size() < P) return 0;
    // Every island has at least one polygon, so with m at 1 the count test never fires and only
    // the area can make an island tiny.
    const uint32_t m = uint32_t(std::max(config.minFaces, 1));
    const std::vector<uint32_t>& offsets = selection.poly_loop_offsets;
    const std::vector<uint32_t>& loopEdge = selection.loop_edge;
    const std::vector<int32_t>& edgeVerts = *mesh.edges;
    // Edges with any of the low four flag bits set are neither crossed by the flood nor opened by
    // a join or the trim.
    auto barrier = [&](uint32_t e) { return (pre.edge_flags[e] & 0x0F) != 0; };
    auto other = [&](uint32_t e, uint32_t p) { return pre.edge_poly0[e] == p ? pre.edge_poly1[e] : pre.edge_poly0[e]; };
    auto forEdges = [&](uint32_t p, auto&& fn) {
        if (size_t(p) + 1 >= offsets.size()) return;
        for (uint32_t l = offsets[p]; l < offsets[p + 1]; ++l) {
            if (l >= loopEdge.size()) continue;
            const uint32_t e = loopEdge[l];
            if (e < E) fn(e);
        }
    };
    auto isProtected = [&](uint32_t e) { return protectedEdges && e < protectedEdges->size() && (*protectedEdges)[e]; };

    std::vector<int32_t> island(P);
    std::vector<uint32_t> order, start, count;
    std::vector<double> area;
    std::vector<uint8_t> handled;
    uint32_t joins = 0;
    for (int pass = 0; pass < 4; ++pass) {
        std::fill(island.begin(), island.end(), -1);
        order.clear();
        start.clear();
        count.clear();
        area.clear();
        for (uint32_t s = 0; s < P; ++s) {
            if (!pre.active_poly[s] || island[s] != -1) continue;
            const int32_t id = int32_t(start.size());
            start.push_back(uint32_t(order.size()));
            island[s] = id;
            order.push_back(s);
            double a = 0.0;
            // The order list doubles as the flood queue, so each island ends up as one contiguous
            // slice given by start and count.
            for (size_t h = start.back(); h < order.size(); ++h) {
                const uint32_t p = order[h];
                a += p < pre.poly_area.size() ? pre.poly_area[p] : 0.0f;
                forEdges(p, [&](uint32_t e) {
                    if (seams[e] || barrier(e)) return;
                    const uint32_t q = other(e, p);
                    if (q >= P || !pre.active_poly[q] || island[q] != -1) return;
                    island[q] = id;
                    order.push_back(q);
                });
            }
            count.push_back(uint32_t(order.size()) - start.back());
            area.push_back(a);
        }
        const size_t n = start.size();
        if (n <= 1) break;
        auto micro = [&](size_t l) { return count[l] < m || (g > 0.0 && area[l] < g); };
        auto big = [&](size_t l) { return count[l] >= m && (g <= 0.0 || area[l] >= g); };
        handled.assign(n, 0);
        uint32_t passJoins = 0;
        for (size_t l = 0; l < n; ++l) {
            if (!micro(l) || handled[l]) continue;
            float best = -1.0f;
            uint32_t bestEdge = kNoId;
            int32_t bestIsland = -1;
            // An island below a hundred-thousandth of the active area may be joined even across a
            // protected edge.
            const bool negligible = area[l] < 1e-5 * pre.active_area;
            for (uint32_t i = start[l]; i < start[l] + count[l]; ++i) {
                const uint32_t p = order[i];
                forEdges(p, [&](uint32_t e) {
                    if (!seams[e] || barrier(e) || (isProtected(e) && !negligible)) return;
                    const uint32_t q = other(e, p);
                    if (q >= P || !pre.active_poly[q] || island[q] < 0) return;
                    const int32_t o = island[q];
                    // Sizes are not updated within a pass, so a tiny island that has already
                    // joined is no longer a target. Big islands are never marked and can take in
                    // several tiny ones per pass.
                    if (size_t(o) == l || handled[size_t(o)]) return;
                    const Vec3f nq = q < pre.poly_normal.size() ? pre.poly_normal[q] : Vec3f(0, 0, 1);
                    const Vec3f np = p < pre.poly_normal.size() ? pre.poly_normal[p] : Vec3f(0, 0, 1);
                    // The normals' dot product is mapped from -1..1 to 0..1 with a floor of 0.05,
                    // then scaled by edge length. Perpendicular polygons sharing an edge of length
                    // 2 score 0.5 * 2 = 1, or 10 when the neighbour is big.
                    float s = std::max(std::fmaf(0.5f, Dot(nq, np), 0.5f), 0.05f) *
                              (e < pre.edge_length.size() ? pre.edge_length[e] : 0.0f);
                    if (big(size_t(o))) s *= 10.0f;
                    bool take;
                    if (std::fabs(s - best) > std::max(best, 1.0f) * 1e-6f) take = bestEdge == kNoId || s > best;
                    else if (bestEdge == kNoId) take = true;
                    else {
                        const uint32_t p0 = pre.edge_poly0[bestEdge];
                        const float zq = q < pre.poly_centroid.size() ? pre.poly_centroid[q].z : 0.0f;
                        const float z0 = p0 < pre.poly_centroid.size() ? pre.poly_centroid[p0].z : 0.0f;
                        take = zq > z0;
                    }
                    if (take) {
                        best = s;
                        bestEdge = e;
                        bestIsland = o;
                    }
                });
            }
            if (bestEdge == kNoId) continue;
            // One open edge is enough for the next flood to connect both islands. The rest of
            // their common border stays marked and is left to the trim below.
            seams[bestEdge] = 0;
            handled[l] = 1;
            if (micro(size_t(bestIsland))) handled[size_t(bestIsland)] = 1;
            ++passJoins;
        }
        joins += passJoins;
        if (passJoins == 0) break;

        // Trim seam chains with a free end.
        std::vector<uint32_t> degree(V, 0);
        std::vector<uint8_t> fixed(V, 0);
        for (uint32_t v = 0; v < V && v < pre.feature_vert.size(); ++v) fixed[v] = pre.feature_vert[v];
        // Ends of barrier edges are fixed like feature vertices, so a seam that runs into a
        // barrier there is not taken for a loose end.
        for (uint32_t j = 0; j < E; ++j) {
            if (2 * size_t(j) + 1 >= edgeVerts.size()) break;
            const uint32_t a = uint32_t(edgeVerts[2 * size_t(j)]), b = uint32_t(edgeVerts[2 * size_t(j) + 1]);
            for (uint32_t v : {a, b}) {
                if (v >= V) continue;
                if (barrier(j)) fixed[v] = 1;
                if (seams[j]) ++degree[v];
            }
        }
        std::vector<uint32_t> work;
        for (uint32_t v = 0; v < V; ++v)
            if (degree[v] == 1 && !fixed[v]) work.push_back(v);
        // The trim covers the whole mesh, so it also removes loose chains that no join caused.
        // Clearing an edge can leave its far vertex with a single seam, which then joins the
        // queue.
        for (size_t h = 0; h < work.size(); ++h) {
            const uint32_t x = work[h];
            // The degree may have changed since x was queued. For a lone seam edge both ends are
            // queued; clearing it from one end leaves the other at degree 0, and it is skipped
            // here.
            if (degree[x] != 1 || fixed[x] || size_t(x) + 1 >= pre.vert_edge_offsets.size()) continue;
            uint32_t edge = kNoId;
            for (uint32_t k = pre.vert_edge_offsets[x]; k < pre.vert_edge_offsets[x + 1]; ++k) {
                const uint32_t e = pre.vert_edges[k];
                if (e < E && seams[e] && !barrier(e)) {
                    edge = e;
                    break;
                }
            }
            if (edge == kNoId) continue;
            seams[edge] = 0;
            degree[x] = 0;
            const uint32_t a = uint32_t(edgeVerts[2 * size_t(edge)]), b = uint32_t(edgeVerts[2 * size_t(edge) + 1]);
            const uint32_t y = a == x ? b : a;
            if (y < V && degree[y] != 0 && --degree[y] == 1 && !fixed[y]) work.push_back(y);
        }
    }
    return joins;
}

}  // namespace vadura_didaru
