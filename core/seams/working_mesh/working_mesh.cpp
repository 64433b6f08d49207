#include "core/seams/working_mesh/working_mesh.h"

#include <cmath>

namespace vadura_didaru {

namespace {

// Prefix sum over counts stored at entries 1..n.
void PrefixSum(std::vector<uint32_t>& offsets) {
    for (size_t i = 0; i + 1 < offsets.size(); ++i) offsets[i + 1] += offsets[i];
}

}  // namespace

void BuildWorkingCSR(WorkingMesh& mesh) {
    const uint32_t V = mesh.num_vertices;
    const uint32_t E = mesh.num_edges;
    const uint32_t F = mesh.num_faces;

    mesh.vert_edge_offsets.assign(size_t(V) + 1, 0u);
    for (uint32_t e = 0; e < E; ++e) {
        const uint32_t a = mesh.edge_v0[e], b = mesh.edge_v1[e];
        if (a < V) ++mesh.vert_edge_offsets[size_t(a) + 1];
        if (b < V && b != a) ++mesh.vert_edge_offsets[size_t(b) + 1];
    }
    PrefixSum(mesh.vert_edge_offsets);
    mesh.vert_edges.assign(mesh.vert_edge_offsets[V], kNone);
    {
        std::vector<uint32_t> cursor(mesh.vert_edge_offsets);
        for (uint32_t e = 0; e < E; ++e) {
            const uint32_t a = mesh.edge_v0[e], b = mesh.edge_v1[e];
            if (a < V) mesh.vert_edges[cursor[a]++] = e;
            if (b < V && b != a) mesh.vert_edges[cursor[b]++] = e;
        }
    }

    mesh.vert_face_offsets.assign(size_t(V) + 1, 0u);
    auto forCorners = [&](auto&& visit) {
        for (uint32_t f = 0; f < F; ++f) {
            const uint32_t begin = mesh.face_vert_offsets[f], end = mesh.face_vert_offsets[size_t(f) + 1];
            for (uint32_t k = begin; k < end; ++k) {
                const uint32_t v = mesh.face_verts[k];
                if (v < V) visit(f, v);
            }
        }
    };
    forCorners([&](uint32_t, uint32_t v) { ++mesh.vert_face_offsets[size_t(v) + 1]; });
    PrefixSum(mesh.vert_face_offsets);
    mesh.vert_faces.assign(mesh.vert_face_offsets[V], kNone);
    std::vector<uint32_t> cursor(mesh.vert_face_offsets);
    forCorners([&](uint32_t f, uint32_t v) { mesh.vert_faces[cursor[v]++] = f; });
}

Vec3f Normalize(const Vec3f& v, const Vec3f& fallback) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 1e-12f) {
        const float inv = 1.0f / len;
        return {v.x * inv, v.y * inv, v.z * inv};
    }
    return fallback;
}

bool GeomLessPoint(const Vec3f& a, const Vec3f& b, float tolerance, unsigned index_a, unsigned index_b) {
    if (std::fabs(a.z - b.z) > tolerance) return a.z < b.z;
    if (std::fabs(a.y - b.y) > tolerance) return a.y < b.y;
    if (std::fabs(a.x - b.x) > tolerance) return a.x < b.x;
    return index_a < index_b;
}

}  // namespace vadura_didaru
