// Chart-level decisions of RizovezAdiz: labelling, unrolling multi-boundary
// charts, judging a chart by its Yamabe estimate, and the refinement loop
// that cuts the worst chart first by a geodesic slit from its worst vertex
// or by a min-cut bisection.

#include <algorithm>
#include <deque>

#include "core/seams/rizovezadiz/chart_cutters.h"
#include "core/seams/rizovezadiz/directed_geodesic_cut.h"
#include "core/seams/rizovezadiz/feature_bisection.h"
#include "core/seams/rizovezadiz/rizovezadiz_run.h"
#include "core/seams/rizovezadiz/unrolling_cutters.h"

namespace vadura_didaru {

// Turns the user's tolerance into limits that loosen together. A tolerance of 0.5 gives a
// distortion limit of 0.69 and a coherence floor of 0.10. With minFaces 4 the face minimum stays
// at 12, with 10 it becomes 20.
RizovezAdizThresholds ComputeRizovezAdizThresholds(const AutoSeamConfig& config, double totalArea) {
    RizovezAdizThresholds t;
    const float tol = std::clamp(config.distortionTol, 0.05f, 0.95f);
    t.distortionLimit = 0.82f * tol + 0.28f;
    t.coherenceFloor = 0.16f - 0.12f * tol;
    t.minCutFaces = uint32_t(std::max(2 * std::max(config.minFaces, 1), 12));
    t.minCutArea = std::max(0.002, 1.5 * double(config.minAreaFraction)) * totalArea;
    return t;
}

// Up to 180000 active triangles the answer is no, and above 450000 it is yes. Between them the
// prepass count decides: 300000 active with 80000 from the prepass gives no, with 100000 yes.
bool RizovezAdizWantsProxy(uint64_t activeTriangles, uint64_t prepassTriangles) {
    if (activeTriangles <= 180000) return false;
    return !(activeTriangles <= 450000 && prepassTriangles <= 90000);
}

// Faces are visited in index order, so every list is ascending. An id that no face carries yields
// an empty list, and faces labelled -1 are left out.
std::vector<std::vector<uint32_t>> GatherCharts(const WorkingMesh& mesh) {
    int32_t top = -1;
    for (int32_t c : mesh.face_chart) top = std::max(top, c);
    std::vector<std::vector<uint32_t>> charts(size_t(top + 1));
    for (uint32_t f = 0; f < mesh.num_faces; ++f)
        if (mesh.face_chart[f] >= 0) charts[size_t(mesh.face_chart[f])].push_back(f);
    return charts;
}

// Faces without a component fall back to 0, which makes them share the flags of component 0.
uint32_t RizovezAdizRun::ComponentOf(uint32_t face) const {
    if (face >= mesh.face_component.size()) return 0;
    const int32_t c = mesh.face_component[face];
    return c < 0 ? 0u : uint32_t(c);
}

// Flood fill in which the list serves as both queue and record. Charts are numbered by their
// lowest face, so equal seams give equal ids. Barrier edges separate charts even where no seam is
// set.
int RizovezAdizRun::RelabelCharts() {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges;
    mesh.face_chart.assign(F, -1);
    int next = 0;
    std::vector<uint32_t> list;
    for (uint32_t s = 0; s < F; ++s) {
        if (mesh.face_chart[s] != -1) continue;
        mesh.face_chart[s] = next;
        list.assign(1, s);
        for (size_t r = 0; r < list.size(); ++r) {
            const uint32_t f = list[r];
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (e >= E || mesh.edge_seam[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
                const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                if (g < F && mesh.face_chart[g] == -1) {
                    mesh.face_chart[g] = next;
                    list.push_back(g);
                }
            }
        }
        ++next;
    }
    return next;
}

// Tries the cutters in a fixed order and stops at the first that succeeds, so their seams are not
// mixed within one call. The component flags are taken from the first face.
uint32_t RizovezAdizRun::UnrollChart(const std::vector<uint32_t>& faces) {
    if (faces.size() < 2) return 0;
    const uint32_t c = ComponentOf(faces[0]);
    uint32_t added = 0;
    if (TryRoutePlanarHoleBridgesDeterministic(mesh, faces, quadDiagonalEdges, islands, added, mesh.edge_seam))
        return added;
    if (FlagA(c) && config.cutCylinders &&
        TryUnrollCylindricalWallDeterministic(mesh, faces, quadDiagonalEdges, symmetry.detected != 0, symmetry.axis,
                                              symmetry.planeOffset, true, islands, added, mesh.edge_seam))
        return added;
    const int32_t n = UnrollMultiBoundaryTubeClean(mesh, faces, quadDiagonalEdges, config, islands, mesh.edge_seam);
    // A negative result from the tube cutter counts as no seams added.
    return n > 0 ? uint32_t(n) : 0u;
}

// Queues the chart if it needs another cut; otherwise it simply keeps its label. It must run after
// the chart's seams are written, because the estimate reads mesh.edge_seam.
void RizovezAdizRun::JudgeChart(int32_t chartId, std::vector<uint32_t>&& faces) {
    if (faces.empty()) return;
    const YamabeChartEstimate r = SolveChartYamabe(mesh, faces, mesh.edge_seam, islands, flow);
    const uint32_t c = ComponentOf(faces[0]);
    float target = limits.coherenceFloor;
    if (FlagB(c) && !FlagA(c)) target = std::max(target, 0.55f);
    const float A = limits.distortionLimit;
    bool failsCoherence = target > r.normalCoherence;
    // The normals of a rolled wall spread widely even though it flattens well, so low coherence
    // alone does not condemn a cylinder-like disk. With a limit of 0.69, the distortion allowed
    // here is 0.5865 under FlagA and 0.22 otherwise.
    if (failsCoherence && IsDisk(r) && r.cylinderLike && r.distortionP98 <= (FlagA(c) ? 0.85f * A : 0.22f))
        failsCoherence = false;
    // Written as a negated comparison so that a NaN area counts as small.
    const bool small = uint32_t(r.topology.faceCount) < limits.minCutFaces || !(double(r.area) >= limits.minCutArea);
    const bool closed = r.topology.boundaryLoops == 0;
    bool queued;
    // A chart without a boundary cannot be flattened at all, so it is queued even when it is too
    // small to cut otherwise.
    if (closed) queued = true;
    else if (small) queued = false;
    else if (r.distortionP98 > A) queued = true;
    else queued = failsCoherence;
    if (!queued) return;
    ChartWorkItem item;
    // With a limit of 0.69, a distortion of 0.9 and a coherence 0.04 below target give 0.25; a
    // closed chart with the same figures gets 100.25.
    item.priority = (r.distortionP98 - A) + (closed ? 100.0f : 0.0f) +
                    (failsCoherence ? std::max(target - r.normalCoherence, 0.0f) : 0.0f);
    item.chartId = chartId;
    item.component = c;
    item.estimate = r;
    item.faces = std::move(faces);
    queue.push(std::move(item));
}

// Takes one chart per turn and first tries a slit, which keeps it whole, then a bisection, which
// splits it. Both send their results back through JudgeChart, so a chart may return several times;
// the round and attempt caps bound the work.
void RizovezAdizRun::RunRefinementQueue() {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges, V = mesh.num_vertices;
    while (!queue.empty() && refinementRounds < 40 && !Cancelled()) {
        ChartWorkItem item = queue.top();
        queue.pop();
        const uint32_t c = item.component < componentAttempts.size() ? item.component : 0u;
        const YamabeChartEstimate& r = item.estimate;
        const bool hasBoundary = r.topology.boundaryLoops >= 1;
        // A chart whose component has used up its attempts stays as it is, while closed charts are
        // exempt because they still need an opening cut.
        if (hasBoundary && !componentAttempts.empty() && componentAttempts[c] >= 24) continue;
        float T = limits.coherenceFloor;
        if (FlagB(c) && !FlagA(c)) T = std::max(T, 0.55f);
        const bool slitAllowed = !FlagB(c) || double(r.area) <= 0.36 * mesh.total_area;
        const float A = limits.distortionLimit;

        // A slit is tried only on moderate distortion, up to 0.952 for a limit of 0.69, and only
        // where coherence is already good enough. Anything worse goes straight to bisection.
        if (hasBoundary && slitAllowed && r.distortionP98 <= 1.38f * A && r.normalCoherence >= T && r.worstVertex < V) {
            std::vector<uint8_t> chartMask(F, 0), boundary(V, 0);
            for (uint32_t f : item.faces) chartMask[f] = 1;
            for (uint32_t f : item.faces)
                for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                    const uint32_t e = mesh.face_corner_edges[k];
                    if (e >= E) continue;
                    const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                    // Marks both ends of every edge where the chart stops: seam, barrier, mesh
                    // border or a neighbouring chart. These vertices are the targets of the slit.
                    if (mesh.edge_seam[e] || (mesh.edge_flags[e] & kEdgeBarrierMask) || g >= F || !chartMask[g])
                        boundary[mesh.edge_v0[e]] = boundary[mesh.edge_v1[e]] = 1;
                }
            std::vector<uint32_t> path;
            // A worst vertex already on the boundary leaves nothing to slit. The path must also
            // stay short for the chart: 10 edges need at least 21 faces.
            if (!boundary[r.worstVertex] &&
                RouteChartDirectedGeodesicCut(mesh, chartMask, mesh.edge_seam, quadDiagonalEdges, {r.worstVertex},
                                              boundary, config, path) &&
                !path.empty() && 2 * path.size() < item.faces.size()) {
                // The slit is judged on a copy, so a rejected one leaves mesh.edge_seam unchanged.
                std::vector<uint8_t> trial = mesh.edge_seam;
                for (uint32_t e : path) trial[e] = 1;
                const YamabeChartEstimate after = SolveChartYamabe(mesh, item.faces, trial, islands, flow);
                // The slit has to leave a disk and cut distortion by more than 14 percent, for
                // example from 0.9 to below 0.774.
                if (IsDisk(after) && after.distortionP98 < 0.86f * r.distortionP98) {
                    mesh.edge_seam.swap(trial);
                    ++refinementRounds;
                    cutOrigins[r.worstVertex] = 1;
                    if (r.worstVertex < mesh.vertex_constrained.size()) mesh.vertex_constrained[r.worstVertex] = 1;
                    addedSeamEdges += uint32_t(path.size());
                    if (!componentAttempts.empty()) ++componentAttempts[c];
                    // A disk is still one piece, so the chart keeps its id. The faces are moved
                    // out here, so the item cannot be used afterwards.
                    JudgeChart(item.chartId, std::move(item.faces));
                    continue;
                }
            }
        }

        const bool closed = r.topology.boundaryLoops == 0;
        // Closed, badly distorted or incoherent charts get a limit so high that it hardly binds;
        // milder ones get 0.52.
        const float limit = (closed || r.distortionP98 > 1.48f * A || T > r.normalCoherence) ? 1e9f : 0.52f;
        if (!BisectChartAlongFeatureMinCut(mesh, dinic, item.faces, mesh.edge_seam, chartCount, limit)) continue;
        ++chartCount;
        if (!componentAttempts.empty()) ++componentAttempts[c];
        // Faces outside the chart start as done, which keeps the flood below from leaving it.
        std::vector<uint8_t> done(F, 1);
        for (uint32_t f : item.faces) done[f] = 0;
        for (uint32_t s : item.faces) {
            if (done[s]) continue;
            std::vector<uint32_t> piece{s};
            done[s] = 1;
            // Either side of a bisection may itself fall apart, so connected pieces are gathered
            // rather than assuming two halves.
            for (size_t q = 0; q < piece.size(); ++q) {
                const uint32_t f = piece[q];
                for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                    const uint32_t e = mesh.face_corner_edges[k];
                    if (e >= E || mesh.edge_seam[e] || (mesh.edge_flags[e] & kEdgeBarrierMask)) continue;
                    const uint32_t g = mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e];
                    if (g < F && !done[g] && mesh.face_chart[g] == mesh.face_chart[s]) {
                        done[g] = 1;
                        piece.push_back(g);
                    }
                }
            }
            int32_t id = item.chartId;
            if (!(piece.size() == item.faces.size() || mesh.face_chart[s] == item.chartId)) id = chartCount++;
            for (uint32_t f : piece) mesh.face_chart[f] = id;
            // Unrolling comes before judging so that the estimate sees the seams it adds.
            addedSeamEdges += UnrollChart(piece);
            JudgeChart(id, std::move(piece));
        }
        // A bisection counts as one round, however many pieces it leaves.
        ++refinementRounds;
    }
}

}  // namespace vadura_didaru
