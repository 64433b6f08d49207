#pragma once
// The judge's view of a program mesh (its positions, polygons, quad splits
// and UVs as they stand), for the tests and benchmarks that hold the
// program's results against the independent judge.

#include <cstdint>

#include "core/mesh/shared_mesh.h"
#include "tests/support/layout_judge.h"

namespace plyra::judge {

inline LayoutInput MeshLayoutInput(const SharedMesh& m) {
    LayoutInput in;
    in.positions = m.positions;
    in.loopVerts = m.loop_verts;
    in.polySizes = m.poly_sizes;
    in.uvs = &m.uvs;
    in.quadSplit = m.quad_split;
    return in;
}

// raster 0 leaves out the overlap raster (the layout before a pack).
inline LayoutVerdict JudgeMeshLayout(const SharedMesh& m, uint32_t raster = 4096, LayoutDetail* detail = nullptr) {
    JudgeOptions options;
    options.raster = raster;
    return JudgeLayout(MeshLayoutInput(m), options, detail);
}

}  // namespace plyra::judge
