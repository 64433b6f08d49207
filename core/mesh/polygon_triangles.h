#pragma once
// The triangles of one polygon of a mesh as every solver, layout check and
// editor command cuts it: a quad along its canonical diagonal (the stored
// flag, else the geometric rule), a larger polygon ear-clipped in its own
// plane (polygon_triangulation.h), so that a planar polygon, concave or
// with a bridged hole, keeps its own shape. A fan from the first corner
// turns triangles of a concave polygon over in 3D already, and no layout of
// them could then be valid.

#include <cstdint>
#include <vector>

#include "core/mesh/polygon_triangulation.h"
#include "core/mesh/shared_mesh.h"

// Calls tri(a, b, c) with corner (loop) indices for the polygon `poly` of
// `count` corners from `first`; nothing for fewer than three corners.
template <class TriFn>
void ForEachPolygonTriangle(const SharedMesh& mesh, uint32_t poly, uint32_t first, uint32_t count, TriFn&& tri) {
    if (count < 3) return;
    if (count == 3) {
        tri(first, first + 1, first + 2);
        return;
    }
    if (count == 4) {
        if (mesh.ChooseCanonicalQuadSplit(poly, first)) {
            tri(first, first + 1, first + 3);
            tri(first + 1, first + 2, first + 3);
        } else {
            tri(first, first + 1, first + 2);
            tri(first, first + 2, first + 3);
        }
        return;
    }
    constexpr uint32_t kOnStack = 32;
    unsigned onStack[3 * (kOnStack - 2)];
    std::vector<unsigned> onHeap;
    unsigned* out = onStack;
    if (count > kOnStack) {
        onHeap.resize(3ull * (count - 2));
        out = onHeap.data();
    }
    const bool corners = mesh.loop_verts && uint64_t(first) + count <= mesh.loop_verts->size();
    vesk_uv::TriangulatePolygon3D(mesh.positions && corners ? mesh.positions->data() : nullptr,
                                  mesh.positions ? mesh.positions->size() : 0,
                                  corners ? mesh.loop_verts->data() : nullptr, first, int(count), 0.0f, 0.0f, 0.0f,
                                  out, 0);
    for (uint32_t k = 0; k + 2 < count; ++k) tri(out[3 * k], out[3 * k + 1], out[3 * k + 2]);
}

// The k-th triangle of ForEachPolygonTriangle's list (k < count - 2), for
// passes that address triangles one by one; a larger polygon is cut again
// on each call.
inline void PolygonTriangle(const SharedMesh& mesh, uint32_t poly, uint32_t first, uint32_t count, uint32_t k,
                            uint32_t out[3]) {
    out[0] = first;
    out[1] = first + k + 1;
    out[2] = first + k + 2;
    uint32_t i = 0;
    ForEachPolygonTriangle(mesh, poly, first, count, [&](uint32_t a, uint32_t b, uint32_t c) {
        if (i++ != k) return;
        out[0] = a;
        out[1] = b;
        out[2] = c;
    });
}
