/*
 * Derives seams from barriers and chart borders, labels the charts from them, and repairs each
 * chart by adding seam edges until its evaluated topology is a disk or no repair helps. Repairs
 * that keep the chart's face list valid are followed by a new evaluation at once; those that split
 * the chart wait for the next pass, which labels again. Labels and seams must agree before the
 * final pruning, which compares the charts on both sides of an edge.
 */
#include "core/seams/stages/stage4_disk_enforcement.h"

#include <algorithm>
#include <cmath>

#include "core/seams/stages/disk_repair.h"

namespace vadura_didaru {

namespace {

// A further pass is needed because charts split off in one pass are first evaluated in the next.
constexpr int kMaxPasses = 4;
constexpr int kRepairBudget = 12;
constexpr uint32_t kMinCutFaces = 12;  // smaller closed charts are slit directly

bool Flagged(const WorkingMesh& m, uint32_t e) { return (m.edge_flags[e] & kEdgeBarrierMask) != 0; }

// Cuts off the first face of a chart whose evaluated topology is degenerate.
bool DetachFirstFace(WorkingMesh& mesh, const std::vector<uint32_t>& chart) {
    if (chart.size() <= 1) return false;
    const uint32_t f = chart[0], F = mesh.num_faces;
    bool marked = false;
    for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[f + 1]; ++k) {
        const uint32_t e = mesh.face_corner_edges[k];
        if (!IsOpenWorkingEdge(mesh, e) || mesh.edge_face0[e] >= F || mesh.edge_face1[e] >= F) continue;
        mesh.edge_seam[e] = 1;
        marked = true;
    }
    return marked;
}

}  // namespace

// Works inwards from loose seam ends, vertices with exactly one seam edge. `face_chart` must match
// the current seams, since an edge is removed only when both its faces have the same chart.
uint32_t PruneDanglingSeams(WorkingMesh& mesh) {
    const uint32_t V = mesh.num_vertices, E = mesh.num_edges, F = mesh.num_faces;
    if (V == 0) return 0;
    // Seam ends on constrained vertices or on barrier edges are anchored and stay.
    std::vector<uint8_t> fixed(V, 0);
    for (uint32_t v = 0; v < V && v < mesh.vertex_constrained.size(); ++v) fixed[v] = mesh.vertex_constrained[v];
    for (uint32_t e = 0; e < E; ++e)
        if (Flagged(mesh, e))
            for (uint32_t v : {mesh.edge_v0[e], mesh.edge_v1[e]})
                if (v < V) fixed[v] = 1;

    // Sum of the face angles at each vertex, about 2 pi where the surface is flat.
    std::vector<float> angle(V, 0.0f);
    for (uint32_t f = 0; f < F; ++f) {
        const uint32_t b = mesh.face_vert_offsets[f], n = mesh.face_vert_offsets[f + 1] - b;
        if (n < 3) continue;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t vb = mesh.face_verts[b + k], va = mesh.face_verts[b + (k + n - 1) % n],
                           vn = mesh.face_verts[b + (k + 1) % n];
            if (va >= V || vb >= V || vn >= V) continue;
            const Vec3f x = Normalize(mesh.positions[vn] - mesh.positions[vb], Vec3f(0, 0, 1));
            const Vec3f y = Normalize(mesh.positions[va] - mesh.positions[vb], Vec3f(0, 0, 1));
            // Rounding can push the dot product just past 1, where acos would return NaN.
            angle[vb] += std::acos(std::clamp(x.x * y.x + x.y * y.y + x.z * y.z, -1.0f, 1.0f));
        }
    }
    // A cube corner sums to 4.71, which is 1.57 short, so a seam ending there is kept: it lets the
    // corner open when flattened.
    auto flatEnough = [&](uint32_t v) { return std::fabs(angle[v] - 6.2831855f) <= 0.75f; };

    std::vector<uint32_t> degree(V, 0);
    for (uint32_t e = 0; e < E; ++e)
        if (mesh.edge_seam[e])
            for (uint32_t v : {mesh.edge_v0[e], mesh.edge_v1[e]})
                if (v < V) ++degree[v];

    std::vector<uint32_t> queue;
    for (uint32_t v = 0; v < V; ++v)
        if (degree[v] == 1 && !fixed[v] && flatEnough(v)) queue.push_back(v);
    uint32_t pruned = 0;
    for (size_t h = 0; h < queue.size(); ++h) {
        const uint32_t v = queue[h];
        // The degree may have changed since v was queued. In a loose chain a-b-c, pruning ab
        // queues b, then pruning bc from c leaves b with degree 0.
        if (degree[v] != 1 || fixed[v]) continue;
        uint32_t e = kNone;
        for (uint32_t j = mesh.vert_edge_offsets[v]; j < mesh.vert_edge_offsets[v + 1]; ++j)
            if (mesh.vert_edges[j] < E && mesh.edge_seam[mesh.vert_edges[j]]) {
                e = mesh.vert_edges[j];
                break;
            }
        if (e == kNone) continue;
        const uint32_t a = mesh.edge_face0[e], b = mesh.edge_face1[e];
        if (Flagged(mesh, e) || mesh.edge_crease[e] >= 0.45f || a >= F || b >= F ||
            mesh.face_chart[a] != mesh.face_chart[b])
            continue;
        mesh.edge_seam[e] = 0;
        degree[v] = 0;
        ++pruned;
        const uint32_t w = mesh.edge_v0[e] == v ? mesh.edge_v1[e] : mesh.edge_v0[e];
        // The chain's next vertex becomes a loose end only when its count drops to exactly 1; at a
        // junction with two or more seams left, pruning stops.
        if (w < V && degree[w] != 0 && --degree[w] == 1 && !fixed[w] && flatEnough(w)) queue.push_back(w);
    }
    return pruned;
}

