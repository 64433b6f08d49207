/*
 * Moves single faces across chart borders of the working mesh. Each face is put through three
 * tests: edge costs against one foreign chart, then the ring of neighbour charts, then the fans
 * around its corners. The ring test indexes neighbours without a bounds check because the cost
 * test has already turned away faces with a missing one. An accepted move is written at once, so
 * later faces in the same pass are judged against the new charts.
 */
#include "core/seams/stages/low_poly_refinement.h"

#include <array>

namespace vadura_didaru {

namespace {

// Size of the fixed array in RingTest. TryMove turns away faces with more corners before calling
// it, so the array cannot overflow.
constexpr uint32_t kMaxRing = 16;

struct Refiner {
    WorkingMesh& m;
    uint32_t F, V, E;

    bool Usable(uint32_t e) const { return e < E && (m.edge_flags[e] & kEdgeBarrierMask) == 0; }
    uint32_t Other(uint32_t e, uint32_t k) const { return m.edge_face0[e] == k ? m.edge_face1[e] : m.edge_face0[e]; }
    int32_t Chart(uint32_t f) const { return m.face_chart[f]; }

    // The border test: the face touches exactly one foreign chart `d`, over
    // usable edges only, and none of its own-chart edges is a seam.
    bool BorderTest(uint32_t s, uint32_t t, int32_t c, uint32_t k, int32_t& d, float& own, float& border) const {
        bool haveD = false;
        own = border = 0.0f;
        for (uint32_t i = s; i < t; ++i) {
            const uint32_t e = m.face_corner_edges[i];
            if (!Usable(e)) return false;
            const uint32_t g = Other(e, k);
            if (g >= F) return false;
            const int32_t cg = Chart(g);
            if (cg == c) {
                // A cut between two faces of one chart cannot be told from chart ids alone, which
                // is all TryMove uses when it rewrites edge_seam, so such a face stays put.
                if (m.edge_seam[e]) return false;
                own += m.edge_cut_cost[e];
                continue;
            }
            if (haveD && cg != d) return false;
            d = cg;
            haveD = true;
            border += m.edge_cut_cost[e];
        }
        return haveD;
    }

    // The neighbour charts around the face form one run of each chart, and
    // no corner vertex is constrained or touches a third chart.
    bool RingTest(uint32_t s, uint32_t t, int32_t c, int32_t d, uint32_t k) const {
        std::array<int32_t, kMaxRing> ring{};
        uint32_t n = 0, nc = 0, nd = 0;
        for (uint32_t i = s; i < t; ++i) {
            const int32_t cg = Chart(Other(m.face_corner_edges[i], k));
            ring[n++] = cg;
            nc += cg == c;
            nd += cg == d;
        }
        for (uint32_t i = s; i < t; ++i) {
            const uint32_t v = m.face_verts[i];
            if (v >= V || m.vertex_constrained[v]) return false;
            for (uint32_t j = m.vert_face_offsets[v]; j < m.vert_face_offsets[v + 1]; ++j) {
                const uint32_t g = m.vert_faces[j];
                if (g < F && Chart(g) != c && Chart(g) != d) return false;
            }
        }
        if (nc == 0 || nd == 0) return false;
        uint32_t changes = 0;
        // The modulo closes the ring by comparing the last neighbour with the first. Neighbours c
        // c d d give 2 changes, one run each; c d c d gives 4, and moving the face would pinch one
        // of the charts.
        for (uint32_t i = 0; i < n; ++i) changes += ring[i] != ring[(i + 1) % n];
        return changes == 2;
    }

    // Around every corner vertex with more than two faces, the faces of each
    // chart (without this face) form a single fan: faces minus inner edges is
    // one per chart present.
    bool FanTest(uint32_t s, uint32_t t, int32_t c, int32_t d, uint32_t k) const {
        for (uint32_t i = s; i < t; ++i) {
            const uint32_t v = m.face_verts[i];
            const uint32_t f0 = m.vert_face_offsets[v], f1 = m.vert_face_offsets[v + 1];
            if (f1 - f0 <= 2) continue;
            int32_t nc = 0, nd = 0;
            for (uint32_t j = f0; j < f1; ++j) {
                const uint32_t g = m.vert_faces[j];
                if (g == k || g >= F) continue;
                nc += Chart(g) == c;
                nd += Chart(g) == d;
            }
            int32_t innerC = 0, innerD = 0;
            for (uint32_t j = m.vert_edge_offsets[v]; j < m.vert_edge_offsets[v + 1]; ++j) {
                const uint32_t e = m.vert_edges[j];
                if (!Usable(e)) continue;
                const uint32_t a = m.edge_face0[e], b = m.edge_face1[e];
                if (a >= F || b >= F) continue;
                if (m.edge_seam[e]) {
                    if (Chart(a) == Chart(b)) return false;
                    continue;
                }
                if (a == k || b == k) continue;
                innerC += Chart(a) == c && Chart(b) == c;
                innerD += Chart(a) == d && Chart(b) == d;
            }
            // Three faces of c joined by two inner edges give 3 - 2 = 1, a single fan. With one
            // inner edge the result is 2: without this face the chart would hang together there
            // only at the vertex.
            if (nc > 0 && nc - innerC != 1) return false;
            if (nd > 0 && nd - innerD != 1) return false;
        }
        return true;
    }

    bool TryMove(uint32_t k) {
        const uint32_t s = m.face_vert_offsets[k], t = m.face_vert_offsets[k + 1];
        if (t <= s) return false;
        const int32_t c = Chart(k);
        int32_t d = -1;
        float own = 0.0f, border = 0.0f;
        if (!BorderTest(s, t, c, k, d, own, border)) return false;
        // With a border cost of 5.0 the inner cost must be under 4.8. The move swaps the two sums,
        // so with non-negative costs and unchanged neighbours the 4% margin keeps the face from
        // flipping straight back.
        if (!(own < 0.96f * border) || t - s < 3 || t - s > kMaxRing) return false;
        if (!RingTest(s, t, c, d, k) || !FanTest(s, t, c, d, k)) return false;
        // The chart must change before the loop, which derives each seam flag from the charts on
        // both sides.
        m.face_chart[k] = d;
        for (uint32_t i = s; i < t; ++i) {
            const uint32_t e = m.face_corner_edges[i];
            m.edge_seam[e] = Chart(m.edge_face0[e]) != Chart(m.edge_face1[e]) ? 1 : 0;
        }
        return true;
    }
};

}  // namespace

int RefineLowPolySeams(WorkingMesh& mesh, const AutoSeamConfig& config) {
    if (!config.featureSnap || mesh.num_faces == 0) return 0;
    Refiner r{mesh, mesh.num_faces, mesh.num_vertices, mesh.num_edges};
    int moves = 0;
    for (int pass = 0; pass < 3; ++pass) {
        int moved = 0;
        for (uint32_t k = 0; k < r.F; ++k) moved += r.TryMove(k) ? 1 : 0;
        moves += moved;
        // A pass without moves leaves the mesh as it was, so another would find nothing either.
        if (moved == 0) break;
    }
    return moves;
}

}  // namespace vadura_didaru
