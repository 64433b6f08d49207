#pragma once
// The repair steps of disk enforcement, each working on one chart of the
// working mesh (its faces in increasing id). An open edge is a working edge
// that is neither a seam nor flagged (bits 0 to 3); charts are the face sets
// joined across open edges. The face-local map (F entries, all -1 between
// calls) is set by a step for the chart's faces and restored before return.

#include <cstdint>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/graph/dinic_min_cut.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

inline bool IsOpenWorkingEdge(const WorkingMesh& m, uint32_t e) {
    return e < m.num_edges && m.edge_seam[e] == 0 && (m.edge_flags[e] & kEdgeBarrierMask) == 0;
}

inline uint32_t OtherWorkingFace(const WorkingMesh& m, uint32_t e, uint32_t f) {
    return m.edge_face0[e] == f ? m.edge_face1[e] : m.edge_face0[e];
}

// Rewrites `face_chart` with dense ids in order of each chart's smallest
// face; returns the number of charts.
uint32_t LabelChartsFromSeams(WorkingMesh& mesh, std::vector<uint32_t>& queue);

// Buffers of the loop-joining path search, grown to the largest chart seen.
struct LoopJoinBuffers {
    std::vector<uint32_t> vertex;
    std::vector<int32_t> label;
    std::vector<float> distance;
    std::vector<uint32_t> pred_edge, pred_node;
    std::vector<uint32_t> loop_count;
    std::vector<uint32_t> link_offsets;
    std::vector<uint32_t> link_node, link_edge;
    std::vector<std::pair<float, uint32_t>> heap;
};

// Adds the cheapest seam path from the boundary loop with the fewest chart
// vertices to another loop; `scratch` must hold this chart's evaluation.
// The search runs over the chart's vertex fans (a vertex pinched between two
// loops is one node per fan), so the path always leaves the source loop and
// ends on another one. Returns the number of seam edges newly marked (0: no
// loop reachable); those edges are appended to `marked` when it is given.
uint32_t JoinBoundaryLoops(WorkingMesh& mesh, IslandEvalScratch& scratch, const ChartTopology& topo, bool snapLoops,
                           LoopJoinBuffers& buf, std::vector<uint32_t>* marked = nullptr);

// Buffers of the tree-cotree cut graph, sized once per stage call.
struct HandleCutBuffers {
    std::vector<uint32_t> stamp;   // per mesh vertex
    uint32_t generation = 0;
    std::vector<int32_t> degree;   // per mesh vertex
    std::vector<uint8_t> anchor;   // per mesh vertex
    std::vector<uint8_t> tree, cut;  // per working edge
    std::vector<uint32_t> chart_vertices, interior_edges, queue;
    std::vector<uint8_t> visited;  // per local face
    struct Entry {
        float cost;
        uint32_t local;
        uint32_t edge;
    };
    std::vector<Entry> heap;

    void Init(const WorkingMesh& mesh);
};

// Marks a cut graph (edges outside a maximum-cost dual spanning tree, pruned
// of dangling branches) that opens every handle. Returns its edge count.
uint32_t CutHandleGraph(WorkingMesh& mesh, const std::vector<uint32_t>& chart, std::vector<int32_t>& faceLocal,
                        HandleCutBuffers& buf);

// Shortest-path distances over the chart's faces (centroid steps) from local
// face `origin`; returns the farthest local face reached.
uint32_t SweepChartDistances(const WorkingMesh& mesh, const std::vector<uint32_t>& chart,
                             const std::vector<int32_t>& faceLocal, uint32_t origin, std::vector<float>& distances);

// Splits a closed chart along a minimum cut between two far-apart regions;
// true when a cut was accepted and marked.
bool SplitClosedChart(WorkingMesh& mesh, const std::vector<uint32_t>& chart, std::vector<int32_t>& faceLocal,
                      DinicMinCut& cut);

// Opens a closed chart with its cheapest open edge and the cheapest open
// edge next to it; false when the chart has no open edge.
bool SlitClosedChart(WorkingMesh& mesh, const std::vector<uint32_t>& chart, int32_t chartId);

// Removes seam chains that end loose inside a chart, from the loose end.
uint32_t PruneDanglingSeams(WorkingMesh& mesh);

}  // namespace vadura_didaru
