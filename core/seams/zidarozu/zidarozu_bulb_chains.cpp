/*
 * Turns the knob's open edges into a compact vertex graph, where an edge is two directed slots,
 * one in the row of each end. BuildBulbChains fills the tables in a fixed order: vertices, then
 * slots, then the links `back` and `straight`, which need the rows finished. Walk hops over those
 * links from slot to slot until a node. Callers may raise more `node` flags between walks, and
 * later runs then stop there.
 */
#include "core/seams/zidarozu/zidarozu_bulb_chains.h"

#include <algorithm>
#include <cmath>

namespace vadura_didaru {

namespace {

// A vertex this close to the middle of two of its neighbours (in parts of
// their distance) lies inside a straight chain: the subdivision's own
// midpoints stay well within it after the positions' rounding, and a
// coarse vertex taken for one only loses its turns.
constexpr double kChainStraightness = 0.01;

double Length(const Vec3f& a, const Vec3f& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

uint32_t BulbChains::Walk(uint32_t k, double* length, std::vector<uint32_t>* run) const {
    *length = 0.0;
    const uint32_t n = Size();
    // The bound ends a closed ring of straight vertices without a node, which would otherwise be
    // walked for ever. When n is returned, `length` and `run` still hold the part walked so far.
    for (uint32_t steps = 0; steps <= n; ++steps) {
        const uint32_t u = slotTo[k];
        *length += slotLength[k];
        if (run) run->push_back(k);
        if (node[u]) return u;
        // On a chain A-M-B with M in the middle, k goes from A to M, r from M back to A, and
        // straight[r] from M on to B.
        const uint32_t r = back[k];
        if (r == kNone || straight[r] == kNone) return n;
        k = straight[r];
    }
    return n;
}

void BuildBulbChains(const WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& inBulb,
                     BulbChains& c) {
    auto open = [&](uint32_t e) {
        if (e >= w.num_edges || w.edge_seam[e] || (w.edge_flags[e] & kEdgeBarrierMask)) return false;
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        return a < w.num_faces && b < w.num_faces && inBulb[a] && inBulb[b];
    };
    c.verts.clear();
    for (uint32_t f : faces)
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j)
            c.verts.push_back(w.face_verts[j]);
    std::sort(c.verts.begin(), c.verts.end());
    c.verts.erase(std::unique(c.verts.begin(), c.verts.end()), c.verts.end());
    const uint32_t n = c.Size();
    // Vertices outside the knob get n, the value Index also gives for one beyond the table.
    c.local.assign(w.positions.size(), n);
    for (uint32_t i = 0; i < n; ++i)
        if (c.verts[i] < c.local.size()) c.local[c.verts[i]] = i;
    c.slotStart.assign(size_t(n) + 1, 0);
    c.slotEdge.clear();
    c.slotTo.clear();
    c.slotLength.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = c.verts[i];
        for (uint32_t k = w.vert_edge_offsets[v]; k < w.vert_edge_offsets[size_t(v) + 1]; ++k) {
            const uint32_t e = w.vert_edges[k];
            if (!open(e)) continue;
            const uint32_t u = c.Index(w.edge_v0[e] == v ? w.edge_v1[e] : w.edge_v0[e]);
            if (u >= n) continue;
            c.slotEdge.push_back(e);
            c.slotTo.push_back(u);
            c.slotLength.push_back(Length(w.positions[v], w.positions[c.verts[u]]));
        }
        c.slotStart[size_t(i) + 1] = uint32_t(c.slotEdge.size());
    }
    const size_t slots = c.slotEdge.size();
    c.back.assign(slots, kNone);
    c.straight.assign(slots, kNone);
    // A vertex stays a node until one of its slots finds a straight partner.
    c.node.assign(n, 1);
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3f& p = w.positions[c.verts[i]];
        for (uint32_t a = c.slotStart[i]; a < c.slotStart[size_t(i) + 1]; ++a) {
            const uint32_t u = c.slotTo[a];
            for (uint32_t r = c.slotStart[u]; r < c.slotStart[size_t(u) + 1]; ++r)
                if (c.slotEdge[r] == c.slotEdge[a]) c.back[a] = r;
            const Vec3f& x = w.positions[c.verts[u]];
            double bestGap = HUGE_VAL;
            for (uint32_t b = c.slotStart[i]; b < c.slotStart[size_t(i) + 1]; ++b) {
                if (b == a) continue;
                const Vec3f& y = w.positions[c.verts[c.slotTo[b]]];
                const double gx = double(p.x) - 0.5 * (double(x.x) + y.x), gy = double(p.y) - 0.5 * (double(x.y) + y.y),
                             gz = double(p.z) - 0.5 * (double(x.z) + y.z);
                const double gap = std::sqrt(gx * gx + gy * gy + gz * gz);
                // The gap is measured against the two neighbours' distance: with them 2 apart, a
                // vertex up to 0.02 off their middle passes. The closest partner wins, the first
                // on ties.
                if (gap <= kChainStraightness * Length(x, y) && gap < bestGap) c.straight[a] = b, bestGap = gap;
            }
            if (c.straight[a] != kNone) c.node[i] = 0;
        }
    }
}

}  // namespace vadura_didaru
