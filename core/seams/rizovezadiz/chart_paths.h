#pragma once
// Shortest paths over the vertices of a cut-open chart, with every tie
// broken by geometry (lower z, then y, then x, then the lower id) so that
// the seams a cutter draws do not depend on face or memory order. Built
// from the chart evaluation the caller just ran; each cutter supplies its
// seeds, target test, neighbour filter and step cost.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vadura_didaru {

struct ChartPathGraph {
    uint32_t K = 0;                  // chart corners; chart vertex ids are below K
    std::vector<uint32_t> vertexOf;  // working vertex per chart vertex, kNone unset
    std::vector<int32_t> owner;      // boundary loop per chart vertex, -1 none
    std::vector<uint32_t> rowStart, neighbour, edge;
    std::vector<float> best;
    std::vector<uint32_t> pred, predEdge;
    float tolerance = 0.0f;

    uint32_t Root(IslandEvalScratch& s, uint32_t corner) const { return vesk_uv::FindSetRoot(s.corners.parent, corner); }
};

// Chart vertices and their loop owners from the scratch's last evaluation
// (`loops` boundary loops). `takes(vertex)` says whether a loop may own a
// chart vertex; `onTake(loop, vertex)` is told each time one does.
void BuildChartVertices(const WorkingMesh& mesh, IslandEvalScratch& scratch, int32_t loops, ChartPathGraph& g,
                        const std::function<bool(uint32_t)>& takes,
                        const std::function<void(int32_t, uint32_t)>& onTake);

// The graph of interior edges that are neither seams nor flagged.
void BuildChartVertexGraph(const WorkingMesh& mesh, IslandEvalScratch& scratch, const std::vector<uint8_t>& seamMask,
                           ChartPathGraph& g);

struct PathSeed {
    uint32_t vertex;
    float cost;
};

// Returns the chart vertex that ended the search, or kNone. `step` returns
// false to reject a move from `from` over `edge` to `to`; `predVertex` is
// the working vertex before `from`, or kNone.
uint32_t RunChartPathSearch(const WorkingMesh& mesh, ChartPathGraph& g, const std::vector<PathSeed>& seeds,
                            const std::function<bool(uint32_t)>& isTarget,
                            const std::function<bool(uint32_t)>& skipNeighbour,
                            const std::function<bool(uint32_t from, uint32_t edge, uint32_t to, uint32_t predVertex,
                                                     float& cost)>& step);

// Seams the path back from `target` to its seed; returns the bytes set.
uint32_t WalkBackChartPath(const WorkingMesh& mesh, const ChartPathGraph& g, uint32_t target,
                           std::vector<uint8_t>& seamMask);

}  // namespace vadura_didaru
