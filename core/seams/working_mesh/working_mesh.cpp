/*
 * Derives the vertex adjacency of a working mesh from its edge ends and face corners, and holds
 * two small vector helpers. Both adjacency tables come from the same bucket builder: one callback
 * names the vertex an item belongs to, the other the value stored there. The counts, edges and
 * corner arrays must be complete before the build, and a change to them calls for a new one.
 */
#include "core/seams/working_mesh/working_mesh.h"

#include <cmath>

#include "core/mesh/indexed_csr.h"
#include "core/seams/seam_fresh_arrays.h"
#include "platform/platform_large_buffer.h"

namespace vadura_didaru {

using plyra::platform::FirstTouch;
using plyra::platform::ReserveFreshLarge;

void BuildWorkingCSR(WorkingMesh& mesh) {
    const uint32_t V = mesh.num_vertices;
    const uint32_t E = mesh.num_edges;
    const uint32_t F = mesh.num_faces;

    // Vertex -> edges, ascending: item 2e is edge e at its first end, item
    // 2e + 1 at its second (left out when both ends are one vertex).
    ReserveFreshLarge(mesh.vert_edge_offsets, size_t(V) + 1, FirstTouch::Team, kSeamTeamTouchBytes);
    // Two entries per edge is the upper bound; an edge with equal ends uses one.
    ReserveFreshLarge(mesh.vert_edges, 2 * size_t(E), FirstTouch::Team, kSeamTeamTouchBytes);
    vesk_uv::BuildIndexedCSRBuckets(
        2 * uint64_t(E), V,
        [&](uint64_t i) {
            const uint32_t e = uint32_t(i >> 1), a = mesh.edge_v0[e];
            if ((i & 1) == 0) return a;
            const uint32_t b = mesh.edge_v1[e];
            // V is one past the last vertex, so the item lands in no bucket.
            return b != a ? b : V;
        },
        [](uint64_t i) { return uint32_t(i >> 1); }, mesh.vert_edge_offsets, mesh.vert_edges);

    // Vertex -> faces through their corners, in corner order.
    const uint32_t C = mesh.face_vert_offsets.size() > F ? mesh.face_vert_offsets[F] : 0;
    // Lets the build go from a corner to its face without searching the offsets.
    std::vector<uint32_t> cornerFace;
    ReserveFreshLarge(cornerFace, C, FirstTouch::Team, kSeamTeamTouchBytes);
    cornerFace.resize(C);
    const int64_t faces = int64_t(F);
#pragma omp parallel for schedule(static)
    // Each face writes its own run of corners, so threads don't share entries: offsets 0, 3, 7
    // give corners 3 to 6 to face 1.
    for (int64_t f = 0; f < faces; ++f)
        for (uint32_t k = mesh.face_vert_offsets[size_t(f)]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k)
            cornerFace[k] = uint32_t(f);
    ReserveFreshLarge(mesh.vert_face_offsets, size_t(V) + 1, FirstTouch::Team, kSeamTeamTouchBytes);
    ReserveFreshLarge(mesh.vert_faces, C, FirstTouch::Team, kSeamTeamTouchBytes);
    vesk_uv::BuildIndexedCSRBuckets(
        C, V, [&](uint64_t k) { return mesh.face_verts[k]; }, [&](uint64_t k) { return cornerFace[k]; },
        mesh.vert_face_offsets, mesh.vert_faces);
}

// A NaN length fails the comparison as well and yields the fallback.
Vec3f Normalize(const Vec3f& v, const Vec3f& fallback) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 1e-12f) {
        const float inv = 1.0f / len;
        return {v.x * inv, v.y * inv, v.z * inv};
    }
    return fallback;
}

// Ties can form a cycle: with tolerance 0.1, equal x and y, z of 0, 0.06, 0.12 and ids 3, 2, 1,
// the ids put the third before the second and the second before the first, yet z puts the first
// before the third.
bool GeomLessPoint(const Vec3f& a, const Vec3f& b, float tolerance, unsigned index_a, unsigned index_b) {
    if (std::fabs(a.z - b.z) > tolerance) return a.z < b.z;
    if (std::fabs(a.y - b.y) > tolerance) return a.y < b.y;
    if (std::fabs(a.x - b.x) > tolerance) return a.x < b.x;
    return index_a < index_b;
}

}  // namespace vadura_didaru
