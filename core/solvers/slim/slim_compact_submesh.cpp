/*
 * Cuts the selected polygons out of a mesh into a small one, then finds where that cut left a
 * border joined to the rest. The builder runs first and records, for each compact loop and vertex,
 * the source index it came from, plus the source's loop offsets and active flags. The pinning pass
 * reads those maps to carry compact boundary edges back to source vertex pairs, matches them
 * against the inactive polygons' edges, and marks wedges in the half-edge mesh. That half-edge
 * mesh has to be built from the same compact mesh, since loop and edge indices are used across
 * both.
 */
#include "core/solvers/slim/slim_compact_submesh.h"

#include <cmath>
#include <unordered_map>

#include "core/mesh/half_edge_mesh.h"

// Works in two passes over the polygons: the first fills the offsets and counts what will be kept,
// the second copies. Both apply the same test (active, at least 3 corners, loops ending within L),
// so the counts n and g agree with what is copied.
CompactSubmeshResult BuildCompactActiveSubmesh(const SharedMesh& src, std::span<const uint32_t> polys) {
    CompactSubmeshResult r;
    const uint32_t P = src.P, L = src.L, V = src.V;
    if (P == 0 || !src.poly_sizes) {
        // Even an empty source gets one offset, keeping the P + 1 length.
        r.sourcePolyLoopStart = {0};
        return r;
    }
    r.sourcePolyActive.assign(P, 0);
    for (uint32_t p : polys)
        if (p < P) r.sourcePolyActive[p] = 1;
    r.sourcePolyLoopStart.assign(static_cast<size_t>(P) + 1, 0);
    uint64_t run = 0;
    uint32_t n = 0;
    uint64_t g = 0;
    for (uint32_t p = 0; p < P; ++p) {
        r.sourcePolyLoopStart[p] = static_cast<uint32_t>(run);
        const int32_t sz = p < src.poly_sizes->size() ? (*src.poly_sizes)[p] : 0;
        const uint64_t s = sz > 0 ? uint64_t(sz) : 0;
        if (r.sourcePolyActive[p] && sz >= 3 && run + s <= L) {
            ++n;
            g += s;
        }
        // Skipped polygons advance the offset too, because offsets address the source's loops:
        // sizes 4, 3, 4 give 0, 4, 7, 11 whichever are active.
        run += s;
    }
    r.sourcePolyLoopStart[P] = static_cast<uint32_t>(run);
    // With nothing to copy the mesh stays empty, but the flags and offsets are already filled for
    // the caller.
    if (g < 3 || n == 0) return r;

    SharedMesh& m = r.mesh;
    m.mesh_id = src.mesh_id;
    MeshTopology3D* t = m.EditTopology();
    const bool splits = src.quad_split && src.quad_split->size() == P;
    t->poly_sizes.reserve(n);
    if (splits) t->quad_split.reserve(n);
    t->loop_verts.reserve(g);
    m.uvs.reserve(2 * g);
    r.loopToSource.reserve(g);
    r.vertexToSource.reserve(std::min<uint64_t>(g, V));
    // Source vertex to compact vertex, with 0xFFFFFFFF for one not used yet. Compact numbers
    // follow first use: corners 7, 9, 7 become 0, 1, 0 and vertexToSource holds 7, 9.
    std::vector<uint32_t> remap(V, 0xFFFFFFFFu);
    for (uint32_t p = 0; p < P; ++p) {
        const int32_t sz = (*src.poly_sizes)[p];
        const uint32_t first = r.sourcePolyLoopStart[p];
        if (!r.sourcePolyActive[p] || sz < 3 || uint64_t(first) + sz > L) continue;
        t->poly_sizes.push_back(sz);
        if (splits) t->quad_split.push_back((*src.quad_split)[p]);
        for (uint32_t k = first; k < first + uint32_t(sz); ++k) {
            int32_t sv = (src.loop_verts && k < src.loop_verts->size()) ? (*src.loop_verts)[k] : 0;
            // A corner with a bad index is sent to source vertex 0 rather than dropped, so each
            // polygon keeps its size and the loop count stays g.
            if (sv < 0) sv = 0;
            uint32_t v = static_cast<uint32_t>(sv);
            if (v >= V) v = 0;
            if (remap[v] == 0xFFFFFFFFu) {
                remap[v] = static_cast<uint32_t>(r.vertexToSource.size());
                r.vertexToSource.push_back(v);
            }
            t->loop_verts.push_back(static_cast<int32_t>(remap[v]));
            // Both coordinates test the same bound, so a corner takes its whole UV pair or (0, 0),
            // and uvs keeps two floats per loop.
            m.uvs.push_back(2ull * k + 1 < src.uvs.size() ? src.uvs[2ull * k] : 0.0f);
            m.uvs.push_back(2ull * k + 1 < src.uvs.size() ? src.uvs[2ull * k + 1] : 0.0f);
            r.loopToSource.push_back(k);
        }
    }
    const uint32_t cv = static_cast<uint32_t>(r.vertexToSource.size());
    t->positions.assign(3ull * cv, 0.0f);
    for (uint32_t i = 0; i < cv; ++i) {
        const uint64_t s = 3ull * r.vertexToSource[i];
        if (src.positions && s + 2 < src.positions->size())
            for (int k = 0; k < 3; ++k) t->positions[3ull * i + k] = (*src.positions)[s + k];
    }
    if (src.E != 0 && src.edges) {
        for (uint64_t k = 0; 2 * k + 1 < src.edges->size(); ++k) {
            const int32_t a = (*src.edges)[2 * k], b = (*src.edges)[2 * k + 1];
            if (a < 0 || b < 0 || uint32_t(a) >= V || uint32_t(b) >= V) continue;
            // The remap is complete by now; an edge stays when both its ends were used, even if no
            // copied polygon runs along it.
            if (remap[a] == 0xFFFFFFFFu || remap[b] == 0xFFFFFFFFu) continue;
            t->edges.push_back(static_cast<int32_t>(remap[a]));
            t->edges.push_back(static_cast<int32_t>(remap[b]));
            // Pushed together with its edge so that seams and edges keep the same numbering after
            // others are dropped.
            if (!src.seams.empty()) m.seams.push_back(k < src.seams.size() ? src.seams[k] : 0);
        }
    }
    m.V = cv;
    m.L = static_cast<uint32_t>(g);
    m.P = n;
    m.E = static_cast<uint32_t>(t->edges.size() / 2);
    m.SealTopology();
    return r;
}

