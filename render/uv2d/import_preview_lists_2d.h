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
    // A mesh of quads alone (polygon p's corners 4p to 4p + 3, its
    // triangles 2p and 2p + 1) where asked for: instead of the two lists,
    // one value a polygon (as the loop flags' of its loops) and one bit a
    // polygon, set where the quad is cut along corners 1-3 (see
    // QuadTriangleCorners2D); a tenth of the memory to write.
    bool quads = false;
    FreshArray<float> polyFlags;
    FreshArray<uint32_t> splitBits;
};

// The three loops of triangle t of a quads-only mesh, as the shared mesh
// entry numbers and cuts them.
inline void QuadTriangleCorners2D(const uint32_t* splitBits, uint64_t t, uint32_t out[3]) {
    const uint64_t p = t >> 1;
    const uint32_t f = uint32_t(4 * p);
    const bool split13 = ((splitBits[p >> 5] >> (p & 31)) & 1u) != 0;
    if ((t & 1) == 0) {
        out[0] = f, out[1] = f + 1, out[2] = split13 ? f + 3 : f + 2;
    } else {
        out[0] = split13 ? f + 1 : f, out[1] = f + 2, out[2] = f + 3;
    }
}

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
// With `quadsForm`, a mesh of quads alone gets the quads' form.
bool BuildImportPreviewLists2D(const SharedMesh& mesh, bool relief, ImportPreviewLists2D& out,
                               bool quadsForm = false);

}  // namespace vesk_uv::render
