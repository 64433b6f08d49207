#pragma once
// Helpers shared by the UV editor's source files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SharedMesh;
class SelectionState;
namespace uv_ops {
struct IslandSimilaritySignature;
}

// The given corners, or when there are none every corner of the visible mesh
// (hidden polygons and hidden objects left out). Locks are not tested.
std::vector<uint32_t> CollectVisibleTargetLoops(const SharedMesh& mesh, const SelectionState* selection,
                                                const std::vector<uint32_t>& loops);

// A fan triangle of the polygon is inverted, degenerate or not finite in UV.
bool PolyHasInvertedFan(const SharedMesh& mesh, const SelectionState& sel, uint32_t poly);

// Gap by which split corners move apart: 12 pixels at the view's zoom,
// within [0.002, 0.025] UV units.
float SplitGapForZoom(float zoom);

// "UVSet_N": N from the name count plus one, the first free one.
std::string NextNewUVSetName(const std::vector<std::string>& names);
// base + "_Copy", then base + "_Copy_2", "_Copy_3"... the first free one.
std::string NextCopyUVSetName(const std::vector<std::string>& names, const std::string& base);

// The similarity test of two island signatures (reference first) with the
// clamped tolerance w; a value equal to its limit passes.
bool IslandsSimilar(const uv_ops::IslandSimilaritySignature& reference,
                    const uv_ops::IslandSimilaritySignature& candidate, double w);
// The tolerance clamped to [0.001, 0.5], or [0.05, 0.5] for mirrored pairs.
double SimilarityWeight(float tolerance, bool mirrored);
// Whole-tile offset of a UDIM tile number for the shelving of duplicates.
void ShelveTileOffset(int tile, int& dU, int& dV);

// The smaller turn that lays a direction at angle theta (radians) on the
// horizontal or vertical axis.
float EdgeAlignmentAngle(float theta, bool horizontal);

// What the overlap search found: a flag per polygon, the inverted or
// degenerate polygons, the polygons newly flagged by an overlap, and the grid
// cells too dense to compare.
struct OverlapSearchResult {
    std::vector<uint8_t> flagged;
    size_t inverted = 0;
    size_t overlapping = 0;
    size_t dense_cells = 0;
};
// The overlap search on a 64 x 64 grid over the unit square; `skip` marks
// polygons left out (hidden), and may be empty.
OverlapSearchResult FindOverlappingPolygons(const SharedMesh& mesh, const SelectionState& sel,
                                            const std::vector<uint8_t>& skip);
