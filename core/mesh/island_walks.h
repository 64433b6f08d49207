#pragma once
// Walks over one island of a half-edge structure that several solver families
// share: the island's faces split into triangles the way every solver splits
// them, and the mesh corners (loops) that one wedge stands for.

#include <cstdint>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"

// Walks the active faces of one island: side(h, next) for every side that has
// no welded twin (the island's boundary), then tri(a, b, c) for the corners of
// each triangle (polygon_triangles.h). Faces out of range, inactive
// or with corners past the half-edge list are passed over.
template <class Faces, class SideFn, class TriFn>
void ForEachIslandFace(const SharedMesh& mesh, const HalfEdgeMesh& hem, const Faces& faces, SideFn&& side,
                       TriFn&& tri) {
    constexpr uint32_t kNoIndex = HalfEdgeMesh::INVALID_INDEX;
    for (uint32_t f : faces) {
        if (f >= hem.faces.size()) continue;
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (!face.active || face.halfEdgeCount < 3) continue;
        const uint32_t first = face.firstHalfEdge, k = face.halfEdgeCount;
        if (uint64_t(first) + k > hem.halfEdges.size()) continue;
        for (uint32_t j = 0; j < k; ++j) {
            const HalfEdgeMesh::HalfEdge& h = hem.halfEdges[first + j];
            if (h.uvTwin != kNoIndex || h.next == kNoIndex) continue;
            side(first + j, h.next);
        }
        ForEachPolygonTriangle(mesh, f, first, k, tri);
    }
}

// Calls fn(loop) for every corner of wedge w, in the wedge's stored order.
// A wedge out of range, or corners past the corner list, are passed over, so a
// damaged structure yields fewer corners rather than a read out of bounds.
template <class Fn>
void ForEachWedgeCorner(const HalfEdgeMesh& hem, uint32_t w, Fn&& fn) {
    if (w >= hem.wedges.size()) return;
    const HalfEdgeMesh::Wedge& wd = hem.wedges[w];
    for (uint32_t c = 0; c < wd.cornerCount; ++c) {
        const uint64_t ci = uint64_t(wd.firstCorner) + c;
        if (ci >= hem.wedgeCorners.size()) return;
        fn(hem.wedgeCorners[ci]);
    }
}
