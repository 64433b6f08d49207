/*
 * Finds the cheapest edge path from a set of source vertices to a target vertex inside a masked
 * chart, preferring straight runs. The search is Dijkstra over directed edges instead of vertices,
 * because the price of a step depends on the edge the path arrived by. Eligible edges are numbered
 * first, the edges leaving the sources are queued, and the parent links are followed back once a
 * target is reached. The mesh is only read; the result goes to outPath as edge ids ordered from
 * source to target.
 */
#include "core/seams/rizovezadiz/directed_geodesic_cut.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace vadura_didaru {

namespace {

uint8_t ByteAt(const std::vector<uint8_t>& v, size_t i) { return i < v.size() ? v[i] : 0; }

// Unit tangent direction of d at a vertex with normal n: projected onto the
// tangent plane, else d itself, else +z.
Vec3f TangentDirection(const Vec3f& d, const Vec3f& n) {
    const Vec3f t = d - n * Dot(d, n);
    const float lt = Length(t);
    if (lt > 1e-12f) return t / lt;
    const float ld = Length(d);
    if (ld > 1e-12f) return d / ld;
    return Vec3f(0.0f, 0.0f, 1.0f);
}

// Ordered by cost alone; operator> is what std::greater needs to put the cheapest entry on top.
struct OpenEntry {
    float cost;
    uint32_t state;
    bool operator>(const OpenEntry& o) const { return cost > o.cost; }
};

}  // namespace