// Collects the compact boundary edges by source vertex pair, scans the inactive polygons for
// partners, and marks wedges only after the whole scan, when the counts are final.
void PinInactiveWeldedBoundaryWedges(const SharedMesh& src, const CompactSubmeshResult& sub, HalfEdgeMesh& he) {
    const uint32_t V = src.V, L = src.L, P = src.P;
    // Marks source vertices on non-seam boundary edges, so most inactive edges can be passed over
    // without a hash lookup.
    std::vector<uint8_t> flag(V, 0);
    if (he.halfEdges.empty()) return;
    // One source edge as the compact boundary sees it: half-edge `he` runs from a to b, and `next`
    // starts at b.
    struct Entry {
        uint32_t a, b, he, next;
        uint32_t boundaryCount;
        bool seam;
        uint32_t inactiveCount;
        bool welded;
    };
    std::unordered_map<uint64_t, Entry> map;
    const uint32_t kInv = HalfEdgeMesh::INVALID_INDEX;
    for (uint32_t i = 0; i < he.halfEdges.size(); ++i) {
        const auto& h = he.halfEdges[i];
        if (h.face == kInv || h.next == kInv || h.uvTwin != kInv) continue;
        const uint32_t to = he.ToVertex(i);
        if (h.vertex >= sub.vertexToSource.size() || to >= sub.vertexToSource.size()) continue;
        const uint32_t a = sub.vertexToSource[h.vertex], b = sub.vertexToSource[to];
        if (std::max(a, b) >= V) continue;
        const bool seam = h.edge < sub.mesh.seams.size() && sub.mesh.seams[h.edge] != 0;
        // The smaller vertex goes in the high half, so 5 to 2 and 2 to 5 share one key.
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        auto it = map.find(key);
        if (it == map.end()) {
            map.emplace(key, Entry{a, b, i, h.next, 1, seam, 0, false});
            if (!seam) flag[a] = flag[b] = 1;
        } else {
            // A second boundary half-edge on the same source edge means both sides are active but
            // split in UV; the count of 2 rules the edge out below.
            ++it->second.boundaryCount;
            if (seam) it->second.seam = true;
        }
    }
    if (map.empty()) return;
    const bool comparable = sub.mesh.uvs.size() >= 2ull * sub.mesh.L && src.uvs.size() >= 2ull * L;
    auto fin = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    for (uint32_t p = 0; p < P && src.poly_sizes; ++p) {
        if (p < sub.sourcePolyActive.size() && sub.sourcePolyActive[p]) continue;
        const int32_t sz = (*src.poly_sizes)[p];
        const uint32_t first = p < sub.sourcePolyLoopStart.size() ? sub.sourcePolyLoopStart[p] : 0;
        if (sz < 3 || uint64_t(first) + sz > L) continue;
        for (uint32_t j = first; j < first + uint32_t(sz); ++j) {
            // The last corner wraps to the first: with first 10 and size 4, j = 13 pairs with 10.
            const uint32_t jn = (j + 1 < first + uint32_t(sz)) ? j + 1 : first;
            if (!src.loop_verts || jn >= src.loop_verts->size() || j >= src.loop_verts->size()) continue;
            const int32_t pv = (*src.loop_verts)[j], qv = (*src.loop_verts)[jn];
            if (pv < 0 || qv < 0 || uint32_t(pv) >= V || uint32_t(qv) >= V || !flag[pv] || !flag[qv]) continue;
            const uint64_t key = (uint64_t(std::min<uint32_t>(pv, qv)) << 32) | std::max<uint32_t>(pv, qv);
            auto it = map.find(key);
            if (it == map.end()) continue;
            Entry& e = it->second;
            ++e.inactiveCount;
            if (e.inactiveCount != 1 || e.seam || e.boundaryCount != 1) continue;
            // Neighbours with consistent winding cross a shared edge in opposite directions, so
            // the inactive side must run from b to a.
            if (!(uint32_t(pv) == e.b && uint32_t(qv) == e.a)) continue;
            // Without full UVs on both sides, shared topology and winding alone decide.
            if (!comparable) {
                e.welded = true;
                continue;
            }
            // Source corner j sits at b, corner jn at a.
            auto close = [&](uint32_t srcLoop, uint32_t compactLoop) {
                const float su = src.uvs[2ull * srcLoop], sv = src.uvs[2ull * srcLoop + 1];
                const float cu = fin(sub.mesh.uvs[2ull * compactLoop]), cv = fin(sub.mesh.uvs[2ull * compactLoop + 1]);
                // A source coordinate that is not finite counts as no difference.
                const float du = std::isfinite(su) ? su - cu : 0.0f, dv = std::isfinite(sv) ? sv - cv : 0.0f;
                // Squared distance, so the limit is just under 1e-4: offsets of 6e-5 on both axes
                // give 7.2e-9 and pass, 8e-5 give 1.28e-8 and fail.
                return du * du + dv * dv <= 9.999999e-9f;
            };
            const uint32_t heA = e.he, heB = e.next;  // compact loops at a and at b
            if (close(jn, heA) && close(j, heB)) e.welded = true;
        }
    }
    for (const auto& [key, e] : map) {
        // The counts are tested again because a second inactive polygon may have turned up after
        // welded was set.
        if (e.seam || e.boundaryCount != 1 || e.inactiveCount != 1 || !e.welded) continue;
        const uint32_t wa = he.halfEdges[e.he].wedge, wb = he.halfEdges[e.next].wedge;
        if (wa < he.wedges.size()) he.wedges[wa].weldedToInactive = 1;
        if (wb < he.wedges.size()) he.wedges[wb].weldedToInactive = 1;
    }
}
