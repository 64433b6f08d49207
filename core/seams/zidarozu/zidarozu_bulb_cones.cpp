#include "core/seams/zidarozu/zidarozu_bulb_cones.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

namespace vadura_didaru {

namespace {

double Length(const Vec3f& a, const Vec3f& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// The corner angle at `a` of the triangle a, b, c (0 when degenerate).
double CornerAngle(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    const double s = std::sqrt(cx * cx + cy * cy + cz * cz), d = ux * vx + uy * vy + uz * vz;
    const double t = std::atan2(s, d);
    return std::isfinite(t) ? t : 0.0;
}

}  // namespace

std::vector<uint32_t> CutBulbThroughCones(WorkingMesh& w, const std::vector<uint32_t>& faces, double minDefect) {
    std::vector<uint32_t> cut;
    if (faces.size() < 8) return cut;
    auto inBulb = [&](uint32_t g) { return g < w.num_faces && std::binary_search(faces.begin(), faces.end(), g); };
    auto open = [&](uint32_t e) {
        if (e >= w.num_edges || w.edge_seam[e] || (w.edge_flags[e] & kEdgeBarrierMask)) return false;
        return inBulb(w.edge_face0[e]) && inBulb(w.edge_face1[e]);
    };
    std::vector<uint32_t> verts;
    for (uint32_t f : faces)
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j)
            verts.push_back(w.face_verts[j]);
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    const uint32_t n = uint32_t(verts.size());
    auto idx = [&](uint32_t v) {
        const auto it = std::lower_bound(verts.begin(), verts.end(), v);
        return it != verts.end() && *it == v ? uint32_t(it - verts.begin()) : n;
    };
    // Angle sums over the bulb's corners (fan-triangulated faces) and its
    // border vertices.
    std::vector<double> angle(n, 0.0);
    std::vector<uint8_t> border(n, 0);
    for (uint32_t f : faces) {
        const uint32_t b = w.face_vert_offsets[f], m = w.face_vert_offsets[size_t(f) + 1] - b;
        for (uint32_t k = 0; k < m; ++k) {
            const uint32_t v = w.face_verts[b + k], p = w.face_verts[b + (k + m - 1) % m],
                           q = w.face_verts[b + (k + 1) % m];
            angle[idx(v)] += CornerAngle(w.positions[v], w.positions[q], w.positions[p]);
            const uint32_t e = w.face_corner_edges[b + k];
            if (!open(e) && e < w.num_edges) border[idx(w.edge_v0[e])] = border[idx(w.edge_v1[e])] = 1;
        }
    }
    std::vector<uint32_t> cones;
    for (uint32_t i = 0; i < n; ++i)
        if (!border[i] && std::fabs(2.0 * M_PI - angle[i]) > minDefect) cones.push_back(i);
    if (cones.empty()) return cut;
    // Distances from the tree (the border first) over the open edges; each
    // round the nearest cone off the tree joins it by its shortest path and
    // the distances fall from the path's vertices on.
    std::vector<double> dist(n, HUGE_VAL);
    std::vector<uint32_t> via(n, kNone);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (uint32_t i = 0; i < n; ++i)
        if (border[i]) dist[i] = 0.0, heap.emplace(0.0, i);
    auto settle = [&]() {
        while (!heap.empty()) {
            const auto [dv, i] = heap.top();
            heap.pop();
            if (dv > dist[i]) continue;
            const uint32_t v = verts[i];
            for (uint32_t k = w.vert_edge_offsets[v]; k < w.vert_edge_offsets[size_t(v) + 1]; ++k) {
                const uint32_t e = w.vert_edges[k];
                if (!open(e)) continue;
                const uint32_t u = w.edge_v0[e] == v ? w.edge_v1[e] : w.edge_v0[e];
                const uint32_t ui = idx(u);
                if (ui >= n) continue;
                const double nd = dv + Length(w.positions[v], w.positions[u]);
                if (nd < dist[ui]) dist[ui] = nd, via[ui] = e, heap.emplace(nd, ui);
            }
        }
    };
    settle();
    std::vector<uint8_t> joined(cones.size(), 0);
    for (size_t round = 0; round < cones.size(); ++round) {
        size_t next = cones.size();
        for (size_t c = 0; c < cones.size(); ++c)
            if (!joined[c] && std::isfinite(dist[cones[c]]) && (next == cones.size() || dist[cones[c]] < dist[cones[next]]))
                next = c;
        if (next == cones.size()) break;
        joined[next] = 1;
        for (uint32_t i = cones[next]; dist[i] > 0.0 && via[i] != kNone;) {
            const uint32_t e = via[i];
            cut.push_back(e);
            dist[i] = 0.0;
            via[i] = kNone;
            heap.emplace(0.0, i);
            const uint32_t u = w.edge_v0[e] == verts[i] ? w.edge_v1[e] : w.edge_v0[e];
            i = idx(u);
        }
        settle();
    }
    for (uint32_t e : cut) w.edge_seam[e] = 1;
    return cut;
}

double AbsoluteDefect(const WorkingMesh& w, const std::vector<uint32_t>& faces, DefectScratch& d) {
    if (d.inChart.size() != w.num_faces) d.inChart.assign(w.num_faces, 0);
    if (d.angle.size() != w.positions.size()) d.angle.assign(w.positions.size(), 0.0);
    if (d.border.size() != w.positions.size()) d.border.assign(w.positions.size(), 0);
    for (uint32_t f : faces) d.inChart[f] = 1;
    auto open = [&](uint32_t e) {
        if (e >= w.num_edges || w.edge_seam[e] || (w.edge_flags[e] & kEdgeBarrierMask)) return false;
        const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
        return a < w.num_faces && b < w.num_faces && d.inChart[a] && d.inChart[b];
    };
    const size_t nv = w.positions.size();
    for (uint32_t f : faces) {
        const uint32_t b = w.face_vert_offsets[f], m = w.face_vert_offsets[size_t(f) + 1] - b;
        for (uint32_t k = 0; k < m; ++k) {
            const uint32_t v = w.face_verts[b + k], p = w.face_verts[b + (k + m - 1) % m],
                           q = w.face_verts[b + (k + 1) % m];
            if (v >= nv || p >= nv || q >= nv) continue;
            d.angle[v] += CornerAngle(w.positions[v], w.positions[q], w.positions[p]);
            const uint32_t e = w.face_corner_edges[b + k];
            if (e < w.num_edges && !open(e)) {
                if (w.edge_v0[e] < nv) d.border[w.edge_v0[e]] = 1;
                if (w.edge_v1[e] < nv) d.border[w.edge_v1[e]] = 1;
            }
        }
    }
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
