// Opening closed charts: a minimum cut between two far-apart regions, or a
// short slit along the cheapest edges.

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

#include "core/seams/stages/disk_repair.h"

namespace vadura_didaru {

// Dijkstra over the chart's faces, stepping across open edges by the distance between face
// centroids. `origin` and the result are positions in `chart`, and `faceLocal` must already map
// the chart's faces to those positions, with -1 for faces outside it. Faces that cannot be reached
// keep the largest float and are not returned as farthest.
uint32_t SweepChartDistances(const WorkingMesh& mesh, const std::vector<uint32_t>& chart,
                             const std::vector<int32_t>& faceLocal, uint32_t origin, std::vector<float>& distances) {
    const uint32_t n = uint32_t(chart.size()), F = mesh.num_faces;
    distances.assign(n, 3.4028235e38f);
    if (origin >= n) return origin;
    using Item = std::pair<float, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    distances[origin] = 0.0f;
    heap.emplace(0.0f, origin);
    uint32_t farthest = origin;
    float best = 0.0f;
    // The floor keeps a step from being zero where two centroids coincide, and it scales with the
    // mesh.
    const float minStep = 1e-5f * mesh.mean_edge_length;
    while (!heap.empty()) {
        const auto [d, i] = heap.top();
        heap.pop();
        // A face is pushed again whenever its distance improves, so older entries with a larger
        // distance are dropped here.
        if (d > distances[i]) continue;
        if (d > best) {
            best = d;
            farthest = i;
        }
        const uint32_t f = chart[i];
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (!IsOpenWorkingEdge(mesh, e)) continue;
            const uint32_t g = OtherWorkingFace(mesh, e, f);
            if (g >= F || faceLocal[g] < 0) continue;
            const uint32_t j = uint32_t(faceLocal[g]);
            const Vec3f dc = mesh.face_centroids[g] - mesh.face_centroids[f];
            const float step = std::max(std::sqrt(dc.x * dc.x + dc.y * dc.y + dc.z * dc.z), minStep);
            if (distances[j] > d + step) {
                distances[j] = d + step;
                heap.emplace(d + step, j);
            }
        }
    }
    return farthest;
}

// Two sweeps find far-apart faces: s is the farthest from the chart's first face and t the
// farthest from s. The regions around them become source and sink of a minimum cut whose edge
// capacities are the cut costs, and the edges between the two sides become seams. Returns false
// with the seams unchanged when the cut is not accepted. `faceLocal` must be -1 for faces outside
// the chart on entry and is reset on return.
bool SplitClosedChart(WorkingMesh& mesh, const std::vector<uint32_t>& chart, std::vector<int32_t>& faceLocal,
                      DinicMinCut& cut) {
    const uint32_t n = uint32_t(chart.size()), F = mesh.num_faces, E = mesh.num_edges;
    if (n == 0) return false;
    for (uint32_t i = 0; i < n; ++i) faceLocal[chart[i]] = int32_t(i);
    std::vector<float> dS, dT;
    const uint32_t s = SweepChartDistances(mesh, chart, faceLocal, 0, dS);
    const uint32_t t = SweepChartDistances(mesh, chart, faceLocal, s, dS);
    SweepChartDistances(mesh, chart, faceLocal, t, dT);
    const float D = dS[t];

    float maxCost = 0.0f;
    for (uint32_t f : chart)
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (e < E && mesh.edge_seam[e] == 0) maxCost = std::max(maxCost, mesh.edge_cut_cost[e]);
        }
    // Terminal links must be far dearer than mesh edges so that the cut runs through the mesh. A
    // highest cost of 5 gives 5000, which is raised to 1,000,000; a highest cost of 2000 gives
    // 2,000,000.
    float K = maxCost * 1000.0f;
    if (!(K > 1000000.0f)) K = 1000000.0f;

    const int src = int(n), snk = int(n) + 1;
    cut.Reset(int(n) + 2);
    for (uint32_t i = 0; i < n; ++i) {
        // With D = 10, faces closer than 2.2 to s or t join that terminal's region. The tests for
        // s and t themselves matter when D is 0, where no distance is below the limit. In a chart
        // of one face s equals t, so nothing links to the sink and the flow stays 0.
        if (i == s || dS[i] < 0.22f * D) cut.AddDirectedEdge(src, int(i), K);
        else if (i == t || dT[i] < 0.22f * D) cut.AddDirectedEdge(int(i), snk, K);
        const uint32_t f = chart[i];
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (!IsOpenWorkingEdge(mesh, e)) continue;
            const uint32_t g = OtherWorkingFace(mesh, e, f);
            // Both faces meet a shared edge in this loop; adding it just from the lower face id
            // keeps its capacity from being doubled.
            if (g >= F || g < f || faceLocal[g] < 0) continue;
            cut.AddUndirectedEdge(int(i), faceLocal[g], std::max(mesh.edge_cut_cost[e], 1e-6f));
        }
    }
    const float flow = cut.ComputeMaxFlow(src, snk);
    // With K = 1,000,000 only flows above 0 and below 500,000 pass, which rules out cuts that go
    // through a terminal link.
    const bool accepted = flow > 0.0f && flow < 0.5f * K;
    if (accepted) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = chart[i];
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (!IsOpenWorkingEdge(mesh, e)) continue;
                const uint32_t g = OtherWorkingFace(mesh, e, f);
                if (g >= F || faceLocal[g] < 0) continue;
                // After the last search of the flow, a level of 0 or more marks the faces still
                // reachable from the source. An edge with one face on either side belongs to the
                // cut.
                const bool a = cut.level[i] >= 0, b = cut.level[size_t(faceLocal[g])] >= 0;
                if (a != b) mesh.edge_seam[e] = 1;
            }
        }
    }
    for (uint32_t f : chart) faceLocal[f] = -1;
    return accepted;
}

// Marks the chart's cheapest open edge, then the cheapest open edge that touches either of its
// ends and has both faces in `chartId`. The result is true even when no second edge is found, and
// false only when the chart has no open edge to start from.
bool SlitClosedChart(WorkingMesh& mesh, const std::vector<uint32_t>& chart, int32_t chartId) {
    const uint32_t F = mesh.num_faces;
    uint32_t e1 = kNone;
    float best = 3.4028235e38f;
    for (uint32_t f : chart)
        for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
            const uint32_t e = mesh.face_corner_edges[k];
            if (IsOpenWorkingEdge(mesh, e) && mesh.edge_cut_cost[e] < best) {
                best = mesh.edge_cut_cost[e];
                e1 = e;
            }
        }
    if (e1 == kNone) return false;
    mesh.edge_seam[e1] = 1;
    uint32_t e2 = kNone;
    best = 3.4028235e38f;
    for (uint32_t v : {mesh.edge_v0[e1], mesh.edge_v1[e1]}) {
        if (v >= mesh.num_vertices) continue;
        for (uint32_t j = mesh.vert_edge_offsets[v]; j < mesh.vert_edge_offsets[v + 1]; ++j) {
            const uint32_t h = mesh.vert_edges[j];
            if (h == e1 || !IsOpenWorkingEdge(mesh, h)) continue;
            const uint32_t a = mesh.edge_face0[h], b = mesh.edge_face1[h];
            if (a >= F || b >= F || mesh.face_chart[a] != chartId || mesh.face_chart[b] != chartId) continue;
            if (mesh.edge_cut_cost[h] < best) {
                best = mesh.edge_cut_cost[h];
                e2 = h;
            }
        }
    }
    if (e2 != kNone) mesh.edge_seam[e2] = 1;
    return true;
}

}  // namespace vadura_didaru
