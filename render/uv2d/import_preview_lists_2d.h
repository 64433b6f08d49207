#pragma once
// What the UV view draws a mesh from before it takes the mesh in: the
// triangles' corners, numbered and cut as the shared mesh entry will cut
// them (so each pixel shows the same triangle), and one flag value a loop
// with its polygon's shading light, as the full rebuild writes them for a
// mesh with nothing selected. No topology, island or wire table is built:
// one pass over the polygons on the team, the UVs read from the mesh itself.

#include <cstdint>

#include "core/mesh/fresh_array.h"

class SharedMesh;

namespace vesk_uv::render {

struct ImportPreviewLists2D {
    // Three loops a triangle, in polygon order.
    FreshArray<uint32_t> corners;
    // One value a loop: flags (hidden objects' polygons) plus light.
    FreshArray<float> loopFlags;
    uint64_t triangles = 0;
    // Some polygon is hidden (an object not shown).
    bool anyHidden = false;
};

// The light of a polygon whose unit normal is (x, y, z) in the shaded
// display: a key light and a fill light over an ambient term.
float ShadedPolygonLight2D(double x, double y, double z);

// Builds the lists of `mesh` into `out` (its arrays reused; every element
// of the used length written). `relief`: each polygon takes its light from
// the normal of its corners' fan, else all take one light. False, with
// out.triangles = 0, when the mesh has no triangles to draw: no polygons,
// polygon sizes that need more corners than it has, counts beyond the
// 32-bit lists, or fewer UVs than corners. Polygons of fewer than three
// corners give no triangle. The same lists at any thread count.
bool BuildImportPreviewLists2D(const SharedMesh& mesh, bool relief, ImportPreviewLists2D& out);

}  // namespace vesk_uv::render
