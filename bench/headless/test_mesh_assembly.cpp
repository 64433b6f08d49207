// Assembly of the generated test meshes.
#include "bench/headless/test_mesh_assembly.h"

#include <algorithm>
#include <cmath>

namespace vesk_uv {

// Turns positions into welded vertices, polygons and a duplicate-free edge list. WeldedVertices
// maps the key made here to a vertex index, AppendPolygon takes such indices, and FinishTestMesh
// comes last because it reads the counts off the finished arrays. Key fields wrap at 20 bits, so
// (c + offset) * scale has to round to 0 through 1048575, or distant points can weld together.
uint64_t QuantizedPositionKey(double x, double y, double z, double offset, double scale) {
    auto q = [&](double c) { return uint64_t(std::llround((c + offset) * scale)) & 0xFFFFFu; };
    return (q(x) << 40) | (q(y) << 20) | q(z);
}

// The map starts empty, so vertices already in the topology are not found, though new indices
// continue after them.
WeldedVertices::WeldedVertices(MeshTopology3D& topology, double offset, double scale, size_t expected)
    : topology_(topology), offset_(offset), scale_(scale) {
    if (expected > 0) index_.reserve(expected);
}

uint32_t WeldedVertices::FindOrAdd(double x, double y, double z) { return FindOrAddKeyed(x, y, z, x, y, z); }

uint32_t WeldedVertices::FindOrAddKeyed(double kx, double ky, double kz, double x, double y, double z) {
    const uint64_t key = QuantizedPositionKey(kx, ky, kz, offset_, scale_);
    const auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    const uint32_t v = uint32_t(topology_.positions.size() / 3);
    topology_.positions.push_back(float(x));
    topology_.positions.push_back(float(y));
    topology_.positions.push_back(float(z));
    index_.emplace(key, v);
    return v;
}

void AppendPolygon(MeshTopology3D& topology, std::initializer_list<uint32_t> corners) {
    topology.poly_sizes.push_back(int32_t(corners.size()));
    for (const uint32_t c : corners) topology.loop_verts.push_back(int32_t(c));
}

void BuildUniqueEdges(SharedMesh& mesh, const std::unordered_set<uint64_t>& seam_keys) {
    MeshTopology3D* t = mesh.EditTopology();
    t->edges.clear();
    mesh.seams.clear();
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(std::max<size_t>(t->loop_verts.size(), 1));
    size_t first = 0;
    for (const int32_t size : t->poly_sizes) {
        const size_t k = size > 0 ? size_t(size) : 0;
        // A polygon that would run past the loop array is passed over whole, and k is never 0
        // inside the loop, so the modulo below is defined.
        for (size_t i = 0; i < k && first + k <= t->loop_verts.size(); ++i) {
            const uint32_t a = uint32_t(t->loop_verts[first + i]);
            const uint32_t b = uint32_t(t->loop_verts[first + (i + 1) % k]);
            const uint64_t key = UndirectedEdgeKey(a, b);
            // A repeated edge keeps its first place: triangles (0, 1, 3) and (0, 3, 2) meet 0-3
            // twice, which leaves 5 edges, not 6.
            if (!seen.emplace(key, uint32_t(mesh.seams.size())).second) continue;
            t->edges.push_back(int32_t(std::min(a, b)));
            t->edges.push_back(int32_t(std::max(a, b)));
            mesh.seams.push_back(seam_keys.count(key) != 0 ? 1 : 0);
        }
        first += k;
    }
    mesh.E = uint32_t(mesh.seams.size());
    mesh.SealTopology();
}

void FinishTestMesh(SharedMesh& mesh) {
    MeshTopology3D* t = mesh.EditTopology();
    // Appending vertices and polygons does not touch the mesh's counts, so they are taken here, L
    // before the UV array is sized by it.
    mesh.V = uint32_t(t->positions.size() / 3);
    mesh.P = uint32_t(t->poly_sizes.size());
    mesh.L = uint32_t(t->loop_verts.size());
    mesh.uvs.assign(size_t(mesh.L) * 2, 0.0f);
    BuildUniqueEdges(mesh, {});
}

}  // namespace vesk_uv
