// The final check of an unwrapped island: no flipped triangle and a border
// that does not cross itself, read from the mesh's UVs.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"

bool IslandLayoutInvalid(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island) {
    constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    if (faces.empty()) return false;
    const std::vector<float>& uv = mesh.uvs;
    auto U = [&](uint32_t h) { return double(uv[2ull * h]); };
    auto V = [&](uint32_t h) { return double(uv[2ull * h + 1]); };
    // Triangles of each face as a fan: the signed areas and their total.
    std::vector<double> areas;
    double total = 0.0, absolute = 0.0;
    for (uint32_t f : faces) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (face.halfEdgeCount < 3 || 2ull * (uint64_t(face.firstHalfEdge) + face.halfEdgeCount) > uv.size()) continue;
        const uint32_t a = face.firstHalfEdge;
        for (uint32_t k = 1; k + 1 < face.halfEdgeCount; ++k) {
            const uint32_t b = a + k, c = a + k + 1;
            const double s = (U(b) - U(a)) * (V(c) - V(a)) - (V(b) - V(a)) * (U(c) - U(a));
            if (!std::isfinite(s)) return true;
            areas.push_back(s);
            total += s;
            absolute += std::fabs(s);
        }
    }
    if (areas.empty()) return false;
    const double sign = total < 0.0 ? -1.0 : 1.0;
    const double eps = absolute / double(areas.size()) * 1e-13;
    for (double s : areas)
        if (sign * s < -eps) return true;
    // Border edges (no welded twin inside the island), numbered by wedge so
    // that neighbouring border edges share their end.
    BoundaryEdgeList border;
    std::unordered_map<uint32_t, uint32_t> local;
    std::vector<double> bu, bv;
    auto id = [&](uint32_t h) {
        const uint32_t w = hem.halfEdges[h].wedge;
        const uint32_t key = w != kNone ? w : kNone - 1 - std::min(h, kNone - 2);
        auto [it, fresh] = local.try_emplace(key, uint32_t(bu.size()));
        if (fresh) {
            bu.push_back(U(h));
            bv.push_back(V(h));
        }
        return it->second;
    };
    for (uint32_t f : faces) {
        const HalfEdgeMesh::Face& face = hem.faces[f];
        if (face.halfEdgeCount < 3 || 2ull * (uint64_t(face.firstHalfEdge) + face.halfEdgeCount) > uv.size()) continue;
        for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
            const uint32_t h = face.firstHalfEdge + k;
            const uint32_t t = hem.halfEdges[h].uvTwin;
            const bool inside = t != kNone && t < hem.halfEdges.size() && hem.halfEdges[t].face != kNone &&
                                hem.faces[hem.halfEdges[t].face].island == island;
            if (inside) continue;
            const uint32_t next = hem.halfEdges[h].next;
            if (next == kNone || 2ull * next + 1 >= uv.size()) continue;
            border.emplace_back(id(h), id(next));
        }
    }
    return HasBoundarySelfCrossings(border, bu.data(), bv.data(), uint32_t(bu.size()), 0);
}