bool RouteChartDirectedGeodesicCut(const WorkingMesh& mesh, const std::vector<uint8_t>& chartFaceMask,
                                   const std::vector<uint8_t>& blockedEdges,
                                   const std::vector<uint8_t>& quadDiagonalEdges,
                                   const std::vector<uint32_t>& sourceVertices,
                                   const std::vector<uint8_t>& targetVertexMask, const AutoSeamConfig& config,
                                   std::vector<uint32_t>& outPath) {
    outPath.clear();
    const uint32_t V = mesh.num_vertices, F = mesh.num_faces, E = mesh.num_edges;
    if (sourceVertices.empty() || mesh.vert_edge_offsets.size() < size_t(V) + 1) return false;
    std::vector<int32_t> candidate(E, -1);
    std::vector<uint32_t> candidateEdge;
    for (uint32_t e = 0; e < E; ++e) {
        if (ByteAt(blockedEdges, e) || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
        const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
        // Both faces must be in the chart, so edges on its rim are not eligible and the path runs
        // through the interior.
        if (f0 >= F || f1 >= F || !ByteAt(chartFaceMask, f0) || !ByteAt(chartFaceMask, f1)) continue;
        candidate[e] = int32_t(candidateEdge.size());
        candidateEdge.push_back(e);
    }
    const uint32_t m = uint32_t(candidateEdge.size());
    if (m == 0) return false;

    const float L = mesh.mean_edge_length;
    // Smallest price of a step, a millionth of the mean edge length, so that free edges still add
    // to the cost.
    const float floorCost = std::max(L * 1e-6f, 1e-24f);
    const float s = std::clamp(config.straightness, 0.0f, 1.0f);
    std::vector<uint32_t> valence(V, 0);
    for (uint32_t v = 0; v < V; ++v)
        for (uint32_t k = mesh.vert_edge_offsets[v]; k < mesh.vert_edge_offsets[v + 1]; ++k)
            if (!ByteAt(quadDiagonalEdges, mesh.vert_edges[k])) ++valence[v];
    std::vector<uint8_t> isSource(V, 0);
    for (uint32_t v : sourceVertices)
        if (v < V) isSource[v] = 1;

    // Two states per eligible edge, one for each direction of travel.
    std::vector<float> best(size_t(2) * m, 3.4028235e38f);
    std::vector<int32_t> parent(size_t(2) * m, -1);
    std::priority_queue<OpenEntry, std::vector<OpenEntry>, std::greater<OpenEntry>> open;
    // State 2q leaves edge_v0 for edge_v1, 2q + 1 the other way.
    auto stateLeaving = [&](uint32_t v, uint32_t e) { return 2 * uint32_t(candidate[e]) + (mesh.edge_v0[e] == v ? 0u : 1u); };
    auto seamCost = [&](uint32_t e) { return e < mesh.edge_cut_cost.size() ? mesh.edge_cut_cost[e] : 1.0f; };
    auto feature = [&](uint32_t e) { return e < mesh.edge_feature.size() ? mesh.edge_feature[e] : 0.0f; };
    for (uint32_t v : sourceVertices) {
        if (v >= V) continue;
        for (uint32_t k = mesh.vert_edge_offsets[v]; k < mesh.vert_edge_offsets[v + 1]; ++k) {
            const uint32_t e = mesh.vert_edges[k];
            if (e >= E || candidate[e] < 0) continue;
            const uint32_t other = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
            // An edge between two sources would only lengthen the path, since it could start at
            // the far end.
            if (other < V && isSource[other]) continue;
            const uint32_t st = stateLeaving(v, e);
            // The first edge has no predecessor, so it pays no turn penalty.
            const float c = std::max(seamCost(e), floorCost);
            if (c < best[st]) {
                best[st] = c;
                parent[st] = -1;
                open.push({c, st});
            }
        }
    }

    int64_t found = -1;
    while (!open.empty()) {
        const OpenEntry top = open.top();
        open.pop();
        // Skips entries that a cheaper route to the same state has overtaken.
        if (top.cost > best[top.state] + 0.25f * floorCost) continue;
        const uint32_t e = candidateEdge[top.state >> 1];
        const bool reverse = (top.state & 1u) != 0;
        const uint32_t h = reverse ? mesh.edge_v0[e] : mesh.edge_v1[e];
        const uint32_t t = reverse ? mesh.edge_v1[e] : mesh.edge_v0[e];
        if (h >= V || t >= V) continue;
        // The cheapest open state is taken first, so the first head found on a target ends the
        // search.
        if (ByteAt(targetVertexMask, h)) {
            found = top.state;
            break;
        }
        const Vec3f nh = h < mesh.vertex_normals.size() ? mesh.vertex_normals[h] : Vec3f(0.0f, 0.0f, 1.0f);
        const Vec3f a = TangentDirection(mesh.positions[h] - mesh.positions[t], nh);
        for (uint32_t k = mesh.vert_edge_offsets[h]; k < mesh.vert_edge_offsets[h + 1]; ++k) {
            const uint32_t f = mesh.vert_edges[k];
            if (f == e || f >= E || candidate[f] < 0) continue;
            const uint32_t n = mesh.edge_v0[f] == h ? mesh.edge_v1[f] : mesh.edge_v0[f];
            // Going straight back or re-entering a source cannot help the path.
            if (n >= V || n == t || isSource[n]) continue;
            // Both directions are flattened into the tangent plane at h, so the bend of the
            // surface itself does not count as a turn.
            const Vec3f b = TangentDirection(mesh.positions[n] - mesh.positions[h], nh);
            const float kcos = std::clamp(Dot(a, b), -1.0f, 1.0f);
            float penalty = 0.0f;
            if (s > 1e-4f) {
                const float g = 1.0f - kcos;
                // Turns between two strong feature edges cost 0.3 of the usual, which lets the
                // path follow a crease round a corner.
                const float w = (feature(e) >= 0.68f && feature(f) >= 0.68f) ? 0.3f * s : s;
                // Grows faster than linearly with the turn. At straightness 1 a 60 degree turn
                // costs about 0.3 mean edge lengths and a right angle 0.945.
                penalty = w * 0.7f * L * (g * g + 0.35f * g);
            }
            // Turns sharper than about 107 degrees are refused unless the next edge is a strong
            // feature.
            if (kcos < -0.3f && feature(f) < 0.7f) continue;
            float step = penalty + seamCost(f);
            // At a vertex with four non-diagonal edges, two that share no face lie opposite each
            // other, as along an edge loop. At full straightness such a step costs 0.68 of its
            // price; at 0 there is no discount.
            if (config.snapLoops && valence[h] == 4 && !ByteAt(quadDiagonalEdges, e) && !ByteAt(quadDiagonalEdges, f)) {
                bool sharesFace = false;
                for (uint32_t ef : {mesh.edge_face0[e], mesh.edge_face1[e]})
                    if (ef < F && (ef == mesh.edge_face0[f] || ef == mesh.edge_face1[f])) sharesFace = true;
                if (!sharesFace) step *= 1.0f - 0.32f * s;  // straight through a regular quad vertex
            }
            if (!std::isfinite(step)) continue;
            const float cost = std::max(step, floorCost) + top.cost;
            const uint32_t st = stateLeaving(h, f);
            if (cost < best[st]) {
                best[st] = cost;
                parent[st] = int32_t(top.state);
                open.push({cost, st});
            }
        }
    }
    // Without a reachable target the function returns false, and outPath is still empty from the
    // start.
    if (found < 0) return false;
    // Parents lead from the target to a first edge, whose parent is -1, so the list comes out
    // backwards and is reversed below.
    int64_t st = found;
    for (uint32_t guard = 0; st >= 0 && guard <= 2 * m; ++guard) {
        outPath.push_back(candidateEdge[size_t(st) >> 1]);
        st = parent[size_t(st)];
    }
    std::reverse(outPath.begin(), outPath.end());
    return true;
}

}  // namespace vadura_didaru
