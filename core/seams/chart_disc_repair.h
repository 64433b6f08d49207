#pragma once
// The charts a seam run hands to the unwrap must be topological discs (one
// boundary loop, genus 0): a free-boundary flattening of a chart with a
// handle or a second border loop folds over itself. These functions split
// the active polygons at non-manifold edges, evaluate every chart the seams
// cut out, and cut the charts that are not discs along a tree-cotree graph.

#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

// Topology of one chart: polygons glued across edges that are no seam, have
// exactly two corners (both on active polygons) and run opposite ways.
struct SeamChartTopology {
    uint32_t faces = 0;
    uint32_t vertices = 0;  // corner classes
    uint32_t edges = 0;     // glued pairs plus border sides
    uint32_t boundaryLoops = 0;
    int32_t euler = 0;
    bool IsDisc() const { return faces > 0 && boundaryLoops == 1 && euler == 1; }
};

struct ChartDiscRepair {
    uint32_t nonManifoldSeams = 0;  // seam flags set on edges of three or more corners
    uint32_t chartsCut = 0;         // charts that were not discs and got cuts
    uint32_t cutEdges = 0;          // seam flags set by those cuts
    uint32_t invalidCharts = 0;     // charts still not discs afterwards
};

// The charts of the active polygons (`active`: one byte per polygon) under
// the current seam flags, each as its polygons in increasing order.
std::vector<std::vector<uint32_t>> SeamCharts(const SharedMesh& mesh, const SelectionState& selection,
                                              const std::vector<uint8_t>& active);

SeamChartTopology EvaluateSeamChart(const SharedMesh& mesh, const SelectionState& selection,
                                    const std::vector<uint8_t>& active, const std::vector<uint32_t>& chart);

// Sets seam flags on the non-manifold edges of the active polygons, then
// cuts every chart that is not a disc. `selection`'s topology caches must
// describe `mesh`; they are not rebuilt here (the caller does when
// anything was set). The result is the same for any thread count.
ChartDiscRepair CutChartsToDiscs(SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& active);
