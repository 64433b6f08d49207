#pragma once
// The triangles of one polygon as the editor's solver commands cut it: a
// quad along its canonical diagonal (the stored flag, else the geometric
// rule), any other polygon as a fan from its first corner.

#include <cstdint>

#include "core/mesh/shared_mesh.h"

// Calls tri(a, b, c) with corner (loop) indices for the polygon `poly` whose
// corners are first..end-1; nothing for fewer than three corners.
template <class TriFn>
void ForEachPolygonTriangle(const SharedMesh& mesh, uint32_t poly, uint32_t first, uint32_t end, TriFn&& tri) {
    if (end < first + 3) return;
    if (end - first == 4) {
        if (mesh.ChooseCanonicalQuadSplit(poly, first)) {
            tri(first, first + 1, first + 3);
            tri(first + 1, first + 2, first + 3);
        } else {
            tri(first, first + 1, first + 2);
            tri(first, first + 2, first + 3);
        }
        return;
    }
    for (uint32_t i = first + 1; i + 1 < end; ++i) tri(first, i, i + 1);
}
