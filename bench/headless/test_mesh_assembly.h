#pragma once
// How every generated test mesh is put together: vertices welded by a
// quantised position key, polygons appended in creation order, zero UVs, and
// the edge list rebuilt from the polygons in order of first appearance, so
// that every run sees exactly the same geometry, topology and index order.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/mesh/shared_mesh.h"

namespace vesk_uv {

// Three 20-bit fields of llround((c + offset) * scale), X highest.
uint64_t QuantizedPositionKey(double x, double y, double z, double offset, double scale);

// An undirected edge: min(a, b) << 32 | max(a, b).
inline uint64_t UndirectedEdgeKey(uint32_t a, uint32_t b) {
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

// Finds or appends a vertex by the key of its position; the position stored
// is the one computed first.
class WeldedVertices {
public:
    WeldedVertices(MeshTopology3D& topology, double offset, double scale, size_t expected = 0);
    uint32_t FindOrAdd(double x, double y, double z);
    // Keyed by (kx, ky, kz), stored at (x, y, z).
    uint32_t FindOrAddKeyed(double kx, double ky, double kz, double x, double y, double z);

private:
    MeshTopology3D& topology_;
    double offset_, scale_;
    std::unordered_map<uint64_t, uint32_t> index_;
};

// Appends one polygon of the given corners.
void AppendPolygon(MeshTopology3D& topology, std::initializer_list<uint32_t> corners);

// Rebuilds the edge list and seam flags from the polygons: edges in order of
// first appearance over polygons and corners, smaller vertex first, a seam
// flag set exactly for the keys in `seam_keys`. Seals the topology.
void BuildUniqueEdges(SharedMesh& mesh, const std::unordered_set<uint64_t>& seam_keys);

// The last steps of every builder: counts from the arrays, zero UVs, edges
// without seams.
void FinishTestMesh(SharedMesh& mesh);

}  // namespace vesk_uv