uint32_t RunStage4_EnforceTopologicalDisks(WorkingMesh& mesh, DinicMinCut& cut, const AutoSeamConfig& config,
                                           uint32_t* handle_edges, uint32_t* pruned_seams, bool keep_seams) {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges;
    if (F == 0) return 0;

    // Existing marks are kept only on request and when they fit the edge count; the loop below
    // adds to them and clears none.
    if (!keep_seams || mesh.edge_seam.size() != E) mesh.edge_seam.assign(E, 0);
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t a = mesh.edge_face0[e], b = mesh.edge_face1[e];
        const bool between = a < F && b < F && a < mesh.face_chart.size() && b < mesh.face_chart.size() &&
                             mesh.face_chart[a] != mesh.face_chart[b];
        if (Flagged(mesh, e) || between) mesh.edge_seam[e] = 1;
    }

    uint32_t cuts = 0, handles = 0;
    IslandEvalScratch scratch;
    scratch.InitForMesh(F, E);
    std::vector<int32_t> faceLocal(F, -1);
    std::vector<uint32_t> chart, queue, offsets, byChart;
    chart.reserve(4096);
    LoopJoinBuffers join;
    HandleCutBuffers handle;
    handle.Init(mesh);

    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // Each pass starts from fresh labels, as the seams added before may have separated charts.
        // `queue` is only a work buffer here and serves as the fill cursors below.
        const uint32_t charts = LabelChartsFromSeams(mesh, queue);
        if (charts == 0) break;
        offsets.assign(size_t(charts) + 1, 0u);
        for (uint32_t f = 0; f < F; ++f) ++offsets[size_t(mesh.face_chart[f]) + 1];
        for (uint32_t c = 0; c < charts; ++c) offsets[c + 1] += offsets[c];
        byChart.resize(F);
        queue.assign(offsets.begin(), offsets.end() - 1);  // fill cursors
        for (uint32_t f = 0; f < F; ++f) byChart[queue[size_t(mesh.face_chart[f])]++] = f;

        bool changed = false;
        for (uint32_t c = 0; c < charts; ++c) {
            chart.assign(byChart.begin() + offsets[c], byChart.begin() + offsets[c + 1]);
            for (int budget = kRepairBudget; budget > 0; --budget) {
                // Reads the current `edge_seam`, so it sees the edges added by the previous round.
                const ChartTopology t = scratch.EvaluateChart(mesh, chart, mesh.edge_seam);
                if (IsDisk(t)) break;
                bool again = false;
                // Handles come first, then surplus loops. A closed torus goes to the handle cut, a
                // tube open at both ends has two loops to join, and a closed sphere reaches the
                // last branch.
                if (t.twiceGenus > 0) {
                    const uint32_t k = CutHandleGraph(mesh, chart, faceLocal, handle);
                    cuts += k;
                    handles += k;
                    again = k > 0;
                } else if (t.boundaryLoops >= 2) {
                    const uint32_t k = JoinBoundaryLoops(mesh, scratch, t, config.snapLoops, join);
                    cuts += k;
                    again = k > 0;
                } else if (t.twiceGenus < 0 && (t.boundaryLoops == 1 || t.boundaryLoops == 0)) {
                    // `again` stays false: the detached face is still listed in `chart`, so the
                    // rest is evaluated after the next labelling.
                    if (DetachFirstFace(mesh, chart)) {
                        changed = true;
                        ++cuts;
                    }
                } else if (t.boundaryLoops == 0 && t.twiceGenus == 0) {
                    // A split makes two charts and ends work on this list. If the chart is too
                    // small or the split fails, a slit gives it a border while its faces stay
                    // together, so it can be evaluated again.
                    if (chart.size() >= kMinCutFaces && SplitClosedChart(mesh, chart, faceLocal, cut)) {
                        ++cuts;
                        changed = true;
                    } else if (SlitClosedChart(mesh, chart, int32_t(c))) {
                        ++cuts;
                        again = true;
                    }
                }
                // Without progress the next round would meet the same topology and repeat the same
                // attempt.
                if (!again) break;
                changed = true;
            }
        }
        if (!changed) break;
    }
    // The last pass may have added seams after its labelling, so the labels are refreshed for the
    // pruning and the caller.
    LabelChartsFromSeams(mesh, queue);
    const uint32_t pruned = PruneDanglingSeams(mesh);
    if (handle_edges) *handle_edges = handles;
    if (pruned_seams) *pruned_seams = pruned;
    return cuts;
}

}  // namespace vadura_didaru
