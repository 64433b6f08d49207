#pragma once
// Measures of where seams went, and mesh transforms for invariance checks.

#include <array>
#include <cstdint>

#include "core/mesh/shared_mesh.h"

class SelectionState;

namespace vesk_uv {

struct SeamPlacementQuality {
    double total_length = 0.0;   // all classified seam edges
    double valley_length = 0.0;  // along concave folds
    double ridge_length = 0.0;   // along convex crests
    uint32_t micro_islands = 0;  // UV islands of 1 .. min_faces - 1 visible polygons
};

// Classifies each seam edge between two visible polygons by a curvature
// across it that the mesh's size does not change (smoothed normals, scaled by
// the radius of a sphere of the same area): below -0.1 valley, above 1.35
// ridge. `selection` holds the mesh's topology caches.
SeamPlacementQuality EvaluateSeamPlacementQuality(const SharedMesh& mesh, const SelectionState& selection,
                                                  uint32_t min_faces);

// Seams between two polygons of [poly_begin, poly_end) whose normals lie
// within about 3 degrees of each other.
uint32_t CountCoplanarInteriorSeams(const SharedMesh& mesh, const SelectionState& selection, uint32_t poly_begin,
                                    uint32_t poly_end);

// The unit normal of a polygon's corner fan, (0, 0, 1) without one.
std::array<double, 3> PolygonFanNormal(const SelectionState& selection, const SharedMesh& mesh, uint32_t polygon);

// The geometry with vertices and polygons renumbered by coprime strides and
// every polygon's corners rotated; zero UVs, edges rebuilt, no seams. An
// empty mesh gives an empty mesh.
SharedMesh PermuteMeshIndicesBijective(const SharedMesh& source);

// Appends `source` shifted by (dx, dy, dz); the caller rebuilds the edges.
void AppendTranslatedMesh(SharedMesh& target, const SharedMesh& source, float dx, float dy, float dz);

}  // namespace vesk_uv
