#pragma once
// Host reference of the OpenGL session's aggregation multigrid structure,
// built from the colour-ordered vertex graph: pairwise
// matching (structural, ties broken by a hash of the two node indices),
// a double pass per coarsening step, the graph of the aggregates, and a
// colouring of each coarse graph that its node order follows. Only the
// graph is used, never the matrix values, so the structure is built once
// per mesh and refreshed with new operators per system.

#include <cstdint>
#include <vector>

namespace vesk_uv::compute::gl {

// A graph as row offsets (n + 1) and columns, ascending in every row,
// without the diagonal.
struct MgGraph {
    uint32_t n = 0;
    std::vector<uint32_t> off{0};
    std::vector<uint32_t> col;
};

// One level of the hierarchy (level 0 is the caller's graph, listed
// without its own copy).
struct MgLevelStructure {
    MgGraph graph;                       // empty on level 0
    std::vector<uint32_t> colorOffsets;  // colour classes of the node order
    // Restriction to the next level: coarse node of each node, and the
    // member lists of each coarse node (ascending). Empty on the last level.
    std::vector<uint32_t> agg;
    std::vector<uint32_t> cnodesOff;
    std::vector<uint32_t> cnodesIdx;
};

// At most this many coarsening steps; coarsening stops at this node count.
constexpr uint32_t kMgMaxSteps = 10;
constexpr uint32_t kMgCoarsestNodes = 1024;
constexpr uint32_t kMgCoarseTargetNodes = 128;

// One pairwise matching pass: the aggregate of each node (numbered by the
// rank of its representative) and the aggregate count.
uint32_t MatchPairs(const MgGraph& g, std::vector<uint32_t>& map);

// The graph of the aggregates: an edge between two aggregates for every
// fine edge joining them.
MgGraph ContractGraph(const MgGraph& g, const std::vector<uint32_t>& map, uint32_t coarseCount);

// Greedy colouring in node order; false when more colour classes are
// needed than the smoother sweeps. `perm` maps a node to its place in
// colour order, `colorOffsets` gets the class ranges.
bool ColourOrder(const MgGraph& g, uint32_t maxColours, std::vector<uint32_t>& perm,
                 std::vector<uint32_t>& colorOffsets);

// The levels for a graph already in colour order. Level 0 alone when the
// graph is small or cannot be coarsened; a step that cannot be completed
// ends the coarsening with the levels built so far.
std::vector<MgLevelStructure> BuildMgStructure(const MgGraph& level0, const std::vector<uint32_t>& colorOffsets0,
                                               uint32_t maxColours);

}  // namespace vesk_uv::compute::gl
