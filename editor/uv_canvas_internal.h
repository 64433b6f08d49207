#pragma once
// Helpers shared by the UV editor's source files.

#include <cstdint>
#include <string>
#include <vector>

class SharedMesh;
class SelectionState;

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
