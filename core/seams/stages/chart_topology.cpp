/*
 * Runs a chart's faces through EvaluateCorners and turns the counts into Euler characteristic and
 * genus. InitForMesh has to size the face table first, since faces beyond it get no slot, while
 * the edge table grows on demand. Both tables are back at -1 on return, so one scratch can serve
 * chart after chart.
 */
#include "core/seams/stages/chart_topology.h"

#include "core/seams/seam_fresh_arrays.h"

namespace vadura_didaru {

void IslandEvalScratch::InitForMesh(uint32_t faces, uint32_t edges) {
    AssignFresh(faceSlot, faces, int32_t(-1));
    AssignFresh(edgeFirstCorner, edges, int32_t(-1));
}

ChartTopology IslandEvalScratch::EvaluateChart(const WorkingMesh& mesh, const std::vector<uint32_t>& chartFaces,
                                               const std::vector<uint8_t>& cutMask) {
    ChartTopology out;
    const uint32_t n = uint32_t(chartFaces.size());
    if (n == 0) return out;
    if (edgeFirstCorner.size() < mesh.num_edges) edgeFirstCorner.resize(mesh.num_edges, -1);
    for (uint32_t i = 0; i < n; ++i)
        if (chartFaces[i] < faceSlot.size()) faceSlot[chartFaces[i]] = int32_t(i);
    auto range = [&](uint32_t i, uint32_t& b, uint32_t& e) {
        const uint32_t f = chartFaces[i];
        b = e = 0;
        if (size_t(f) + 1 >= mesh.face_vert_offsets.size()) return;
        b = mesh.face_vert_offsets[f];
        e = mesh.face_vert_offsets[size_t(f) + 1];
        // Descending offsets count as a face without corners; the unsigned e - b would otherwise
        // wrap to a huge count.
        if (e < b) e = b;
    };
    const CornerCounts counts = EvaluateCorners(
        n,
        [&](uint32_t i) {
            uint32_t b, e;
            range(i, b, e);
            return e - b;
        },
        [&](uint32_t i, auto&& visit) {
            uint32_t b, e;
            range(i, b, e);
            for (uint32_t k = b; k < e; ++k) {
                const uint32_t edge = k < mesh.face_corner_edges.size() ? mesh.face_corner_edges[k] : kNone;
                visit(mesh.face_verts[k], edge < mesh.num_edges ? int32_t(edge) : -1);
            }
        },
        [&](uint32_t e) {
            return (e >= cutMask.size() || cutMask[e] == 0) && (mesh.edge_flags[e] & kEdgeBarrierMask) == 0;
        },
        edgeFirstCorner, corners);
    for (uint32_t i = 0; i < n; ++i)
        if (chartFaces[i] < faceSlot.size()) faceSlot[chartFaces[i]] = -1;
    out.vertexCount = int32_t(counts.vertices);
    out.edgeCount = int32_t(counts.edges);
    out.faceCount = int32_t(n);
    out.boundaryLoops = int32_t(counts.loops);
    out.eulerChar = out.vertexCount - out.edgeCount + out.faceCount;
    // Follows from V - E + F = 2 - 2g - loops. A single quad has 4 - 4 + 1 = 1 and one loop,
    // giving 0; a closed torus has 0 and no loop, giving 2.
    out.twiceGenus = 2 - out.boundaryLoops - out.eulerChar;
    return out;
}

}  // namespace vadura_didaru
