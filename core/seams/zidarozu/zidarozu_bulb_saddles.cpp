/*
 * Splits the wide sectors of cones on the cut, up to a few branches per cone. For each branch
 * GatherCorners lists the cone's corners, HalvingSlot picks the slot to leave by, and a
 * shortest-path search over the chains' runs finds the way to the cut or border, of which about
 * the first half is added. New edges go into `cut`, `cutSlot`, `onCut` and `node` at once, so that
 * later branches see them; the mesh's seam flags are left to the caller. Border and cut vertices
 * must already be nodes, since the search tests for them only where a run stops.
 */
#include "core/seams/zidarozu/zidarozu_bulb_saddles.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

#include "core/seams/zidarozu/zidarozu_bulb_cones.h"

namespace vadura_didaru {

namespace {

// Branches tried per cone: each splits its widest sector.
constexpr int kMaxBranchesPerCone = 4;

// One face's corner at the cone. Between faces wound alike, the `out` slot of one corner is the
// `in` slot of the next, which is how HalvingSlot goes round the cone.
struct Corner {
    uint32_t in, out;  // the slots of the cone along the corner's two edges (kNone: not open)
    double angle;
};

// The cone's corners inside the knob.
void GatherCorners(const WorkingMesh& w, const std::vector<uint8_t>& inBulb, const BulbChains& c, uint32_t cone,
                   std::vector<Corner>& corners) {
    corners.clear();
    const uint32_t v = c.verts[cone];
    auto slotOf = [&](uint32_t e) {
        for (uint32_t s = c.slotStart[cone]; s < c.slotStart[size_t(cone) + 1]; ++s)
            if (c.slotEdge[s] == e) return s;
        return kNone;
    };
    for (uint32_t j = w.vert_face_offsets[v]; j < w.vert_face_offsets[size_t(v) + 1]; ++j) {
        const uint32_t f = w.vert_faces[j];
        if (f >= w.num_faces || !inBulb[f]) continue;
        const uint32_t b = w.face_vert_offsets[f], m = w.face_vert_offsets[size_t(f) + 1] - b;
        for (uint32_t k = 0; k < m; ++k) {
            if (w.face_verts[b + k] != v) continue;
            // Adding m before the subtraction keeps the unsigned index from wrapping: corner 0 of
            // a triangle gets 2. Corner edge j runs from corner j to the next, so the edge coming
            // into v is stored at the previous corner.
            const uint32_t p = w.face_verts[b + (k + m - 1) % m], q = w.face_verts[b + (k + 1) % m];
            corners.push_back({slotOf(w.face_corner_edges[b + (k + m - 1) % m]), slotOf(w.face_corner_edges[b + k]),
                               CornerAngleAt(w.positions[v], w.positions[q], w.positions[p])});
        }
    }
}

// The slot that halves the widest sector (corners in turn from one cut
// edge to the next) over `limit` radians, or kNone.
uint32_t HalvingSlot(const std::vector<Corner>& corners, const std::vector<uint8_t>& cutSlot, double limit) {
    double widest = limit;
    uint32_t split = kNone;
    std::vector<std::pair<uint32_t, double>> inner;  // slot, the sector's angle before it
    for (size_t first = 0; first < corners.size(); ++first) {
        if (corners[first].in == kNone || !cutSlot[corners[first].in]) continue;
        inner.clear();
        double total = 0.0;
        bool closed = false;
        // With a single cut edge the walk goes all the way round and closes on the slot it began
        // at. The step bound ends a walk that circles without meeting a cut edge.
        for (size_t at = first, steps = 0; steps <= corners.size(); ++steps) {
            total += corners[at].angle;
            const uint32_t out = corners[at].out;
            if (out == kNone) break;
            if (cutSlot[out]) {
                closed = true;
                break;
            }
            inner.emplace_back(out, total);
            size_t next = corners.size();
            for (size_t t = 0; t < corners.size(); ++t)
                if (corners[t].in == out) next = t;
            if (next == corners.size()) break;
            at = next;
        }
        // A sector of one corner has no edge inside to split along, and one that ends at an edge
        // that is not open is left alone.
        if (!closed || inner.empty() || !(total > widest)) continue;
        widest = total;
        double off = HUGE_VAL;
        // Five corners of 1.5 radians make 7.5, with slots at 1.5, 3, 4.5 and 6. The half is 3.75,
        // so 3 and 4.5 are equally near and the first wins, leaving sectors of 3 and 4.5.
        for (const auto& [s, before] : inner)
            if (std::fabs(before - 0.5 * total) < off) off = std::fabs(before - 0.5 * total), split = s;
    }
    return split;
}

}  // namespace

void SplitWideSaddleSectors(const WorkingMesh& w, const std::vector<uint8_t>& inBulb, BulbChains& c,
                            const std::vector<uint32_t>& cones, const std::vector<double>& angle,
                            const std::vector<uint8_t>& border, std::vector<uint8_t>& onCut,
                            std::vector<uint32_t>& cut) {
    const uint32_t n = c.Size();
    std::vector<uint8_t> cutSlot(c.slotEdge.size(), 0);
    std::vector<uint8_t> isCut(w.num_edges, 0);
    for (uint32_t e : cut)
        if (e < w.num_edges) isCut[e] = 1;
    for (size_t k = 0; k < c.slotEdge.size(); ++k) cutSlot[k] = isCut[c.slotEdge[k]];
    std::vector<double> dist(n, HUGE_VAL);
    std::vector<uint32_t> via(n, kNone), from(n, kNone), touched, chain, run;
    std::vector<Corner> corners;
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (uint32_t cone : cones) {
        // No sector can be wider than the cone's whole sum, so a cone of a full turn or less needs
        // no search.
        if (cone >= n || !onCut[cone] || border[cone] || !(angle[cone] > 2.0 * M_PI)) continue;
        for (int branch = 0; branch < kMaxBranchesPerCone; ++branch) {
            GatherCorners(w, inBulb, c, cone, corners);
            const uint32_t split = HalvingSlot(corners, cutSlot, 2.0 * M_PI);
            if (split == kNone) break;
            // The shortest path from the cone out by `split` to the cut or
            // the border.
            for (uint32_t t : touched) dist[t] = HUGE_VAL;
            touched.clear();
            double first = 0.0;
            const uint32_t start = c.Walk(split, &first, nullptr);
            // A first run that already ends on the cut or border would join the cut at both ends
            // and could part the knob in two.
            if (start >= n || onCut[start] || border[start]) break;
            dist[start] = first, via[start] = split, from[start] = cone;
            touched.push_back(start);
            heap.emplace(first, start);
            uint32_t hit = n;
            while (!heap.empty()) {
                const auto [dv, i] = heap.top();
                heap.pop();
                if (dv > dist[i]) continue;
                if (onCut[i] || border[i]) {
                    hit = i;
                    break;
                }
                for (uint32_t k = c.slotStart[i]; k < c.slotStart[size_t(i) + 1]; ++k) {
                    double length = 0.0;
                    const uint32_t u = c.Walk(k, &length, nullptr);
                    // The cone is itself on the cut, so a way back to it would count as a hit.
                    if (u >= n || u == cone || !(dv + length < dist[u])) continue;
                    if (!std::isfinite(dist[u])) touched.push_back(u);
                    dist[u] = dv + length, via[u] = k, from[u] = i;
                    heap.emplace(dv + length, u);
                }
            }
            while (!heap.empty()) heap.pop();
            if (hit == n) break;
            // Its runs from the cone on, up to half its length.
            chain.clear();
            for (uint32_t i = hit; i != cone; i = from[i]) chain.push_back(i);
            std::reverse(chain.begin(), chain.end());
            const double half = 0.5 * dist[hit];
            for (uint32_t i : chain) {
                // The first run is taken even when it is longer than half. With runs ending at 2,
                // 3, 7 and 10, half is 5, and the branch stops at 3.
                if (onCut[i] || border[i] || (dist[i] > half && i != chain.front())) break;
                run.clear();
                double length = 0.0;
                if (c.Walk(via[i], &length, &run) != i) break;
                for (uint32_t k : run) {
                    cut.push_back(c.slotEdge[k]);
                    // Both directions are marked, because a later cone may look at this edge from
                    // its other end.
                    cutSlot[k] = cutSlot[c.back[k]] = 1;
                    onCut[c.slotTo[k]] = 1, c.node[c.slotTo[k]] = 1;
                }
            }
        }
    }
}

}  // namespace vadura_didaru
