#pragma once
// The editable target polygons of a Rectify call: the selection, in whichever
// form it is expressed, minus polygons that must not be touched.

#include <cstdint>
#include <vector>

#include "core/solvers/rectify/rectify_topology.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::rectify {

// Ascending, without duplicates. Sources are tried in order (polygons, UV
// islands, objects, 3D elements, face corners and loop edges, vertices); the
// first that yields an editable polygon wins. Hidden polygons, polygons of
// hidden or locked objects and polygons of fewer than 3 corners never qualify.
std::vector<uint32_t> CollectEditableSelectedPolys(const SharedMesh& mesh, const SelectionState& sel,
                                                   const ValidatedMeshPolys& layout);

}  // namespace vesk_uv::rectify
