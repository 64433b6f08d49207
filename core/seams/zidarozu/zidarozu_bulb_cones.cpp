#include "core/seams/zidarozu/zidarozu_bulb_cones.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

#include "core/seams/zidarozu/zidarozu_bulb_chains.h"
#include "core/seams/zidarozu/zidarozu_bulb_saddles.h"

namespace vadura_didaru {

double CornerAngleAt(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    const double s = std::sqrt(cx * cx + cy * cy + cz * cz), d = ux * vx + uy * vy + uz * vz;
    const double t = std::atan2(s, d);
    return std::isfinite(t) ? t : 0.0;
}

namespace {

// Adds each corner's angle of the faces `faces` (fan-triangulated, in face
// order) to `angle[at(v)]`, and flags `border[at(v)]` at both ends of each
// of their edges that is not open inside the piece (`inPiece`, per mesh
// face): the curvature measure and the cone cut read the same sums.
template <class At>
void SumPieceAngles(const WorkingMesh& w, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& inPiece,
                    At at, std::vector<double>& angle, std::vector<uint8_t>& border) {
    const size_t nv = w.positions.size();
    for (uint32_t f : faces) {
        const uint32_t b = w.face_vert_offsets[f], m = w.face_vert_offsets[size_t(f) + 1] - b;
        for (uint32_t k = 0; k < m; ++k) {
            const uint32_t v = w.face_verts[b + k], p = w.face_verts[b + (k + m - 1) % m],
                           q = w.face_verts[b + (k + 1) % m];
            if (v >= nv || p >= nv || q >= nv) continue;
            angle[at(v)] += CornerAngleAt(w.positions[v], w.positions[q], w.positions[p]);
            const uint32_t e = w.face_corner_edges[b + k];
            if (e >= w.num_edges) continue;
            const uint32_t f0 = w.edge_face0[e], f1 = w.edge_face1[e];
            const bool open = !w.edge_seam[e] && !(w.edge_flags[e] & kEdgeBarrierMask) && f0 < w.num_faces &&
                              f1 < w.num_faces && inPiece[f0] && inPiece[f1];
            if (open) continue;
            if (w.edge_v0[e] < nv) border[at(w.edge_v0[e])] = 1;
            if (w.edge_v1[e] < nv) border[at(w.edge_v1[e])] = 1;
        }
    }
}

}  // namespace

std::vector<uint32_t> CutBulbThroughCones(WorkingMesh& w, const std::vector<uint32_t>& faces, double minDefect) {
    std::vector<uint32_t> cut;
    if (faces.size() < 8) return cut;
    std::vector<uint8_t> inBulb(w.num_faces, 0);
    for (uint32_t f : faces)
        if (f < w.num_faces) inBulb[f] = 1;
    BulbChains c;
    BuildBulbChains(w, faces, inBulb, c);
    const uint32_t n = c.Size();
    // Angle sums over the bulb's corners (fan-triangulated faces) and its
    // border vertices.
    std::vector<double> angle(n, 0.0);
    std::vector<uint8_t> border(n, 0);
    SumPieceAngles(w, faces, inBulb, [&](uint32_t v) { return c.Index(v); }, angle, border);
    std::vector<uint32_t> cones;
    for (uint32_t i = 0; i < n; ++i)
        if (!border[i] && std::fabs(2.0 * M_PI - angle[i]) > minDefect) cones.push_back(i);
    if (cones.empty()) return cut;
    for (uint32_t i : cones) c.node[i] = 1;
    for (uint32_t i = 0; i < n; ++i)
        if (border[i]) c.node[i] = 1;
    // Distances from the tree (the border first) over the chains' runs;
    // each round the nearest cone off the tree joins it by its shortest
    // path and the distances fall from the path's vertices on.
    std::vector<double> dist(n, HUGE_VAL);
    std::vector<uint32_t> via(n, kNone), from(n, kNone), run;
    std::vector<uint8_t> onCut(n, 0);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (uint32_t i = 0; i < n; ++i)
        if (border[i]) dist[i] = 0.0, heap.emplace(0.0, i);
    auto settle = [&]() {
        while (!heap.empty()) {
            const auto [dv, i] = heap.top();
            heap.pop();
            if (dv > dist[i]) continue;
            for (uint32_t k = c.slotStart[i]; k < c.slotStart[size_t(i) + 1]; ++k) {
                double length = 0.0;
                const uint32_t u = c.Walk(k, &length, nullptr);
                if (u >= n || !(dv + length < dist[u])) continue;
                dist[u] = dv + length, via[u] = k, from[u] = i;
                heap.emplace(dv + length, u);
            }
        }
    };
    std::vector<uint8_t> joined(cones.size(), 0);
    auto joinCones = [&]() {
        settle();
        for (size_t round = 0; round < cones.size(); ++round) {
            size_t next = cones.size();
            for (size_t k = 0; k < cones.size(); ++k)
                if (!joined[k] && std::isfinite(dist[cones[k]]) &&
                    (next == cones.size() || dist[cones[k]] < dist[cones[next]]))
                    next = k;
            if (next == cones.size()) break;
            joined[next] = 1;
            // The path back to the tree, run by run, joins it.
            for (uint32_t i = cones[next]; dist[i] > 0.0 && via[i] != kNone;) {
                const uint32_t s = from[i];
                run.clear();
                double length = 0.0;
                if (c.Walk(via[i], &length, &run) != i) break;
                for (uint32_t k : run) {
                    const uint32_t at = c.slotTo[k];
                    cut.push_back(c.slotEdge[k]);
                    dist[at] = 0.0, via[at] = kNone, c.node[at] = 1, onCut[at] = 1;
                    heap.emplace(0.0, at);
                }
                i = s;
            }
            settle();
        }
    };
    joinCones();
    // A cone that no run reaches (its chains end first) joins over every
    // edge.
    if (std::find(joined.begin(), joined.end(), uint8_t(0)) != joined.end()) {
        std::fill(c.node.begin(), c.node.end(), uint8_t(1));
        for (uint32_t i = 0; i < n; ++i)
            if (std::isfinite(dist[i])) heap.emplace(dist[i], i);
        joinCones();
    }
    SplitWideSaddleSectors(w, inBulb, c, cones, angle, border, onCut, cut);
    for (uint32_t e : cut) w.edge_seam[e] = 1;
    return cut;
}

double AbsoluteDefect(const WorkingMesh& w, const std::vector<uint32_t>& faces, DefectScratch& d) {
    if (d.inChart.size() != w.num_faces) d.inChart.assign(w.num_faces, 0);
    if (d.angle.size() != w.positions.size()) d.angle.assign(w.positions.size(), 0.0);
    if (d.border.size() != w.positions.size()) d.border.assign(w.positions.size(), 0);
    for (uint32_t f : faces) d.inChart[f] = 1;
    const size_t nv = w.positions.size();
    SumPieceAngles(w, faces, d.inChart, [](uint32_t v) { return v; }, d.angle, d.border);
    // Each inner vertex once: its angle is cleared as it is counted.
    double sum = 0.0;
    for (uint32_t f : faces) {
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t v = w.face_verts[j];
            if (v >= nv || d.angle[v] == 0.0) continue;
            if (!d.border[v]) sum += std::fabs(2.0 * M_PI - d.angle[v]);
            d.angle[v] = 0.0;
        }
    }
    for (uint32_t f : faces) {
        d.inChart[f] = 0;
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j)
            if (w.face_verts[j] < nv) d.border[w.face_verts[j]] = 0;
    }
    return sum / (4.0 * M_PI);
}

}  // namespace vadura_didaru
