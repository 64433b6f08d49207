#pragma once
// Bounds-checked reads of the full-resolution mesh, its topology caches and
// its analysis record, for the seam steps that walk the full mesh. Every
// index that comes from a table is checked, so a broken table skips an
// element instead of reading past an array.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/precomputed_high_mesh.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

class FullMeshAccess {
public:
    const SharedMesh& mesh;
    const SelectionState& sel;
    const PrecomputedHighMesh& pre;
    uint32_t V, P, E;

    FullMeshAccess(const SharedMesh& m, const SelectionState& s, const PrecomputedHighMesh& p)
        : mesh(m), sel(s), pre(p), V(p.num_verts), P(p.num_polys), E(p.num_edges) {}

    template <typename T>
    static T At(const std::vector<T>& a, size_t i, T fallback) {
        return i < a.size() ? a[i] : fallback;
    }

    bool Active(uint32_t p) const { return p < P && At(pre.active_poly, p, uint8_t(0)) != 0; }
    bool Excluded(uint32_t p) const { return At(pre.degenerate_poly, p, uint8_t(0)) != 0; }
    uint8_t Flags(uint32_t e) const { return At(pre.edge_flags, e, uint8_t(0)); }
    bool Barrier(uint32_t e) const { return (Flags(e) & kEdgeBarrierMask) != 0; }
    bool ActiveEdge(uint32_t e) const { return At(pre.edge_poly0, e, kNoId) != kNoId; }
    uint32_t Poly0(uint32_t e) const { return At(pre.edge_poly0, e, kNoId); }
    uint32_t Poly1(uint32_t e) const { return At(pre.edge_poly1, e, kNoId); }
    uint32_t Other(uint32_t e, uint32_t p) const { return Poly0(e) == p ? Poly1(e) : Poly0(e); }
    float CutCost(uint32_t e) const { return At(pre.edge_cut_cost, e, 1.0f); }
    float Feature(uint32_t e) const { return At(pre.edge_feature, e, 0.0f); }
    float Length(uint32_t e) const { return At(pre.edge_length, e, 0.0f); }
    bool Constrained(uint32_t v) const { return At(pre.feature_vert, v, uint8_t(0)) != 0; }
    Vec3f SmoothNormal(uint32_t p) const { return At(pre.poly_normal_smooth, p, Vec3f(0, 0, 1)); }
    Vec3f VertexNormal(uint32_t v) const { return At(pre.vert_normal_smooth, v, Vec3f(0, 0, 1)); }
    Vec3f Pos(uint32_t v) const {
        const std::vector<float>& pos = *mesh.positions;
        return 3 * size_t(v) + 2 < pos.size() ? Vec3f(pos[3 * size_t(v)], pos[3 * size_t(v) + 1], pos[3 * size_t(v) + 2])
                                              : Vec3f();
    }
    // The end vertices of edge e (all ones when missing).
    void Ends(uint32_t e, uint32_t& a, uint32_t& b) const {
        const std::vector<int32_t>& ev = *mesh.edges;
        a = b = kNoId;
        if (2 * size_t(e) + 1 >= ev.size()) return;
        a = uint32_t(ev[2 * size_t(e)]);
        b = uint32_t(ev[2 * size_t(e) + 1]);
    }
    uint32_t OtherEnd(uint32_t e, uint32_t v) const {
        uint32_t a, b;
        Ends(e, a, b);
        return a == v ? b : a;
    }
    // Incident edges of vertex v, in the analysis record's order.
    template <typename Fn>
    void ForVertEdges(uint32_t v, Fn&& fn) const {
        if (size_t(v) + 1 >= pre.vert_edge_offsets.size()) return;
        for (uint32_t k = pre.vert_edge_offsets[v]; k < pre.vert_edge_offsets[v + 1] && k < pre.vert_edges.size(); ++k)
            if (pre.vert_edges[k] < E) fn(pre.vert_edges[k]);
    }
    // Corner range of polygon p (empty when missing or reversed).
    bool Corners(uint32_t p, uint32_t& first, uint32_t& end) const {
        first = end = 0;
        if (size_t(p) + 1 >= sel.poly_loop_offsets.size()) return false;
        first = sel.poly_loop_offsets[p];
        end = sel.poly_loop_offsets[size_t(p) + 1];
        if (end < first) end = first;
        return end > first;
    }
    uint32_t CornerEdge(uint32_t l) const {
        const uint32_t e = At(sel.loop_edge.vec(), l, kNoId);
        return e < E ? e : kNoId;
    }
    uint32_t CornerVert(uint32_t l) const {
        const std::vector<int32_t>& lv = *mesh.loop_verts;
        return l < lv.size() && lv[l] >= 0 ? uint32_t(lv[l]) : kNoId;
    }
    // fn(e) for the valid corner edges of polygon p, in corner order.
    template <typename Fn>
    void ForPolyEdges(uint32_t p, Fn&& fn) const {
        uint32_t b, t;
        if (!Corners(p, b, t)) return;
        for (uint32_t l = b; l < t; ++l) {
            const uint32_t e = CornerEdge(l);
            if (e != kNoId) fn(e);
        }
    }
    // fn(q) for the polygons of the corners at vertex v (a polygon with
    // several corners there comes several times).
    template <typename Fn>
    void ForVertPolys(uint32_t v, Fn&& fn) const {
        if (size_t(v) + 1 >= sel.vert_loop_offsets.size()) return;
        for (uint32_t j = sel.vert_loop_offsets[v]; j < sel.vert_loop_offsets[v + 1] && j < sel.vert_loops.size(); ++j) {
            const uint32_t q = At(sel.loop_poly.vec(), sel.vert_loops[j], kNoId);
            if (q != kNoId) fn(q);
        }
    }
};

// Membership by generation: an entry is in the set when it equals the
// current generation; a new generation empties the set without clearing,
// except when the counter wraps.
struct StampSet {
    std::vector<uint32_t> stamp;
    uint32_t generation = 1;
    void Init(size_t n) {
        stamp.assign(n, 0u);
        generation = 1;
    }
    void Next() {
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0u);
            generation = 1;
        }
    }
    bool Has(uint32_t i) const { return i < stamp.size() && stamp[i] == generation; }
    void Add(uint32_t i) {
        if (i < stamp.size()) stamp[i] = generation;
    }
};

}  // namespace vadura_didaru
