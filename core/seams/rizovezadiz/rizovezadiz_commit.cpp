#include "core/seams/rizovezadiz/rizovezadiz_commit.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/feature_bisection.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

// Last resort for a chart no cutter can open: the first half of its faces in
// breadth-first order from its first face becomes chart `newId`, and the
// border between the halves becomes seams.
bool SplitChartInHalf(WorkingMesh& m, const std::vector<uint32_t>& faces, int32_t newId) {
    if (faces.size() < 2) return false;
    const uint32_t F = m.num_faces, E = m.num_edges;
    const int32_t old = m.face_chart[faces[0]];
    std::vector<uint8_t> seen(F, 0);
    std::vector<uint32_t> order{faces[0]};
    seen[faces[0]] = 1;
    const size_t half = (faces.size() + 1) / 2;
    for (size_t q = 0; q < order.size() && order.size() < half; ++q) {
        const uint32_t f = order[q];
        for (uint32_t k = m.face_vert_offsets[f]; k < m.face_vert_offsets[size_t(f) + 1] && order.size() < half; ++k) {
            const uint32_t e = m.face_corner_edges[k];
            if (e >= E || m.edge_seam[e] || (m.edge_flags[e] & kEdgeBarrierMask)) continue;
            const uint32_t g = m.edge_face0[e] == f ? m.edge_face1[e] : m.edge_face0[e];
            if (g < F && !seen[g] && m.face_chart[g] == old) {
                seen[g] = 1;
                order.push_back(g);
            }
        }
    }
    if (order.size() >= faces.size()) return false;
    for (uint32_t f : order) m.face_chart[f] = newId;
    for (uint32_t f : faces)
        for (uint32_t k = m.face_vert_offsets[f]; k < m.face_vert_offsets[size_t(f) + 1]; ++k) {
            const uint32_t e = m.face_corner_edges[k];
            if (e >= E || (m.edge_flags[e] & kEdgeBarrierMask)) continue;
            const uint32_t f0 = m.edge_face0[e], f1 = m.edge_face1[e];
            if (f0 < F && f1 < F && m.face_chart[f0] != m.face_chart[f1]) m.edge_seam[e] = 1;
        }
    return true;
}

}  // namespace

uint32_t EnsureChartDisks(RizovezAdizRun& run) {
    WorkingMesh& m = run.mesh;
    uint32_t added = 0;
    for (int round = 0; round < 6; ++round) {
        int32_t next = run.RelabelCharts();
        bool progress = false;
        for (const std::vector<uint32_t>& faces : GatherCharts(m)) {
            if (faces.empty()) continue;
            const ChartTopology t = run.islands.EvaluateChart(m, faces, m.edge_seam);
            if (IsDisk(t)) continue;
            uint32_t cut = 0;
            if (t.twiceGenus > 0)
                cut += uint32_t(std::max(
                    OpenChartGenusHandlesClean(m, faces, run.quadDiagonalEdges, run.config, run.islands, m.edge_seam), 0));
            if (t.boundaryLoops > 1)
                cut += uint32_t(std::max(
                    UnrollMultiBoundaryTubeClean(m, faces, run.quadDiagonalEdges, run.config, run.islands, m.edge_seam), 0));
            // Closed charts, and loops the router cannot join (two sides of
            // one seam loop share every vertex), are split instead.
            if (cut == 0 && (BisectChartAlongFeatureMinCut(m, run.dinic, faces, m.edge_seam, next, 1e9f) ||
                             SplitChartInHalf(m, faces, next))) {
                ++next;
                progress = true;
            }
            if (cut) progress = true;
            added += cut;
        }
        if (!progress) break;
    }
    run.RelabelCharts();
    return added;
}

AutoSeamResult CommitWorkingSeams(SharedMesh& mesh, SelectionState& selection, const WorkingMesh& working,
                                  const CommitCounters& counters) {
    AutoSeamResult r{};
    if (mesh.seams.size() != mesh.E) mesh.seams.resize(mesh.E, 0);
    for (uint32_t w = 0; w < working.num_edges; ++w) {
        const uint32_t s = w < working.edge_source_edge.size() ? working.edge_source_edge[w] : kNone;
        if (s >= mesh.E) continue;
        mesh.seams[s] = (working.edge_seam[w] || (working.edge_flags[w] & kEdgeAlwaysSeamMask)) ? 1 : 0;
    }
    int32_t charts = -1;
    for (int32_t c : working.face_chart) charts = std::max(charts, c);
    selection.BuildTopology(mesh, true);
    r.initialIslands = uint32_t(charts + 1);
    r.finalIslands = uint32_t(selection.island_polys.size());
    for (uint8_t s : mesh.seams) r.seamEdges += s != 0;
    r.workingFaces = working.num_faces;
    r.usedProxy = working.is_proxy;
    r.ribbonCollapses = counters.ribbons;
    r.mergedSmall = counters.merged;
    r.cutEdges = counters.handleEdges;
    r.diskCuts = counters.cuts;
    r.prunedDeadEnds = counters.pruned;
    r.snapped = counters.snapped;
    return r;
}

}  // namespace vadura_didaru
