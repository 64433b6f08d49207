#pragma once
// The charts a seam run hands to the unwrap must flatten without folds:
// genus 0 with a border. A chart with a handle, or a closed one, has no flat
// layout without a cut. These functions split the active polygons at
// non-manifold edges, evaluate every chart the seams cut out, and cut the
// charts with handles or without border along a tree-cotree graph. Discs
// with holes are left as they are: their inner loops stay free in the
// flattening, and joining them to the outer loop by a cut made the layouts
// of real meshes worse (the cut's two sides came to touch). A strategy that
// leaves closed parts, cups and tubes whole gets them split or cut by their
// shape first.

#include <atomic>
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
    // Border loops besides the one that turns most whose geodesic turning
    // lies nearer a tube's end (zero) than a flat hole's (minus a full turn).
    uint32_t tubeEnds = 0;
    // The Gaussian curvature inside a genus-0 chart with a border, from its
    // loops' turning. A disc laid flat must spread it over its border; near
    // a hemisphere's (two pi: a cup, a closed part opened by a short slit)
    // the layout is crushed.
    double curvature = 0.0;
    int32_t TwiceGenus() const { return 2 - int32_t(boundaryLoops) - euler; }
    bool IsDisc() const { return faces > 0 && boundaryLoops == 1 && euler == 1; }
    // What the free-boundary flattening takes without folding: a disc, or a
    // disc with holes (genus 0, inner border loops left free). Handles and
    // closed charts are not.
    bool Flattenable() const { return faces > 0 && boundaryLoops >= 1 && TwiceGenus() == 0; }
    static constexpr double kMostCurvature = 1.75 * 3.14159265358979323846;
    bool TooCurved() const { return curvature > kMostCurvature; }
    // 3D area over squared border length (genus 0 with a border): about
    // 0.08 for a flat disc, length over girth for a finger open at one end.
    double areaOverBorder = 0.0;
    // Curved like a quarter sphere or more and deep for its opening (a
    // hemisphere has 0.16).
    bool Finger() const { return curvature > 0.5 * 3.14159265358979323846 && areaOverBorder > 0.12; }
};

struct ChartDiscRepair {
    uint32_t nonManifoldSeams = 0;  // seam flags set on edges of three or more corners, or of two running the same way
    uint32_t chartsCut = 0;         // charts that got cuts
    uint32_t cutEdges = 0;          // seam flags set by those cuts
    uint32_t invalidCharts = 0;     // charts still not flattenable afterwards
};

// The charts of the active polygons (`active`: one byte per polygon) under
// the current seam flags, each as its polygons in increasing order.
std::vector<std::vector<uint32_t>> SeamCharts(const SharedMesh& mesh, const SelectionState& selection,
                                              const std::vector<uint8_t>& active);

SeamChartTopology EvaluateSeamChart(const SharedMesh& mesh, const SelectionState& selection,
                                    const std::vector<uint8_t>& active, const std::vector<uint32_t>& chart);

// EvaluateSeamChart of every chart of SeamCharts, in the same order: one
// lookup per corner instead of a search through the chart's corners, and
// the charts of a large mesh judged side by side (the same result for any
// thread count).
std::vector<SeamChartTopology> JudgeSeamCharts(const SharedMesh& mesh, const SelectionState& selection,
                                               const std::vector<uint8_t>& active);

// Sets seam flags on the non-manifold edges of the active polygons, then
// cuts every chart that is not flattenable. `selection`'s topology caches must
// describe `mesh`; they are not rebuilt here (the caller does when
// anything was set). The result is the same for any thread count.
// Reports its steps on the calling thread's span (compute_progress.h).
ChartDiscRepair CutChartsToDiscs(SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& active,
                                 const std::atomic<bool>* cancel = nullptr);

// For a strategy that leaves whole closed parts, cups and tubes as charts:
// splits closed genus-0 charts, charts that curve nearly as much as a
// hemisphere or more and fingers open at one end in two between their two farthest places, and cuts tube ends open to the
// outer border, until every part lies flat enough (within a bound). Charts
// with handles are left to the disc cut. Same contract as CutChartsToDiscs.
ChartDiscRepair SplitCurvedCharts(SharedMesh& mesh, const SelectionState& selection, const std::vector<uint8_t>& active);
