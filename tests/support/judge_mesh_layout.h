#pragma once
// The judge's view of a program mesh (its positions, polygons, quad splits,
// the cuts of its larger polygons and UVs as they stand), for the tests and benchmarks that hold the
// program's results against the independent judge.

#include <cstdint>

#include <algorithm>
#include <vector>

#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "tests/support/layout_judge.h"

namespace plyra::judge {

// The program's triangles of every polygon of five or more corners, in
// polygon order (what LayoutInput::polygonTriangles holds).
inline std::vector<uint32_t> MeshPolygonTriangles(const SharedMesh& m) {
    std::vector<uint32_t> out;
    if (!m.poly_sizes || !m.loop_verts) return out;
    uint64_t first = 0;
    const uint64_t L = m.loop_verts->size();
    for (size_t p = 0; p < m.poly_sizes->size(); ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        if (n >= 5 && first + uint64_t(n) <= L)
            ForEachPolygonTriangle(m, uint32_t(p), uint32_t(first), uint32_t(n),
                                   [&](uint32_t a, uint32_t b, uint32_t c) { out.insert(out.end(), {a, b, c}); });
        first += uint64_t(std::max(n, 0));
    }
    return out;
}

// `polygonTriangles` must outlive the input (MeshPolygonTriangles).
inline LayoutInput MeshLayoutInput(const SharedMesh& m, const std::vector<uint32_t>* polygonTriangles = nullptr) {
    LayoutInput in;
    in.positions = m.positions;
    in.loopVerts = m.loop_verts;
    in.polySizes = m.poly_sizes;
    in.uvs = &m.uvs;
    in.quadSplit = m.quad_split;
    in.polygonTriangles = polygonTriangles;
    return in;
}

// raster 0 leaves out the overlap raster (the layout before a pack).
inline LayoutVerdict JudgeMeshLayout(const SharedMesh& m, uint32_t raster = 4096, LayoutDetail* detail = nullptr) {
    JudgeOptions options;
    options.raster = raster;
    const std::vector<uint32_t> cuts = MeshPolygonTriangles(m);
    return JudgeLayout(MeshLayoutInput(m, &cuts), options, detail);
}

}  // namespace plyra::judge
